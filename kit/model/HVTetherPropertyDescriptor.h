// What the client receives for one tether property: the current value, the values
// the camera offers and whether it can be written. Thread-safe: a value.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherPropertyValue.h"

class HVJSONReader;

struct HVTetherPropertyDescriptor {
  HVTetherPropertyID id = HVTetherPropertyID::shutterSpeed;
  std::optional<HVTetherPropertyValue> current;
  std::vector<HVTetherPropertyValue> choices;
  bool writable = false;

  // The first choice equal to the value, else the first that matches it tolerantly.
  std::optional<HVTetherPropertyValue> choiceMatching(const HVTetherPropertyValue &value) const;
  // The first choice whose label equals the text (trimmed of blanks) ignoring case,
  // else the choice matching what the text parses to.
  std::optional<HVTetherPropertyValue> choiceMatchingLabel(std::string_view text) const;
  // The label of the current value; absent without one.
  std::optional<std::string> currentLabel() const;

  bool operator==(const HVTetherPropertyDescriptor &) const = default;
  std::size_t hashValue() const;

  static HVTetherPropertyDescriptor fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
