// The rules that decide whether a newly arrived camera file belongs to an open
// capture group. Thread-safe: constants and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherCaptureGroup.h"
#include "kit/model/HVTetherJSON.h"

struct HVTetherCapturePairing {
  // Seconds after a group opened within which a companion may pair by its number.
  static constexpr double consecutiveWindow = 120.0;

  // The camera's running number at the end of a file base ("dscf", 123, 4 for
  // "DSCF0123").
  struct CameraNumber {
    std::string prefix;  // the text before the number, lower-cased
    int64_t number;
    int64_t digits;  // how many digits the camera wrote, leading zeros included
    bool operator==(const CameraNumber &) const = default;
  };

  // Absent when the name does not end in 1 to 9 ASCII digits.
  static std::optional<CameraNumber> cameraNumber(std::string_view name);

  // Whether the file arriving at `at` joins the group: a group holds one file of each
  // extension; the same base joins; otherwise a lone member pairs with a file of the
  // other kind whose number follows the RAW file's (across a counter wrap), if it
  // arrives within consecutiveWindow of the group's opening.
  static bool belongs(std::string_view cameraName, bool isRaw, HVTetherDate at,
                      const HVTetherCaptureGroup &group);
};
