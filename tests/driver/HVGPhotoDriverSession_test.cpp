// Whole camera sessions through real libgphoto2 against the simulated camera: listing,
// opening over PTP/IP and the pass-through, a camera that is gone or goes away, and
// the transient-error policy with its back-off and give-up on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/driver/HVDriverTestSupport.h"
#include "tests/support/HVEventually.h"

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::SizeIs;
using testing::StartsWith;

namespace {

using namespace HVDriverTest;
using namespace std::chrono_literals;
using Case = HVTetherEvent::Case;

constexpr HVTetherCapabilities kAlways{HVTetherCapabilities::download,
                                       HVTetherCapabilities::captureOnCameraShutter};

// The port a descriptor of the listing names the simulated camera by.
std::optional<HVTetherCameraDescriptor> listed(const std::vector<HVTetherCameraDescriptor> &cameras,
                                               const std::string &port) {
  for (const HVTetherCameraDescriptor &camera : cameras)
    if (camera.port == port) return camera;
  return std::nullopt;
}

// Queues an ObjectAdded event for a handle the camera does not know.
void pushObjectAdded(HVSimCamera &camera, uint32_t handle) {
  HVSimPTP::Container event;
  event.code = HVSimPTP::kObjectAdded;
  event.params = {handle};
  camera.pushEvent(event);
}

// The camera answers every GetObjectInfo "Device Busy": libgphoto2 reports each
// ObjectAdded event it then cannot describe as a busy camera (-110), a transient error.
void answerBusy(HVSimCamera &camera, bool busy) {
  HVSimCamera::Faults faults;
  if (busy) faults.respond[HVSimPTP::kGetObjectInfo] = 0x2019;
  camera.setFaults(faults);
}

TEST(HVGPhotoDriverSession, OpensAPTPIPCameraAndListsItAlone) {
  NetworkCamera network;
  ManualDriver d;
  const HVTetherCameraDescriptor descriptor = network.descriptor();
  std::optional<HVInstant> due;
  const HVTetherCapabilities caps = d.run([&] {
    const HVTetherCapabilities result = d.driver->open(descriptor, d.sink);
    due = d.driver->pumpDueForTesting();
    return result;
  });
  EXPECT_EQ(due, d.queue->now()) << "the pump starts at once";

  EXPECT_TRUE(caps.contains(kAlways));
  EXPECT_THAT(d.sink->kinds(), ElementsAre(Case::opened, Case::properties));
  EXPECT_EQ(d.sink->all<HVTetherEvent::Opened>()[0].capabilities, caps);

  const auto current = d.run([&] { return d.driver->currentCamera(); });
  ASSERT_TRUE(current);
  // Not the default port: the event connection must be named as well.
  const std::string port = std::to_string(network.server->port());
  EXPECT_EQ(current->port, "ptpip:127.0.0.1:" + port + ":" + port);
  EXPECT_EQ(current->serial, "SIM0001") << "the serial comes from the camera's summary";
  EXPECT_EQ(current->id, descriptor.id);

  const auto cameras = d.run([&] { return d.driver->cameras(); });
  EXPECT_THAT(cameras, ElementsAre(*current));
  EXPECT_TRUE(d.run([&] { return d.driver->unsupportedUSBDevices(); }).empty());

  // Closing stops the pump at its next step; a new open starts it again.
  d.run([&] { d.driver->close(); });
  EXPECT_FALSE(d.isOpen());
  EXPECT_FALSE(network.camera->sessionOpen());
  d.queue->advanceBy(1s);  // the armed step comes and finds no camera
  EXPECT_FALSE(d.run([&] { return d.driver->pumpDueForTesting(); }));
  EXPECT_EQ(d.queue->pendingCount(), 0u);
  d.run([&] { d.driver->open(descriptor, d.sink); });
  EXPECT_TRUE(d.isOpen());
  EXPECT_EQ(d.queue->pendingCount(), 1u);
}

TEST(HVGPhotoDriverSession, OpensOnTheDefaultPortWithTwoFieldsAndAHostWithBlanks) {
  NetworkCamera network(HVSimPTPIPServer::kDefaultPort);
  ASSERT_TRUE(network.server);
  ManualDriver d;
  d.run(
      [&] { d.driver->open(network.descriptor(" " + network.server->address() + "\n"), d.sink); });
  const auto current = d.run([&] { return d.driver->currentCamera(); });
  ASSERT_TRUE(current);
  EXPECT_EQ(current->port, "ptpip:" + network.server->address() + ":15740");
}

TEST(HVGPhotoDriverSession, ANetworkCameraThatDoesNotAnswerFailsAndLeavesTheDriverClosed) {
  ManualDriver d;
  HVTetherCameraDescriptor descriptor;
  {
    NetworkCamera network;
    descriptor = network.descriptor();
  }  // the server is gone: the connection is refused
  const HVTetherError error = d.failure([&] { d.driver->open(descriptor, d.sink); });
  const std::string port = descriptor.port->substr(descriptor.port->rfind(':') + 1);
  EXPECT_EQ(error.code, HVTetherError::Code::failed);
  EXPECT_THAT(error.message,
              EndsWith(" — Studio did not answer on ptpip:127.0.0.1:" + port + ":" + port +
                       ". Is the camera in its PC-connection / PTP/IP mode on the same network, "
                       "with no other app connected?"));
  EXPECT_FALSE(d.isOpen());
  EXPECT_TRUE(d.sink->events().empty());
  EXPECT_EQ(d.queue->pendingCount(), 0u) << "no pump without a camera";
}

TEST(HVGPhotoDriverSession, AnUnresolvableHostFailsBeforeTheOpenCameraIsTouched) {
  NetworkCamera network;
  ManualDriver d;
  d.run([&] { d.driver->open(network.descriptor(), d.sink); });
  const HVTetherError error =
      d.failure([&] { d.driver->open(network.descriptor("no-such-camera.invalid"), d.sink); });
  EXPECT_EQ(error.code, HVTetherError::Code::notAvailable);
  EXPECT_THAT(error.message,
              AllOf(StartsWith("“no-such-camera.invalid” cannot be found on the network ("),
                    EndsWith("). Check the camera's network settings and the host in Tethered "
                             "Capture Settings ▸ Network Cameras….")));
  EXPECT_TRUE(d.isOpen()) << "the first camera stays open";
  EXPECT_TRUE(network.camera->sessionOpen());
}

TEST(HVGPhotoDriverSession, ACameraGoneWhileOpenIsReportedDisconnected) {
  auto network = std::make_unique<NetworkCamera>();
  ManualDriver d;
  d.run([&] { d.driver->open(network->descriptor(), d.sink); });
  d.sink->clear();
  network->camera->vanish();
  network->server.reset();
  // Whether libgphoto2 reports the lost connection as an I/O error at once or as
  // time-outs first, the session ends within the give-up time.
  ASSERT_TRUE(d.advanceUntil([&] { return !d.isOpen(); }, 40s));
  const auto lost = d.sink->all<HVTetherEvent::Disconnected>();
  ASSERT_THAT(lost, SizeIs(1));
  EXPECT_THAT(lost[0].reason,
              AllOf(StartsWith("“Studio” stopped answering on the network ("),
                    EndsWith("). Check the cable or Wi-Fi, then press Reconnect.")));
  d.queue->runUntilIdle();
  EXPECT_EQ(d.queue->pendingCount(), 0u) << "the pump stops with the camera";
}

TEST(HVGPhotoDriverSession, ATransientStreakIsRiddenOutWithBackOffAndLogged) {
  NetworkCamera network;
  ManualDriver d;
  LogRecorder log;
  d.run([&] { d.driver->open(network.descriptor(), d.sink); });
  d.queue->runUntilIdle();  // the first step finds nothing and polls again in 500 ms
  const HVInstant t0 = d.queue->now();
  const auto due = [&] { return d.run([&] { return d.driver->pumpDueForTesting(); }); };
  EXPECT_EQ(due(), t0 + 500ms);

  answerBusy(*network.camera, true);
  for (uint32_t handle = 0x7000; handle < 0x7003; ++handle)
    pushObjectAdded(*network.camera, handle);
  // Three failed polls, each spacing the next by 500, 1000 and then 2000 ms; the
  // fourth finds the camera answering.
  const HVDuration polls[] = {500ms, 1000ms, 2000ms, 4000ms};
  const HVDuration next[] = {1000ms, 2000ms, 4000ms, 4500ms};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    d.queue->advanceTo(t0 + polls[i]);
    EXPECT_EQ(due(), t0 + next[i]);
  }
  EXPECT_TRUE(d.isOpen());
  EXPECT_TRUE(d.sink->all<HVTetherEvent::Disconnected>().empty());

