// Where the device browser's devices come from. The camera framework of the design
// finds cameras itself; on Linux a source supplies them: the simulated cameras
// (simulator/HVICCSimulatedCameras.h) for the tests, the simulator and the demo. A browser
// created without a source uses the process source; with none set it sees no device.
//
// Threading: sources call their observers on the thread that adds or removes the
// device, outside the source's own lock. All functions are thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "platform/HVICCDevice.h"

class HVICCDeviceSource {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // A batch of devices that appeared, in order.
    virtual void sourceDidAddDevices(const std::vector<std::shared_ptr<HVICCDevice>> &devices) = 0;
    virtual void sourceDidRemoveDevice(const std::shared_ptr<HVICCDevice> &device) = 0;
  };

  virtual ~HVICCDeviceSource() = default;

  // Registers the observer (held weakly) and reports the devices present now to it,
  // as one batch, before returning.
  virtual void addObserver(std::weak_ptr<Observer> observer) = 0;
  virtual void removeObserver(const Observer *observer) = 0;

  // The source of browsers created without one; null (the default) means no device.
  static void setProcessSource(std::shared_ptr<HVICCDeviceSource> source);
  static std::shared_ptr<HVICCDeviceSource> processSource();
};
