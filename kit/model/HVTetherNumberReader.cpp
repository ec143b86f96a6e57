#include "kit/model/HVTetherNumberReader.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace HVTetherNumberReader {
namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The "C" locale object, made once; strtod_l reads with it whatever setlocale says.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool startsWithSpace(char c) {
  // What strtod would skip silently in the C locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool isASCIIDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> integer(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!isASCIIDigits(digits)) return std::nullopt;
  // from_chars reads the "-" itself, so INT64_MIN stays in range.
  std::string normalized = negative ? "-" : "";
  normalized.append(digits);
  int64_t value = 0;
  const char *end = normalized.data() + normalized.size();
  const auto [ptr, ec] = std::from_chars(normalized.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<int64_t> hexadecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!isHexDigit(c)) return std::nullopt;
  int64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> decimal(std::string_view text) {
  if (text.empty() || startsWithSpace(text.front())) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(0)) return std::nullopt;
  const std::string copy(text);  // strtod_l needs a terminated text
  if (copy.size() != std::strlen(copy.c_str())) return std::nullopt;  // embedded NUL
  char *end = nullptr;
  errno = 0;
  const double value = strtod_l(copy.c_str(), &end, locale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  if (errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> roundedInteger(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::round(x);
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  if (r >= limit || r < -limit) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace HVTetherNumberReader
