#include "platform/HVICCDeviceSource.h"

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"

namespace {
struct ProcessSourceSlot {
  HVMutex mutex;
  std::shared_ptr<HVICCDeviceSource> source HV_GUARDED_BY(mutex);
};
ProcessSourceSlot &processSourceSlot() {
  // Never destroyed: the transport's thread, which lives as long as the process,
  // reads it while static objects are torn down at exit.
  static ProcessSourceSlot *slot = new ProcessSourceSlot;
  return *slot;
}
}  // namespace

void HVICCDeviceSource::setProcessSource(std::shared_ptr<HVICCDeviceSource> source) {
  ProcessSourceSlot &slot = processSourceSlot();
  HVMutexLock lock(slot.mutex);
  slot.source = std::move(source);
}

std::shared_ptr<HVICCDeviceSource> HVICCDeviceSource::processSource() {
  ProcessSourceSlot &slot = processSourceSlot();
  HVMutexLock lock(slot.mutex);
  return slot.source;
}
