// Live view and downloads through the driver, beside the bridge alone, against the
// simulated camera over PTP/IP on loopback through real libgphoto2:
// - live view: the camera's own rate (the bridge's previews back to back, each
//   answered after the camera's frame time), the rate the driver's pump reaches at a
//   requested rate above it (the camera streams at 30 frames/s on libgphoto2's generic
//   path), and the time the driver adds per frame (the driver's
//   mean frame interval minus the bridge's mean preview time at that rate);
// - a 256 MiB download through the driver's download() beside the bridge's own.
// The figures are printed, not asserted.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "driver/HVGPhotoDriver.h"
#include "platform/HVDispatchQueue.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimPTPIPServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";
constexpr const char *kCardFolder = "/store_00010001/DCIM/100HVSIM";
constexpr std::uint64_t kObjectSize = 256ull << 20;
constexpr double kCameraFPS = 30;
constexpr auto kLiveRun = 4s;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Served {
  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;

  explicit Served(HVSimCamera::Config config)
      : camera(std::make_shared<HVSimCamera>(std::move(config))) {
    server = std::make_unique<HVSimPTPIPServer>(camera, "127.0.0.1", 0);
    std::string reason;
    if (!server->start(&reason)) {
      std::fprintf(stderr, "cannot serve the simulated camera: %s\n", reason.c_str());
      std::exit(1);
    }
  }
  HVTetherCameraDescriptor descriptor() const {
    HVTetherCameraDescriptor d;
    d.id = "gphoto2:net:bench";
    d.vendor = "Halvo";
    d.model = "PTP/IP Camera";
    d.transport = HVTetherTransport::network(server->address(), server->port());
    return d;
  }
};

class TimingSink final : public HVCameraDriverSink {
 public:
  void sendEvent(const HVTetherEvent &) override {}
  void sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                         const HVTetherXPCEnvelope::FrameInfo &info) override {
    std::lock_guard lock(mutex_);
    arrivals_.push_back(Clock::now());
    bytes_ += jpeg.size();
    last_ = info.sequence;
  }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::uint64_t bytes_ = 0;
  std::uint64_t last_ = 0;
};

// Live view on the generic path (PTP streams), at the camera's own frame rate.
HVSimCamera::Config liveCamera() {
  HVSimCamera::Config config;
  config.streamLiveView = true;
  config.liveViewFPS = kCameraFPS;
  return config;
}

void liveView() {
  // The camera alone: back-to-back previews through the bridge.
  double bridgeSeconds = 0;
  int bridgeFrames = 0;
  {
    Served served(liveCamera());
    HVGPhotoBridge bridge(kCamlibs, kIolibs);
    HVGPhotoError error;
    if (!bridge.openModel("PTP/IP Camera", served.server->portPath(), &error)) {
      std::fprintf(stderr, "open failed: %s\n", error.description.c_str());
      std::exit(1);
    }
    // The first preview starts live view on the camera; its frame is not timed.
    static_cast<void>(bridge.capturePreview(&error));
    const auto start = Clock::now();
    while (Clock::now() - start < kLiveRun) {
      if (bridge.capturePreview(&error)) ++bridgeFrames;
    }
    bridgeSeconds = seconds(Clock::now() - start);
  }
  const double bridgeMs = 1000.0 * bridgeSeconds / bridgeFrames;
  const double cameraRate = bridgeFrames / bridgeSeconds;

  // Through the driver, asking for more than the camera gives.
  Served served(liveCamera());
  auto queue = HVDispatchQueue::create("bench.driver");
  auto driver = HVGPhotoDriver::create(queue, kCamlibs, kIolibs);
  auto sink = std::make_shared<TimingSink>();
  queue->sync([&] {
    driver->open(served.descriptor(), sink);
    driver->startLiveView(HVTetherLiveViewOptions(120, 1024));
  });
  std::this_thread::sleep_for(500ms);  // past the first frames and the open's reads
  const std::size_t first = sink->arrivals().size();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kLiveRun);
  const auto end = Clock::now();
  const std::vector<Clock::time_point> arrivals = sink->arrivals();
  queue->sync([&] {
    driver->stopLiveView();
    driver->close();
  });
  std::size_t frames = 0;
  for (std::size_t i = first; i < arrivals.size(); ++i) {
    if (arrivals[i] >= start && arrivals[i] < end) ++frames;
  }
  const double driverRate = frames / seconds(end - start);
  const double driverMs = 1000.0 / driverRate;

  std::printf("live view, camera at %.0f frames/s, %.1f s runs:\n", kCameraFPS, seconds(kLiveRun));
  std::printf("  camera's own rate (bridge previews back to back): %.2f frames/s, %.3f ms/frame\n",
              cameraRate, bridgeMs);
  std::printf("  through the driver at 120 frames/s asked:          %.2f frames/s, %.3f ms/frame\n",
              driverRate, driverMs);
  std::printf("  rate reached: %.1f %% of the camera's; time added per frame: %.3f ms\n",
              100.0 * driverRate / cameraRate, driverMs - bridgeMs);
}

