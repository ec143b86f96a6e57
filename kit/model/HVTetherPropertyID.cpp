#include "kit/model/HVTetherPropertyID.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherPropertyCatalog.h"
#include "kit/model/HVTetherText.h"

namespace {

struct Names {
  std::string_view rawValue;
  std::string_view key;
};

// Indexed by the case.
constexpr Names kNames[HVTetherPropertyID::kCount] = {
    {"shutterSpeed", "shutter_speed"},
    {"aperture", "aperture"},
    {"iso", "iso"},
    {"whiteBalance", "white_balance"},
    {"colorTemperature", "color_temperature"},
    {"exposureCompensation", "exposure_compensation"},
    {"exposureMode", "exposure_mode"},
    {"meteringMode", "metering_mode"},
    {"focusMode", "focus_mode"},
    {"driveMode", "drive_mode"},
    {"imageQuality", "image_quality"},
    {"imageSize", "image_size"},
    {"saveTarget", "save_target"},
    {"batteryLevel", "battery_level"},
    {"shotsRemaining", "shots_remaining"},
};

}  // namespace

const std::array<HVTetherPropertyID, HVTetherPropertyID::kCount> &HVTetherPropertyID::allCases() {
  static const std::array<HVTetherPropertyID, kCount> cases = [] {
    std::array<HVTetherPropertyID, kCount> out{
        shutterSpeed,         aperture,     iso,          whiteBalance, colorTemperature,
        exposureCompensation, exposureMode, meteringMode, focusMode,    driveMode,
        imageQuality,         imageSize,    saveTarget,   batteryLevel, shotsRemaining};
    return out;
  }();
  return cases;
}

std::optional<HVTetherPropertyID> HVTetherPropertyID::fromRawValue(std::string_view rawValue) {
  for (HVTetherPropertyID id : allCases())
    if (id.rawValue() == rawValue) return id;
  return std::nullopt;
}

std::optional<HVTetherPropertyID> HVTetherPropertyID::fromKey(std::string_view key) {
  std::string wanted = HVTetherText::lowercased(key);
  for (char &c : wanted)
    if (c == '-') c = '_';
  for (HVTetherPropertyID id : allCases()) {
    if (id.key() == wanted || HVTetherText::lowercased(id.rawValue()) == wanted) return id;
  }
  return std::nullopt;
}

std::string_view HVTetherPropertyID::rawValue() const {
  return kNames[value_].rawValue;
}

std::string_view HVTetherPropertyID::key() const {
  return kNames[value_].key;
}

std::string HVTetherPropertyID::title() const {
  return HVTetherPropertyCatalog::entry(*this).title;
}

HVTetherPropertyID HVTetherPropertyID::fromJSON(const HVJSONReader &reader) {
  return hvDecodeRawValue(reader, "HVTetherPropertyID", fromRawValue);
}
