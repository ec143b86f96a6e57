#include "service/HVCameraServiceMain.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "access/HVGPhotoBridge.h"
#include "driver/HVGPhotoDriver.h"
#include "platform/HVIPCListener.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"
#include "platform/HVProcessSignals.h"
#include "platform/HVTemporaryFolders.h"
#include "service/HVCameraServiceExit.h"
#include "service/HVCameraServiceHost.h"
#include "service/HVCameraServiceWatchdog.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimICCResponder.h"
#include "simulator/HVSimPTPIPServer.h"

namespace {

constexpr const char *kProgramName = "HalvoCameraService_gphoto2";
// The temporary HOME of a service with simulated cameras.
constexpr const char *kPrivateHomePrefix = "halvo-camera-service-home";

// What the process keeps alive for its whole life. Never destroyed: the process
// ends without running destructors.
struct ProcessState {
  std::unique_ptr<HVIPCListener> listener;
  std::shared_ptr<HVCameraServiceHost> host;
  std::shared_ptr<HVICCSimulatedCameras> simulatedBus;
  std::vector<std::shared_ptr<HVSimCamera>> simulatedCameras;
  std::vector<std::shared_ptr<HVSimICCResponder>> responders;
  std::vector<std::unique_ptr<HVSimPTPIPServer>> servers;
};

ProcessState &processState() {
  static ProcessState *const state = new ProcessState;
  return *state;
}

// A large clip on each simulated camera's card, for downloads that take a while
// (its content is derived from its position: it costs no memory).
constexpr const char *kSimulatedClipName = "MVI_0001.MOV";
constexpr std::uint64_t kSimulatedClipBytes = 256ull << 20;

// The simulated camera the program offers: it captures real JPEG pictures and
// streams live view.
HVSimCamera::Config simulatedCameraConfig(int number) {
  HVSimCamera::Config config;
  config.serial = "SIM" + std::to_string(1000 + number);
  config.streamLiveView = true;
  config.liveViewWidth = 640;
  config.liveViewHeight = 480;
  // libgphoto2 words image-quality codes only for the makers whose codes it knows; on
  // a camera of no known maker it would show its raw codes ("Unknown value 0002").
  config.withoutProperties = {HVSimPTP::kCompressionSetting};
  return config;
}

std::shared_ptr<HVCameraDriver> makeDriver(const std::shared_ptr<HVSerialQueue> &queue) {
  // Asked anew for every connection.
  const auto [camlibs, iolibs] = HVGPhotoDriver::libgphoto2PluginFolders();
  return HVGPhotoDriver::create(queue, camlibs, iolibs);
}

}  // namespace

