// Capture and announcement through real libgphoto2 and the simulated camera: a
// triggered shot, a shot on the camera's own release, a file the camera queued just
// before a capture with a result, the capture time-out, and autofocus refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/HVDriverSimSession.h"
#include "tests/driver/HVGPhotoDriverSettingsProbe.h"
#include "tests/support/HVEventually.h"

using namespace std::chrono_literals;
using Case = HVTetherEvent::Case;
using testing::ElementsAre;

// An event kind by its name in a failure's message.
void PrintTo(Case kind, std::ostream *out) {
  *out << HVTetherEvent::caseName(kind);
}

namespace {

using namespace HVDriverTest;

const std::string kCard = HVE2E::kCardFolder;

// A new file the camera reports with ObjectAdded alone, as cameras that send no
// CaptureComplete for a shot on their own release do.
std::string addFileWithEvent(Session &session, const std::string &name) {
  const uint32_t handle = session.camera->addObject(HVSimCamera::kCardStorage, name, 4096);
  session.camera->pushEvent(HVSimPTP::Container{HVSimPTP::kObjectAdded, 0xFFFFFFFF, {handle}});
  return kCard + "/" + name;
}

// What the client hears of a full card.
const std::string kStoreFullReason =
    "The camera's memory card (or its internal memory) is full. Free some space on it, then "
    "capture again.";

// The events that tell a client about its captures, in order, from the `first` event on.
std::vector<Case> captureKinds(const RecordingSink &sink, std::size_t first = 0) {
  std::vector<Case> kinds;
  const auto all = sink.kinds();
  for (std::size_t i = first; i < all.size(); ++i) {
    if (all[i] == Case::captureStarted || all[i] == Case::fileAdded ||
        all[i] == Case::captureFinished || all[i] == Case::message)
      kinds.push_back(all[i]);
  }
  return kinds;
}

// Opens the camera and takes a first shot, which shows the driver where shots land;
// from then on the camera fails as `faults` say, and the sink starts empty.
void openShootOnceThenFail(Session &session, const HVSimCamera::Faults &faults) {
  session.open();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  session.camera->setFaults(faults);
  session.sink->clear();
}

// Opens a camera that triggers and answers each capture without taking the shot, so
// that no file ever follows; the sink starts empty.
void openWithShotsNeverTaken(Session &session) {
  session.open(HVDriverTest::kTriggerModel);
  HVSimCamera::Faults faults;
  faults.respond[HVSimPTP::kInitiateCapture] = HVSimPTP::kOK;  // answered, nothing taken
  session.camera->setFaults(faults);
  session.sink->clear();
}

TEST(HVGPhotoDriverCaptureE2E, ATriggeredShotIsStartedAnnouncedOnceAndFinished) {
  Session session;
  const HVTetherCapabilities caps = session.open(HVDriverTest::kTriggerModel);
  session.sink->clear();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_THAT(session.sink->kinds(), ElementsAre(Case::captureStarted))
      << "a trigger returns before the file arrives";

  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::captureFinished) > 0; }));
  session.queue->advanceBy(3s);  // whatever else the camera reports about this shot
  const auto kinds = session.sink->kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], Case::captureStarted);
  EXPECT_EQ(kinds[1], Case::fileAdded);
  EXPECT_EQ(kinds[2], Case::captureFinished);
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
  ASSERT_EQ(addedHandles(*session.sink).size(), 1u);
  EXPECT_THAT(addedHandles(*session.sink)[0], testing::StartsWith(kCard + "/"));

  const auto events = session.sink->events();
  const auto *added = events[1].as<HVTetherEvent::FileAdded>();
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->file.size.has_value());
  EXPECT_GT(*added->file.size, 0);
  EXPECT_TRUE(added->file.date.has_value());
  EXPECT_TRUE(added->file.sidecars.empty());
  (void)caps;
}

TEST(HVGPhotoDriverCaptureE2E, AShotOnTheCamerasOwnReleaseIsAnnounced) {
  Session session;
  session.open();
  session.sink->clear();
  const uint32_t released = session.camera->releaseShutter();
  ASSERT_NE(released, 0u);
  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::fileAdded) > 0; }));
  session.queue->advanceBy(2s);
  EXPECT_THAT(addedHandles(*session.sink),
              ElementsAre(kCard + "/" + session.camera->object(released)->name));
  EXPECT_EQ(countOf(*session.sink, Case::captureStarted), 0u);

  // A file reported by ObjectAdded alone is announced as well.
  const std::string added = addFileWithEvent(session, "REL_0001.JPG");
  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::fileAdded) > 1; }));
  EXPECT_EQ(addedHandles(*session.sink).back(), added);
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 2u);
}

