// The error value of the libgphoto2 bridge: the bridge never throws, it answers
// nothing (or false) and fills an optional HVGPhotoError out-parameter instead.
// The code is a libgphoto2 result (negative) or one of the bridge's own codes;
// the description is complete, ready for the driver's error mapping and the log.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *HVGPhotoErrorDomain = "HVGPhotoErrorDomain";

struct HVGPhotoError {
  // The bridge's own codes beside libgphoto2's results.
  static constexpr std::int64_t kNoCameraOpen = 2;  // "No camera is open."
  static constexpr std::int64_t kNotUsable = 3;     // a named model, port or file is not usable

  std::string domain = HVGPhotoErrorDomain;
  std::int64_t code = 0;
  std::string description;

  bool operator==(const HVGPhotoError &) const = default;
};

// An error of the bridge's own (codes 2 and 3) with its message as description.
HVGPhotoError make_bridge_error(std::int64_t code, std::string message);
