// Settings and property mapping.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

void HVGPhotoDriver::setProperty(HVTetherPropertyID, const HVTetherPropertyValue &) {
  throw notBuilt();
}
std::optional<std::vector<HVBridgeDictionary>> HVGPhotoDriver::readSettings(bool) {
  return {};
}
void HVGPhotoDriver::applyWidgets(const std::vector<HVBridgeDictionary> &) {}
std::vector<std::string> HVGPhotoDriver::refreshWidgetNames() const {
  return {};
}
void HVGPhotoDriver::scheduleSingleReads(const std::vector<std::string> &, const std::string &,
                                         double) {}
void HVGPhotoDriver::runSingleReads() {}
void HVGPhotoDriver::handleCameraEventText(const std::string &) {}
void HVGPhotoDriver::remapAndNotify() {}
