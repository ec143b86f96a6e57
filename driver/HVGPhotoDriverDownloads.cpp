// Downloads, camera-RAM deletes and recovery.
#include "driver/HVGPhotoDriver.h"

namespace {
HVTetherError notBuilt() {
  return HVTetherError(HVTetherError::Code::notSupported, "not built yet");
}
}  // namespace

void HVGPhotoDriver::download(const std::string &, int, bool) {
  throw notBuilt();
}
void HVGPhotoDriver::processRAMDeletes(bool) {}
void HVGPhotoDriver::recoverRAMFiles() {}
bool HVGPhotoDriver::liveViewHeldByRAMWork() {
  return false;
}
bool HVGPhotoDriver::isRAMFolder(std::string_view) const {
  return false;
}
void HVGPhotoDriver::noteDeleted(const std::string &, const std::string &) {}
void HVGPhotoDriver::noteRecoveredDownload(const std::string &, const std::string &) {}
std::pair<std::string, std::string> HVGPhotoDriver::splitPath(std::string_view handle) {
  return {"/", std::string(handle)};
}
std::string HVGPhotoDriver::cameraPath(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}
