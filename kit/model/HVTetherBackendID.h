// The identifier of a camera backend ("gphoto2", "imagecapture"); any text is
// accepted. Thread-safe: a value; the named constants are built once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

inline constexpr const char *kHVBackendGPhoto2 = "gphoto2";
inline constexpr const char *kHVBackendImageCapture = "imagecapture";

class HVTetherBackendID {
 public:
  explicit HVTetherBackendID(std::string rawValue) : rawValue_(std::move(rawValue)) {}

  // The libgphoto2 backend: every descriptor the service builds carries it.
  static const HVTetherBackendID &gphoto2();
  static const HVTetherBackendID &imageCapture();

  const std::string &rawValue() const { return rawValue_; }
  const std::string &description() const { return rawValue_; }
  // "libgphoto2", "Image Capture (macOS)", else the raw value.
  std::string displayName() const;

  bool operator==(const HVTetherBackendID &) const = default;
  std::size_t hashValue() const { return std::hash<std::string>{}(rawValue_); }

  // JSON: one string, the raw value.
  static HVTetherBackendID fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const { return rawValue_; }

 private:
  std::string rawValue_;
};