// libgphoto2 drops the events it already holds when it captures with a result; the
// driver takes them in first, so the camera's own shot just before is not lost.
TEST(HVGPhotoDriverCaptureE2E, AFileQueuedBeforeACaptureWithAResultIsStillAnnounced) {
  Session session;
  session.open();
  session.queue->runUntilIdle();  // the open's first pump step
  ASSERT_GT(session.queue->nextDue(), session.queue->now());
  session.sink->clear();
  const std::string released = addFileWithEvent(session, "REL_0002.JPG");
  // No pump step runs before the capture: the event waits in the camera connection,
  // where libgphoto2's capture would take it for its own.
  ASSERT_TRUE(hvEventually([&] { return session.network.server->eventsDelivered(); }));
  session.on([&] { session.driver->capture(false, std::nullopt); });
  session.queue->advanceBy(3s);
  const auto handles = addedHandles(*session.sink);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], released);
  EXPECT_NE(handles[1], released);
  EXPECT_EQ(countOf(*session.sink, Case::captureStarted), 1u);
  EXPECT_GE(countOf(*session.sink, Case::captureFinished), 1u);
}

TEST(HVGPhotoDriverCaptureE2E, ATriggerWhoseFileNeverArrivesTimesOutAfterThirtySeconds) {
  Session session;
  openWithShotsNeverTaken(session);
  session.on([&] { session.driver->capture(false, std::nullopt); });

  session.queue->advanceBy(29s);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 0u);
  session.queue->advanceBy(2s);
  ASSERT_EQ(countOf(*session.sink, Case::message), 1u);
  const auto events = session.sink->events();
  EXPECT_EQ(events.back().kind(), Case::captureFinished);
  EXPECT_EQ(events[events.size() - 2].as<HVTetherEvent::Message>()->text,
            "No photo arrived from the camera in 30 s. Check the camera's PC Remote settings "
            "(Still Img. Save Dest.) and try again.");
  session.queue->advanceBy(40s);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 1u) << "the time-out ends the wait once";
}

// Two triggers whose files never come: the time-out counts from the later one and ends
// both captures, with one message; the capture after it ends on its own file.
TEST(HVGPhotoDriverCaptureE2E, TheTimeOutEndsEveryWaitingCaptureThirtySecondsAfterTheLastTrigger) {
  Session session;
  openWithShotsNeverTaken(session);
  session.on([&] { session.driver->capture(false, std::nullopt); });
  session.queue->advanceBy(10s);
  session.on([&] { session.driver->capture(false, std::nullopt); });

  session.queue->advanceBy(29s);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 0u) << "39 s after the first trigger";
  session.queue->advanceBy(2s);
  EXPECT_THAT(captureKinds(*session.sink),
              ElementsAre(Case::captureStarted, Case::captureStarted, Case::message,
                          Case::captureFinished, Case::captureFinished));
  session.queue->advanceBy(40s);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 2u) << "the time-out ends them once";

  session.camera->setFaults({});
  const std::size_t first = session.sink->kinds().size();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::captureFinished) > 2; }));
  session.queue->advanceBy(3s);
  EXPECT_THAT(captureKinds(*session.sink, first),
              ElementsAre(Case::captureStarted, Case::fileAdded, Case::captureFinished));
}

// A camera that reports a triggered shot's file with ObjectAdded alone, without
// CaptureComplete: the file ends the capture, not the time-out.
TEST(HVGPhotoDriverCaptureE2E, ATriggeredShotWithoutCaptureCompleteIsFinishedByItsFile) {
  Session session;
  session.open(HVDriverTest::kTriggerModel);
  HVSimCamera::Faults faults;
  faults.respond[HVSimPTP::kInitiateCapture] = HVSimPTP::kOK;  // the camera stores it later
  session.camera->setFaults(faults);
  session.sink->clear();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  const std::string path = addFileWithEvent(session, "TRIG_0001.JPG");
  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::fileAdded) > 0; }));
  session.queue->advanceBy(5s);
  EXPECT_THAT(addedHandles(*session.sink), ElementsAre(path));
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 1u);
  EXPECT_EQ(countOf(*session.sink, Case::message), 0u) << "no time-out";
}

