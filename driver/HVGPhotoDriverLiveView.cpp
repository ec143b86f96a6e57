// Live view.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

void HVGPhotoDriver::startLiveView(const HVTetherLiveViewOptions &) {
  throw notBuilt();
}
void HVGPhotoDriver::stopLiveView() {
  throw notBuilt();
}
void HVGPhotoDriver::grabLiveViewFrame() {}
void HVGPhotoDriver::switchOffCameraLiveView() {}
bool HVGPhotoDriver::hasWidget(const std::string &) const {
  return false;
}
