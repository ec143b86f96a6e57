// Capture to fileAdded: how long after the simulated camera reports a triggered shot's
// new object (its ObjectAdded event, sent right after the trigger's answer) the
// driver's sink receives fileAdded, with 10, 1 000 and 10 000 files already on the
// card. The driver runs on a real queue with its real pump, reached over PTP/IP on
// loopback through libgphoto2. The latency holds the wait for the next event poll
// (every 100 ms after a shot), which the shots sample at random phases, and the
// announce itself (the ledger and the file's information); a cost that grew with the
// card (a listing per announce) would show as a rise from row to row.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "platform/HVDispatchQueue.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimPTPIPServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";
// A trigger-capable libgphoto2 model under the simulated camera's own USB ids.
constexpr const char *kTriggerModel = "Halvo:SimCam Trigger";
constexpr int kShots = 30;

[[noreturn]] void giveUp(const std::string &why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Notes when each fileAdded arrives.
class TimingSink final : public HVCameraDriverSink {
 public:
  void sendEvent(const HVTetherEvent &event) override {
    if (event.kind() != HVTetherEvent::Case::fileAdded) return;
    std::lock_guard lock(mutex_);
    added_.push_back(Clock::now());
    changed_.notify_all();
  }
  void sendLiveViewFrame(std::vector<std::uint8_t>,
                         const HVTetherXPCEnvelope::FrameInfo &) override {}
  // The arrival of the n-th fileAdded (from 0), waiting up to `limit` for it.
  std::optional<Clock::time_point> waitFor(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return added_.size() > n; })) return std::nullopt;
    return added_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> added_;
};

struct Figures {
  double first = 0;  // the first shot, with libgphoto2's first listing of the folder
  double median = 0, p90 = 0, max = 0;  // the shots after it
  double openSeconds = 0;
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Figures measure(int filesOnCard) {
  auto camera = std::make_shared<HVSimCamera>();
  camera->addObjects(HVSimCamera::kCardStorage, static_cast<std::size_t>(filesOnCard), 2048);
  HVSimPTPIPServer server(camera, "127.0.0.1", 0);
  std::string reason;
  if (!server.start(&reason)) giveUp("PTP/IP server: " + reason);

  auto queue = HVDispatchQueue::create("capture-bench");
  auto driver = HVGPhotoDriver::create(queue, kCamlibs, kIolibs);
  auto sink = std::make_shared<TimingSink>();

  HVTetherNetworkCamera network;
  network.name = "Bench";
  network.host = server.address();
  network.port = server.port();
  network.model = HVTetherNetworkCamera::genericModel();
  HVTetherCameraDescriptor descriptor = network.descriptor(HVTetherBackendID::gphoto2());
  descriptor.model = kTriggerModel;

  Figures figures;
  const Clock::time_point openStart = Clock::now();
  std::optional<std::string> failure;
  queue->sync([&] {
    try {
      std::vector<HVBridgeDictionary> extras = driver->bridgeForTesting().extraModels();
      extras.push_back(HVBridgeDictionary{
          {HVBridgeKey::model, kTriggerModel},
          {HVBridgeKey::cloneOf, "Sony:DSC-A900 (PTP mode)"},
          {HVBridgeKey::usbVendor, static_cast<int>(camera->config().usbVendorID)},
          {HVBridgeKey::usbProduct, static_cast<int>(camera->config().usbProductID)}});
      driver->bridgeForTesting().setExtraModels(std::move(extras));
      driver->open(descriptor, sink);
    } catch (const HVTetherError &error) {
      failure = error.message;
    }
  });
  if (failure) giveUp("open: " + *failure);
  figures.openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();

  std::mt19937 random(static_cast<unsigned>(filesOnCard));
  std::uniform_int_distribution<int> pause(0, 100);
  std::vector<double> latencies;
  for (int shot = 0; shot < kShots; ++shot) {
    Clock::time_point triggered;
    queue->sync([&] {
      try {
        driver->capture(false, std::nullopt);
      } catch (const HVTetherError &error) {
        failure = error.message;
      }
      // The camera sends ObjectAdded right behind its answer to the trigger.
      triggered = Clock::now();
    });
    if (failure) giveUp("capture: " + *failure);
    const auto added = sink->waitFor(static_cast<std::size_t>(shot), std::chrono::seconds(120));
    if (!added) giveUp("no fileAdded within 120 s of shot " + std::to_string(shot + 1));
    latencies.push_back(milliseconds(*added - triggered));
    // The next shot lands at another phase of the event poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
  queue->sync([&] { driver->close(); });

  figures.first = latencies.front();
  latencies.erase(latencies.begin());
  std::sort(latencies.begin(), latencies.end());
  figures.median = latencies[latencies.size() / 2];
  figures.p90 = latencies[latencies.size() * 9 / 10];
  figures.max = latencies.back();
  return figures;
}

}  // namespace

int main() {
  HVSimHome::usePrivateHome("hv-bench-home");
  std::printf(
      "capture to fileAdded over PTP/IP, %d triggered shots per row; the first\n"
      "shot apart (libgphoto2 lists the card's folder once, at the first new file)\n",
      kShots);
  std::printf("%14s %12s %12s %12s %12s %10s\n", "files on card", "first ms", "median ms", "p90 ms",
              "max ms", "open s");
  for (int files : {10, 1000, 10000}) {
    const Figures f = measure(files);
    std::printf("%14d %12.1f %12.1f %12.1f %12.1f %10.2f\n", files, f.first, f.median, f.p90, f.max,
                f.openSeconds);
    std::fflush(stdout);
  }
  return 0;
}