// A camera with no room left takes the shot request, stores nothing and reports
// StoreFull: the capture ends at once with that reason, whether it waits for its file
// or was triggered, and the camera stays open.
TEST(HVGPhotoDriverCaptureE2E, AFullCardEndsTheCaptureAtOnceWithTheReason) {
  const std::string reason =
      "The camera's memory card (or its internal memory) is full. Free some space on it, then "
      "capture again.";
  HVSimCamera::Faults full;
  full.storeFull = true;
  {
    SCOPED_TRACE("a capture with a result");
    Session session;
    session.open();
    session.camera->setFaults(full);
    const HVTetherError error =
        session.failure([&] { session.driver->capture(false, std::nullopt); });
    EXPECT_EQ(error.code, HVTetherError::Code::failed);
    EXPECT_EQ(error.message, reason);
    EXPECT_TRUE(session.manual.isOpen());
  }
  {
    SCOPED_TRACE("a triggered capture");
    Session session;
    session.open(HVDriverTest::kTriggerModel);
    session.camera->setFaults(full);
    session.sink->clear();
    session.on([&] { session.driver->capture(false, std::nullopt); });
    ASSERT_TRUE(
        session.pumpUntil([&] { return countOf(*session.sink, Case::captureFinished) > 0; }, 5s));
    const auto messages = session.sink->all<HVTetherEvent::Message>();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, reason);
    EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 0u);
    session.queue->advanceBy(40s);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 1u) << "no time-out follows";
    EXPECT_TRUE(session.manual.isOpen());
  }
}

// One captureFinished per capture, whatever the camera reports after what ended it: a
// CaptureComplete after the shot's file, or after its StoreFull.
TEST(HVGPhotoDriverCaptureE2E, EachCaptureIsFinishedOnce) {
  struct Shot {
    const char *what;
    bool triggered;
    bool storeFull;
  };
  for (const Shot &c :
       {Shot{"a triggered shot", true, false}, Shot{"a shot with a result", false, false},
        Shot{"a triggered shot on a full card", true, true}}) {
    SCOPED_TRACE(c.what);
    Session session;
    if (c.triggered) {
      session.open(HVDriverTest::kTriggerModel);
    } else {
      session.open();
    }
    if (c.storeFull) {
      HVSimCamera::Faults full;
      full.storeFull = true;
      session.camera->setFaults(full);
    }
    session.sink->clear();
    session.on([&] { session.driver->capture(false, std::nullopt); });
    if (c.storeFull) {
      session.camera->pushEvent(HVSimPTP::Container{HVSimPTP::kCaptureComplete, 0xFFFFFFFF, {}});
    }
    ASSERT_TRUE(
        session.pumpUntil([&] { return countOf(*session.sink, Case::captureFinished) > 0; }, 5s));
    session.queue->advanceBy(40s);
    EXPECT_EQ(countOf(*session.sink, Case::captureStarted), 1u);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 1u);
    EXPECT_EQ(countOf(*session.sink, Case::fileAdded), c.storeFull ? 0u : 1u);
  }
}

// A camera whose CaptureComplete reaches the host only after the next trigger, and a
// client that takes the next shot as soon as the last one is finished: each capture
// ends on its own file, the shot that fills the card on its own StoreFull with the
// reason, and no shot's CaptureComplete ends the capture after it.
TEST(HVGPhotoDriverCaptureE2E, ALateCaptureCompleteEndsNoLaterCapture) {
  const std::string reason =
      "The camera's memory card (or its internal memory) is full. Free some space on it, then "
      "capture again.";
  HVSimCamera::Config config;
  config.captureCompleteLate = true;
  Session session(config);
  session.open(HVDriverTest::kTriggerModel);
  HVSimCamera::Faults faults;
  faults.roomForPictures = 2;
  session.camera->setFaults(faults);
  session.sink->clear();
  for (std::size_t shot = 1; shot <= 3; ++shot) {
    SCOPED_TRACE("shot " + std::to_string(shot));
    const std::size_t first = session.sink->kinds().size();
    session.on([&] { session.driver->capture(false, std::nullopt); });
    ASSERT_TRUE(session.pumpUntil(
        [&] { return countOf(*session.sink, Case::captureFinished) >= shot; }, 5s));
    if (shot < 3) {
      EXPECT_THAT(captureKinds(*session.sink, first),
                  ElementsAre(Case::captureStarted, Case::fileAdded, Case::captureFinished));
    } else {
      EXPECT_THAT(captureKinds(*session.sink, first),
                  ElementsAre(Case::captureStarted, Case::message, Case::captureFinished));
      const auto messages = session.sink->all<HVTetherEvent::Message>();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, reason);
    }
  }
  session.queue->advanceBy(40s);
  EXPECT_EQ(countOf(*session.sink, Case::captureStarted), 3u);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 3u);
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 2u);
  EXPECT_EQ(countOf(*session.sink, Case::message), 1u) << "no time-out follows";
}

