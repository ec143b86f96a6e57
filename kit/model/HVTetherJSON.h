// The kit's JSON ground on nlohmann/json: one decoding-error type, a reader that
// tracks the coding path and applies the kit's rules (a missing key or a null
// reads as absent for optional fields, unknown keys are ignored, integer fields
// take only JSON integers within range), the writer helpers that leave absent
// optionals out, and the ISO 8601 date form. Records plug in by giving
//   static T fromJSON(const HVJSONReader &reader);   // throws HVTetherDecodingError
//   nlohmann::json toJSON() const;
// Thread-safe: everything here is a value or a pure function.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A wall-clock point in time, as records carry it (whole seconds on the wire).
using HVTetherDate = std::chrono::system_clock::time_point;

// Why reading JSON into a record failed.
class HVTetherDecodingError : public std::exception {
 public:
  enum class Kind { typeMismatch, dataCorrupted, keyNotFound, valueNotFound };

  HVTetherDecodingError(Kind kind, std::vector<std::string> codingPath, std::string description);

  Kind kind() const { return kind_; }
  const std::vector<std::string> &codingPath() const { return codingPath_; }
  // Exactly the description of the failure ("Invalid number of keys found, expected one.").
  const std::string &description() const { return description_; }
  // The coding path joined with "." (array indices as "Index N"), for logs.
  std::string codingPathText() const;
  const char *what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string description_;
};

class HVJSONReader;

// How a type reads and writes itself. Records use the member convention above;
// the built-in types are specialised below.
template <class T, class Enable = void>
struct HVJSONCoding {
  static T decode(const HVJSONReader &reader) { return T::fromJSON(reader); }
  static nlohmann::json encode(const T &value) { return value.toJSON(); }
};

// A read-only view of one JSON value at a coding path.
class HVJSONReader {
 public:
  explicit HVJSONReader(const nlohmann::json &value, std::vector<std::string> codingPath = {});

  const nlohmann::json &value() const { return *value_; }
  const std::vector<std::string> &codingPath() const { return codingPath_; }

  // Failures at this reader's coding path.
  [[noreturn]] void failTypeMismatch(std::string_view expected) const;
  [[noreturn]] void failDataCorrupted(std::string description) const;

  // The value must be an object (type mismatch otherwise).
  void requireObject() const;
  // True when the value is an object holding the key with a non-null value.
  bool has(std::string_view key) const;
  // The member at the key: keyNotFound when missing, valueNotFound when null.
  HVJSONReader member(std::string_view key) const;
  // The element readers of an array (type mismatch when the value is not an array).
  std::vector<HVJSONReader> elements() const;
  // The keys of an object, in the object's (sorted) order.
  std::vector<std::string> keys() const;

  template <class T>
  T as() const {
    return HVJSONCoding<T>::decode(*this);
  }
  template <class T>
  T required(std::string_view key) const {
    return member(key).as<T>();
  }
  // Absent when the key is missing or null; a value of the wrong type still fails.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    return member(key).as<T>();
  }

 private:
  const nlohmann::json *value_;
  std::vector<std::string> codingPath_;
};

// The deepest nesting of arrays and objects that JSON text may have. Every
// message here nests a handful of levels; deeper text is refused while it is
// parsed, before a document of it is built.
inline constexpr int kHVJSONMaxDepth = 256;

// Parses JSON text; malformed text and text nested deeper than kHVJSONMaxDepth
// fail with dataCorrupted.
nlohmann::json hvParseJSON(std::string_view text);

// Reads a whole record from JSON text; malformed text fails as hvParseJSON does.
template <class T>
T hvDecodeJSON(std::string_view text);

// Reads a JSON string that names one case of an enumeration with raw values through
// `fromRawValue` (text -> optional case); a text that names no case fails as data
// corrupted, naming the type.
template <class FromRawValue>
auto hvDecodeRawValue(const HVJSONReader &reader, std::string_view typeName,
                      FromRawValue fromRawValue) ->
    typename std::invoke_result_t<FromRawValue, std::string_view>::value_type {
  const std::string text = reader.as<std::string>();
  if (auto value = fromRawValue(text)) return *value;
  reader.failDataCorrupted("Cannot initialize " + std::string(typeName) +
                           " from invalid String value " + text);
}

