// Camera listing, models and ping.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

HVTetherXPCEnvelope::Ping HVGPhotoDriver::ping() {
  return {};
}
std::vector<HVTetherCameraDescriptor> HVGPhotoDriver::cameras() {
  throw notBuilt();
}
std::vector<HVTetherLibraryModel> HVGPhotoDriver::models() {
  throw notBuilt();
}
std::optional<std::int64_t> HVGPhotoDriver::integerValue(const HVBridgeDictionary &,
                                                         std::string_view) {
  return {};
}
std::optional<HVTetherLibraryModel> HVGPhotoDriver::libraryModel(const HVBridgeDictionary &) {
  return {};
}
std::optional<HVTetherUSBDevice> HVGPhotoDriver::usbDevice(const HVBridgeDictionary &) {
  return {};
}
std::optional<HVTetherCameraDescriptor> HVGPhotoDriver::cameraDescriptor(
    const HVBridgeDictionary &) {
  return {};
}
std::optional<std::int64_t> HVGPhotoDriver::usbBus(std::string_view) {
  return {};
}
std::optional<std::int64_t> HVGPhotoDriver::iccDeviceID(const HVTetherCameraDescriptor &,
                                                        const std::vector<HVBridgeDictionary> &) {
  return {};
}
std::vector<HVTetherCameraDescriptor> HVGPhotoDriver::annotatePassThrough(
    const std::vector<HVTetherCameraDescriptor> &detected,
    const std::vector<HVBridgeDictionary> &) {
  return detected;
}
std::vector<HVTetherUSBDevice> HVGPhotoDriver::usbDevices() {
  return {};
}
void HVGPhotoDriver::addProvisionalExtras(const std::vector<HVTetherExtraModel> &) {}
std::vector<HVTetherWrongModeDevice> HVGPhotoDriver::unsupportedDevices(
    const std::vector<HVTetherCameraDescriptor> &, const std::vector<HVTetherUSBDevice> &) {
  return {};
}
const std::vector<HVTetherLibraryModel> &HVGPhotoDriver::cachedModels() {
  static const std::vector<HVTetherLibraryModel> none;
  return none;
}
