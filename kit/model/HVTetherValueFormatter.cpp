/*
 * Turns property values into display text and typed text back into values, both ways choosing the
 * rule by the property's kind in the catalog. label() hands shutter speeds to shutterLabel() and
 * words the other numeric kinds from a double; shortLabel() trims a finished label. parse()
 * normalizes the text once, tries the reader for the kind and, for most kinds, falls back to an
 * option value. The two functions for unknown camera codes look at option texts alone. No state is
 * kept between calls.
 */
#include "kit/model/HVTetherValueFormatter.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "kit/model/HVTetherNumberReader.h"
#include "kit/model/HVTetherPropertyCatalog.h"
#include "kit/model/HVTetherText.h"

namespace HVTetherValueFormatter {
namespace {

using Kind = HVTetherPropertyCatalog::ValueKind;
using Value = HVTetherPropertyValue;
namespace Number = HVTetherNumberReader;

// The typographic minus, U+2212; parse() turns it into an ASCII hyphen before numbers are read.
constexpr std::string_view kMinusSign = "\u2212";
constexpr std::string_view kUnknownValuePrefix = "Unknown value ";
constexpr std::string_view kUnknownPrefix = "Unknown ";
// Tried in order; only the first that fits is removed.
constexpr std::string_view kShutterSuffixes[] = {"sec", "s", "\"", "''"};
// Below this many seconds a shutter speed reads and prints as 1/n.
constexpr double kFractionLimit = 0.3;

Kind kindOf(HVTetherPropertyID id) {
  return HVTetherPropertyCatalog::entry(id).kind;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `from` must not be empty: the search would then match at the same place for ever.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find(from, at);
    out.append(text.substr(at, next == text.npos ? text.npos : next - at));
    if (next == text.npos) return out;
    out.append(to);
    at = next + from.size();
  }
}

std::string removingAll(std::string_view text, char c) {
  std::string out;
  for (char k : text)
    if (k != c) out += k;
  return out;
}

// The pieces between "/", empty pieces dropped.
std::vector<std::string_view> slashPieces(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. With empty pieces dropped, "1//250"
  // gives "1" and "250" just as "1/250" does.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t next = text.find('/', at);
    const std::string_view piece = text.substr(at, next == text.npos ? text.npos : next - at);
    if (!piece.empty()) out.push_back(piece);
    if (next == text.npos) break;
    at = next + 1;
  }
  return out;
}

// Greatest common divisor of the magnitudes; 1 when that would be 0 or 1.
int64_t gcd(int64_t a, int64_t b) {
  const auto magnitude = [](int64_t v) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude, 2^63, has no int64_t
    // form.
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  };
  const uint64_t g = std::gcd(magnitude(a), magnitude(b));
  // Only gcd(INT64_MIN, INT64_MIN or 0) exceeds INT64_MAX; no divisor of 1 changes nothing.
  if (g <= 1 || g > static_cast<uint64_t>(INT64_MAX)) return 1;
  return static_cast<int64_t>(g);
}

bool isIntegral(double x) {
  // Infinity equals its own truncation, so finiteness needs its own test.
  return std::isfinite(x) && x == std::trunc(x);
}

// The digits of round(x); nothing when that is no signed 64-bit integer.
std::optional<std::string> digits(double x) {
  const std::optional<int64_t> r = Number::roundedInteger(x);
  if (!r) return std::nullopt;
  return std::to_string(*r);
}

// printf's "%.1f" in the C locale, whatever the process locale.
std::string fixedOneDecimal(double x) {
  char buffer[400];  // the longest double in fixed notation has 309 integer digits
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 1);
  if (ec != std::errc()) return kNoLabel;
  // to_chars writes no terminating zero; the end pointer alone gives the length.
  return std::string(buffer, end);
}

std::optional<std::string> oneDecimal(double x) {
  // 2.84 becomes 2.8, and 7.96 becomes 8, which prints without a decimal. For a huge x the product
  // overflows to infinity, and the next line then gives nothing.
  const double b = std::round(x * 10) / 10;
  if (!std::isfinite(b)) return std::nullopt;
  if (isIntegral(b)) return digits(b);
  return fixedOneDecimal(b);
}

