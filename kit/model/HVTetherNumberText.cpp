#include "kit/model/HVTetherNumberText.h"

#include <charconv>
#include <cmath>

namespace HVTetherNumberText {

std::string shortest(double value) {
  // to_chars without a precision writes the shortest round-trip form and never
  // consults the locale. Up to 2^53 every whole number is exact, so plain digits
  // stay short there; below 1e-4 the fixed form would pad with zeros.
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53);
  const auto result =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string shortestWithFraction(double value) {
  std::string text = shortest(value);
  // Only plain whole digits lack the point; exponent forms and "nan"/"inf" stay.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace HVTetherNumberText
