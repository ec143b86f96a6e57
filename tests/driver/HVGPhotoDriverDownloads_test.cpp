// Downloads through the driver against the simulated camera: the bytes, which delete
// follows which download, the Fujifilm hold and queue on the controlled clock, and
// that nothing is deleted after a download that failed or came short.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>

#include "simulator/HVSimPTP.h"
#include "tests/driver/HVDriverLiveSession.h"

using namespace std::chrono_literals;

namespace {

// The flushes the driver asks of the system. The test program's fdatasync stands in
// for the C library's: it notes the descriptor, runs `atFlush`, and then fails with
// `failWith` or flushes for real.
struct Flushes {
  std::mutex mutex;
  std::vector<int> fds;
  std::function<void()> atFlush;
  int failWith = 0;
};

Flushes &flushes() {
  static Flushes shared;
  return shared;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  Flushes &shared = flushes();
  std::function<void()> atFlush;
  int failWith = 0;
  {
    std::lock_guard lock(shared.mutex);
    shared.fds.push_back(fd);
    atFlush = shared.atFlush;
    failWith = shared.failWith;
  }
  if (atFlush) atFlush();
  if (failWith != 0) {
    errno = failWith;
    return -1;
  }
  using Flush = int (*)(int);
  static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
  return real ? real(fd) : 0;
}

namespace {

using namespace HVDriverLiveTest;
using HVE2E::kCardFolder;
using HVE2E::TempFile;

std::string handle(const char *folder, const std::string &name) {
  return std::string(folder) + "/" + name;
}

TEST(HVGPhotoDriverDownloads, SplitsHandlesAndJoinsPaths) {
  struct Case {
    const char *handle;
    const char *folder;
    const char *name;
  };
  for (const Case &c : {Case{"IMG_1.JPG", "/", "IMG_1.JPG"}, Case{"/IMG_1.JPG", "/", "IMG_1.JPG"},
                        Case{"/store/DCIM/IMG_1.JPG", "/store/DCIM", "IMG_1.JPG"},
                        Case{"/store/DCIM/", "/store/DCIM", ""}, Case{"", "/", ""}}) {
    SCOPED_TRACE(c.handle);
    const auto [folder, name] = HVGPhotoDriver::splitPath(c.handle);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
  EXPECT_EQ(HVGPhotoDriver::cameraPath("/", "A.JPG"), "/A.JPG");
  EXPECT_EQ(HVGPhotoDriver::cameraPath("/store", "A.JPG"), "/store/A.JPG");
  EXPECT_EQ(HVGPhotoDriver::cameraPath("/store/", "A.JPG"), "/store/A.JPG");
}

TEST(HVGPhotoDriverDownloads, DeletesOnlyWhenAskedOrInCameraRAM) {
  struct Case {
    const char *what;
    std::uint32_t storage;
    const char *folder;
    bool deleteAfter;
    bool deleted;
    std::uint32_t object = 0;
  };
  std::vector<Case> cases = {
      {"card", HVSimCamera::kCardStorage, kCardFolder, false, false},
      {"card, delete-after", HVSimCamera::kCardStorage, kCardFolder, true, true},
      {"RAM the session did not announce", HVSimCamera::kRAMStorage, kRAMFolder, false, false},
      {"RAM, delete-after", HVSimCamera::kRAMStorage, kRAMFolder, true, true}};
  Session session;
  const std::uint64_t size = 2 * 1024 * 1024 + 5;  // in partial chunks
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].object =
        session.camera->addObject(cases[i].storage, "F" + std::to_string(i) + ".ARW", size);
  }
  session.open();
  session.settle();
  LogCapture log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    TempFile destination;
    session.run([&] {
      session.driver->download(handle(c.folder, "F" + std::to_string(i) + ".ARW"), destination.fd(),
                               c.deleteAfter);
    });
    const std::vector<std::uint8_t> bytes = destination.bytes();
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(HVE2E::firstMismatch(bytes, c.object), size);
    EXPECT_EQ(session.camera->object(c.object).has_value(), !c.deleted);
  }
  EXPECT_TRUE(log.containing("freed RAM object").empty());
  EXPECT_TRUE(session.isOpen());
}

