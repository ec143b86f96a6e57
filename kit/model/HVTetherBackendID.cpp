/*
 * Supplies the two named backend ids and the text shown for an id; other ids are accepted and
 * shown as their raw value.
 */
#include "kit/model/HVTetherBackendID.h"

#include "kit/model/HVTetherJSON.h"

const HVTetherBackendID &HVTetherBackendID::gphoto2() {
  // Built on the first call, which the language makes thread-safe.
  static const HVTetherBackendID id(kHVBackendGPhoto2);
  return id;
}

const HVTetherBackendID &HVTetherBackendID::imageCapture() {
  static const HVTetherBackendID id(kHVBackendImageCapture);
  return id;
}

std::string HVTetherBackendID::displayName() const {
  if (rawValue_ == kHVBackendGPhoto2) return "libgphoto2";
  if (rawValue_ == kHVBackendImageCapture) return "Image Capture (macOS)";
  return rawValue_;
}

HVTetherBackendID HVTetherBackendID::fromJSON(const HVJSONReader &reader) {
  return HVTetherBackendID(reader.as<std::string>());
}
