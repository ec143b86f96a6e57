// The kit's readers of numbers typed by people or named by cameras: whole texts
// only, ASCII digits only, and independent of the process locale (a decimal
// comma locale does not change what "2.8" means). Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace HVTetherNumberReader {

// True when the text is one or more of the ASCII digits 0-9 and nothing else.
bool isASCIIDigits(std::string_view text);

// An optional "+" or "-" followed by one or more ASCII digits, the whole text,
// within the signed 64-bit range.
std::optional<int64_t> integer(std::string_view text);

// One or more hexadecimal digits (0-9, a-f, A-F), no sign and no "0x", the whole
// text, within the signed 64-bit range.
std::optional<int64_t> hexadecimal(std::string_view text);

// A floating-point text as strtod reads it in the "C" locale, over the whole text:
// not empty, not starting with a blank or line break, every character consumed.
// Not-a-number, infinities and results out of the double range are unreadable.
std::optional<double> decimal(std::string_view text);

// The signed 64-bit integer nearest to x, halves away from zero; nothing when x
// is not finite or its rounding lies outside the signed 64-bit range.
std::optional<int64_t> roundedInteger(double x);

}  // namespace HVTetherNumberReader
