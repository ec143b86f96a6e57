// The camera framework's device browser: reports devices of the browsed types as
// they appear and vanish, on the thread it was started on (through the executor
// given to start). Created, configured and started on that thread; the delegate is
// held weakly. Destroying the browser stops its reports.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/HVICCDevice.h"
#include "platform/HVICCDeviceSource.h"
#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"

class HVICCDeviceBrowser;

class HVICCDeviceBrowserDelegate {
 public:
  virtual ~HVICCDeviceBrowserDelegate() = default;
  virtual void deviceBrowserDidAddDevice(HVICCDeviceBrowser &browser,
                                         const std::shared_ptr<HVICCDevice> &device,
                                         bool moreComing) = 0;
  virtual void deviceBrowserDidRemoveDevice(HVICCDeviceBrowser &browser,
                                            const std::shared_ptr<HVICCDevice> &device,
                                            bool moreGoing) = 0;
};

class HVICCDeviceBrowser {
 public:
  // Browses the process source as it is when start is called.
  HVICCDeviceBrowser();
  explicit HVICCDeviceBrowser(std::shared_ptr<HVICCDeviceSource> source);
  ~HVICCDeviceBrowser();
  HVICCDeviceBrowser(const HVICCDeviceBrowser &) = delete;
  HVICCDeviceBrowser &operator=(const HVICCDeviceBrowser &) = delete;

  void setDelegate(std::weak_ptr<HVICCDeviceBrowserDelegate> delegate);
  // HVICCDeviceType* and HVICCDeviceLocationType* bits; a device is reported when
  // both its type and its location type are in the mask.
  void setBrowsedDeviceTypeMask(uint32_t mask);
  // Starts browsing; the devices already present are reported at once (through the
  // executor). A second start does nothing.
  void start(HVICCExecutor executor);
  bool isBrowsing() const;

 private:
  class Link;
  bool browses(const HVICCDevice &device) const;
  std::shared_ptr<HVICCDeviceBrowserDelegate> delegateForReport() const;

  const bool useProcessSource_;

  mutable HVMutex mutex_;
  std::shared_ptr<HVICCDeviceSource> source_ HV_GUARDED_BY(mutex_);
  std::shared_ptr<Link> link_ HV_GUARDED_BY(mutex_);
  std::weak_ptr<HVICCDeviceBrowserDelegate> delegate_ HV_GUARDED_BY(mutex_);
  uint32_t mask_ HV_GUARDED_BY(mutex_) = 0;
};
