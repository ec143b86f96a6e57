// Where the camera stores a capture: on the computer, on the card or both. Its raw
// value ("host", "camera", "both") is its JSON form and the option text of the
// save-target property. Thread-safe: a value.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

class HVTetherSaveTarget {
 public:
  // Declaration order is allCases order.
  enum Case : uint8_t { host, camera, both };

  // Implicit both ways so that targets switch and compare like their cases.
  constexpr HVTetherSaveTarget(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  static constexpr std::array<HVTetherSaveTarget, 3> allCases() { return {host, camera, both}; }
  // Exactly one of the three raw values (letter case counts), else nothing.
  static std::optional<HVTetherSaveTarget> fromRawValue(std::string_view rawValue);

  std::string_view rawValue() const;
  // "Computer", "Camera Card", "Computer and Card".
  std::string_view title() const;

  std::size_t hashValue() const { return std::hash<int>{}(value_); }

  // A string; any other text fails as corrupted data.
  static HVTetherSaveTarget fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const { return std::string(rawValue()); }

 private:
  Case value_;
};