  // The first error of the streak is logged; the next two fall within its 2 s.
  const auto lines = log.matching("transient camera error");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], StartsWith("[HV-MAC-154] transient camera error ("));
  EXPECT_THAT(lines[0], EndsWith(", code -110), 0.0 s so far, next try in 500 ms"));
  EXPECT_THAT(log.matching("camera answering again"),
              ElementsAre("[HV-MAC-154] camera answering again after 3.5 s of transient errors "
                          "(3 failed calls)"));
}

TEST(HVGPhotoDriverSession, ACameraFailingTransientlyForMoreThan30sIsGivenUp) {
  NetworkCamera network;
  ManualDriver d;
  LogRecorder log;
  d.run([&] { d.driver->open(network.descriptor(), d.sink); });
  d.queue->runUntilIdle();
  answerBusy(*network.camera, true);
  for (uint32_t handle = 0x7000; handle < 0x7020; ++handle)
    pushObjectAdded(*network.camera, handle);

  const HVInstant start = d.queue->now();
  ASSERT_TRUE(d.advanceUntil([&] { return !d.isOpen(); }, 40s, 50ms));
  const auto elapsed = d.queue->now() - start;
  EXPECT_GT(elapsed, 30s);
  EXPECT_LT(elapsed, 33s) << "given up at the first failure after 30 s";

  const auto lost = d.sink->all<HVTetherEvent::Disconnected>();
  ASSERT_THAT(lost, SizeIs(1));
  EXPECT_THAT(lost[0].reason, StartsWith("“Studio” stopped answering on the network ("));
  const auto gaveUp = log.matching("the camera is lost");
  ASSERT_THAT(gaveUp, SizeIs(1));
  EXPECT_THAT(gaveUp[0], HasSubstr("code -110) for 31.5 s: the camera is lost"));
  // Logged at most once per 2 s while it lasted.
  // Failures came 0, 0.5, 1.5, 3.5, 5.5, ... 29.5 s into the streak: the first and
  // every one from 3.5 s on were logged.
  const auto lines = log.matching("s so far, next try in");
  EXPECT_THAT(lines, SizeIs(15));
  EXPECT_THAT(lines.back(), EndsWith("next try in 2000 ms"));
}

