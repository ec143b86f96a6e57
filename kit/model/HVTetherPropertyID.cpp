/*
 * Resolves typed or stored names to property ids and gives each id its snake-case key and its
 * title, which comes from the catalog. The key table is indexed by the case's number, so its order
 * must follow the Case declaration.
 */
#include "kit/model/HVTetherPropertyID.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherPropertyCatalog.h"
#include "kit/model/HVTetherText.h"

namespace {

// Indexed by the case.
constexpr std::string_view kKeys[HVTetherPropertyID::kCount] = {
    "shutter_speed",         "aperture",      "iso",           "white_balance", "color_temperature",
    "exposure_compensation", "exposure_mode", "metering_mode", "focus_mode",    "drive_mode",
    "image_quality",         "image_size",    "save_target",   "battery_level", "shots_remaining",
};

}  // namespace

std::optional<HVTetherPropertyID> HVTetherPropertyID::fromKey(std::string_view key) {
  std::string wanted = HVTetherText::lowercased(key);
  for (char &c : wanted)
    if (c == '-') c = '_';
  for (HVTetherPropertyID id : allCases()) {
    // The raw value is lowered too, since wanted is already lower-case and "whiteBalance" could
    // otherwise never equal it.
    if (id.key() == wanted || HVTetherText::lowercased(id.rawValue()) == wanted) return id;
  }
  return std::nullopt;
}

std::string_view HVTetherPropertyID::key() const {
  return kKeys[value_];
}

std::string HVTetherPropertyID::title() const {
  return HVTetherPropertyCatalog::entry(*this).title;
}
