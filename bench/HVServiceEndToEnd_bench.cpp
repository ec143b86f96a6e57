// The service program end to end, as a client sees it: the program is started as a
// child with a simulated USB camera on a private socket and driven through that
// socket. Printed, with the ratios at the end:
// - the "ping" round trip, beside the driver's ping called on its own queue;
// - a 256 MiB download through the socket, and by the command-line client into a
//   folder, beside the bridge alone downloading an object of the same size and content
//   through the same pass-through path;
// - live-view frames per second at the client, beside the camera's own frame rate.
#include <fcntl.h>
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
constexpr int kPings = 2000;
// Each download is timed this many times and the best kept: the figures compare paths,
// not what else the machine did meanwhile.
constexpr int kRuns = 5;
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

// Seconds for the command-line client to open the camera and save the clip into a
// folder, as a user runs it; its output goes to a log beside the service's.
double downloadThroughTether(const HVServiceE2E::ServiceProcess &service,
                             const HVServiceE2E::TempFolder &scratch) {
  const std::string into = scratch.path() + "/saved/";
  std::filesystem::create_directories(into);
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
  std::error_code error;
  if (std::filesystem::file_size(into + "MVI_0001.MOV", error) != kClipBytes)
    giveUp("the client saved no whole clip");
  std::filesystem::remove_all(into, error);
  return took;
}

// The same object through the bridge in this process, on the same kind of path.
double downloadThroughBridge() {
  HVSimHome::usePrivateHome("hv-bench-service-home");
  auto bus = std::make_shared<HVICCSimulatedCameras>();
  HVICCDeviceSource::setProcessSource(bus);
  if (!HVGPhotoBridge::startImageCaptureTransportWithIolibs(kIolibs)) giveUp("no pass-through");
  auto camera = std::make_shared<HVSimCamera>();
  camera->addObject(HVSimCamera::kCardStorage, "MVI_0001.MOV", kClipBytes);
  auto responder = HVSimICCResponder::attach(camera, bus);
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices())
      port = "usb:ICC," + std::to_string(device.id);
    if (port.empty()) std::this_thread::sleep_for(10ms);
  }
  HVGPhotoBridge bridge(kCamlibs, kIolibs);
  HVGPhotoError error;
  if (!bridge.openModel("USB PTP Class Camera", port, &error)) giveUp("open: " + error.description);
  // As through the program: a warm-up, then the best of kRuns.
  double took = 0;
  for (int run = 0; run <= kRuns; ++run) {
    const int fd = ::memfd_create("hv-bench-bridge", MFD_CLOEXEC);
    const auto start = Clock::now();
    if (!bridge.download("/store_00010001/DCIM/100HVSIM", "MVI_0001.MOV", fd, &error)) {
      giveUp("bridge download: " + error.description);
    }
    const double once = seconds(Clock::now() - start);
    ::close(fd);
    if (run == 1 || (run > 1 && once < took)) took = once;
  }
  bridge.close();
  responder->detach();
  return took;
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

// The whole run; main reports a run that gave up.
int run() {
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

  openFirstCamera(*client);
  downloadThroughService(*client);  // warm-up: the first read of the object
  double service256 = downloadThroughService(*client);
  for (int run = 1; run < kRuns; ++run)
    service256 = std::min(service256, downloadThroughService(*client));
  std::printf("256 MiB download through the program: %.2f s, %.1f MB/s\n", service256,
              kClipBytes / 1e6 / service256);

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

  double tether256 = downloadThroughTether(service, scratch);
  for (int run = 1; run < kRuns; ++run)
    tether256 = std::min(tether256, downloadThroughTether(service, scratch));
  std::printf("256 MiB download through halvo-tether (open and download): %.2f s\n", tether256);
  if (service.stop(SIGTERM) != 0) giveUp("the service did not end well:\n" + service.log());

  const double bridge256 = downloadThroughBridge();
  std::printf("256 MiB download through the bridge alone: %.2f s, %.1f MB/s\n", bridge256,
              kClipBytes / 1e6 / bridge256);

  std::printf("\nratios\n");
  std::printf("  ping through the program / driver ping alone: %.1f\n", mean / inProcess);
  std::printf("  download through the program / bridge alone (time): %.2f\n",
              service256 / bridge256);
  std::printf("  download through halvo-tether / bridge alone (time): %.2f\n",
              tether256 / bridge256);
  std::printf("  live-view frames at the client / camera's rate: %.2f\n", fps / kCameraFPS);
  return 0;
}

}  // namespace

int main() {
  // The allocator as the service sets it, for the bridge alone.
  HVProcessFacilities::fixAllocatorThresholds();
  try {
    return run();
  } catch (const GiveUp &failure) {
    std::fprintf(stderr, "%s\n", failure.why.c_str());
    return 1;
  }
}