std::string orDash(const std::optional<std::string> &text, std::string_view prefix = {},
                   std::string_view suffix = {}) {
  // The dash stands alone, without prefix or suffix.
  if (!text) return kNoLabel;
  return std::string(prefix) + *text + std::string(suffix);
}

std::string shutterLabel(const Value &value) {
  double x = 0;
  if (const Value::Rational *r = value.ifRational()) {
    if (r->denominator == 0) return kNoLabel;
    x = static_cast<double>(r->numerator) / static_cast<double>(r->denominator);
    if (!(x > 0)) return kNoLabel;
    if (r->numerator >= 1 && r->denominator >= 1) {
      // An exact fraction keeps its form whatever its size: 10/2500 prints as "1/250", and 1/2 as
      // "1/2" rather than "0.5s". Fractions that do not reduce to 1/n, with n at least 2, go on as
      // a double.
      const int64_t g = gcd(r->numerator, r->denominator);
      if (r->numerator / g == 1 && r->denominator / g >= 2)
        return "1/" + std::to_string(r->denominator / g);
    }
  } else {
    const std::optional<double> n = value.number();
    // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
    if (!n || !(*n > 0)) return kNoLabel;
    x = *n;
  }
  if (!std::isfinite(x)) return kNoLabel;
  // 0.004 gives "1/250". For a tiny x the reciprocal fits no 64-bit integer, and the label is the
  // dash.
  if (x < kFractionLimit) return orDash(digits(1 / x), "1/");
  if (isIntegral(x)) return orDash(digits(x), "", "s");
  return fixedOneDecimal(x) + "s";
}

std::optional<Value> parseShutter(std::string_view text) {
  // With the blanks gone, "1/250 sec" ends directly in its suffix and the number before it needs
  // no trimming.
  std::string t = removingAll(HVTetherText::lowercased(text), ' ');
  for (std::string_view suffix : kShutterSuffixes) {
    if (endsWith(t, suffix)) {
      t.resize(t.size() - suffix.size());
      break;
    }
  }
  if (t.find('/') != std::string::npos) {
    const std::vector<std::string_view> pieces = slashPieces(t);
    if (pieces.size() != 2) return std::nullopt;
    const std::optional<int64_t> n = Number::integer(pieces[0]);
    const std::optional<int64_t> d = Number::integer(pieces[1]);
    if (!n || !d || *n <= 0 || *d <= 0) return std::nullopt;
    // Stored in lowest terms, so "10/2500" and "1/250" give the same numerator and denominator.
    const int64_t g = gcd(*n, *d);
    return Value::rational(*n / g, *d / g);
  }
  const std::optional<double> x = Number::decimal(t);
  if (!x || !(*x > 0)) return std::nullopt;
  if (*x < kFractionLimit) {
    // x is below 0.3 here, so the denominator is at least 3; "0.004" becomes 1/250.
    const std::optional<int64_t> d = Number::roundedInteger(1 / *x);
    if (!d) return std::nullopt;
    return Value::rational(1, *d);
  }
  // Longer times are kept to a tenth of a second: "2.5" gives 25, the divisor shared with 10 is 5,
  // and the value is 5/2.
  const std::optional<int64_t> n = Number::roundedInteger(*x * 10);
  if (!n) return std::nullopt;
  const int64_t g = gcd(*n, 10);
  return Value::rational(*n / g, 10 / g);
}

std::optional<double> parseSignedNumber(std::string_view text) {
  double sign = 1;
  if (startsWith(text, "+")) {
    text.remove_prefix(1);
  } else if (startsWith(text, "-")) {
    text.remove_prefix(1);
    sign = -1;
  }
  if (text.empty()) return std::nullopt;
  if (text.find('/') != text.npos) {
    const std::vector<std::string_view> pieces = slashPieces(text);
    if (pieces.size() != 2) return std::nullopt;
    const std::optional<double> a = Number::decimal(pieces[0]);
    const std::optional<double> b = Number::decimal(pieces[1]);
    if (!a || !b || *b == 0) return std::nullopt;
    // The sign was taken off first and applies to the whole quotient: "-1/3" gives about -0.333.
    return sign * *a / *b;
  }
  const std::optional<double> x = Number::decimal(text);
  if (!x) return std::nullopt;
  return sign * *x;
}

