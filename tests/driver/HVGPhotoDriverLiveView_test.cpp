// Live view through the driver against the simulated camera: frames paced by the
// requested rate on the controlled clock, a sequence that runs on across restarts,
// and the two give-up rules with what the client is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/HVSimPTP.h"
#include "tests/driver/HVDriverLiveSession.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

using namespace HVDriverLiveTest;

// Tests that need a camera offering live view use this one. Its frames are fetched with GetObject,
// so a fault set on that operation fails the frames and nothing else about live view.
HVSimCamera::Config liveViewCamera() {
  HVSimCamera::Config config;
  config.vendorExtensionID = HVSimPTP::kVendorSony;
  return config;
}

// Numbers are kept in the order the frames arrived and are not sorted, so comparing them with
// their index shows a gap, a repeat or a swap.
std::vector<std::uint64_t> sequences(const RecordingSink &sink) {
  std::vector<std::uint64_t> found;
  for (const auto &info : sink.frames)
    found.push_back(info.sequence);
  return found;
}

// The result of the cast is dereferenced unchecked, so pass only events taken from the
// liveViewStopped case. An empty reason means a plain stop; a text means the driver gave up.
std::optional<std::string> stopReason(const HVTetherEvent *event) {
  return event->as<HVTetherEvent::LiveViewStopped>()->reason;
}

TEST(HVGPhotoDriverLiveView, FramesArrivePacedWithASequenceThatRunsOnAcrossRestarts) {
  Session session(liveViewCamera());
  const HVTetherCapabilities caps = session.open();
  ASSERT_TRUE(caps.contains(HVTetherCapabilities::liveView));
  session.settle();

  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
  session.settle();  // the first frame is due at once
  session.advance(1s);
  // Due at 0, 100, ..., 1000 ms on the queue's clock.
  EXPECT_EQ(session.sink->frames.size(), 11u);
  const std::vector<std::uint64_t> first = sequences(*session.sink);
  // Numbering starts at 1, so index 0 holds 1 and index 10 holds 11.
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i], i + 1);
  // These frames come without dimensions or focus frames: the driver must report zeros and an
  // empty list rather than invent values.
  for (const auto &info : session.sink->frames) {
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_TRUE(info.focusFrames.empty());
  }
  EXPECT_GT(session.sink->frameSizes.front(), 2u);
  EXPECT_EQ(session.sink->of(HVTetherEvent::Case::liveViewStarted).size(), 1u);

  session.run([&] { session.driver->stopLiveView(); });
  const auto stopped = session.sink->of(HVTetherEvent::Case::liveViewStopped);
  ASSERT_EQ(stopped.size(), 1u);
  // A stop the client asked for carries no reason, which tells it apart from a give-up.
  EXPECT_FALSE(stopReason(stopped[0]));
  session.advance(1s);
  EXPECT_EQ(session.sink->frames.size(), 11u) << "no frame after the stop";
  session.run([&] { session.driver->stopLiveView(); });
  EXPECT_EQ(session.sink->of(HVTetherEvent::Case::liveViewStopped).size(), 1u)
      << "a second stop does nothing";

  // A rate below 2 paces one frame a second; the sequence goes on from 11.
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(1, 1024)); });
  session.settle();
  // At one frame a second, frames fall due at 0, 1000 and 2000 ms; the next, at 3000 ms, lies past
  // the 2500 ms. That makes 11 + 3 = 14 in all.
  session.advance(2500ms);
  const std::vector<std::uint64_t> all = sequences(*session.sink);
  ASSERT_EQ(all.size(), 14u);
  // Index 11 is the first frame after the restart: it must follow on from 11, not begin again at
  // 1.
  EXPECT_EQ(all[11], 12u);
  EXPECT_EQ(all[13], 14u);
}

TEST(HVGPhotoDriverLiveView, StartNeedsAnOpenCameraThatOffersLiveView) {
  Session session(liveViewCamera());
  try {
    session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(15, 1024)); });
    FAIL() << "started without a camera";
  } catch (const HVTetherError &error) {
    EXPECT_EQ(error.code, HVTetherError::Code::disconnected);
    EXPECT_EQ(error.message, "No camera is open.");
  }
  // The refusal reaches the caller only as the thrown error; no started or stopped event goes to
  // the client.
  EXPECT_TRUE(session.sink->events.empty());
}

// Busy answers and other failures, each five in a row.
struct GiveUp {
  const char *what;
  // The PTP response code the simulated camera gives to GetObject while the fault is set.
  std::uint16_t response;
  // Selects which of the two give-up messages the case expects.
  bool busy;
};

