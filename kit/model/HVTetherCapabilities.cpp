/*
 * Translates between capability bits and their wire names. One table serves both directions,
 * names() for writing and fromNames() for reading, so a new flag needs a row there to travel at
 * all.
 */
#include "kit/model/HVTetherCapabilities.h"

#include "kit/model/HVTetherJSON.h"

const std::vector<std::pair<std::string, HVTetherCapabilities>> &HVTetherCapabilities::named() {
  // Built on the first call and shared afterwards; C++ runs this initialisation once even when
  // threads race to it.
  static const std::vector<std::pair<std::string, HVTetherCapabilities>> table = {
      {"capture", capture},
      {"capture_on_camera_shutter", captureOnCameraShutter},
      {"live_view", liveView},
      {"autofocus", autofocus},
      {"focus_point", focusPoint},
      {"manual_focus_step", manualFocusStep},
      {"properties", properties},
      {"save_target", saveTarget},
      {"bulb", bulb},
      {"download", download},
  };
  return table;
}

std::vector<std::string> HVTetherCapabilities::names() const {
  std::vector<std::string> out;
  // Raw value 5 holds bits 1 and 4 and gives "capture" and "live_view".
  for (const auto &[name, flag] : named())
    if (contains(flag)) out.push_back(name);
  return out;
}

HVTetherCapabilities HVTetherCapabilities::fromNames(const std::vector<std::string> &names) {
  HVTetherCapabilities out;
  for (const std::string &text : names) {
    for (const auto &[name, flag] : named()) {
      if (name == text) {
        // A repeated name changes nothing, as inserting is a bitwise or.
        out.insert(flag);
        break;
      }
    }
  }
  return out;
}

HVTetherCapabilities HVTetherCapabilities::fromJSON(const HVJSONReader &reader) {
  return fromNames(reader.as<std::vector<std::string>>());
}

nlohmann::json HVTetherCapabilities::toJSON() const {
  return HVJSONCoding<std::vector<std::string>>::encode(names());
}
