// Debug widget tools.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

HVTetherWidgetTree HVGPhotoDriver::widgetTree() {
  throw notBuilt();
}
HVTetherWidgetInfo HVGPhotoDriver::readWidget(const std::string &) {
  throw notBuilt();
}
HVTetherWidgetWriteResult HVGPhotoDriver::writeWidget(const std::string &, const std::string &) {
  throw notBuilt();
}
void HVGPhotoDriver::updateCachedWidget(const HVBridgeDictionary &, const std::string &) {}
HVTetherWidgetInfo HVGPhotoDriver::widgetInfo(const HVBridgeDictionary &) {
  return {};
}
