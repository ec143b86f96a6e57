// A driver session against the simulated camera over PTP/IP through real libgphoto2,
// on a manual queue so that pacing, holds and give-ups run on a controlled clock:
// the camera, its server, the driver, a sink that records what the client gets, and
// the driver's log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/HVGPhotoDriver.h"
#include "platform/HVLog.h"
#include "platform/HVManualQueue.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/e2e/HVE2ESupport.h"

namespace HVDriverLiveTest {

inline constexpr const char *kRAMFolder = "/store_00020001/DCIM/100HVSIM";
inline constexpr std::int64_t kFujifilmVendor = 0x04CB;

struct RecordingSink final : HVCameraDriverSink {
  std::vector<HVTetherEvent> events;
  std::vector<HVTetherXPCEnvelope::FrameInfo> frames;
  std::vector<std::size_t> frameSizes;

  void sendEvent(const HVTetherEvent &event) override { events.push_back(event); }
  void sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                         const HVTetherXPCEnvelope::FrameInfo &info) override {
    frames.push_back(info);
    frameSizes.push_back(jpeg.size());
  }
  std::vector<const HVTetherEvent *> of(HVTetherEvent::Case kind) const {
    std::vector<const HVTetherEvent *> found;
    for (const HVTetherEvent &event : events) {
      if (event.kind() == kind) found.push_back(&event);
    }
    return found;
  }
};

// Collects the tether log's lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    HVLog::setSink([this](const HVLogRecord &record) {
      std::lock_guard lock(mutex_);
      lines_.push_back(record.message);
    });
  }
  ~LogCapture() { HVLog::setSink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> containing(const std::string &text) const {
    std::vector<std::string> found;
    for (const std::string &line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Session {
  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>();
  std::shared_ptr<HVGPhotoDriver> driver;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  HVTetherCameraDescriptor descriptor;

  explicit Session(HVSimCamera::Config config = {},
                   std::optional<std::int64_t> usbVendor = std::nullopt)
      : camera(std::make_shared<HVSimCamera>(std::move(config))) {
    HVE2E::usePrivateHome();
    server = std::make_unique<HVSimPTPIPServer>(camera, "127.0.0.1", 0);
    std::string reason;
    EXPECT_TRUE(server->start(&reason)) << reason;
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
    descriptor.id = "gphoto2:net:sim";
    descriptor.vendor = "Halvo";
    descriptor.model = "PTP/IP Camera";
    descriptor.transport = HVTetherTransport::network(server->address(), server->port());
    descriptor.usbVendorID = usbVendor;
  }
  ~Session() {
    queue->sync([&] { driver->close(); });
    queue->clear();
    driver.reset();
    server.reset();
  }

  // Runs the work on the queue, passing on what it throws.
  template <class F>
  auto run(F &&work) -> decltype(work()) {
    std::exception_ptr thrown;
    if constexpr (std::is_void_v<decltype(work())>) {
      queue->sync([&] {
        try {
          work();
        } catch (...) {
          thrown = std::current_exception();
        }
      });
      if (thrown) std::rethrow_exception(thrown);
    } else {
      std::optional<decltype(work())> result;
      queue->sync([&] {
        try {
          result.emplace(work());
        } catch (...) {
          thrown = std::current_exception();
        }
      });
      if (thrown) std::rethrow_exception(thrown);
      return std::move(*result);
    }
  }

  HVTetherCapabilities open() {
    return run([&] { return driver->open(descriptor, sink); });
  }
  bool isOpen() {
    return run([&] { return driver->currentCamera().has_value(); });
  }
  // Runs what is due now (the first pump step after an open or a start).
  void settle() { queue->runUntilIdle(); }
  void advance(HVDuration span) { queue->advanceBy(span); }
};

}  // namespace HVDriverLiveTest
