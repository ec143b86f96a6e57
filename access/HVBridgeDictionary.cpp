/*
 * Stores bridge values under sorted text keys and converts them between C++ types, decimal text
 * and JSON. A dictionary keeps its keys and values in two vectors, and lookups, inserts and
 * removals go through one binary search that gives the index shared by both. A typed read on the
 * dictionary finds the value and passes the question on to it, so a missing key and a value of
 * another type give the same empty answer. The JSON conversions of the two classes call each other
 * to follow nested lists and dictionaries.
 */
#include "access/HVBridgeDictionary.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

locale_t cLocale() {
  // Made at the first call and kept for the life of the process. Parsing through it keeps "0.5" at
  // 0.5 even when the process locale writes decimals with a comma.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

std::int64_t truncatedToInteger(double value) {
  // Casting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  // The bound is 2^63, one more than the largest int64, because that largest value has no exact
  // double; hence >= and not >.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

// MARK: HVBridgeDictionary

HVBridgeDictionary::HVBridgeDictionary(
    std::initializer_list<std::pair<std::string, HVBridgeValue>> entries) {
  // Going through set() sorts the entries whatever their order, and a repeated key keeps its last
  // value.
  for (const auto &entry : entries)
    set(entry.first, entry.second);
}

// Answers the index of the first key not below `key`, or size() when there is none. With keys "b"
// and "d", "c" gives 1 and "e" gives 2, so callers must check both the range and the key itself.
size_t HVBridgeDictionary::lowerBound(std::string_view key) const {
  return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key,
                                              [](const std::string &a, std::string_view b) {
                                                return std::string_view(a) < b;
                                              }) -
                             keys_.begin());
}

void HVBridgeDictionary::set(std::string key, HVBridgeValue value) {
  size_t index = lowerBound(key);
  if (index < keys_.size() && keys_[index] == key) {
    values_[index] = std::move(value);
    return;
  }
  // Both vectors take the new element at the same index; a key and its value belong together only
  // by position.
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(index), std::move(key));
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

void HVBridgeDictionary::merge(const HVBridgeDictionary &other) {
  for (size_t i = 0; i < other.keys_.size(); ++i)
    set(other.keys_[i], other.values_[i]);
}

bool HVBridgeDictionary::erase(std::string_view key) {
  size_t index = lowerBound(key);
  if (index >= keys_.size() || keys_[index] != key) return false;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool HVBridgeDictionary::contains(std::string_view key) const {
  return find(key) != nullptr;
}

const HVBridgeValue *HVBridgeDictionary::find(std::string_view key) const {
  size_t index = lowerBound(key);
  if (index >= keys_.size() || keys_[index] != key) return nullptr;
  // Points into values_, so a later set() of a new key or an erase() can invalidate it.
  return &values_[index];
}

std::optional<std::string> HVBridgeDictionary::text(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->text() : std::nullopt;
}

std::optional<std::int64_t> HVBridgeDictionary::integer(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->integer() : std::nullopt;
}

std::optional<double> HVBridgeDictionary::number(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->number() : std::nullopt;
}

std::optional<bool> HVBridgeDictionary::boolean(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->boolean() : std::nullopt;
}

const HVBridgeList *HVBridgeDictionary::list(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->list() : nullptr;
}

const HVBridgeDictionary *HVBridgeDictionary::dictionary(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->dictionary() : nullptr;
}

std::optional<std::vector<std::string>> HVBridgeDictionary::textList(std::string_view key) const {
  const HVBridgeValue *value = find(key);
  return value ? value->textList() : std::nullopt;
}

bool HVBridgeDictionary::operator==(const HVBridgeDictionary &other) const {
  // Sorted keys make the insertion order irrelevant. Values compare with their type: integer 1 and
  // double 1.0 differ.
  return keys_ == other.keys_ && values_ == other.values_;
}

nlohmann::json HVBridgeDictionary::toJSON() const {
  // Made an object explicitly, since a default json is null and an empty dictionary must still
  // give {}.
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < keys_.size(); ++i)
    object[keys_[i]] = values_[i].toJSON();
  return object;
}

HVBridgeDictionary HVBridgeDictionary::fromJSON(const nlohmann::json &object) {
  HVBridgeDictionary dictionary;
  if (!object.is_object()) return dictionary;
  for (const auto &[key, member] : object.items()) {
    if (auto value = HVBridgeValue::fromJSON(member)) dictionary.set(key, std::move(*value));
  }
  return dictionary;
}

// MARK: HVBridgeValue

bool HVBridgeValue::isNumber() const {
  return std::holds_alternative<std::int64_t>(storage_) ||
         std::holds_alternative<double>(storage_) || std::holds_alternative<bool>(storage_);
}

std::optional<std::string> HVBridgeValue::text() const {
  if (const auto *text = std::get_if<std::string>(&storage_)) return *text;
  return std::nullopt;
}