// A phone, or a camera without a card, reports its own memory as camera RAM: the
// pictures it held before are the user's and stay unless the client asks for the
// delete, while the session's own shots there are freed after their download.
TEST(HVGPhotoDriverDownloads, CameraRAMIsFreedOnlyOfWhatTheSessionAnnounced) {
  HVSimCamera::Config config;
  config.cardStorage = false;
  config.captureStorage = HVSimCamera::kRAMStorage;
  Session session(config);
  const std::uint32_t kept = session.camera->addObject(HVSimCamera::kRAMStorage, "OLD_1.JPG", 4096);
  const std::uint32_t asked =
      session.camera->addObject(HVSimCamera::kRAMStorage, "OLD_2.JPG", 4096);
  session.open();
  session.settle();
  LogCapture log;
  TempFile first, second, shot;
  session.run(
      [&] { session.driver->download(handle(kRAMFolder, "OLD_1.JPG"), first.fd(), false); });
  session.run(
      [&] { session.driver->download(handle(kRAMFolder, "OLD_2.JPG"), second.fd(), true); });
  EXPECT_EQ(first.size(), 4096u);
  EXPECT_EQ(second.size(), 4096u);
  EXPECT_TRUE(session.camera->object(kept)) << "an older picture the client did not ask to delete";
  EXPECT_FALSE(session.camera->object(asked));

  session.run([&] { session.driver->capture(false, std::nullopt); });
  const auto added = session.sink->of(HVTetherEvent::Case::fileAdded);
  ASSERT_EQ(added.size(), 1u);
  const std::string taken = added[0]->as<HVTetherEvent::FileAdded>()->file.handle;
  ASSERT_EQ(HVGPhotoDriver::splitPath(taken).first, kRAMFolder);
  session.run([&] { session.driver->download(taken, shot.fd(), false); });
  EXPECT_GT(shot.size(), 0u);
  for (const HVSimCamera::Object &object : session.camera->objects()) {
    EXPECT_NE(object.name, HVGPhotoDriver::splitPath(taken).second) << "the shot was freed";
  }
  EXPECT_EQ(log.containing("freed RAM object").size(), 1u);
}

// Once the camera's copy goes, the destination holds the only one: it is flushed to
// the disk before the delete, and a flush that fails fails the download and deletes
// nothing.
TEST(HVGPhotoDriverDownloads, TheDestinationIsFlushedBeforeTheCamerasCopyGoes) {
  struct Case {
    const char *what;
    std::uint32_t storage;
    const char *folder;
    bool deleteAfter;
    int failWith;
    bool flushed;
    bool deleted;
    std::uint32_t object = 0;
  };
  std::vector<Case> cases = {
      {"card, kept", HVSimCamera::kCardStorage, kCardFolder, false, 0, false, false},
      {"card, delete-after", HVSimCamera::kCardStorage, kCardFolder, true, 0, true, true},
      {"RAM, delete-after", HVSimCamera::kRAMStorage, kRAMFolder, true, 0, true, true},
      {"card, delete-after, the flush fails", HVSimCamera::kCardStorage, kCardFolder, true, EIO,
       true, false}};
  Session session;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].object =
        session.camera->addObject(cases[i].storage, "G" + std::to_string(i) + ".JPG", 50'000);
  }
  session.open();
  session.settle();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "G" + std::to_string(i) + ".JPG";
    TempFile destination;
    std::vector<bool> cameraCopyAtFlush;
    {
      std::lock_guard lock(flushes().mutex);
      flushes().fds.clear();
      flushes().failWith = c.failWith;
      flushes().atFlush = [&] {
        cameraCopyAtFlush.push_back(session.camera->object(c.object).has_value());
      };
    }
    std::optional<HVTetherError> failure;
    try {
      session.run([&] {
        session.driver->download(handle(c.folder, name), destination.fd(), c.deleteAfter);
      });
    } catch (const HVTetherError &error) {
      failure = error;
    }
    std::vector<int> flushed;
    {
      std::lock_guard lock(flushes().mutex);
      flushed = flushes().fds;
      flushes().failWith = 0;
      flushes().atFlush = nullptr;
    }
    EXPECT_EQ(flushed, c.flushed ? std::vector<int>{destination.fd()} : std::vector<int>{});
    EXPECT_EQ(cameraCopyAtFlush, std::vector<bool>(c.flushed ? 1 : 0, true));
    EXPECT_EQ(session.camera->object(c.object).has_value(), !c.deleted);
    if (c.failWith != 0) {
      ASSERT_TRUE(failure) << "a download whose flush failed succeeded";
      EXPECT_EQ(failure->code, HVTetherError::Code::failed);
      EXPECT_EQ(failure->message, "Download of " + name + ": " + destination.path() +
                                      " cannot be flushed: Input/output error");
    } else {
      EXPECT_FALSE(failure) << failure->message;
      EXPECT_EQ(destination.size(), 50'000u);
    }
  }
  EXPECT_TRUE(session.isOpen());
}

