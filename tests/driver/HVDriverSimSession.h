// Test support for settings and capture: one driver on a controlled clock with a
// simulated camera served over PTP/IP and opened through real libgphoto2. Pump steps
// run only when the test moves the clock; camera calls inside them take real time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "tests/driver/HVDriverTestSupport.h"

namespace HVDriverTest {

// A libgphoto2 model that triggers captures: a clone of a trigger-capable model under
// the simulated camera's own USB ids, so that libgphoto2 applies no maker quirks.
inline constexpr const char *kTriggerModel = "Halvo:SimCam Trigger";

// The bridge's extra model row that names `camera` kTriggerModel.
inline HVBridgeDictionary triggerModelEntry(const HVSimCamera::Config &camera) {
  return HVBridgeDictionary{{HVBridgeKey::model, kTriggerModel},
                            {HVBridgeKey::cloneOf, "Sony:DSC-A900 (PTP mode)"},
                            {HVBridgeKey::usbVendor, static_cast<int>(camera.usbVendorID)},
                            {HVBridgeKey::usbProduct, static_cast<int>(camera.usbProductID)}};
}

// Adds kTriggerModel for `camera` to the models `driver` knows.
inline void addTriggerModel(HVGPhotoDriver &driver, const HVSimCamera::Config &camera) {
  std::vector<HVBridgeDictionary> extras = driver.bridgeForTesting().extraModels();
  extras.push_back(triggerModelEntry(camera));
  driver.bridgeForTesting().setExtraModels(std::move(extras));
}

inline std::size_t countOf(const RecordingSink &sink, HVTetherEvent::Case kind) {
  std::size_t n = 0;
  for (const HVTetherEvent &event : sink.events())
    n += event.kind() == kind;
  return n;
}

// The handles of the fileAdded events, in order.
inline std::vector<std::string> addedHandles(const RecordingSink &sink) {
  std::vector<std::string> handles;
  for (const auto &added : sink.all<HVTetherEvent::FileAdded>())
    handles.push_back(added.file.handle);
  return handles;
}

class Session {
 public:
  explicit Session(HVSimCamera::Config config = {})
      : network(0, std::move(config)),
        camera(network.camera),
        queue(manual.queue),
        driver(manual.driver),
        sink(manual.sink) {}

  // Opens the simulated camera as `model` (the generic PTP/IP model, or kTriggerModel).
  HVTetherCapabilities open(const std::string &model = HVTetherNetworkCamera::genericModel()) {
    HVTetherCameraDescriptor descriptor = network.descriptor();
    descriptor.model = model;
    return manual.run([&] {
      addTriggerModel(*driver, camera->config());
      return driver->open(descriptor, sink);
    });
  }

  template <class F>
  auto on(F &&work) {
    return manual.run(std::forward<F>(work));
  }
  template <class F>
  HVTetherError failure(F &&work) {
    return manual.failure(std::forward<F>(work));
  }

  // Moves the clock from one pump step to the next until `done` holds, or until
  // `limit` of controlled time has passed; true when it held. The clock stops at the
  // step after which `done` first held.
  bool pumpUntil(const std::function<bool()> &done, HVDuration limit = std::chrono::seconds(10)) {
    const HVInstant end = queue->now() + limit;
    while (!done()) {
      const std::optional<HVInstant> next = queue->nextDue();
      if (!next || *next > end) {
        queue->advanceTo(end);
        return done();
      }
      queue->advanceTo(std::max(*next, queue->now()));
    }
    return true;
  }

  NetworkCamera network;
  ManualDriver manual;
  std::shared_ptr<HVSimCamera> camera;
  std::shared_ptr<HVManualQueue> queue;
  std::shared_ptr<HVGPhotoDriver> driver;
  std::shared_ptr<RecordingSink> sink;
};

}  // namespace HVDriverTest