// A whole number (any sign) or a decimal rounded to one; nothing when neither fits.
std::optional<Value> integerOrRounded(std::string_view text) {
  // The integer reading goes first because a double cannot hold every whole number above 2^53
  // exactly.
  if (const std::optional<int64_t> i = Number::integer(text)) return Value::integer(*i);
  if (const std::optional<double> x = Number::decimal(text))
    if (const std::optional<int64_t> r = Number::roundedInteger(*x)) return Value::integer(*r);
  return std::nullopt;
}

}  // namespace

std::string label(const HVTetherPropertyValue &value, HVTetherPropertyID id) {
  // Comes before the kind is looked up, so an option text passes through for any property.
  if (const std::string *text = value.ifOption()) return *text;
  const Kind kind = kindOf(id);
  if (kind == Kind::shutter) return shutterLabel(value);
  const std::optional<double> number = value.number();
  if (!number || !std::isfinite(*number)) return kNoLabel;
  const double x = *number;
  switch (kind) {
    case Kind::fNumber:
      return orDash(oneDecimal(x), "f/");
    case Kind::iso:
      return orDash(digits(x), "ISO ");
    case Kind::ev: {
      // Rounded before the sign is chosen: -0.04 becomes negative zero, which equals 0 and prints
      // as "0.0 EV", not "-0.0 EV".
      const double t = std::round(x * 10) / 10;
      if (!std::isfinite(t)) return kNoLabel;
      if (t == 0) return "0.0 EV";
      return (t > 0 ? "+" : "-") + fixedOneDecimal(std::fabs(t)) + " EV";
    }
    case Kind::kelvin:
      return orDash(digits(x), "", " K");
    case Kind::percent:
      return orDash(digits(x), "", " %");
    // Shutter has returned above; the other two print a bare number without a unit.
    case Kind::shutter:
    case Kind::count:
    case Kind::option:
      break;
  }
  return orDash(isIntegral(x) ? digits(x) : oneDecimal(x));
}

std::string shortLabel(const HVTetherPropertyValue &value, HVTetherPropertyID id) {
  // Works on the finished label: "ISO 400" becomes "400". The tests on the text leave the dash as
  // it is.
  std::string text = label(value, id);
  if (id == HVTetherPropertyID::exposureCompensation && endsWith(text, " EV"))
    text.resize(text.size() - 3);
  else if (id == HVTetherPropertyID::iso && startsWith(text, "ISO "))
    text.erase(0, 4);
  return text;
}

