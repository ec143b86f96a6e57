#include "platform/HVICCDeviceSource.h"

#include <mutex>

namespace {
std::mutex processSourceMutex;
std::shared_ptr<HVICCDeviceSource> processSourceSlot;  // guarded by processSourceMutex
}  // namespace

void HVICCDeviceSource::setProcessSource(std::shared_ptr<HVICCDeviceSource> source) {
  std::lock_guard lock(processSourceMutex);
  processSourceSlot = std::move(source);
}

std::shared_ptr<HVICCDeviceSource> HVICCDeviceSource::processSource() {
  std::lock_guard lock(processSourceMutex);
  return processSourceSlot;
}
