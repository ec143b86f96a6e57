// The service program end to end, as a client sees it: the program is started as a
// child with a simulated USB camera on a private socket and driven through that
// socket. Printed, with the ratios at the end:
// - the "ping" round trip, beside the driver's ping called on its own queue;
// - a 256 MiB download through the socket into memory, beside the bridge alone
//   downloading an object of the same size and content through the same pass-through
//   path in this process into memory;
// - the same download by the command-line client, started afresh each time, into a
//   folder, beside the bridge alone saving it into the same folder with the client's
//   flushes and naming;
// each path and its yardstick taken in turns;
// - live-view frames per second at the client, beside the camera's own frame rate.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "driver/HVGPhotoDriver.h"
#include "kit/model/HVTetherXPCEnvelope.h"
#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCClient.h"
#include "platform/HVProcessFacilities.h"
#include "platform/HVUniqueFD.h"
#include "service/client/HVTetherLocalFiles.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimICCResponder.h"
#include "tests/service/e2e/HVServiceProcess.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Envelope = HVTetherXPCEnvelope;

using HVServiceE2E::kClipBytes;
using HVServiceE2E::kClipHandle;
namespace fs = std::filesystem;
constexpr const char *kClipName = "MVI_0001.MOV";
constexpr int kPings = 2000;
// Downloads through a path, each beside one by its yardstick, taken in turns. The
// figure sets the quickest of each side against the other: a slow moment only adds,
// and the median of the pairs' ratios moved with where such moments fell (the
// client's download took 0.57 s or 0.72 s by turns, quiet). Odd, for the middle pair
// printed beside it.
constexpr int kPairs = 15;
constexpr auto kLiveViewSpan = 3s;
const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";

// Ends the run: main reports it, after the service it started has been stopped.
struct GiveUp {
  std::string why;
};
[[noreturn]] void giveUp(const std::string &why) {
  throw GiveUp{why};
}

double seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// Starts a program with no input and both its outputs in `log`: a program that held
// this one's output would keep the reader of that output waiting. Answers its pid, or
// -1.
pid_t spawnLogged(std::vector<std::string> argv, const std::string &log) {
  std::vector<char *> pointers;
  for (auto &argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The frame names the kind of the request it carries, as every client's does.
std::string call(HVIPCClient &client, const std::string &payload) {
  const std::string kind = nlohmann::json::parse(payload).at("kind").get<std::string>();
  auto reply = client.request(kind, payload, 60s);
  if (!reply.ok()) giveUp("request failed: " + reply.error->message);
  return *reply.data;
}

void openFirstCamera(HVIPCClient &client) {
  const auto cameras = Envelope::decode<Envelope::Reply>(call(client, R"({"kind":"cameras"})"));
  if (!cameras.cameras || cameras.cameras->empty()) giveUp("the service lists no camera");
  nlohmann::json open = {{"kind", "open"}, {"camera", cameras.cameras->front().toJSON()}};
  const auto reply = Envelope::decode<Envelope::Reply>(call(client, open.dump()));
  if (!reply.ok) giveUp("open failed");
}

// Seconds for one download of the clip into memory.
double downloadThroughService(HVIPCClient &client) {
  const int fd = ::memfd_create("hv-bench-service", MFD_CLOEXEC);
  const auto start = Clock::now();
  auto error = client.download(kClipHandle, fd, false, 600s);
  const double took = seconds(Clock::now() - start);
  if (error) giveUp("download failed: " + error->message);
  if (static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)) != kClipBytes) giveUp("short download");
  ::close(fd);
  return took;
}

// The folder both the client and the bridge alone save the clip into, made afresh
// before each download and removed after it, outside the clock.
fs::path savedFolder(const HVServiceE2E::TempFolder &scratch) {
  const fs::path into = fs::path(scratch.path()) / "saved";
  fs::remove_all(into);
  fs::create_directories(into);
  return into;
}

// The saved clip's size is checked and the folder removed, outside the clock.
void checkSavedAndRemove(const fs::path &folder, const std::string &what) {
  std::error_code error;
  if (fs::file_size(folder / kClipName, error) != kClipBytes) giveUp(what + " saved no whole clip");
  fs::remove_all(folder, error);
}

// Seconds for the command-line client to open the camera and save the clip into a
// folder, as a user runs it; its output goes to a log beside the service's.
double downloadThroughTether(const HVServiceE2E::ServiceProcess &service,
                             const HVServiceE2E::TempFolder &scratch) {
  const std::string into = savedFolder(scratch).string() + "/";
  const std::string log = scratch.path() + "/tether.log";
  const auto start = Clock::now();
  const pid_t pid = spawnLogged({HV_TETHER_PROGRAM, "--socket", service.socket(),
                                 std::string("open; download ") + kClipHandle + " " + into},
                                log);
  if (pid < 0) giveUp("cannot start the client");
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) giveUp("the client failed: see " + log);
  checkSavedAndRemove(into, "the client");
  return took;
}