// Captures sent faster than the camera ends them (a double press, a client that sends
// the next capture on the last one's reply), to a camera whose CaptureComplete reaches
// the host only after the next trigger: each capture ends once, after its own file or,
// when it finds the card full, on its own StoreFull with the reason, and the captures
// after are back in step.
TEST(HVGPhotoDriverCaptureE2E, OverlappingCapturesEachEndOnceOnTheirOwnFileOrFullCard) {
  struct Row {
    const char *what;
    std::optional<int> roomForPictures;
    // Captures sent together, before the driver reads any camera event; a group's
    // captures end before the next group is sent.
    std::vector<int> groups;
  };
  const Row rows[] = {
      {"a double press, then one shot at a time", std::nullopt, {1, 2, 1, 1}},
      {"a double press on the shot that fills the card", 2, {1, 2, 1}},
      {"each capture sent on the last one's reply", std::nullopt, {3, 3}},
      {"each capture sent on the last one's reply, past the card's last room", 3, {4, 1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    HVSimCamera::Config config;
    config.captureCompleteLate = true;
    Session session(config);
    session.open(HVDriverTest::kTriggerModel);
    HVSimCamera::Faults faults;
    faults.roomForPictures = row.roomForPictures;
    session.camera->setFaults(faults);
    session.sink->clear();
    std::size_t sent = 0;
    [&] {
      for (const int group : row.groups) {
        SCOPED_TRACE("captures " + std::to_string(sent + 1) + " to " +
                     std::to_string(sent + group));
        const std::size_t first = session.sink->kinds().size();
        std::vector<Case> expected(group, Case::captureStarted);
        for (int i = 0; i < group; ++i) {
          const bool stored = !row.roomForPictures || sent + i < std::size_t(*row.roomForPictures);
          expected.push_back(stored ? Case::fileAdded : Case::message);
          expected.push_back(Case::captureFinished);
        }
        session.on([&] {
          for (int i = 0; i < group; ++i)
            session.driver->capture(false, std::nullopt);
        });
        sent += group;
        ASSERT_TRUE(session.pumpUntil(
            [&] { return countOf(*session.sink, Case::captureFinished) >= sent; }, 5s));
        EXPECT_THAT(captureKinds(*session.sink, first), testing::ElementsAreArray(expected));
      }
    }();
    session.queue->advanceBy(40s);
    EXPECT_EQ(countOf(*session.sink, Case::captureStarted), sent);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished), sent);
    for (const auto &message : session.sink->all<HVTetherEvent::Message>())
      EXPECT_EQ(message.text, kStoreFullReason) << "no time-out";
  }
}