int serviceMain(const HVCameraServiceOptions &options) {
  // First, while this is the only thread: every thread started later inherits the
  // mask, so that only the wait below takes SIGTERM and SIGINT.
  HVProcessSignals::blockStopSignals();
  // A download into a file past the file-size limit fails with its error instead
  // of ending the process.
  HVProcessSignals::ignoreFileSizeLimit();
  // A large request or reply is decoded and encoded in a few temporary copies, on
  // the thread of its connection: they go back to the system once used, while a
  // download's chunks reuse the memory of the chunks before them.
  HVProcessFacilities::fixAllocatorThresholds();
  const HVLog &log = HVLog::tether();
  // Each download holds a descriptor while queued and each listing opens the
  // camera libraries: the small soft limit a user service often starts with is
  // not what the system allows.
  const std::uint64_t descriptors = HVProcessFacilities::raiseDescriptorLimit();
  ProcessState &state = processState();
  // What a service or a program of the bridge that was killed left behind.
  for (const char *prefix : {kPrivateHomePrefix, HVGPhotoBridge::kIolibViewPrefix}) {
    if (const std::size_t removed = HVTemporaryFolders::removeOrphans(prefix)) {
      log.notice(HV_LOG_TAG "removed %zu temporary folders %s-* of processes that are gone",
                 removed, prefix);
    }
  }
  if (!options.simulatedCameras.empty()) {
    // libgphoto2 keeps PTP/IP settings below HOME: a simulated session leaves the
    // user's own untouched. Before any other thread reads the environment.
    HVSimHome::usePrivateHome(kPrivateHomePrefix);
  }
  // First, while this is the only thread: a socket handed over by systemd is
  // taken out of the environment here.
  std::string error;
  state.listener = HVIPCListener::serviceListener(options.socket, &error);
  if (!state.listener) {
    log.error(HV_LOG_TAG "cannot listen: %s", error.c_str());
    return 1;
  }

  const auto [camlibs, iolibs] = HVGPhotoDriver::libgphoto2PluginFolders();
  log.notice(HV_LOG_TAG "camera service %s, %s, plug-ins in %s, %llu descriptors",
             HVGPhotoDriver::serviceVersion(), HVGPhotoBridge::libraryVersion().c_str(),
             std::filesystem::path(camlibs).parent_path().c_str(),
             static_cast<unsigned long long>(descriptors));

  // Without a camera source the pass-through would only delay every listing
  // waiting for cameras that cannot come: USB cameras go through libusb at once.
  using Kind = HVCameraServiceOptions::SimulatedCamera::Kind;
  if (options.hasSimulatedCamera(Kind::usb)) {
    state.simulatedBus = std::make_shared<HVICCSimulatedCameras>();
    HVICCDeviceSource::setProcessSource(state.simulatedBus);
    HVGPhotoBridge::startImageCaptureTransportWithIolibs(iolibs);
  }
  int number = 0;
  for (const auto &simulated : options.simulatedCameras) {
    auto camera = std::make_shared<HVSimCamera>(simulatedCameraConfig(++number));
    camera->addObject(HVSimCamera::kCardStorage, kSimulatedClipName, kSimulatedClipBytes);
    state.simulatedCameras.push_back(camera);
    if (simulated.kind == Kind::usb) {
      HVSimICCResponder::Options responderOptions;
      responderOptions.usbLocation = 0x01100000u + (static_cast<uint32_t>(number) << 16);
      state.responders.push_back(
          HVSimICCResponder::attach(camera, state.simulatedBus, responderOptions));
      log.notice(HV_LOG_TAG "simulated USB camera %s attached", camera->config().serial.c_str());
    } else {
      auto server = std::make_unique<HVSimPTPIPServer>(camera, simulated.address);
      if (!server->start(&error)) {
        log.error(HV_LOG_TAG "the simulated PTP/IP camera cannot start: %s", error.c_str());
        return 1;
      }
      log.notice(HV_LOG_TAG "simulated PTP/IP camera %s at %s", camera->config().serial.c_str(),
                 server->portPath().c_str());
      state.servers.push_back(std::move(server));
    }
  }

  // Only systemd starts the service again for the next client: a service on a
  // socket of its own must not end while nobody would start it again.
  const bool onDemand = state.listener->path().empty();
  using Lifetime = HVCameraServiceHost::Lifetime;
  state.host = std::make_shared<HVCameraServiceHost>(
      makeDriver, onDemand ? Lifetime::onDemand : Lifetime::untilStopped);
  state.listener->setDelegate(state.host);
  if (onDemand) HVCameraServiceWatchdog::shared().arm(HVCameraServiceWatchdog::kStartupSeconds);
  // Said before the listener serves: the socket listens already, and the first client
  // may be served and gone, and the service with it, before this thread runs again.
  const std::string &path = state.listener->path();
  log.notice(HV_LOG_TAG "camera service listening on %s",
             onDemand ? "the socket systemd handed over" : path.c_str());
  state.listener->resume();

  const char *signal = HVProcessSignals::waitForStop();
  log.notice(HV_LOG_TAG "%s: closing the cameras and stopping", signal);
  state.host->stop();
  // Ends every connection and removes the socket file the service made.
  state.listener.reset();
  log.notice(HV_LOG_TAG "camera service stopped");
  hvServiceExitNow(0);
}

int hvCameraServiceProgram(int argc, char **argv) {
  const std::string program =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string(kProgramName);
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  auto parsed = HVCameraServiceOptions::parse(arguments);
  if (auto *problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), problem->c_str(),
                 HVCameraServiceOptions::usage(program).c_str());
    return 2;
  }
  const auto &options = std::get<HVCameraServiceOptions>(parsed);
  if (options.help) {
    std::fputs(HVCameraServiceOptions::usage(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s (%s)\n", kProgramName, HVGPhotoDriver::serviceVersion(),
                HVGPhotoBridge::libraryVersion().c_str());
    return 0;
  }
  return serviceMain(options);
}