TEST(HVGPhotoDriverDownloads, AFailedOrShortDownloadDeletesNothing) {
  Session session;
  const std::uint64_t size = 3 * 1024 * 1024;
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kRAMStorage, "S.ARW", size);
  session.open();
  session.settle();
  // libgphoto2 answers success for the short transfer; a destination that already
  // holds more bytes than the picture must not make it look whole.
  for (const std::uint64_t heldBefore : {std::uint64_t{0}, size + 4096}) {
    SCOPED_TRACE(heldBefore);
    HVSimCamera::Faults faults;
    faults.partialObjectEnd = size / 2;
    session.camera->setFaults(faults);
    TempFile destination;
    const std::string held(heldBefore, 'x');
    ASSERT_EQ(::write(destination.fd(), held.data(), held.size()),
              static_cast<ssize_t>(held.size()));
    ASSERT_EQ(::lseek(destination.fd(), 0, SEEK_SET), 0);
    try {
      session.run(
          [&] { session.driver->download(handle(kRAMFolder, "S.ARW"), destination.fd(), true); });
      ADD_FAILURE() << "a short download succeeded";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.code, HVTetherError::Code::failed);
      EXPECT_THAT(error.message, testing::StartsWith("Download of S.ARW: "));
    }
    session.camera->setFaults({});
    EXPECT_TRUE(session.camera->object(object)) << "neither delete-after nor the RAM rule ran";
  }

  // A destination that cannot be written fails before any transfer.
  try {
    session.run([&] { session.driver->download(handle(kRAMFolder, "S.ARW"), -1, true); });
    FAIL() << "a download into no file succeeded";
  } catch (const HVTetherError &error) {
    EXPECT_EQ(error.message, "The destination file cannot be written.");
  }
  session.advance(5s);
  EXPECT_TRUE(session.camera->object(object)) << "nothing was queued either";
}

// A service that stops lets go of its clients but still answers them: a download
// asked to delete after itself says that the camera kept its copy.
TEST(HVGPhotoDriverDownloads, ADownloadEndingAfterItsClientWasLetGoSaysTheCameraKeptItsCopy) {
  Session session;
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kCardStorage, "K.JPG", 4096);
  session.open();
  session.settle();
  session.driver->clientGone();
  TempFile destination;
  try {
    session.run(
        [&] { session.driver->download(handle(kCardFolder, "K.JPG"), destination.fd(), true); });
    FAIL() << "the download reported plain success";
  } catch (const HVTetherError &error) {
    EXPECT_THAT(error.message, testing::HasSubstr("the camera keeps its copy"));
  }
  EXPECT_EQ(destination.bytes().size(), 4096u);
  EXPECT_TRUE(session.camera->object(object));
}