// Writer helpers: absent optionals are left out, never written as null.
template <class T>
void hvPut(nlohmann::json &object, const char *key, const T &value) {
  object[key] = HVJSONCoding<T>::encode(value);
}
template <class T>
void hvPut(nlohmann::json &object, const char *key, const std::optional<T> &value) {
  if (value) object[key] = HVJSONCoding<T>::encode(*value);
}

// ISO 8601 UTC with whole seconds and "Z" ("2026-12-16T09:14:14Z"); a fraction of
// a second is dropped (floor, also before 1970).
std::string hvISO8601(HVTetherDate date);
// Reads "YYYY-MM-DDTHH:MM:SSZ" or with an offset "+HH:MM"; nothing for any other text,
// and nothing for a date the clock cannot hold (before 1677 or after 2262).
std::optional<HVTetherDate> hvParseISO8601(std::string_view text);

// ----- Built-in codings --------------------------------------------------------

template <>
struct HVJSONCoding<std::string> {
  static std::string decode(const HVJSONReader &reader);
  static nlohmann::json encode(const std::string &value) { return value; }
};

template <>
struct HVJSONCoding<bool> {
  static bool decode(const HVJSONReader &reader);
  static nlohmann::json encode(bool value) { return value; }
};

// Integer fields take only JSON integers within the type's range (1.7, 1e30 and,
// for unsigned types, negatives fail).
template <class T>
struct HVJSONCoding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T decode(const HVJSONReader &reader) {
    const nlohmann::json &v = reader.value();
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      reader.failDataCorrupted("Parsed JSON number <" + v.dump() + "> does not fit.");
    }
    if (v.is_number_integer()) {
      const auto i = v.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            i <= static_cast<int64_t>(std::numeric_limits<T>::max()))
          return static_cast<T>(i);
      } else {
        if (i >= 0 && static_cast<uint64_t>(i) <= std::numeric_limits<T>::max())
          return static_cast<T>(i);
      }
      reader.failDataCorrupted("Parsed JSON number <" + v.dump() + "> does not fit.");
    }
    if (v.is_number_float())
      reader.failDataCorrupted("Parsed JSON number <" + v.dump() + "> does not fit.");
    reader.failTypeMismatch("an integer");
  }
  static nlohmann::json encode(T value) { return value; }
};

// Floating-point fields take any JSON number (8 reads as 8.0).
template <>
struct HVJSONCoding<double> {
  static double decode(const HVJSONReader &reader);
  static nlohmann::json encode(double value) { return value; }
};

template <>
struct HVJSONCoding<HVTetherDate> {
  static HVTetherDate decode(const HVJSONReader &reader);
  static nlohmann::json encode(HVTetherDate value) { return hvISO8601(value); }
};

template <class T>
struct HVJSONCoding<std::vector<T>> {
  static std::vector<T> decode(const HVJSONReader &reader) {
    std::vector<T> out;
    for (const HVJSONReader &element : reader.elements())
      out.push_back(element.as<T>());
    return out;
  }
  static nlohmann::json encode(const std::vector<T> &values) {
    nlohmann::json out = nlohmann::json::array();
    for (const T &v : values)
      out.push_back(HVJSONCoding<T>::encode(v));
    return out;
  }
};

template <class T>
struct HVJSONCoding<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const HVJSONReader &reader) {
    reader.requireObject();
    std::map<std::string, T> out;
    for (const std::string &key : reader.keys())
      out.emplace(key, reader.member(key).template as<T>());
    return out;
  }
  static nlohmann::json encode(const std::map<std::string, T> &values) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto &[key, v] : values)
      out[key] = HVJSONCoding<T>::encode(v);
    return out;
  }
};

template <class T>
T hvDecodeJSON(std::string_view text) {
  return HVJSONReader(hvParseJSON(text)).as<T>();
}