// Shots around which the camera reports more than the shot's own file (a second file,
// a file of its own, a refused shot's CaptureComplete): each capture ends once, after
// its own file when it has one, however many captures came before.
TEST(HVGPhotoDriverCaptureE2E, EachCaptureEndsOnceAfterItsOwnFileWhateverTheCameraAddsAroundIt) {
  struct Row {
    const char *what;
    HVSimCamera::Config config;
    bool triggered;
    // Done before each capture, given its number.
    std::function<void(Session &, int)> before;
    // Whether the capture fails; the camera then sends CaptureComplete.
    bool refused;
    std::vector<Case> expected;
  };
  HVSimCamera::Config rawAndJPEG;
  rawAndJPEG.rawAndJPEG = true;
  rawAndJPEG.captureCompleteLate = true;
  const auto queueAFile = [](Session &session, int shot) {
    addFileWithEvent(session, "REL_000" + std::to_string(shot) + ".JPG");
    // No pump step runs before the capture: the event waits in the camera connection,
    // where libgphoto2's capture with a result would take it for its own.
    ASSERT_TRUE(hvEventually([&] { return session.network.server->eventsDelivered(); }));
  };
  const auto refuseForAFullStore = [](Session &session, int) {
    HVSimCamera::Faults refused;
    refused.respond[HVSimPTP::kInitiateCapture] = 0x200C;  // StoreFull
    session.camera->setFaults(refused);
  };
  const Row rows[] = {
      {"RAW+JPEG, the CaptureComplete after the next trigger",
       rawAndJPEG,
       true,
       [](Session &, int) {},
       false,
       {Case::captureStarted, Case::fileAdded, Case::captureFinished, Case::fileAdded}},
      {"a file the camera queued just before a capture with a result",
       {},
       false,
       queueAFile,
       false,
       {Case::captureStarted, Case::fileAdded, Case::fileAdded, Case::captureFinished}},
      {"a shot refused with the response StoreFull, its CaptureComplete after",
       {},
       true,
       refuseForAFullStore,
       true,
       {Case::captureStarted, Case::captureFinished}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Session session(row.config);
    if (row.triggered) {
      session.open(HVDriverTest::kTriggerModel);
    } else {
      session.open();
    }
    session.queue->runUntilIdle();  // the open's first pump step
    session.sink->clear();
    [&] {
      for (int shot = 1; shot <= 3; ++shot) {
        SCOPED_TRACE("capture " + std::to_string(shot));
        const std::size_t first = session.sink->kinds().size();
        row.before(session, shot);
        if (row.refused) {
          EXPECT_EQ(session.failure([&] { session.driver->capture(false, std::nullopt); }).message,
                    kStoreFullReason);
          session.camera->pushEvent(
              HVSimPTP::Container{HVSimPTP::kCaptureComplete, 0xFFFFFFFF, {}});
        } else {
          session.on([&] { session.driver->capture(false, std::nullopt); });
        }
        ASSERT_TRUE(session.pumpUntil(
            [&] { return captureKinds(*session.sink, first).size() >= row.expected.size(); }, 5s));
        session.queue->advanceBy(3s);  // whatever else the camera reports about this shot
        EXPECT_THAT(captureKinds(*session.sink, first), testing::ElementsAreArray(row.expected));
      }
    }();
  }
}

// A camera that buffers shots may send the files of overlapping shots before either
// CaptureComplete, and a client may send the next capture in between: each capture
// ends once, after its own file, the shot that finds the card full on its own
// StoreFull with the reason, and no shot's CaptureComplete ends another capture. A
// script's words: "c" sends a capture, "cc" a double press (both before the driver
// reads an event), "f" the camera takes the shots asked for (their files, or
// StoreFull), "k" it sends the CaptureCompletes it held.
TEST(HVGPhotoDriverCaptureE2E, EachCaptureEndsOnItsOwnFileInWhateverOrderOverlappingShotsReport) {
  constexpr Case S = Case::captureStarted, F = Case::fileAdded, E = Case::captureFinished,
                 M = Case::message;
  struct Row {
    const char *what;
    const char *script;
    std::optional<int> roomForPictures;
    std::vector<Case> expected;
  };
  const Row rows[] = {
      {"a double press, the next capture between the files and their CaptureCompletes, then "
       "paced captures to the shot that finds the card full",
       "cc f c k f k c f k c f k",
       4,
       {S, S, F, E, F, E, S, F, E, S, F, E, S, M, E}},
      {"a triple press, its CaptureCompletes after the next capture's file",
       "ccc f c f k c f k",
       std::nullopt,
       {S, S, S, F, E, F, E, F, E, S, F, E, S, F, E}},
      {"each capture sent on the last one's end, its CaptureComplete after the next file",
       "c f c f c k f k c f k",
       std::nullopt,
       {S, F, E, S, F, E, S, F, E, S, F, E}},
      {"a double press whose second shot fills the card, the next capture before their "
       "CaptureCompletes",
       "cc f c k f",
       2,
       {S, S, F, E, F, E, S, M, E}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Session session;
    session.open(HVDriverTest::kTriggerModel);
    session.queue->runUntilIdle();  // the open's first pump step
    HVSimCamera::Faults faults;
    faults.holdShots = true;
    faults.holdCompletes = true;
    faults.roomForPictures = row.roomForPictures;
    session.camera->setFaults(faults);
    session.sink->clear();
    std::istringstream script(row.script);
    for (std::string word; script >> word;) {
      if (word[0] == 'c') {
        session.on([&] {
          for (std::size_t i = 0; i < word.size(); ++i)
            session.driver->capture(false, std::nullopt);
        });
        continue;
      }
      if (word == "f") {
        session.camera->releaseShots();
      } else {
        session.camera->releaseCompletes();
      }
      ASSERT_TRUE(hvEventually([&] { return session.network.server->eventsDelivered(); }));
      session.queue->advanceBy(2s);
    }
    session.queue->advanceBy(40s);
    EXPECT_THAT(captureKinds(*session.sink), testing::ElementsAreArray(row.expected));
    for (const auto &message : session.sink->all<HVTetherEvent::Message>())
      EXPECT_EQ(message.text, kStoreFullReason) << "no time-out";
  }
}

// Shots a camera reports by their CaptureComplete alone (no ObjectAdded: stored on
// the card only), or by their file alone, after what may leave a CaptureComplete that
// never comes or comes late: each capture still ends on its own report, every capture
// ends exactly once, and a shot on the camera's own release long after ends on its
// CaptureComplete.
TEST(HVGPhotoDriverCaptureE2E, ACaptureEndsOnItsOwnReportWhatever) {
  const auto takenLater = [](Session &session) {
    HVSimCamera::Faults faults;
    faults.respond[HVSimPTP::kInitiateCapture] = HVSimPTP::kOK;  // reported by the test
    session.camera->setFaults(faults);
  };
  const auto capture = [](Session &session) {
    session.on([&] { session.driver->capture(false, std::nullopt); });
  };
  // The camera's events sent so far are in the driver's hands once it read them all.
  const auto readEvents = [](Session &session) {
    ASSERT_TRUE(hvEventually([&] { return session.network.server->eventsDelivered(); }));
    session.queue->advanceBy(2s);
  };
  const auto pushComplete = [](Session &session) {
    session.camera->pushEvent(HVSimPTP::Container{HVSimPTP::kCaptureComplete, 0xFFFFFFFF, {}});
  };
  struct Row {
    const char *what;
    std::function<void(Session &)> before;
    // The shots after it report by ObjectAdded alone; otherwise by CaptureComplete alone.
    bool byFile;
  };
  const Row rows[] = {
      {"nothing before", [](Session &) {}, false},
      {"shots refused for a full store, whose CaptureCompletes never come",
       [&](Session &session) {
         HVSimCamera::Faults refused;
         refused.respond[HVSimPTP::kInitiateCapture] = 0x200C;  // StoreFull
         session.camera->setFaults(refused);
         for (int i = 0; i < 3; ++i)
           EXPECT_EQ(session.failure([&] { session.driver->capture(false, std::nullopt); }).message,
                     kStoreFullReason);
       },
       false},
      {"a capture the time-out ended",
       [&](Session &session) {
         takenLater(session);
         capture(session);
         session.queue->advanceBy(31s);
       },
       false},
      {"a capture the time-out ended, whose CaptureComplete came after all",
       [&](Session &session) {
         takenLater(session);
         capture(session);
         session.queue->advanceBy(31s);
         pushComplete(session);
         readEvents(session);
       },
       false},
      {"a double press the time-out ended, whose CaptureCompletes both came after all",
       [&](Session &session) {
         takenLater(session);
         capture(session);
         capture(session);
         session.queue->advanceBy(31s);
         pushComplete(session);
         pushComplete(session);
         readEvents(session);
       },
       false},
      {"a shot ended by its file, whose CaptureComplete never came",
       [&](Session &session) {
         takenLater(session);
         capture(session);
         addFileWithEvent(session, "FILE_0001.JPG");
         readEvents(session);
         session.queue->advanceBy(10s);
       },
       false},
      {"a StoreFull with no capture waiting",
       [&](Session &session) {
         session.camera->pushEvent(
             HVSimPTP::Container{HVSimPTP::kStoreFull, 0xFFFFFFFF, {HVSimCamera::kCardStorage}});
         readEvents(session);
       },
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Session session;
    session.open(HVDriverTest::kTriggerModel);
    session.queue->runUntilIdle();  // the open's first pump step
    session.sink->clear();
    row.before(session);
    const std::size_t endedBefore = countOf(*session.sink, Case::captureFinished);
    EXPECT_EQ(endedBefore, countOf(*session.sink, Case::captureStarted));
    takenLater(session);
    [&] {
      for (int shot = 1; shot <= 3; ++shot) {
        SCOPED_TRACE("shot " + std::to_string(shot));
        const std::size_t first = session.sink->kinds().size();
        capture(session);
        if (row.byFile) {
          addFileWithEvent(session, "SHOT_000" + std::to_string(shot) + ".JPG");
        } else {
          pushComplete(session);
        }
        // Each capture is sent as soon as the last one ended.
        ASSERT_TRUE(session.pumpUntil([&] {
          return countOf(*session.sink, Case::captureFinished) > endedBefore + shot - 1;
        }));
        const std::vector<Case> expected =
            row.byFile
                ? std::vector<Case>{Case::captureStarted, Case::fileAdded, Case::captureFinished}
                : std::vector<Case>{Case::captureStarted, Case::captureFinished};
        EXPECT_EQ(captureKinds(*session.sink, first), expected);
      }
    }();
    session.queue->advanceBy(40s);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished),
              countOf(*session.sink, Case::captureStarted));
    // Long after, a shot on the camera's own release: no CaptureComplete of the shots
    // before can still come, so this one ends that shot.
    const std::size_t ended = countOf(*session.sink, Case::captureFinished);
    pushComplete(session);
    readEvents(session);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished), ended + 1) << "the camera's own shot";
  }
}

