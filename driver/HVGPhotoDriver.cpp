// Driver core: construction, close, events, the pump and the error policy.
#include "driver/HVGPhotoDriver.h"

#include "kit/knowledge/HVTetherExtraModels.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

HVDriverError HVDriverError::from(const HVGPhotoError &error) {
  return HVDriverError{error.domain, error.code, error.description, std::nullopt};
}
HVDriverError HVDriverError::from(const HVTetherError &error) {
  return HVDriverError{"HVTetherError", 1, error.message, error};
}
HVDriverError HVDriverError::fromCurrentException() {
  return HVDriverError{"std::exception", 1, "unknown error", std::nullopt};
}

const char *HVGPhotoDriver::serviceVersion() {
  return "1";
}
std::pair<std::string, std::string> HVGPhotoDriver::libgphoto2PluginFolders() {
  return {};
}

std::shared_ptr<HVGPhotoDriver> HVGPhotoDriver::create(std::shared_ptr<HVSerialQueue> queue,
                                                       const std::string &camlibs,
                                                       const std::string &iolibs) {
  return std::make_shared<HVGPhotoDriver>(std::move(queue), camlibs, iolibs);
}

HVGPhotoDriver::HVGPhotoDriver(std::shared_ptr<HVSerialQueue> queue, const std::string &camlibs,
                               const std::string &iolibs)
    : queue(std::move(queue)),
      sequence_(std::weak_ptr<const HVSerialQueue>(this->queue)),
      bridge(camlibs, iolibs),
      log_(HVLog::tether()) {}

HVGPhotoDriver::~HVGPhotoDriver() = default;

std::vector<HVTetherWrongModeDevice> HVGPhotoDriver::unsupportedUSBDevices() const {
  return {};
}
void HVGPhotoDriver::close() {}
std::vector<HVTetherPropertyDescriptor> HVGPhotoDriver::properties() {
  throw notBuilt();
}
std::optional<HVTetherCameraDescriptor> HVGPhotoDriver::currentCamera() const {
  return {};
}
HVTetherError HVGPhotoDriver::tetherError(const HVDriverError &error) {
  return HVTetherError(HVTetherError::Code::failed, error.description);
}
bool HVGPhotoDriver::isIOError(const HVDriverError &) {
  return true;
}
std::optional<HVInstant> HVGPhotoDriver::pumpDueForTesting() const {
  return {};
}
std::uint64_t HVGPhotoDriver::pumpGenerationForTesting() const {
  return 0;
}

void HVGPhotoDriver::sendEvent(const HVTetherEvent &) {}
void HVGPhotoDriver::markActive() {}
bool HVGPhotoDriver::pumpEvents(std::int64_t) {
  return false;
}
void HVGPhotoDriver::schedulePump(HVInstant) {}
void HVGPhotoDriver::pumpTimerFired(std::uint64_t) {}
void HVGPhotoDriver::pump() {}
void HVGPhotoDriver::noteCameraCall() {}
bool HVGPhotoDriver::handleCameraError(const HVDriverError &) {
  return false;
}
void HVGPhotoDriver::cameraLost(const HVDriverError &) {}
void HVGPhotoDriver::checkCaptureTimeout() {}
std::int64_t HVGPhotoDriver::elapsedMilliseconds(WallDate) const {
  return 0;
}
std::string HVGPhotoDriver::secondsText(WallDate) const {
  return "0.0";
}
HVGPhotoDriver::WallDate HVGPhotoDriver::wallNow() const {
  return 0;
}
bool HVGPhotoDriver::isFujifilm() const {
  return false;
}