// The same object through the bridge in this process, on the same kind of path: a
// simulated camera of its own on the pass-through, opened once.
class BridgeAlone {
 public:
  BridgeAlone() {
    auto bus = std::make_shared<HVICCSimulatedCameras>();
    HVICCDeviceSource::setProcessSource(bus);
    if (!HVGPhotoBridge::startImageCaptureTransportWithIolibs(kIolibs)) giveUp("no pass-through");
    auto camera = std::make_shared<HVSimCamera>();
    camera->addObject(HVSimCamera::kCardStorage, "MVI_0001.MOV", kClipBytes);
    responder_ = HVSimICCResponder::attach(camera, bus);
    std::string port;
    for (int i = 0; i < 500 && port.empty(); ++i) {
      for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices())
        port = "usb:ICC," + std::to_string(device.id);
      if (port.empty()) std::this_thread::sleep_for(10ms);
    }
    bridge_ = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
    HVGPhotoError error;
    if (!bridge_->openModel("USB PTP Class Camera", port, &error))
      giveUp("open: " + error.description);
  }
  ~BridgeAlone() {
    bridge_->close();
    responder_->detach();
  }

  // Seconds for one download of the clip into memory, as the program's downloads above.
  double download() {
    const int fd = ::memfd_create("hv-bench-bridge", MFD_CLOEXEC);
    const auto start = Clock::now();
    transfer(fd);
    const double took = seconds(Clock::now() - start);
    ::close(fd);
    return took;
  }

  // Seconds for one download of the clip saved into `folder` as the command-line client
  // saves it: a new hidden file, the transfer, the file flushed and named, the folder
  // flushed. What is left to the client's figure is its start, its open and the service.
  double downloadInto(const fs::path &folder) {
    const fs::path wanted = folder / kClipName;
    const auto start = Clock::now();
    fs::path temporary;
    HVUniqueFD fd = HVTetherLocalFiles::createTemporary(wanted, &temporary);
    transfer(fd.get());
    HVTetherLocalFiles::flushFile(fd.get(), temporary);
    fd.reset();
    HVTetherLocalFiles::nameFirstFree(
        temporary, [&](int n) { return HVTetherLocalFiles::numbered(wanted, n); });
    HVTetherLocalFiles::flushFolder(folder);
    const double took = seconds(Clock::now() - start);
    checkSavedAndRemove(folder, "the bridge alone");
    return took;
  }

 private:
  void transfer(int fd) {
    HVGPhotoError error;
    if (!bridge_->download("/store_00010001/DCIM/100HVSIM", kClipName, fd, &error))
      giveUp("bridge download: " + error.description);
  }

  std::shared_ptr<HVSimICCResponder> responder_;
  std::unique_ptr<HVGPhotoBridge> bridge_;
};

// A path's downloads against its yardstick's, taken in pairs.
struct Paired {
  double path, yardstick;          // each side's quickest download, in seconds
  double median, lowest, highest;  // the pairs' ratios, path / yardstick (time)
  double ratio() const { return path / yardstick; }
};

// Times `path` and `yardstick` in turns, each pair with the other one first, so that a
// machine that grows busier or quieter weighs on both sides alike.
template <class Download, class Yardstick>
Paired paired(Download &&path, Yardstick &&yardstick) {
  std::vector<double> ratios;
  Paired paired{1e300, 1e300, 0, 0, 0};
  for (int pair = 0; pair < kPairs; ++pair) {
    double took = 0, alone = 0;
    if (pair % 2 == 0) {
      took = path();
      alone = yardstick();
    } else {
      alone = yardstick();
      took = path();
    }
    ratios.push_back(took / alone);
    paired.path = std::min(paired.path, took);
    paired.yardstick = std::min(paired.yardstick, alone);
  }
  std::sort(ratios.begin(), ratios.end());
  paired.median = ratios[ratios.size() / 2];
  paired.lowest = ratios.front();
  paired.highest = ratios.back();
  return paired;
}

// Microseconds per driver ping on its own queue, without a socket.
double driverPing() {
  auto queue = HVDispatchQueue::create("bench");
  auto driver = HVGPhotoDriver::create(queue, kCamlibs, kIolibs);
  const auto start = Clock::now();
  for (int i = 0; i < kPings; ++i)
    queue->sync([&] { (void)driver->ping(); });
  const double took = seconds(Clock::now() - start) * 1e6 / kPings;
  queue->sync([&] { driver.reset(); });
  return took;
}

void printRatio(const char *label, const Paired &paired) {
  std::printf("  %s: %.2f\n", label, paired.ratio());
  std::printf(
      "    (the quickest of %d downloads each, taken in turns; the pairs from %.2f to %.2f, "
      "their median %.2f)\n",
      kPairs, paired.lowest, paired.highest, paired.median);
}