std::optional<std::vector<std::string>> HVBridgeValue::textList() const {
  const HVBridgeList *elements = list();
  if (!elements) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(elements->size());
  for (const HVBridgeValue &element : *elements) {
    const auto *text = std::get_if<std::string>(&element.storage_);
    if (!text) return std::nullopt;
    texts.push_back(*text);
  }
  // An empty list gives an empty vector, which differs from the nothing given for a value that is
  // no list of texts.
  return texts;
}

std::optional<std::int64_t> HVBridgeValue::integer() const {
  if (const auto *value = std::get_if<std::int64_t>(&storage_)) return *value;
  if (const auto *value = std::get_if<double>(&storage_)) return truncatedToInteger(*value);
  if (const auto *value = std::get_if<bool>(&storage_)) return *value ? 1 : 0;
  return std::nullopt;
}

std::optional<double> HVBridgeValue::number() const {
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (const auto *value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
  if (const auto *value = std::get_if<double>(&storage_)) return *value;
  if (const auto *value = std::get_if<bool>(&storage_)) return *value ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<bool> HVBridgeValue::boolean() const {
  if (const auto *value = std::get_if<bool>(&storage_)) return *value;
  if (const auto *value = std::get_if<std::int64_t>(&storage_)) return *value != 0;
  // Tested without truncation: 0.5 is true although integer() reads it as 0.
  if (const auto *value = std::get_if<double>(&storage_)) return *value != 0.0;
  return std::nullopt;
}

double HVBridgeValue::doubleValue() const {
  if (auto value = number()) return *value;
  if (const auto *text = std::get_if<std::string>(&storage_)) {
    double value = strtod_l(text->c_str(), nullptr, cLocale());
    // Covers texts such as "inf", "nan" or the overflowing "1e999". A stored double returned above
    // is not filtered this way.
    return std::isfinite(value) ? value : 0.0;
  }
  return 0.0;
}

std::int64_t HVBridgeValue::integerValue() const {
  if (auto value = integer()) return *value;
  if (const auto *text = std::get_if<std::string>(&storage_)) {
    // Parsed as a double, then truncated and clamped: "12.9" gives 12 and "1e30" the largest
    // int64.
    return truncatedToInteger(strtod_l(text->c_str(), nullptr, cLocale()));
  }
  return 0;
}

std::string HVBridgeValue::description() const {
  if (const auto *text = std::get_if<std::string>(&storage_)) return *text;
  if (const auto *value = std::get_if<std::int64_t>(&storage_)) return std::to_string(*value);
  if (const auto *value = std::get_if<bool>(&storage_)) return *value ? "1" : "0";
  if (const auto *value = std::get_if<double>(&storage_)) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // in any locale. That takes at most 24 characters, so the buffer suffices; no terminator is
    // written, hence the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, result.ptr);
  }
  // Only lists and dictionaries get here. The replace handler puts a substitute character for
  // invalid UTF-8, where the default one would throw.
  return toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json HVBridgeValue::toJSON() const {
  return std::visit(
      [](const auto &value) -> nlohmann::json {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, HVBridgeList>) {
          nlohmann::json array = nlohmann::json::array();
          for (const HVBridgeValue &element : value)
            array.push_back(element.toJSON());
          return array;
        } else if constexpr (std::is_same_v<T, HVBridgeDictionary>) {
          return value.toJSON();
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity, so these become null, which fromJSON() then leaves out.
          return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json();
        } else {
          return value;
        }
      },
      storage_);
}

std::optional<HVBridgeValue> HVBridgeValue::fromJSON(const nlohmann::json &json) {
  switch (json.type()) {
    case nlohmann::json::value_t::string:
      return HVBridgeValue(json.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return HVBridgeValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return HVBridgeValue(json.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 1356 arrives here
    // and must become a signed integer. Only values above the int64 maximum go on as doubles;
    // casting them to int64 would not keep their value.
    case nlohmann::json::value_t::number_unsigned: {
      auto value = json.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return HVBridgeValue(static_cast<std::int64_t>(value));
      }
      return HVBridgeValue(static_cast<double>(value));
    }
    case nlohmann::json::value_t::number_float:
      return HVBridgeValue(json.get<double>());
    case nlohmann::json::value_t::array: {
      HVBridgeList list;
      for (const auto &element : json) {
        // Elements without a value are skipped and later ones move up: [1, null, 3] becomes a list
        // of two with 3 at index 1.
        if (auto value = fromJSON(element)) list.push_back(std::move(*value));
      }
      return HVBridgeValue(std::move(list));
    }
    case nlohmann::json::value_t::object:
      return HVBridgeValue(HVBridgeDictionary::fromJSON(json));
    default:
      return std::nullopt;
  }
}
