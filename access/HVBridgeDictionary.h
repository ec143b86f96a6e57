// The plain values that cross between the libgphoto2 bridge and the camera driver:
// results with fixed string keys ("model", "usb_vendor", "choices", ...) and the
// extra-model rows the driver hands in. A value is a text, an integer, a double, a
// bool, a list of values or a nested dictionary.
//
// Reading follows one rule on both sides: a value of another type than the one a
// key is read as counts as absent, and numbers (integers, doubles and bools alike)
// are read through their integer or double value. So integer("usb_vendor") of 1356
// and of 1356.0 both give 1356, while text("usb_vendor") gives nothing.
//
// Thread-safety: values; const members may be used from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class HVBridgeValue;
using HVBridgeList = std::vector<HVBridgeValue>;

// String keys (unique, kept in byte order) to values.
class HVBridgeDictionary {
 public:
  HVBridgeDictionary() = default;
  HVBridgeDictionary(std::initializer_list<std::pair<std::string, HVBridgeValue>> entries);

  // Adds the key or replaces its value.
  void set(std::string key, HVBridgeValue value);
  // Adds every entry of the other dictionary, replacing values of keys held here.
  void merge(const HVBridgeDictionary &other);
  bool erase(std::string_view key);

  bool contains(std::string_view key) const;
  const HVBridgeValue *find(std::string_view key) const;
  const std::vector<std::string> &keys() const { return keys_; }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  // Typed reads; another type than the one asked for counts as absent.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  const HVBridgeList *list(std::string_view key) const;
  const HVBridgeDictionary *dictionary(std::string_view key) const;
  // A list read as texts (a widget's "choices"): a list with any element that is not
  // a text is of another type, and counts as absent as a whole.
  std::optional<std::vector<std::string>> textList(std::string_view key) const;

  bool operator==(const HVBridgeDictionary &other) const;

  // The JSON object of the dictionary (for logs, tests and debugging tools).
  nlohmann::json toJSON() const;
  // The dictionary of a JSON object (the kit's bridge entries are JSON): null
  // members are left out; anything but an object gives an empty dictionary.
  static HVBridgeDictionary fromJSON(const nlohmann::json &object);

 private:
  size_t lowerBound(std::string_view key) const;

  // Parallel vectors sorted by key: the dictionaries are small (a dozen keys).
  std::vector<std::string> keys_;
  std::vector<HVBridgeValue> values_;
};

class HVBridgeValue {
 public:
  using Storage =
      std::variant<std::string, std::int64_t, double, bool, HVBridgeList, HVBridgeDictionary>;

  HVBridgeValue() : storage_(std::string()) {}
  HVBridgeValue(std::string text) : storage_(std::move(text)) {}
  HVBridgeValue(std::string_view text) : storage_(std::string(text)) {}
  HVBridgeValue(const char *text) : storage_(std::string(text)) {}
  HVBridgeValue(bool value) : storage_(value) {}
  HVBridgeValue(int value) : storage_(std::int64_t{value}) {}
  HVBridgeValue(unsigned value) : storage_(std::int64_t{value}) {}
  HVBridgeValue(long value) : storage_(std::int64_t{value}) {}
  HVBridgeValue(long long value) : storage_(std::int64_t{value}) {}
  HVBridgeValue(unsigned long value) : storage_(static_cast<std::int64_t>(value)) {}
  HVBridgeValue(double value) : storage_(value) {}
  HVBridgeValue(HVBridgeList list) : storage_(std::move(list)) {}
  HVBridgeValue(HVBridgeDictionary dictionary) : storage_(std::move(dictionary)) {}

  const Storage &storage() const { return storage_; }

  bool isText() const { return std::holds_alternative<std::string>(storage_); }
  bool isNumber() const;  // integer, double or bool

  // Typed reads: nothing for a value of another type.
  std::optional<std::string> text() const;
  std::optional<std::int64_t> integer() const;  // a double is truncated toward zero
  std::optional<double> number() const;
  std::optional<bool> boolean() const;  // a number is true when it is not zero
  const HVBridgeList *list() const { return std::get_if<HVBridgeList>(&storage_); }
  const HVBridgeDictionary *dictionary() const {
    return std::get_if<HVBridgeDictionary>(&storage_);
  }
  std::optional<std::vector<std::string>> textList() const;  // as HVBridgeDictionary's

  // Conversions of a value written to a camera setting, whatever its type: a text
  // reads its leading decimal number (0 when it has none, as a C-locale strtod),
  // a number is written as its shortest decimal text ("1", "0.5"), a bool as "1"/"0".
  double doubleValue() const;
  std::int64_t integerValue() const;
  std::string description() const;

  bool operator==(const HVBridgeValue &other) const { return storage_ == other.storage_; }

  nlohmann::json toJSON() const;
  // Integers stay integers (an unsigned one beyond the signed range becomes a
  // double), floats doubles; null reads as nothing.
  static std::optional<HVBridgeValue> fromJSON(const nlohmann::json &json);

 private:
  Storage storage_;
};