// The whole run; main reports a run that gave up.
int run() {
  // Before any thread starts: the service and the client inherit it too.
  HVSimHome::usePrivateHome("hv-bench-service-home");
  // Ended with SIGTERM, as a user ends it, at the end of the run; killed when the run
  // gives up.
  HVServiceE2E::ServiceProcess service({"--simulated-camera", "usb"});
  HVServiceE2E::TempFolder scratch;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::int64_t> firstFrame{0};
  HVIPCClient::Handlers handlers;
  handlers.liveViewFrame = [&](HVIPCBytes, HVIPCBytes) {
    if (frames++ == 0) firstFrame = Clock::now().time_since_epoch().count();
  };
  std::string error;
  auto client = HVIPCClient::connect(service.socket(), std::move(handlers), &error);
  if (!client) giveUp("cannot connect: " + error);

  // Ping round trips (after a warm-up).
  for (int i = 0; i < 100; ++i)
    call(*client, R"({"kind":"ping"})");
  std::vector<double> trips;
  for (int i = 0; i < kPings; ++i) {
    const auto start = Clock::now();
    call(*client, R"({"kind":"ping"})");
    trips.push_back(seconds(Clock::now() - start) * 1e6);
  }
  std::sort(trips.begin(), trips.end());
  double mean = 0;
  for (double trip : trips)
    mean += trip / trips.size();
  const double inProcess = driverPing();
  std::printf("ping round trip through the program: mean %.1f us, median %.1f us, p99 %.1f us\n",
              mean, trips[trips.size() / 2], trips[trips.size() * 99 / 100]);
  std::printf("driver ping on its queue, no socket: %.1f us\n", inProcess);

  BridgeAlone bridge;
  openFirstCamera(*client);
  // Warm-ups: the first read of each object.
  downloadThroughService(*client);
  bridge.download();
  const Paired program =
      paired([&] { return downloadThroughService(*client); }, [&] { return bridge.download(); });
  std::printf("256 MiB download through the program: %.2f s, %.1f MB/s\n", program.path,
              kClipBytes / 1e6 / program.path);

  // Live view at the camera's rate (the simulated camera runs at 30 frames/s).
  constexpr double kCameraFPS = 30;
  call(*client, R"({"kind":"startLiveView","liveView":{"maxFPS":30,"preferredLongEdge":640}})");
  while (frames == 0)
    std::this_thread::sleep_for(1ms);
  const std::uint64_t before = frames;
  std::this_thread::sleep_for(kLiveViewSpan);
  const double fps = (frames - before) / seconds(kLiveViewSpan);
  call(*client, R"({"kind":"stopLiveView"})");
  call(*client, R"({"kind":"close"})");
  client.reset();
  std::printf("live view at the client: %.1f frames/s (camera: %.0f frames/s)\n", fps, kCameraFPS);

  const Paired tether = paired([&] { return downloadThroughTether(service, scratch); },
                               [&] { return bridge.downloadInto(savedFolder(scratch)); });
  std::printf("256 MiB download through halvo-tether (start, open, download, save): %.2f s\n",
              tether.path);
  if (service.stop(SIGTERM) != 0) giveUp("the service did not end well:\n" + service.log());
  std::printf("256 MiB download through the bridge alone into memory: %.2f s, %.1f MB/s\n",
              program.yardstick, kClipBytes / 1e6 / program.yardstick);
  std::printf("256 MiB download through the bridge alone, saved as the client saves it: %.2f s\n",
              tether.yardstick);

  std::printf("\nratios\n");
  std::printf("  ping through the program / driver ping alone: %.1f\n", mean / inProcess);
  printRatio("download through the program / bridge alone (time)", program);
  printRatio("download through halvo-tether / bridge alone saving alike (time)", tether);
  std::printf("  live-view frames at the client / camera's rate: %.2f\n", fps / kCameraFPS);
  return 0;
}

}  // namespace

// Pins this process, and so the service and the clients it starts, to the last
// processor it may run on, and names it; -1 when it cannot.
int pinToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  return -1;
}

int main() {
  // The allocator as the service sets it, for the bridge alone.
  HVProcessFacilities::fixAllocatorThresholds();
  // A processor of this machine runs slower for spells of seconds at a time (0.44 s
  // or 0.55 to 0.65 s for the same download, on a quiet machine): a path and its
  // yardstick on processors of their own could each meet one, and their ratio moved
  // from 0.77 to 1.25 between quiet runs of one build. On one processor, both meet
  // the same ones. Before any thread starts: every thread and child inherits it.
  if (const int cpu = pinToOneProcessor(); cpu >= 0) std::printf("on processor %d\n", cpu);
  try {
    return run();
  } catch (const GiveUp &failure) {
    std::fprintf(stderr, "%s\n", failure.why.c_str());
    return 1;
  } catch (const HVTetherError &failure) {
    // The bridge alone's saving, which fails as the client's does.
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return 1;
  }
}