// A destination that fills up: the client hears the write's own cause and where,
// the camera keeps its file, and the same session, with no new one (this camera
// refuses any, as one that keeps its session past a lost connection does), downloads
// it whole afterwards.
TEST(HVGPhotoDriverDownloads, AFullDestinationIsNamedAndDeletesNothingAndKeepsTheSession) {
  Session session;
  const std::uint64_t size = 300'000;  // in one GetObject
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kCardStorage, "P.JPG", size);
  session.open();
  session.settle();
  HVSimCamera::Faults noNewSession;
  noNewSession.failOpenSession = true;
  noNewSession.busyTimes[HVSimPTP::kGetDeviceInfo] = 100;
  session.camera->setFaults(noNewSession);
  TempFile full;
  std::optional<HVTetherError> failure;
  {
    HVFileSizeLimit limit(64 * 1024);
    if (!limit.active()) GTEST_SKIP() << "this system refuses a file-size limit";
    try {
      session.run([&] { session.driver->download(handle(kCardFolder, "P.JPG"), full.fd(), true); });
    } catch (const HVTetherError &error) {
      failure = error;
    }
  }
  ASSERT_TRUE(failure) << "a download into a full destination succeeded";
  EXPECT_EQ(failure->code, HVTetherError::Code::failed);
  EXPECT_EQ(failure->message,
            "Download of P.JPG: " + full.path() + " cannot be written: File too large");
  EXPECT_TRUE(session.camera->object(object));
  EXPECT_TRUE(session.isOpen());
  EXPECT_TRUE(session.sink->of(HVTetherEvent::Case::disconnected).empty());

  TempFile whole;
  session.run([&] { session.driver->download(handle(kCardFolder, "P.JPG"), whole.fd(), true); });
  const std::vector<std::uint8_t> bytes = whole.bytes();
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(HVE2E::firstMismatch(bytes, object), size);
  EXPECT_FALSE(session.camera->object(object));
}

TEST(HVGPhotoDriverDownloads, WithoutACameraNothingHappens) {
  Session session;
  TempFile destination;
  try {
    session.run([&] { session.driver->download("/A.JPG", destination.fd(), true); });
    FAIL();
  } catch (const HVTetherError &error) {
    EXPECT_EQ(error.code, HVTetherError::Code::disconnected);
    EXPECT_EQ(error.message, "No camera is open.");
  }
}

TEST(HVGPhotoDriverDownloads, AFujifilmRAMFileIsDeletedFromTheQueueAfterItsHold) {
  Session session({}, kFujifilmVendor);
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kRAMStorage, "D.JPG", 4096);
  session.open();
  session.settle();  // the recovery scan
  LogCapture log;
  TempFile first, second;
  session.run([&] { session.driver->download(handle(kRAMFolder, "D.JPG"), first.fd(), false); });
  session.advance(500ms);
  session.run([&] { session.driver->download(handle(kRAMFolder, "D.JPG"), second.fd(), false); });
  EXPECT_EQ(second.size(), 4096u);
  session.advance(1100ms);  // 1.1 s after the second download: still held
  EXPECT_TRUE(session.camera->object(object));
  session.advance(200ms);
  EXPECT_FALSE(session.camera->object(object));
  const auto freed = log.containing("freed RAM object D.JPG");
  ASSERT_EQ(freed.size(), 1u) << "two downloads leave one queue entry";
  EXPECT_EQ(freed[0],
            "[HV-MAC-154] freed RAM object D.JPG (" + std::string(kRAMFolder) + ") (retry 1)");
}

TEST(HVGPhotoDriverDownloads, LiveViewWaitsWhileRAMDeletesAreQueued) {
  HVSimCamera::Config config;
  config.vendorExtensionID = HVSimPTP::kVendorSony;
  Session session(config, kFujifilmVendor);
  session.camera->addObject(HVSimCamera::kRAMStorage, "L.JPG", 4096);
  session.open();
  session.settle();
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
  session.settle();
  const std::size_t before = session.sink->frames.size();
  TempFile destination;
  session.run(
      [&] { session.driver->download(handle(kRAMFolder, "L.JPG"), destination.fd(), false); });
  session.advance(1s);
  EXPECT_EQ(session.sink->frames.size(), before) << "held while the delete waits";
  session.advance(1s);
  EXPECT_GT(session.sink->frames.size(), before) << "frames again once the queue is empty";
}

