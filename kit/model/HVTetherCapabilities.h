// What an open camera can do: a set of flags stored as one signed 64-bit raw value,
// travelling as an array of wire names. Thread-safe: a value; the name table is
// constant.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

class HVTetherCapabilities {
 public:
  // One-flag sets, in table order.
  static const HVTetherCapabilities capture;
  static const HVTetherCapabilities captureOnCameraShutter;
  static const HVTetherCapabilities liveView;
  static const HVTetherCapabilities autofocus;
  static const HVTetherCapabilities focusPoint;
  static const HVTetherCapabilities manualFocusStep;
  static const HVTetherCapabilities properties;
  static const HVTetherCapabilities saveTarget;
  static const HVTetherCapabilities bulb;
  static const HVTetherCapabilities download;

  // The empty set.
  constexpr HVTetherCapabilities() = default;
  constexpr explicit HVTetherCapabilities(int64_t rawValue) : rawValue_(rawValue) {}
  // The union of the flags.
  constexpr HVTetherCapabilities(std::initializer_list<HVTetherCapabilities> flags) {
    for (HVTetherCapabilities f : flags)
      rawValue_ |= f.rawValue_;
  }

  constexpr int64_t rawValue() const { return rawValue_; }

  // (wire name, flag) in table order.
  static const std::vector<std::pair<std::string, HVTetherCapabilities>> &named();
  // The wire names of the flags in the set, in table order; bits without a name are lost.
  std::vector<std::string> names() const;
  // The flags the texts name exactly; other texts are ignored.
  static HVTetherCapabilities fromNames(const std::vector<std::string> &names);

  constexpr bool isEmpty() const { return rawValue_ == 0; }
  constexpr bool contains(HVTetherCapabilities other) const {
    return (rawValue_ & other.rawValue_) == other.rawValue_;
  }
  constexpr bool isSubsetOf(HVTetherCapabilities other) const { return other.contains(*this); }
  constexpr bool isSupersetOf(HVTetherCapabilities other) const { return contains(other); }
  constexpr bool isDisjointWith(HVTetherCapabilities other) const {
    return (rawValue_ & other.rawValue_) == 0;
  }
  constexpr void insert(HVTetherCapabilities other) { rawValue_ |= other.rawValue_; }
  constexpr void remove(HVTetherCapabilities other) { rawValue_ &= ~other.rawValue_; }

  // Union, intersection, symmetric difference, subtraction.
  friend constexpr HVTetherCapabilities operator|(HVTetherCapabilities a, HVTetherCapabilities b) {
    return HVTetherCapabilities(a.rawValue_ | b.rawValue_);
  }
  friend constexpr HVTetherCapabilities operator&(HVTetherCapabilities a, HVTetherCapabilities b) {
    return HVTetherCapabilities(a.rawValue_ & b.rawValue_);
  }
  friend constexpr HVTetherCapabilities operator^(HVTetherCapabilities a, HVTetherCapabilities b) {
    return HVTetherCapabilities(a.rawValue_ ^ b.rawValue_);
  }
  friend constexpr HVTetherCapabilities operator-(HVTetherCapabilities a, HVTetherCapabilities b) {
    return HVTetherCapabilities(a.rawValue_ & ~b.rawValue_);
  }
  constexpr HVTetherCapabilities &operator|=(HVTetherCapabilities o) { return *this = *this | o; }
  constexpr HVTetherCapabilities &operator&=(HVTetherCapabilities o) { return *this = *this & o; }
  constexpr HVTetherCapabilities &operator^=(HVTetherCapabilities o) { return *this = *this ^ o; }
  constexpr HVTetherCapabilities &operator-=(HVTetherCapabilities o) { return *this = *this - o; }

  constexpr bool operator==(const HVTetherCapabilities &) const = default;
  std::size_t hashValue() const { return std::hash<int64_t>{}(rawValue_); }

  // An array of strings; unknown names are ignored, anything else fails.
  static HVTetherCapabilities fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;

 private:
  int64_t rawValue_ = 0;
};

inline constexpr HVTetherCapabilities HVTetherCapabilities::capture{1};
inline constexpr HVTetherCapabilities HVTetherCapabilities::captureOnCameraShutter{2};
inline constexpr HVTetherCapabilities HVTetherCapabilities::liveView{4};
inline constexpr HVTetherCapabilities HVTetherCapabilities::autofocus{8};
inline constexpr HVTetherCapabilities HVTetherCapabilities::focusPoint{16};
inline constexpr HVTetherCapabilities HVTetherCapabilities::manualFocusStep{32};
inline constexpr HVTetherCapabilities HVTetherCapabilities::properties{64};
inline constexpr HVTetherCapabilities HVTetherCapabilities::saveTarget{128};
inline constexpr HVTetherCapabilities HVTetherCapabilities::bulb{256};
inline constexpr HVTetherCapabilities HVTetherCapabilities::download{512};
