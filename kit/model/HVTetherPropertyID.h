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
#include "kit/model/HVTetherRawValueEnum.h"

class HVTetherPropertyID : public HVTetherRawValueEnum<HVTetherPropertyID, 15> {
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

  // Implicit both ways so that ids switch, compare and convert like their cases.
  constexpr HVTetherPropertyID(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  static constexpr std::string_view kTypeName = "HVTetherPropertyID";
  static constexpr std::array<std::string_view, 15> kRawValues = {
      "shutterSpeed",         "aperture",     "iso",          "whiteBalance", "colorTemperature",
      "exposureCompensation", "exposureMode", "meteringMode", "focusMode",    "driveMode",
      "imageQuality",         "imageSize",    "saveTarget",   "batteryLevel", "shotsRemaining"};

  // Lower-cased with "-" read as "_", then the first id whose key or lower-cased raw
  // value equals it: "Shutter-Speed", "shutter_speed" and "SHUTTERSPEED" all work.
  static std::optional<HVTetherPropertyID> fromKey(std::string_view key);

  std::string_view key() const;
  // The catalog title ("Shutter Speed").
  std::string title() const;

 private:
  friend class HVTetherRawValueEnum<HVTetherPropertyID, 15>;
  Case value_;
};