// libgphoto2 reports a delete the camera refused done; the driver hears of the
// refusal and tries a card file's delete again, four tries in all, without failing
// the download that was complete.
TEST(HVGPhotoDriverDownloads, ACardDeleteTheBusyCameraRefusedIsTriedAgain) {
  struct Case {
    int busy;
    bool deleted;
  };
  for (const Case &c : {Case{2, true}, Case{3, true}, Case{4, false}, Case{10, false}}) {
    SCOPED_TRACE(c.busy);
    Session session;
    const std::uint32_t object =
        session.camera->addObject(HVSimCamera::kCardStorage, "C.JPG", 4096);
    session.open();
    session.settle();
    HVSimCamera::Faults faults;
    faults.busyTimes[HVSimPTP::kDeleteObject] = c.busy;
    session.camera->setFaults(faults);
    LogCapture log;
    TempFile destination;
    session.run(
        [&] { session.driver->download(handle(kCardFolder, "C.JPG"), destination.fd(), true); });
    EXPECT_EQ(destination.size(), 4096u);
    EXPECT_EQ(session.camera->object(object).has_value(), !c.deleted);
    EXPECT_EQ(log.containing("delete of C.JPG").size(), c.deleted ? 0u : 1u);
    EXPECT_TRUE(session.isOpen());
  }
}

TEST(HVGPhotoDriverDownloads, AQueuedDeleteThatKeepsFailingIsGivenUpAfterAMinute) {
  Session session({}, kFujifilmVendor);
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kRAMStorage, "R.JPG", 4096);
  session.open();
  session.settle();
  LogCapture log;
  TempFile destination;
  session.run(
      [&] { session.driver->download(handle(kRAMFolder, "R.JPG"), destination.fd(), false); });
  // The camera reports the object removed before the queued delete runs: every delete
  // now fails with libgphoto2's "file not found", which does not end the session.
  session.camera->pushEvent(HVSimPTP::Container{HVSimPTP::kObjectRemoved, 0, {object}});
  session.advance(59s);
  EXPECT_TRUE(log.containing("gave up").empty());
  session.advance(2s);
  const auto gaveUp = log.containing("gave up after");
  ASSERT_EQ(gaveUp.size(), 1u) << testing::PrintToString(log.lines());
  // Tried about once a second from the end of the 1.2 s hold.
  EXPECT_THAT(gaveUp[0], testing::MatchesRegex(".*\\(gave up after (59|60) retries in 60 s\\)"));
  EXPECT_TRUE(session.isOpen()) << "a delete that keeps failing does not end the session";
}

}  // namespace

namespace {

TEST(HVGPhotoDriverDownloads, TheRecoveryScanOffersWaitingRAMFilesWithinItsBounds) {
  Session session({}, kFujifilmVendor);
  for (int i = 0; i < 300; ++i) {
    session.camera->addObject(HVSimCamera::kRAMStorage, "W" + std::to_string(i) + ".JPG",
                              64 + i);  // distinct files, not one object listed twice
  }
  LogCapture log;
  session.open();
  session.settle();  // the scan takes the first pump step: the store, DCIM and 100HVSIM
  const auto summary = log.containing("RAM recovery: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(
      summary[0],
      "[HV-MAC-154] RAM recovery: 256 existing files in 3 folders, 256 announced for download");
  EXPECT_EQ(session.sink->of(HVTetherEvent::Case::fileAdded).size(), 256u);
  const auto messages = session.sink->of(HVTetherEvent::Case::message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->as<HVTetherEvent::Message>()->text,
            "Recovering 256 files left in camera memory…");
}

}  // namespace