std::optional<HVTetherPropertyValue> parse(std::string_view text, HVTetherPropertyID id) {
  const std::string t = HVTetherText::trimmedOfBlanksAndLineBreaks(text);
  if (t.empty()) return std::nullopt;
  // Numbers are read from `w`, while `t` keeps the typed text for option values. Every comma
  // counts as a decimal point, never as a thousands separator.
  const std::string w = replacingAll(replacingAll(t, kMinusSign, "-"), ",", ".");
  // "Auto" becomes an option with its spelling kept; "--" holds no letter and gives nothing.
  const auto fallBack = [&]() -> std::optional<Value> {
    if (HVTetherText::containsLetterOrMark(t)) return Value::option(t);
    return std::nullopt;
  };

  switch (kindOf(id)) {
    case Kind::shutter:
      if (std::optional<Value> v = parseShutter(w)) return v;
      return fallBack();
    case Kind::fNumber: {
      std::string rest = HVTetherText::lowercased(w);
      // The longer prefix goes first; otherwise "f/2.8" would leave "/2.8".
      if (startsWith(rest, "f/"))
        rest.erase(0, 2);
      else if (startsWith(rest, "f"))
        rest.erase(0, 1);
      const std::optional<double> x = Number::decimal(HVTetherText::trimmedOfBlanks(rest));
      if (x && *x > 0) return Value::decimal(*x);
      return fallBack();
    }
    case Kind::iso: {
      std::string rest = HVTetherText::lowercased(w);
      if (startsWith(rest, "iso")) rest.erase(0, 3);
      // Removing "iso" from "iso 400" leaves a leading blank.
      rest = HVTetherText::trimmedOfBlanks(rest);
      if (const std::optional<int64_t> i = Number::integer(rest); i && *i >= 1)
        return Value::integer(*i);
      if (const std::optional<double> x = Number::decimal(rest); x && *x > 0)
        if (const std::optional<int64_t> r = Number::roundedInteger(*x)) return Value::integer(*r);
      return fallBack();
    }
    case Kind::ev: {
      std::string rest = removingAll(HVTetherText::lowercased(w), ' ');
      if (endsWith(rest, "ev")) rest.resize(rest.size() - 2);
      const std::optional<double> x = parseSignedNumber(rest);
      // This kind has no option fallback: a text such as "auto" gives nothing.
      if (!x) return std::nullopt;
      // Kept to hundredths, finer than the label shows: "1/3" is stored as 0.33 and worded "+0.3
      // EV".
      const double rounded = std::round(*x * 100) / 100;
      if (!std::isfinite(rounded)) return std::nullopt;
      return Value::decimal(rounded);
    }
    case Kind::kelvin: {
      std::string rest = removingAll(HVTetherText::lowercased(w), ' ');
      if (endsWith(rest, "k")) rest.pop_back();
      if (const std::optional<int64_t> i = Number::integer(rest); i && *i >= 1)
        return Value::integer(*i);
      return fallBack();
    }
    case Kind::option:
      // Takes `t`, not `w`, so commas and minus signs in an option's name survive.
      return Value::option(t);
    case Kind::percent:
    case Kind::count:
      // "67 %" loses its sign and then its blank, leaving "67". Counts share this path, so a
      // percent sign is dropped there too.
      if (std::optional<Value> v =
              integerOrRounded(HVTetherText::trimmedOfBlanks(removingAll(w, '%'))))
        return v;
      return fallBack();
  }
  return fallBack();
}

std::optional<int64_t> unknownCameraCode(const HVTetherPropertyValue &value) {
  const std::string *text = value.ifOption();
  if (!text) return std::nullopt;
  const std::string t = HVTetherText::trimmedOfBlanks(*text);
  // The longer prefix must be tested first, since it begins with the shorter one and the bases
  // differ: "Unknown value 12" is hexadecimal and gives 18, "Unknown 12" gives 12.
  if (startsWith(t, kUnknownValuePrefix)) {
    std::string rest =
        HVTetherText::lowercased(std::string_view(t).substr(kUnknownValuePrefix.size()));
    if (startsWith(rest, "0x")) rest.erase(0, 2);
    return Number::hexadecimal(rest);
  }
  if (startsWith(t, kUnknownPrefix))
    return Number::integer(std::string_view(t).substr(kUnknownPrefix.size()));
  return std::nullopt;
}

std::optional<std::string> unknownCameraCodeNote(const HVTetherPropertyValue &value) {
  const std::optional<int64_t> code = unknownCameraCode(value);
  if (!code) return std::nullopt;
  // The code prints as its unsigned 64-bit pattern: "Unknown -1" is 0xFFFFFFFFFFFFFFFF.
  char buffer[80];
  // Four digits are a minimum: 0x1a prints as 0x001A, and a longer code prints in full. The
  // longest text, with 16 digits, takes 60 bytes with its terminator.
  std::snprintf(buffer, sizeof buffer, "Camera value 0x%04" PRIX64 " (not in libgphoto2's table)",
                static_cast<uint64_t>(*code));
  return std::string(buffer);
}

}  // namespace HVTetherValueFormatter
