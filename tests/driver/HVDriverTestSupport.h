// Helpers of the driver's tests: a sink that records what the driver sends, a log
// recorder, the process's simulated cameras behind the pass-through, and a simulated
// camera served over PTP/IP. Header only, so every *_test.cpp here may include it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "driver/HVGPhotoDriver.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "platform/HVLog.h"
#include "platform/HVManualQueue.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimICCResponder.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/driver/HVDriverQueueRun.h"
#include "tests/e2e/HVE2ESupport.h"

namespace HVDriverTest {

// Records every event and frame; thread-safe, as a real sink need not be.
class RecordingSink final : public HVCameraDriverSink {
 public:
  void sendEvent(const HVTetherEvent &event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  void sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                         const HVTetherXPCEnvelope::FrameInfo &info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.emplace_back(std::move(jpeg), info);
  }
  std::vector<HVTetherEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<HVTetherEvent::Case> kinds() const {
    std::vector<HVTetherEvent::Case> result;
    for (const HVTetherEvent &event : events())
      result.push_back(event.kind());
    return result;
  }
  // The payloads of one case, in order.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> result;
    for (const HVTetherEvent &event : events())
      if (const T *payload = event.as<T>()) result.push_back(*payload);
    return result;
  }
  std::size_t frameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    frames_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HVTetherEvent> events_;
  std::vector<std::pair<std::vector<std::uint8_t>, HVTetherXPCEnvelope::FrameInfo>> frames_;
};

// Records the "tether" lines while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    HVLog::setSink([this](const HVLogRecord &record) {
      if (record.category != HVLog::kCategoryTether) return;
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~LogRecorder() { HVLog::setSink({}); }
  LogRecorder(const LogRecorder &) = delete;
  LogRecorder &operator=(const LogRecorder &) = delete;

  std::vector<HVLogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // The messages that contain `text`.
  std::vector<std::string> matching(const std::string &text) const {
    std::vector<std::string> result;
    for (const HVLogRecord &record : records())
      if (record.message.find(text) != std::string::npos) result.push_back(record.message);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HVLogRecord> records_;
};

// The source of simulated cameras that the shared transport browses, set before it
// starts.
inline std::shared_ptr<HVICCSimulatedCameras> processCameras() {
  static std::shared_ptr<HVICCSimulatedCameras> cameras = [] {
    auto source = std::make_shared<HVICCSimulatedCameras>();
    HVICCDeviceSource::setProcessSource(source);
    return source;
  }();
  return cameras;
}

// Starts the pass-through once per process, as the service does at start-up.
inline bool passThroughReady() {
  static const bool ready = [] {
    HVE2E::usePrivateHome();
    processCameras();
    return HVGPhotoBridge::startImageCaptureTransportWithIolibs(HVE2E::kIolibs);
  }();
  return ready;
}

// A simulated camera attached to the pass-through; detached with the object.
struct PassThroughCamera {
  std::shared_ptr<HVSimCamera> camera;
  std::shared_ptr<HVSimICCResponder> responder;
  std::string port;  // "usb:ICC,<id>" once the transport lists it

  explicit PassThroughCamera(HVSimCamera::Config config = {}) {
    static std::atomic<int> counter{0};
    config.serial = "DRV" + std::to_string(++counter);
    camera = std::make_shared<HVSimCamera>(config);
    responder = HVSimICCResponder::attach(camera, processCameras());
    for (int i = 0; i < 500 && port.empty(); ++i) {
      for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices()) {
        if (device.serial == config.serial) port = "usb:ICC," + std::to_string(device.id);
      }
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PassThroughCamera() { unplug(); }
  PassThroughCamera(const PassThroughCamera &) = delete;
  PassThroughCamera &operator=(const PassThroughCamera &) = delete;

  void unplug() {
    if (responder) responder->detach();
  }
  // The transport no longer lists it.
  bool waitUntilGone() const {
    for (int i = 0; i < 500; ++i) {
      bool listed = false;
      for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices())
        listed |= device.serial == camera->config().serial;
      if (!listed) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A simulated camera served over PTP/IP on a loopback address.
struct NetworkCamera {
  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;

  // Port 0: any free port; otherwise the given port on the first free address.
  explicit NetworkCamera(std::uint16_t port = 0, HVSimCamera::Config config = {})
      : camera(std::make_shared<HVSimCamera>(config)) {
    HVE2E::usePrivateHome();
    std::string reason;
    for (int attempt = 0; attempt < 8 && !server; ++attempt) {
      auto candidate = std::make_unique<HVSimPTPIPServer>(
          camera, port == 0 ? "127.0.0.1" : HVE2E::loopbackAddress(attempt), port);
      if (candidate->start(&reason)) server = std::move(candidate);
    }
    EXPECT_TRUE(server) << reason;
  }
  // The descriptor the client sends to open this camera; `host` replaces the address.
  HVTetherCameraDescriptor descriptor(const std::string &host = "") const {
    HVTetherNetworkCamera network;
    network.name = "Studio";
    network.host = host.empty() ? server->address() : host;
    network.port = server->port();
    network.model = HVTetherNetworkCamera::genericModel();
    return network.descriptor(HVTetherBackendID::gphoto2());
  }
};

// A driver on a manual queue: time moves only when the test advances it.
struct ManualDriver {
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>("driver-test");
  std::shared_ptr<HVGPhotoDriver> driver;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  ManualDriver() {
    HVE2E::usePrivateHome();
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
  }
  ~ManualDriver() {
    if (driver) queue->sync([&] { driver->close(); });
    driver.reset();
    queue->clear();
  }
  ManualDriver(const ManualDriver &) = delete;
  ManualDriver &operator=(const ManualDriver &) = delete;

  // Runs `work` on the queue and answers its result.
  template <class F>
  auto run(F &&work) {
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
      queue->sync([&] { work(); });
    } else {
      std::optional<R> result;
      queue->sync([&] { result.emplace(work()); });
      return std::move(*result);
    }
  }
  // Runs the work and answers the HVTetherError it threw (a failure when none).
  template <class F>
  HVTetherError failure(F &&work) {
    const std::optional<HVTetherError> thrown = tetherErrorThrownOn(*queue, std::forward<F>(work));
    if (!thrown) {
      ADD_FAILURE() << "no HVTetherError";
      return HVTetherError(HVTetherError::Code::failed, "none");
    }
    return *thrown;
  }
  bool isOpen() {
    return run([&] { return driver->currentCamera().has_value(); });
  }
  // Moves the clock in steps of `step` until `done` answers true or `limit` passed.
  bool advanceUntil(const std::function<bool()> &done, HVDuration limit,
                    HVDuration step = std::chrono::milliseconds(100)) {
    const HVInstant end = queue->now() + limit;
    while (!done()) {
      if (queue->now() >= end) return false;
      queue->advanceBy(step);
    }
    return true;
  }
};

}  // namespace HVDriverTest
