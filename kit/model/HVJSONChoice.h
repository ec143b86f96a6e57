// Reading a choice that travels as an object with exactly one key naming its case
// ({"usb":{}}, {"point":{"_0":…}}). Thread-safe: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "kit/model/HVTetherJSON.h"

// The wire text of the failure when not exactly one case key is present.
inline constexpr const char *kHVJSONChoiceKeyCountMessage =
    "Invalid number of keys found, expected one.";

// The one key of `cases` that the object holds (keys outside `cases` are ignored).
// Fails with a type mismatch when the value is not an object, and with a type
// mismatch described by kHVJSONChoiceKeyCountMessage at the object's coding path
// when it holds none or several of them.
std::string hvChoiceCase(const HVJSONReader &reader, std::initializer_list<std::string_view> cases);