// A camera whose card is full refuses the shot itself (the response StoreFull): every
// such capture fails with the service's own reason, and ends the capture it started,
// whichever way it was taken.
TEST(HVGPhotoDriverCaptureE2E, AShotRefusedForAFullStoreFailsWithTheReasonEveryTime) {
  constexpr std::uint16_t kStoreFullResponse = 0x200C;
  const std::string reason =
      "The camera's memory card (or its internal memory) is full. Free some space on it, then "
      "capture again.";
  for (const bool triggered : {false, true}) {
    SCOPED_TRACE(triggered ? "a triggered capture" : "a capture with a result");
    Session session;
    if (triggered) {
      session.open(HVDriverTest::kTriggerModel);
    } else {
      session.open();
    }
    HVSimCamera::Faults refused;
    refused.respond[HVSimPTP::kInitiateCapture] = kStoreFullResponse;
    session.camera->setFaults(refused);
    session.sink->clear();
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      const HVTetherError error =
          session.failure([&] { session.driver->capture(false, std::nullopt); });
      EXPECT_EQ(error.code, HVTetherError::Code::failed);
      EXPECT_EQ(error.message, reason);
    }
    session.queue->advanceBy(40s);
    EXPECT_EQ(countOf(*session.sink, Case::captureStarted), 2u);
    EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 2u);
    EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 0u);
    EXPECT_TRUE(session.manual.isOpen());
  }
}

