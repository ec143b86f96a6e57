// The shared members of the kit's raw-value enumerations (a brand, a property id,
// a save target, ...): each is a small wrapper around an enum whose cases run
// from 0 in declaration order, with one constant table of raw values indexed by
// case. The wrapper derives from this template, names itself a friend, and
// declares
//   static constexpr std::string_view kTypeName = "HVTetherBrand";  // in errors
//   static constexpr std::array<std::string_view, N> kRawValues = {...};
// beside its enum and its stored `value_`; lookup, JSON and hashing come from here.
// Thread-safe: the tables are constant.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/model/HVTetherJSON.h"

template <class Self, std::size_t N>
class HVTetherRawValueEnum {
 public:
  static constexpr std::size_t kCount = N;

  // Every case, in case order.
  static const std::array<Self, N> &allCases() {
    using Enum = decltype(Self::value_);
    static const std::array<Self, N> cases = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Self, N>{Self(static_cast<Enum>(I))...};
    }
    (std::make_index_sequence<N>{});
    return cases;
  }
  // Exactly one of the raw values, letter case included; else nothing.
  static std::optional<Self> fromRawValue(std::string_view rawValue) {
    using Enum = decltype(Self::value_);
    for (std::size_t i = 0; i < N; ++i)
      if (Self::kRawValues[i] == rawValue) return Self(static_cast<Enum>(i));
    return std::nullopt;
  }

  std::string_view rawValue() const { return Self::kRawValues[index()]; }

  // JSON: the raw value as a string; a string that names no case fails as data
  // corrupted, naming the type.
  static Self fromJSON(const HVJSONReader &reader) {
    return hvDecodeRawValue(reader, Self::kTypeName, fromRawValue);
  }
  nlohmann::json toJSON() const { return std::string(rawValue()); }

  std::size_t hashValue() const { return std::hash<std::string_view>{}(rawValue()); }

  // By case order; a wrapper's defaulted comparisons come here.
  constexpr std::strong_ordering operator<=>(const HVTetherRawValueEnum &other) const {
    return index() <=> other.index();
  }
  constexpr bool operator==(const HVTetherRawValueEnum &other) const {
    return index() == other.index();
  }

 private:
  constexpr std::size_t index() const {
    return static_cast<std::size_t>(static_cast<const Self &>(*this).value_);
  }
};
