// Capture and autofocus.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

void HVGPhotoDriver::capture(bool, std::optional<double>) {
  throw notBuilt();
}
void HVGPhotoDriver::autofocus(const HVTetherAFRequest &) {
  throw notBuilt();
}
bool HVGPhotoDriver::announceFile(const std::string &, const std::string &) {
  return false;
}
