// Opening a camera.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

HVTetherCapabilities HVGPhotoDriver::open(const HVTetherCameraDescriptor &,
                                          const std::shared_ptr<HVCameraDriverSink> &) {
  throw notBuilt();
}
std::string HVGPhotoDriver::libgphoto2Port(const HVTetherCameraDescriptor &) {
  throw notBuilt();
}
std::string HVGPhotoDriver::resolveIPv4(std::string_view) {
  throw notBuilt();
}
HVBridgeDictionary HVGPhotoDriver::openTransport(const HVTetherCameraDescriptor &, std::string &) {
  throw notBuilt();
}
std::optional<std::string> HVGPhotoDriver::serialNumber(std::string_view) {
  return {};
}
HVTetherBrand HVGPhotoDriver::brand(const std::optional<std::string> &,
                                    const HVTetherCameraDescriptor &, const HVBridgeDictionary &) {
  return HVTetherBrand::generic;
}
std::vector<std::string> HVGPhotoDriver::ramStores(const std::vector<HVBridgeDictionary> &) {
  return {};
}
HVTetherCapabilities HVGPhotoDriver::computeCapabilities() const {
  return {};
}