TEST(HVGPhotoDriverLiveView, FiveFailedFramesStopLiveViewAndSayWhy) {
  for (const GiveUp &c : {GiveUp{"busy", HVSimPTP::kDeviceBusy, true},
                          GiveUp{"general error", HVSimPTP::kGeneralError, false}}) {
    SCOPED_TRACE(c.what);
    Session session(liveViewCamera());
    session.open();
    session.settle();
    HVSimCamera::Faults faults;
    faults.respond[HVSimPTP::kGetObject] = c.response;
    // Set only after the camera is open and settled, so that the fault meets the live view frames
    // and not the opening of the session.
    session.camera->setFaults(faults);
    LogCapture log;
    session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
    session.settle();
    session.advance(350ms);  // four failed frames: nothing yet
    EXPECT_TRUE(session.sink->of(HVTetherEvent::Case::liveViewStopped).empty());
    // At 10 frames a second the failures fall at 0, 100, 200 and 300 ms, four by 350 ms. The
    // fifth, at 400 ms, comes within this step and ends live view.
    session.advance(100ms);
    const auto stopped = session.sink->of(HVTetherEvent::Case::liveViewStopped);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_FALSE(stopReason(stopped[0])) << "the stop's own event comes first";
    ASSERT_TRUE(stopReason(stopped[1]));
    if (c.busy) {
      EXPECT_EQ(*stopReason(stopped[1]),
                "Live view unavailable: the camera answers Busy to every frame (try again "
                "later). Press Start to try again.");
      EXPECT_EQ(log.containing("live view given up: 5 consecutive frames answered Busy").size(),
                1u);
    } else {
      EXPECT_THAT(*stopReason(stopped[1]), StartsWith("Live view stopped: "));
      // The cause is quoted after "Live view stopped: " and must not bring a "Live view: " of its
      // own.
      EXPECT_THAT(*stopReason(stopped[1]), Not(HasSubstr("Live view: "))) << "one prefix";
    }
    EXPECT_TRUE(session.sink->frames.empty());
    EXPECT_TRUE(session.isOpen()) << "a give-up keeps the session";

    // A new start counts afresh, and a good frame carries sequence 1.
    session.camera->setFaults({});
    session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
    session.settle();
    ASSERT_EQ(session.sink->frames.size(), 1u);
    // The five failed frames used up no numbers: a sequence number is given only to a frame that
    // is delivered.
    EXPECT_EQ(session.sink->frames[0].sequence, 1u);
  }
}

// Busy at 0, 100 and 200 ms, a general error at 300 ms, Busy again at 400 ms: five failures in a
// row, but only one Busy in a row at the end. The general rule must therefore stop live view, even
// though the last answer was Busy.
TEST(HVGPhotoDriverLiveView, MixedFailuresGiveUpByTheFailureRule) {
  Session session(liveViewCamera());
  session.open();
  session.settle();
  HVSimCamera::Faults busy;
  busy.respond[HVSimPTP::kGetObject] = HVSimPTP::kDeviceBusy;
  HVSimCamera::Faults failing;
  failing.respond[HVSimPTP::kGetObject] = HVSimPTP::kGeneralError;
  session.camera->setFaults(busy);
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
  session.settle();
  session.advance(200ms);  // three busy frames
  session.camera->setFaults(failing);
  session.advance(100ms);  // one failure resets the busy count
  session.camera->setFaults(busy);
  session.advance(100ms);  // the fifth failure in all, the first busy one again
  const auto stopped = session.sink->of(HVTetherEvent::Case::liveViewStopped);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_THAT(stopReason(stopped[1]).value_or(""), StartsWith("Live view stopped: "));
  EXPECT_THAT(stopReason(stopped[1]).value_or(""), Not(HasSubstr("Live view: ")));
}

TEST(HVGPhotoDriverLiveView, ACameraWithoutPreviewFailsItsFramesUntilLiveViewStops) {
  Session session;  // a plain PTP camera: libgphoto2 has no preview for it
  const HVTetherCapabilities caps = session.open();
  session.settle();
  // Whether live view is offered here depends on the capabilities reported for the plain camera,
  // so both outcomes are covered: a refused start, or a start whose frames all fail.
  if (!caps.contains(HVTetherCapabilities::liveView)) {
    try {
      session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(15, 1024)); });
      FAIL() << "started without live view";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.code, HVTetherError::Code::notSupported);
      EXPECT_EQ(error.message, "libgphoto2 has no live view for this camera.");
    }
    return;
  }
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(15, 1024)); });
  session.settle();
  // At 15 frames a second the fifth failure comes after roughly 270 ms, so one second is ample.
  session.advance(1s);
  const auto stopped = session.sink->of(HVTetherEvent::Case::liveViewStopped);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_THAT(stopReason(stopped[1]).value_or(""),
              StartsWith("Live view stopped: Unsupported operation"));
}

}  // namespace

namespace {

TEST(HVGPhotoDriverLiveView, AStreamingCameraBusyForAWhileKeepsLiveViewRunning) {
  HVSimCamera::Config config;
  config.streamLiveView = true;  // the generic path: PTP streams
  Session session(config);
  ASSERT_TRUE(session.open().contains(HVTetherCapabilities::liveView));
  session.settle();
  HVSimCamera::Faults faults;
  // Unlike a response fault, which lasts until it is cleared, this one runs out after four Busy
  // answers.
  faults.previewBusyCount = 4;  // one short of a give-up
  session.camera->setFaults(faults);
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
  session.settle();
  session.advance(1s);
  EXPECT_TRUE(session.sink->of(HVTetherEvent::Case::liveViewStopped).empty());
  ASSERT_EQ(session.sink->frames.size(), 7u) << "11 due frames, the first four Busy";
  EXPECT_EQ(session.sink->frames.front().sequence, 1u);
  // Frames at 0 to 300 ms are Busy and those from 400 to 1000 ms arrive, numbered 1 to 7, since a
  // Busy frame takes no number.
  EXPECT_EQ(session.sink->frames.back().sequence, 7u);
}

}  // namespace