// MARK: The pass-through

class HVGPhotoDriverPassThrough : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(passThroughReady()); }
};

TEST_F(HVGPhotoDriverPassThrough, ListsAndOpensAPassThroughCamera) {
  PassThroughCamera usb;
  ASSERT_FALSE(usb.port.empty());
  ManualDriver d;
  const auto cameras = d.run([&] { return d.driver->cameras(); });
  const auto camera = listed(cameras, usb.port);
  ASSERT_TRUE(camera) << "listed once, on its pass-through port";
  EXPECT_EQ(std::count_if(cameras.begin(), cameras.end(),
                          [&](const auto &c) { return c.serial == camera->serial; }),
            1);
  EXPECT_EQ(camera->imageCapturePassThrough, true);
  EXPECT_EQ(camera->serial, usb.camera->config().serial) << "from the transport";
  EXPECT_EQ(camera->usbBus, 1) << "from the transport's location 0x01100000";
  EXPECT_EQ(camera->id, "gphoto2:" + usb.port);

  LogRecorder log;
  const HVTetherCapabilities caps = d.run([&] { return d.driver->open(*camera, d.sink); });
  EXPECT_TRUE(caps.contains(kAlways));
  EXPECT_THAT(d.sink->kinds(), ElementsAre(Case::opened, Case::properties));
  const auto current = d.run([&] { return d.driver->currentCamera(); });
  ASSERT_TRUE(current);
  EXPECT_EQ(current->port, usb.port);
  EXPECT_THAT(log.matching("(halvo_icc, ImageCaptureCore pass-through; ptpcamerad stays)"),
              SizeIs(1));
  EXPECT_THAT(log.matching("camera RAM storage /store_00020001 — objects there are deleted"),
              SizeIs(1));
  EXPECT_THAT(d.run([&] { return d.driver->cameras(); }), ElementsAre(*current));
}

TEST_F(HVGPhotoDriverPassThrough, ACameraUnpluggedWhileOpenIsReportedDisconnected) {
  PassThroughCamera usb;
  ManualDriver d;
  HVTetherCameraDescriptor descriptor;
  descriptor.id = "gphoto2:" + usb.port;
  descriptor.vendor = "Halvo";
  descriptor.model = "USB PTP Class Camera";
  descriptor.port = usb.port;
  d.run([&] { d.driver->open(descriptor, d.sink); });
  d.sink->clear();
  usb.unplug();
  ASSERT_TRUE(d.advanceUntil([&] { return !d.isOpen(); }, 40s));
  const auto lost = d.sink->all<HVTetherEvent::Disconnected>();
  ASSERT_THAT(lost, SizeIs(1));
  EXPECT_THAT(lost[0].reason,
              AllOf(StartsWith("“" + descriptor.displayName() + "” stopped answering ("),
                    EndsWith("). Stop the session or reconnect it.")));
}

TEST_F(HVGPhotoDriverPassThrough, ACameraThatIsGoneWaitsOnTheQueueClockThenFailsOnLibusb) {
  PassThroughCamera other;  // the transport knows a camera, so no first-camera wait
  ManualDriver d;
  LogRecorder log;
  HVTetherCameraDescriptor descriptor;
  descriptor.id = "gphoto2:usb:ICC,999";
  descriptor.vendor = "Halvo";
  descriptor.model = "USB PTP Class Camera";
  descriptor.port = "usb:ICC,999";
  const HVInstant start = d.queue->now();
  const HVTetherError error = d.failure([&] { d.driver->open(descriptor, d.sink); });
  EXPECT_EQ(error.code, HVTetherError::Code::notAvailable);
  EXPECT_EQ(error.message,
            "Halvo USB PTP Class Camera cannot be opened: ImageCaptureCore did not open it and "
            "libusb does not list it. Unplug and plug the camera in again, then Reconnect.");
  // The manual queue's clock moves only when the queue sleeps: a real sleep in its
  // place would leave it where it was.
  EXPECT_GE(d.queue->now() - start, 15s) << "the 15 s wait ran on the queue's clock";
  EXPECT_THAT(log.matching("ImageCaptureCore does not see Halvo USB PTP Class Camera (pass-through "
                           "ready, 1 ICC camera(s))"),
              SizeIs(1));
  EXPECT_TRUE(d.run([&] { return d.driver->bridgeForTesting().iolibFilter(); }).empty());
  EXPECT_FALSE(d.isOpen());
}

}  // namespace
