// One value of a tether property: a fraction, a decimal, an integer or a text that
// the camera (libgphoto2) names. `==` is exact; matches() is the tolerant
// comparison used to find a camera's choice. Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

// The wire text of the failure when a value object names none of the four cases.
inline constexpr const char *kHVPropertyValueCasesMessage =
    "a tether value is {rational|decimal|integer|option}";

class HVTetherPropertyValue {
 public:
  // Declaration order is the case index used in hashing.
  enum class Kind { rational, decimal, integer, option };

  struct Rational {
    int64_t numerator = 0;
    int64_t denominator = 1;
    bool operator==(const Rational &) const = default;
  };

  static HVTetherPropertyValue rational(int64_t numerator, int64_t denominator) {
    return HVTetherPropertyValue(Rational{numerator, denominator});
  }
  static HVTetherPropertyValue decimal(double value) { return HVTetherPropertyValue(value); }
  static HVTetherPropertyValue integer(int64_t value) { return HVTetherPropertyValue(value); }
  static HVTetherPropertyValue option(std::string text) {
    return HVTetherPropertyValue(std::move(text));
  }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  // The payload of the value's own case; null for the other cases.
  const Rational *ifRational() const { return std::get_if<Rational>(&storage_); }
  const double *ifDecimal() const { return std::get_if<double>(&storage_); }
  const int64_t *ifInteger() const { return std::get_if<int64_t>(&storage_); }
  const std::string *ifOption() const { return std::get_if<std::string>(&storage_); }

  // The value as a number: numerator / denominator (nothing for a 0 denominator),
  // the decimal, the integer; nothing for an option.
  std::optional<double> number() const;

  // Tolerant comparison: equal values; options equal ignoring case and diacritics;
  // numbers within 3 % when a rational takes part, else within max(2 %, 0.04).
  // Non-finite numbers match only by ==.
  bool matches(const HVTetherPropertyValue &other) const;

  // Exact: same case and payload; a not-a-number decimal equals nothing.
  bool operator==(const HVTetherPropertyValue &other) const { return storage_ == other.storage_; }
  std::size_t hashValue() const;

  // {"rational":[n,d]} | {"decimal":x} | {"integer":i} | {"option":"text"}; reading
  // tries the keys in that order and passes over a rational array whose length is
  // not two. A non-finite decimal is written as nlohmann writes it (null): the
  // message encoder refuses such messages as a whole.
  static HVTetherPropertyValue fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;

 private:
  using Storage = std::variant<Rational, double, int64_t, std::string>;
  explicit HVTetherPropertyValue(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};
