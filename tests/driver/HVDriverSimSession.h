// Test support: one driver on a controlled clock (HVManualQueue) with a simulated
// camera served over PTP/IP on a loopback address, reached through real libgphoto2,
// and a sink that records every event the driver sends. Pump steps run only when
// the test moves the clock; camera calls inside them take real time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "platform/HVManualQueue.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/e2e/HVE2ESupport.h"

namespace HVDriverTest {

class RecordingSink final : public HVCameraDriverSink {
 public:
  void sendEvent(const HVTetherEvent &event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  void sendLiveViewFrame(std::vector<std::uint8_t>,
                         const HVTetherXPCEnvelope::FrameInfo &) override {}
  std::vector<HVTetherEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<HVTetherEvent::Case> kinds() const {
    std::vector<HVTetherEvent::Case> out;
    for (const HVTetherEvent &event : events())
      out.push_back(event.kind());
    return out;
  }
  std::size_t count(HVTetherEvent::Case kind) const {
    std::size_t n = 0;
    for (const HVTetherEvent &event : events())
      n += event.kind() == kind;
    return n;
  }
  // The handles of the fileAdded events, in order.
  std::vector<std::string> addedHandles() const {
    std::vector<std::string> out;
    for (const HVTetherEvent &event : events()) {
      if (const auto *added = event.as<HVTetherEvent::FileAdded>())
        out.push_back(added->file.handle);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HVTetherEvent> events_;
};

// A libgphoto2 model that triggers captures: a clone of a trigger-capable model under
// the simulated camera's own USB ids, so that libgphoto2 applies no maker quirks.
inline constexpr const char *kTriggerModel = "Halvo:SimCam Trigger";

class Session {
 public:
  explicit Session(HVSimCamera::Config config = {})
      : camera(std::make_shared<HVSimCamera>(std::move(config))) {
    HVE2E::usePrivateHome();
    for (int attempt = 0; attempt < 8 && !server; ++attempt) {
      // The default port: the driver names no event port in its PTP/IP path.
      auto candidate = std::make_unique<HVSimPTPIPServer>(camera, HVE2E::loopbackAddress(attempt));
      if (candidate->start()) server = std::move(candidate);
    }
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
  }
  ~Session() {
    if (driver) on([&] { driver->close(); });
    queue->clear();
    driver.reset();
    server.reset();
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Opens the simulated camera as `model` ("PTP/IP Camera" or kTriggerModel).
  HVTetherCapabilities open(const std::string &model = "PTP/IP Camera") {
    EXPECT_TRUE(server) << "no loopback address to serve on";
    const HVSimCamera::Config &config = camera->config();
    on([&] {
      std::vector<HVBridgeDictionary> extras = driver->bridgeForTesting().extraModels();
      extras.push_back(HVBridgeDictionary{{HVBridgeKey::model, kTriggerModel},
                                          {HVBridgeKey::cloneOf, "Sony:DSC-A900 (PTP mode)"},
                                          {HVBridgeKey::usbVendor, config.usbVendorID},
                                          {HVBridgeKey::usbProduct, config.usbProductID}});
      driver->bridgeForTesting().setExtraModels(std::move(extras));
    });
    HVTetherCameraDescriptor descriptor;
    descriptor.id = "gphoto2:net:sim";
    descriptor.vendor = "Halvo";
    descriptor.model = model;
    descriptor.transport = HVTetherTransport::network(server->address(), server->port());
    return on([&] { return driver->open(descriptor, sink); });
  }

  // Runs `f` on the driver's queue and hands back what it returns.
  template <class F>
  auto on(F f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      queue->sync([&] { f(); });
    } else {
      std::optional<R> out;
      queue->sync([&] { out.emplace(f()); });
      return *std::move(out);
    }
  }

  // Moves the clock from one pump step to the next until `done` holds or `limit` of
  // controlled time has passed; true when it held.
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

  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>();
  std::shared_ptr<HVGPhotoDriver> driver;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

}  // namespace HVDriverTest