std::shared_ptr<const HVSimData> preparedBytes() {
  std::vector<std::uint8_t> bytes(kObjectSize);
  for (std::uint64_t i = 0; i < kObjectSize; ++i)
    bytes[i] = HVSimCamera::derivedByte(7, i);
  return HVSimData::ofBytes(std::move(bytes));
}

int destination() {
  const int fd = ::memfd_create("hv-bench-download", MFD_CLOEXEC);
  if (fd < 0) std::exit(1);
  return fd;
}

void download() {
  const std::shared_ptr<const HVSimData> content = preparedBytes();
  constexpr int kRuns = 3;
  double bridgeBest = 1e9, driverBest = 1e9;

  {
    Served served(HVSimCamera::Config{});
    served.camera->addObject(HVSimCamera::kCardStorage, "BIG.ARW", content);
    HVGPhotoBridge bridge(kCamlibs, kIolibs);
    HVGPhotoError error;
    if (!bridge.openModel("PTP/IP Camera", served.server->portPath(), &error)) std::exit(1);
    for (int run = 0; run < kRuns; ++run) {
      const int fd = destination();
      const auto start = Clock::now();
      const bool ok = bridge.download(kCardFolder, "BIG.ARW", fd, &error);
      bridgeBest = std::min(bridgeBest, seconds(Clock::now() - start));
      ::close(fd);
      if (!ok) std::fprintf(stderr, "bridge download failed: %s\n", error.description.c_str());
    }
  }
  {
    Served served(HVSimCamera::Config{});
    served.camera->addObject(HVSimCamera::kCardStorage, "BIG.ARW", content);
    auto queue = HVDispatchQueue::create("bench.driver");
    auto driver = HVGPhotoDriver::create(queue, kCamlibs, kIolibs);
    auto sink = std::make_shared<TimingSink>();
    queue->sync([&] { driver->open(served.descriptor(), sink); });
    for (int run = 0; run < kRuns; ++run) {
      const int fd = destination();
      double elapsed = 0;
      queue->sync([&] {
        const auto start = Clock::now();
        try {
          driver->download(std::string(kCardFolder) + "/BIG.ARW", fd, false);
        } catch (const HVTetherError &error) {
          std::fprintf(stderr, "driver download failed: %s\n", error.message.c_str());
        }
        elapsed = seconds(Clock::now() - start);
      });
      driverBest = std::min(driverBest, elapsed);
      ::close(fd);
    }
    queue->sync([&] { driver->close(); });
  }
  const double mib = static_cast<double>(kObjectSize) / (1 << 20);
  std::printf("256 MiB download, best of %d:\n", kRuns);
  std::printf("  bridge alone:       %.3f s, %.1f MiB/s\n", bridgeBest, mib / bridgeBest);
  std::printf("  driver's download:  %.3f s, %.1f MiB/s\n", driverBest, mib / driverBest);
  std::printf("  driver / bridge:    %.3f\n", driverBest / bridgeBest);
}

}  // namespace

int main() {
  // The allocator as the service sets it: the downloads' figures must not depend on
  // what ran before them in this process.
  HVProcessFacilities::fixAllocatorThresholds();
  HVSimHome::usePrivateHome("hv-bench-home");
  HVLog::setSink([](const HVLogRecord &) {});  // the figures only
  liveView();
  download();
  return 0;
}
