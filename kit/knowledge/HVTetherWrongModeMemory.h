// Which camera profile was last seen at which USB location, so that a body that
// later shows no camera interface at all (switched off, charging) can still be
// named. A value owned by one driver; not thread-safe, used on its queue only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/knowledge/HVTetherCameraProfile.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherUSBDevice.h"
#include "kit/model/HVTetherWrongModeDevice.h"

struct HVTetherWrongModeMemory {
  // USB location id -> camera-profile id. Grows, and is overwritten per location;
  // entries are never removed.
  std::map<int64_t, std::string> profileByLocation;

  // Remembers the profile of every device at a known, non-zero location.
  void observe(const std::vector<HVTetherUSBDevice> &usb);
  // The devices in the same order; a body without camera interface and without
  // profile takes the profile last seen at its location, when the brands agree.
  std::vector<HVTetherWrongModeDevice> apply(
      const std::vector<HVTetherWrongModeDevice> &devices) const;

  // A body recognised by its USB product name, when its interfaces (if known)
  // include a camera-ish one and the profile's brand is the vendor's.
  static std::optional<HVTetherCameraProfile> profile(
      int64_t vendorID, const std::optional<std::string> &productName,
      const std::optional<std::vector<int64_t>> &interfaceClasses);

  bool operator==(const HVTetherWrongModeMemory &) const = default;
  std::size_t hashValue() const;

  // {"profileByLocation": {"<location in decimal>": "<profile id>", …}}.
  static HVTetherWrongModeMemory fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
