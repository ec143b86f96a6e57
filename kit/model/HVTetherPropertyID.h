// The fifteen tether properties, whatever the camera's brand. Its raw value is the
// case name ("shutterSpeed"), which is also its JSON form; `key` is the snake-case
// form. Thread-safe: a value; its tables are constant.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

class HVTetherPropertyID {
 public:
  // Declaration order is allCases order.
  enum Case : uint8_t {
    shutterSpeed,
    aperture,
    iso,
    whiteBalance,
    colorTemperature,
    exposureCompensation,
    exposureMode,
    meteringMode,
    focusMode,
    driveMode,
    imageQuality,
    imageSize,
    saveTarget,
    batteryLevel,
    shotsRemaining,
  };
  static constexpr std::size_t kCount = 15;

  // Implicit both ways so that ids switch, compare and convert like their cases.
  constexpr HVTetherPropertyID(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  static const std::array<HVTetherPropertyID, kCount> &allCases();
  // Exact raw value, letter case included.
  static std::optional<HVTetherPropertyID> fromRawValue(std::string_view rawValue);
  // Lower-cased with "-" read as "_", then the first id whose key or lower-cased raw
  // value equals it: "Shutter-Speed", "shutter_speed" and "SHUTTERSPEED" all work.
  static std::optional<HVTetherPropertyID> fromKey(std::string_view key);

  std::string_view rawValue() const;
  std::string_view key() const;
  // The catalog title ("Shutter Speed").
  std::string title() const;

  std::size_t hashValue() const { return std::hash<std::string_view>{}(rawValue()); }

  // A string; an unknown raw value fails as corrupted data.
  static HVTetherPropertyID fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const { return std::string(rawValue()); }

 private:
  Case value_;
};