// libgphoto2's own capture of such a camera takes a refused shot for a taken one and
// waits for its file without end, holding the connection's queue for good.
TEST(HVGPhotoDriverCaptureE2E, AShotTheCameraRefusesFailsAtOnceAndTheNextOneIsAnnounced) {
  Session session;
  session.open();
  HVSimCamera::Faults faults;
  faults.busyTimes[HVSimPTP::kInitiateCapture] = 1;
  session.camera->setFaults(faults);
  session.sink->clear();
  const HVTetherError refused =
      session.failure([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_THAT(refused.message, testing::HasSubstr("Capture"));
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 0u);

  session.on([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
  EXPECT_EQ(countOf(*session.sink, Case::captureFinished), 1u);
}

// libgphoto2 drops the report of a new file whose information the camera was too busy
// to give, and never lists it in that session. The file is found in a new session and
// announced once, the first shot of a session included; the files the card held
// before and a downloaded file whose delete the camera refused (libgphoto2 reports
// such a delete done) are not announced.
TEST(HVGPhotoDriverCaptureE2E, AShotWhoseReportTheBusyCameraLostIsAnnouncedOnce) {
  for (const int lostShot : {0, 2}) {
    SCOPED_TRACE("lost shot " + std::to_string(lostShot));
    Session session;
    session.camera->addObject(HVSimCamera::kCardStorage, "OLD_0001.JPG", 4096);
    session.open();
    session.sink->clear();
    std::vector<std::string> expected;
    for (int shot = 0; shot < 4; ++shot) {
      HVSimCamera::Faults faults;
      if (shot == lostShot) faults.busyTimes[HVSimPTP::kGetObjectInfo] = 1;
      session.camera->setFaults(faults);
      const std::size_t before = addedHandles(*session.sink).size();
      session.on([&] { session.driver->capture(false, std::nullopt); });
      ASSERT_EQ(addedHandles(*session.sink).size(), before + 1) << "shot " << shot;
      expected.push_back(addedHandles(*session.sink).back());
      if (shot == 0) {
        // Downloaded, and left on the card by a delete the camera kept refusing.
        HVSimCamera::Faults refusal;
        refusal.busyTimes[HVSimPTP::kDeleteObject] = 10;
        session.camera->setFaults(refusal);
        HVE2E::TempFile destination;
        session.on([&] { session.driver->download(expected.back(), destination.fd(), true); });
      }
    }
    EXPECT_EQ(addedHandles(*session.sink), expected);
  }
}

// The new session's listing meets a busy camera too: the search is tried again a
// moment later, between requests.
TEST(HVGPhotoDriverCaptureE2E, ASearchForALostShotThatTheCameraCutShortIsTriedAgain) {
  Session session;
  HVSimCamera::Faults faults;
  // The shot's report, then the first object the new session's listing reads.
  faults.busyTimes[HVSimPTP::kGetObjectInfo] = 2;
  openShootOnceThenFail(session, faults);
  session.on([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 0u);
  EXPECT_GE(countOf(*session.sink, Case::captureFinished), 1u);
  session.queue->advanceBy(2s);
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
  session.queue->advanceBy(5s);
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u) << "found once, searched no more";
}

// A file the camera added on its own release, whose report libgphoto2 dropped.
TEST(HVGPhotoDriverCaptureE2E, AFileTheCameraAddedWhoseReportWasLostIsAnnounced) {
  Session session;
  HVSimCamera::Faults faults;
  faults.busyTimes[HVSimPTP::kGetObjectInfo] = 1;
  openShootOnceThenFail(session, faults);
  const std::string path = addFileWithEvent(session, "OWN_0001.JPG");
  ASSERT_TRUE(session.pumpUntil([&] { return countOf(*session.sink, Case::fileAdded) > 0; }));
  EXPECT_THAT(addedHandles(*session.sink), ElementsAre(path));
}

// A camera that takes no new session is lost, as a camera that stops answering is,
// the capture that searched fails, and the camera opens afresh.
TEST(HVGPhotoDriverCaptureE2E, ACameraThatTakesNoNewSessionIsLostAndOpensAgain) {
  Session session;
  HVSimCamera::Faults faults;
  faults.busyTimes[HVSimPTP::kGetObjectInfo] = 1;
  faults.busyTimes[HVSimPTP::kGetDeviceInfo] = 100;
  openShootOnceThenFail(session, faults);
  const HVTetherError lost = session.failure([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(lost.code, HVTetherError::Code::disconnected);
  EXPECT_EQ(countOf(*session.sink, Case::disconnected), 1u);
  EXPECT_FALSE(session.manual.isOpen());

  session.camera->setFaults({});
  session.open();
  session.sink->clear();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
}

TEST(HVGPhotoDriverCaptureE2E, RefusesWithoutACameraAndWithoutAnAutofocusDrive) {
  Session session;
  const HVTetherError closed =
      session.failure([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(closed.code, HVTetherError::Code::disconnected);
  EXPECT_EQ(closed.message, "No camera is open.");

  session.open();
  const HVTetherError noDrive =
      session.failure([&] { session.driver->autofocus(HVTetherAFRequest::halfPress()); });
  EXPECT_EQ(noDrive.code, HVTetherError::Code::notSupported);
  EXPECT_EQ(noDrive.message, "libgphoto2 exposes no autofocus drive for this camera.");

  // A capture that asks for focus first still shoots without a drive.
  session.sink->clear();
  session.on([&] { session.driver->capture(true, std::nullopt); });
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
}

// The simulated camera has no autofocus drive; its exposure compensation widget (a
// number widget that takes "1" and "0") stands in for one, and its ISO widget, which
// refuses "1", for a drive that fails.
TEST(HVGPhotoDriverCaptureE2E, AHalfPressHoldsForSixTenthsOfASecondThenReleases) {
  Session session;
  session.open();
  using Value = std::optional<std::variant<int64_t, std::string>>;
  const auto bias = [&] {
    return session.camera->propertyValue(HVSimPTP::kExposureBiasCompensation);
  };
  session.on([&] {
    HVGPhotoDriverSettingsProbe::setAutofocusWidget(*session.driver, "exposurecompensation");
  });

  HVInstant start = session.queue->now();
  const uint64_t before = session.camera->transactionsServed();
  session.on([&] { session.driver->autofocus(HVTetherAFRequest::halfPress()); });
  EXPECT_EQ(session.queue->now() - start, 600ms);
  EXPECT_EQ(bias(), Value(int64_t{0}));
  EXPECT_GT(session.camera->transactionsServed(), before);

  session.on([&] {
    session.driver->setProperty(HVTetherPropertyID::exposureCompensation,
                                HVTetherPropertyValue::decimal(1));
  });
  EXPECT_EQ(bias(), Value(int64_t{1000}));
  start = session.queue->now();
  session.on([&] { session.driver->autofocus(HVTetherAFRequest::release()); });
  EXPECT_EQ(session.queue->now(), start) << "a release does not wait";
  EXPECT_EQ(bias(), Value(int64_t{0}));

  for (const HVTetherAFRequest &request :
       {HVTetherAFRequest::point(HVTetherRect{}), HVTetherAFRequest::manualStep(2)}) {
    const HVTetherError refused = session.failure([&] { session.driver->autofocus(request); });
    EXPECT_EQ(refused.code, HVTetherError::Code::notSupported);
    EXPECT_EQ(refused.message,
              "libgphoto2 offers no focus point / manual step for this camera in Halvo yet.");
  }

  // A press the camera refuses ends at once: no hold, no release written.
  session.on([&] { HVGPhotoDriverSettingsProbe::setAutofocusWidget(*session.driver, "iso"); });
  start = session.queue->now();
  const HVTetherError failed =
      session.failure([&] { session.driver->autofocus(HVTetherAFRequest::halfPress()); });
  EXPECT_NE(failed.code, HVTetherError::Code::notSupported);
  EXPECT_EQ(session.queue->now(), start);
  EXPECT_EQ(session.camera->propertyValue(HVSimPTP::kExposureIndex), Value(int64_t{400}));

  // A capture whose focus step fails still shoots.
  session.sink->clear();
  session.on([&] { session.driver->capture(true, std::nullopt); });
  EXPECT_EQ(countOf(*session.sink, Case::fileAdded), 1u);
}

}  // namespace
