/*
 * Compares, hashes and converts a value that is a rational, a decimal, an integer or an option
 * text. Tolerant matching reduces the three numeric forms to a double through number() and
 * compares texts only with texts. Hashing goes with exact equality, not with matches(), so two
 * values that match may well hash differently.
 */
#include "kit/model/HVTetherPropertyValue.h"

#include <algorithm>
#include <cmath>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"

namespace {

constexpr const char *kRational = "rational";
constexpr const char *kDecimal = "decimal";
constexpr const char *kInteger = "integer";
constexpr const char *kOption = "option";

}  // namespace

std::optional<double> HVTetherPropertyValue::number() const {
  if (const Rational *r = ifRational()) {
    // A zero denominator has no numeric value, so such a rational matches only by exact equality.
    if (r->denominator == 0) return std::nullopt;
    return static_cast<double>(r->numerator) / static_cast<double>(r->denominator);
  }
  if (const double *d = ifDecimal()) return *d;
  if (const int64_t *i = ifInteger()) return static_cast<double>(*i);
  return std::nullopt;
}

bool HVTetherPropertyValue::matches(const HVTetherPropertyValue &other) const {
  // Must come first: equal infinities or equal rationals over zero would fail the numeric checks
  // below.
  if (*this == other) return true;
  const std::string *a = ifOption();
  const std::string *b = other.ifOption();
  // Once either side is a text the answer is settled here, so the option "100" never matches the
  // integer 100.
  if (a || b) return a && b && HVTetherText::equalIgnoringCaseAndDiacritics(*a, *b);
  const std::optional<double> x = number();
  const std::optional<double> y = other.number();
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return false;
  const double m = std::max(std::fabs(*x), std::fabs(*y));
  const bool rationalTakesPart = ifRational() || other.ifRational();
  // Rationals get no absolute floor, because short shutter times are tiny: 1/125 and 1/60 differ
  // by about 0.009, which a floor of 0.04 would accept, while 3% of 1/60 is only 0.0005. For other
  // numbers the floor helps near zero: 0.3 and 0.33 match, though 2% would allow just 0.0066.
  const double tolerance = rationalTakesPart ? 0.03 * m : std::max(0.02 * m, 0.04);
  return std::fabs(*x - *y) <= tolerance;
}

std::size_t HVTetherPropertyValue::hashValue() const {
  HVHasher hasher;
  // The index keeps integer 1 and decimal 1.0 apart.
  hasher.combine(storage_.index());
  if (const Rational *r = ifRational()) hasher.combine(r->numerator).combine(r->denominator);
  // 0.0 and -0.0 are equal, so they must hash alike.
  if (const double *d = ifDecimal()) hasher.combine(*d == 0 ? 0.0 : *d);
  if (const int64_t *i = ifInteger()) hasher.combine(*i);
  if (const std::string *s = ifOption()) hasher.combine(*s);
  return hasher.finalize();
}

HVTetherPropertyValue HVTetherPropertyValue::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  // A list of any length but two is passed over and the next keys are tried; if several keys are
  // usable, the first in this order wins.
  if (std::optional<std::vector<int64_t>> pair = reader.optional<std::vector<int64_t>>(kRational);
      pair && pair->size() == 2)
    return rational((*pair)[0], (*pair)[1]);
  if (std::optional<double> d = reader.optional<double>(kDecimal)) return decimal(*d);
  if (std::optional<int64_t> i = reader.optional<int64_t>(kInteger)) return integer(*i);
  if (std::optional<std::string> s = reader.optional<std::string>(kOption)) return option(*s);
  reader.failDataCorrupted(kHVPropertyValueCasesMessage);
}

nlohmann::json HVTetherPropertyValue::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  if (const Rational *r = ifRational())
    hvPut(out, kRational, std::vector<int64_t>{r->numerator, r->denominator});
  if (const double *d = ifDecimal()) hvPut(out, kDecimal, *d);
  if (const int64_t *i = ifInteger()) hvPut(out, kInteger, *i);
  if (const std::string *s = ifOption()) hvPut(out, kOption, *s);
  return out;
}
