#include "platform/HVICCDeviceBrowser.h"

#include <algorithm>
#include <vector>

// The browser's registration with its source. It outlives the browser when the
// source still holds it or a report is queued; `browser` goes null when the browser
// is destroyed, and a report that finds it null does nothing.
class HVICCDeviceBrowser::Link : public HVICCDeviceSource::Observer,
                                 public std::enable_shared_from_this<HVICCDeviceBrowser::Link> {
 public:
  Link(HVICCDeviceBrowser *browser, HVICCExecutor executor)
      : browser_(browser), executor_(std::move(executor)) {}

  void detach() {
    HVRecursiveMutexLock lock(mutex_);
    browser_ = nullptr;
  }

  void sourceDidAddDevices(const std::vector<std::shared_ptr<HVICCDevice>> &devices) override {
    std::vector<std::shared_ptr<HVICCDevice>> browsed;
    {
      HVRecursiveMutexLock lock(mutex_);
      if (browser_ == nullptr) return;
      for (const auto &device : devices) {
        if (device && browser_->browses(*device)) browsed.push_back(device);
      }
    }
    for (std::size_t i = 0; i < browsed.size(); ++i) {
      browsed[i]->bindExecutor(executor_);
      bool moreComing = i + 1 < browsed.size();
      executor_([self = shared_from_this(), device = browsed[i], moreComing] {
        HVRecursiveMutexLock lock(self->mutex_);
        if (self->browser_ == nullptr) return;
        // A device added while the source reported its present ones arrives twice.
        if (std::find(self->reported_.begin(), self->reported_.end(), device) !=
            self->reported_.end()) {
          return;
        }
        self->reported_.push_back(device);
        if (auto delegate = self->browser_->delegateForReport()) {
          delegate->deviceBrowserDidAddDevice(*self->browser_, device, moreComing);
        }
      });
    }
  }

  void sourceDidRemoveDevice(const std::shared_ptr<HVICCDevice> &device) override {
    executor_([self = shared_from_this(), device] {
      HVRecursiveMutexLock lock(self->mutex_);
      auto it = std::find(self->reported_.begin(), self->reported_.end(), device);
      if (it == self->reported_.end()) return;
      self->reported_.erase(it);
      if (self->browser_ == nullptr) return;
      if (auto delegate = self->browser_->delegateForReport()) {
        delegate->deviceBrowserDidRemoveDevice(*self->browser_, device, false);
      }
    });
  }

 private:
  // Recursive: a delegate may destroy the browser from inside a report.
  HVRecursiveMutex mutex_;
  HVICCDeviceBrowser *browser_ HV_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<HVICCDevice>> reported_ HV_GUARDED_BY(mutex_);
  const HVICCExecutor executor_;
};

HVICCDeviceBrowser::HVICCDeviceBrowser() : useProcessSource_(true) {}

HVICCDeviceBrowser::HVICCDeviceBrowser(std::shared_ptr<HVICCDeviceSource> source)
    : useProcessSource_(false), source_(std::move(source)) {}

HVICCDeviceBrowser::~HVICCDeviceBrowser() {
  if (!link_) return;
  link_->detach();
  if (source_) source_->removeObserver(link_.get());
}

void HVICCDeviceBrowser::setDelegate(std::weak_ptr<HVICCDeviceBrowserDelegate> delegate) {
  HVMutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void HVICCDeviceBrowser::setBrowsedDeviceTypeMask(uint32_t mask) {
  HVMutexLock lock(mutex_);
  mask_ = mask;
}

void HVICCDeviceBrowser::start(HVICCExecutor executor) {
  std::shared_ptr<HVICCDeviceSource> source;
  std::shared_ptr<Link> link;
  {
    HVMutexLock lock(mutex_);
    if (link_) return;
    if (useProcessSource_) source_ = HVICCDeviceSource::processSource();
    link_ = std::make_shared<Link>(this, std::move(executor));
    source = source_;
    link = link_;
  }
  // Outside the lock: the source reports the devices present at once, and each
  // report asks this browser whether it browses the device.
  if (source) source->addObserver(link);
}

bool HVICCDeviceBrowser::isBrowsing() const {
  HVMutexLock lock(mutex_);
  return link_ != nullptr;
}

bool HVICCDeviceBrowser::browses(const HVICCDevice &device) const {
  HVMutexLock lock(mutex_);
  return (device.type() & mask_ & HVICCDeviceTypeMask) != 0 &&
         (device.locationType() & mask_ & HVICCDeviceLocationTypeMask) != 0;
}

std::shared_ptr<HVICCDeviceBrowserDelegate> HVICCDeviceBrowser::delegateForReport() const {
  HVMutexLock lock(mutex_);
  return delegate_.lock();
}
