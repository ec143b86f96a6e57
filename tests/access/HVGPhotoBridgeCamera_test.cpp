// The bridge driving libgphoto2's own PTP/IP port and PTP driver against the
// simulated camera: settings, capture, events, live view and downloads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "access/HVGPhotoBridge.h"
#include "platform/HVManualQueue.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/access/HVBridgeTestFiles.h"
#include "tests/support/HVBridgeEvents.h"
#include "tests/support/HVEventually.h"

using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

constexpr const char *kCardFolder = "/store_00010001/DCIM/100HVSIM";

class HVGPhotoBridgeCameraTest : public testing::Test {
 protected:
  void open(std::uint32_t vendorExtension = 0, HVBridgeClock clock = HVBridgeClock::system()) {
    TearDown();
    HVSimCamera::Config config;
    config.vendorExtensionID = vendorExtension;
    camera_ = std::make_shared<HVSimCamera>(config);
    server_ = std::make_unique<HVSimPTPIPServer>(camera_, "127.0.0.1", 0);
    std::string reason;
    ASSERT_TRUE(server_->start(&reason)) << reason;
    bridge_ = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs, std::move(clock));
    HVGPhotoError error;
    abilities_ = bridge_->openModel("PTP/IP Camera", server_->portPath(), &error);
    ASSERT_TRUE(abilities_) << error.description;
  }
  void TearDown() override {
    bridge_.reset();
    server_.reset();
  }

  std::shared_ptr<HVSimCamera> camera_;
  std::unique_ptr<HVSimPTPIPServer> server_;
  std::unique_ptr<HVGPhotoBridge> bridge_;
  std::optional<HVBridgeDictionary> abilities_;
};

TEST_F(HVGPhotoBridgeCameraTest, OpensAndDescribesTheCamera) {
  open();
  EXPECT_EQ(abilities_->text("model"), "PTP/IP Camera");
  EXPECT_EQ(abilities_->toJSON()["ports"].dump(), R"(["ptpip"])");
  EXPECT_FALSE(bridge_->usesFujifilmOpenCapturePreview());
  HVGPhotoError error;
  auto summary = bridge_->summary(&error);
  ASSERT_TRUE(summary) << error.description;
  EXPECT_THAT(*summary, HasSubstr("SimCam 1"));
  auto storages = bridge_->storageInfo(&error);
  ASSERT_TRUE(storages) << error.description;
  ASSERT_EQ(storages->size(), 2u);
  EXPECT_EQ((*storages)[0].toJSON().dump(),
            R"({"base":"/store_00010001","description":"SD Card","label":"HVSIM","type":4})");
  EXPECT_EQ((*storages)[1].integer("type"), 3);  // camera RAM
}

// libgphoto2 closes descriptor 0 when it ends a PTP/IP session; whatever the
// process opened next under that number would be closed by the following end.
TEST_F(HVGPhotoBridgeCameraTest, EndingASessionLeavesStandardInputOpen) {
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0) {
    ASSERT_EQ(::open("/dev/null", O_RDONLY), STDIN_FILENO);
  }
  for (int session = 0; session < 2; ++session) {
    open();
    bridge_->close();
    ASSERT_EQ(fstat(STDIN_FILENO, &status), 0) << "session " << session;
  }
  // What the process opens next does not get the number 0.
  const int probe = ::dup(STDERR_FILENO);
  EXPECT_GT(probe, STDIN_FILENO);
  ::close(probe);
}

TEST_F(HVGPhotoBridgeCameraTest, ReadsAndWritesSettings) {
  open();
  HVGPhotoError error;
  auto entries = bridge_->readConfig(&error);
  ASSERT_TRUE(entries) << error.description;
  HVBridgeDictionary battery{{"label", "Battery Level"},
                             {"name", "batterylevel"},
                             {"readonly", true},
                             {"type", "text"},
                             {"value", "50%"}};
  EXPECT_THAT(*entries, Contains(battery));

  auto iso = bridge_->readSingleConfig("iso", &error);
  ASSERT_TRUE(iso) << error.description;
  EXPECT_EQ(iso->text("type"), "radio");
  EXPECT_EQ(iso->text("value"), "400");
  EXPECT_EQ(iso->list("choices")->size(), 6u);

  ASSERT_TRUE(bridge_->setConfig("iso", "1600", &error)) << error.description;
  EXPECT_EQ(std::get<std::int64_t>(*camera_->propertyValue(HVSimPTP::kExposureIndex)), 1600);
  EXPECT_EQ(bridge_->readSingleConfig("iso", nullptr)->text("value"), "1600");
  ASSERT_TRUE(bridge_->setConfig("f-number", "f/8", &error)) << error.description;
  EXPECT_EQ(std::get<std::int64_t>(*camera_->propertyValue(HVSimPTP::kFNumber)), 800);

  struct Case {
    const char *name;
    HVBridgeValue value;
    const char *action;
  };
  const Case failures[] = {
      {"nosuchwidget", "1", "Setting nosuchwidget: "},
      {"iso", "12345", "Setting iso to 12345: "},  // the camera refuses the value
      {"batterylevel", "90%", "Setting batterylevel to 90%: "},
  };
  for (const Case &c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bridge_->setConfig(c.name, c.value, &error));
    EXPECT_THAT(error.description, StartsWith(c.action));
    EXPECT_LT(error.code, 0);
  }
  EXPECT_FALSE(bridge_->readSingleConfig("nosuchwidget", &error));
  EXPECT_THAT(error.description, StartsWith("Reading nosuchwidget: "));
}

TEST_F(HVGPhotoBridgeCameraTest, CapturesAndReportsEvents) {
  open();
  HVGPhotoError error;
  auto shot = bridge_->captureImage(&error);
  ASSERT_TRUE(shot) << error.description;
  EXPECT_EQ(shot->text("folder"), kCardFolder);
  auto files = bridge_->filesInFolder(kCardFolder, &error);
  ASSERT_TRUE(files) << error.description;
  EXPECT_THAT(*files, Contains(*shot->text("name")));

  ASSERT_TRUE(bridge_->triggerCapture(&error)) << error.description;
  std::optional<HVBridgeDictionary> added;
  bool complete = false;
  hvReadEventsUntil(*bridge_, 50, [&](const HVBridgeDictionary &event) {
    if (event.text("type") == "file_added") added = event;
    complete |= event.text("type") == "capture_complete";
    return added && complete;
  });
  ASSERT_TRUE(added);
  EXPECT_EQ(added->text("folder"), kCardFolder);
  EXPECT_TRUE(added->text("name"));
  EXPECT_TRUE(complete);

  camera_->turnDial(HVSimPTP::kExposureIndex, std::int64_t{800});
  std::optional<std::string> changed;
  hvReadEventsUntil(*bridge_, 50, [&](const HVBridgeDictionary &event) {
    if (event.text("type") == "unknown") changed = event.text("text");
    return changed.has_value();
  });
  ASSERT_TRUE(changed);
  EXPECT_THAT(*changed, HasSubstr("500f"));
}

TEST_F(HVGPhotoBridgeCameraTest, LiveViewOnlyWhereTheCameraOffersIt) {
  open(0x11);
  HVGPhotoError error;
  auto frame = bridge_->capturePreview(&error);
  ASSERT_TRUE(frame) << error.description;
  ASSERT_GT(frame->size(), 2u);
  EXPECT_EQ((*frame)[0], 0xFF);
  EXPECT_EQ((*frame)[1], 0xD8);
  EXPECT_GT(camera_->liveViewFramesServed(), 0u);

  open(0);
  EXPECT_FALSE(bridge_->capturePreview(&error));
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.description, "Live view: Unsupported operation");
}

TEST_F(HVGPhotoBridgeCameraTest, DownloadsByteForByteAndDeletes) {
  const std::uint64_t size = 3 * 1024 * 1024 + 17;  // fetched in partial chunks
  open();
  std::uint32_t handle = camera_->addObject(HVSimCamera::kCardStorage, "DSC_0001.ARW", size);
  HVGPhotoError error;
  auto info = bridge_->fileInfo(kCardFolder, "DSC_0001.ARW", &error);
  ASSERT_TRUE(info) << error.description;
  EXPECT_EQ(info->integer("size"), static_cast<std::int64_t>(size));

  TempFile destination;
  ASSERT_TRUE(bridge_->download(kCardFolder, "DSC_0001.ARW", destination.fd(), &error))
      << error.description;
  std::vector<std::uint8_t> bytes = destination.bytes();
  ASSERT_EQ(bytes.size(), size);
  for (std::uint64_t i = 0; i < size; ++i) {
    ASSERT_EQ(bytes[i], HVSimCamera::derivedByte(handle, i)) << "at " << i;
  }

  ASSERT_TRUE(bridge_->deleteFile(kCardFolder, "DSC_0001.ARW", &error)) << error.description;
  EXPECT_FALSE(camera_->object(handle));
}

// libgphoto2 stops at an empty chunk and answers success for the partial file; the
// driver would then delete the only copy. The bytes are counted from where the
// writing began, so a destination that already holds more than the picture hides
// no shortfall.
TEST_F(HVGPhotoBridgeCameraTest, APartialTransferIsAFailure) {
  const std::uint64_t size = 3 * 1024 * 1024;
  struct Case {
    const char *what;
    std::optional<std::uint32_t> chunkLimit;
    std::optional<std::uint64_t> end;
    std::uint64_t heldBefore, written;
  };
  const Case cases[] = {
      {"empty chunks from the first", 0, std::nullopt, 0, 0},
      {"cut at half, into a destination holding more than the picture", std::nullopt, size / 2,
       size + 4096, size / 2},
      {"one byte short", std::nullopt, size - 1, 0, size - 1},
  };
  open();
  camera_->addObject(HVSimCamera::kCardStorage, "DSC_0002.ARW", size);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HVSimCamera::Faults faults;
    faults.partialChunkLimit = c.chunkLimit;
    faults.partialObjectEnd = c.end;
    camera_->setFaults(faults);
    TempFile destination;
    const std::string held(c.heldBefore, 'x');
    ASSERT_EQ(write(destination.fd(), held.data(), held.size()), static_cast<ssize_t>(held.size()));
    ASSERT_EQ(lseek(destination.fd(), 0, SEEK_SET), 0);
    HVGPhotoError error;
    EXPECT_FALSE(bridge_->download(kCardFolder, "DSC_0002.ARW", destination.fd(), &error));
    EXPECT_EQ(error.code, -7);
    EXPECT_EQ(error.description, "Download of DSC_0002.ARW: I/O problem (wrote " +
                                     std::to_string(c.written) + " of " + std::to_string(size) +
                                     " bytes)");
  }
}

TEST_F(HVGPhotoBridgeCameraTest, AVanishedCameraFailsTheOperation) {
  open();
  camera_->vanish();
  HVGPhotoError error;
  EXPECT_FALSE(bridge_->storageInfo(&error));
  EXPECT_LT(error.code, 0);
  EXPECT_THAT(error.description, StartsWith("Storage info: "));
}

// The simulated camera serves four connections at a time, as a camera serves a
// bounded number of sessions: connections a failed start left open would soon keep
// every later session out.
TEST_F(HVGPhotoBridgeCameraTest, AFailedStartLeavesNoConnectionBehind) {
  open();
  bridge_->close();
  HVSimCamera::Faults faults;
  faults.busyTimes[HVSimPTP::kGetDeviceInfo] = 3;
  camera_->setFaults(faults);
  HVGPhotoError error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(bridge_->openModel("PTP/IP Camera", server_->portPath(), &error));
    EXPECT_EQ(error.code, -110) << error.description;
  }
  EXPECT_TRUE(bridge_->openModel("PTP/IP Camera", server_->portPath(), &error))
      << error.description;
}

// libgphoto2 drops a new file whose information the camera was too busy to give, and
// lists a folder it has read from its own cache for the rest of the session.
TEST_F(HVGPhotoBridgeCameraTest, ANewSessionListsTheFileLibgphotoDropped) {
  open();
  HVGPhotoError error;
  auto before = bridge_->filesInFolder(kCardFolder, &error);
  ASSERT_TRUE(before) << error.description;

  HVSimCamera::Faults faults;
  faults.busyTimes[HVSimPTP::kGetObjectInfo] = 1;
  camera_->setFaults(faults);
  auto shot = bridge_->triggerAndAwaitFile(5000, &error);
  ASSERT_TRUE(shot) << error.description;
  EXPECT_FALSE(shot->text("name"));
  EXPECT_EQ(bridge_->filesInFolder(kCardFolder, &error), before);

  // The new session's start meets a busy camera as well, and tries again.
  faults.busyTimes = {{HVSimPTP::kGetDeviceInfo, 2}};
  camera_->setFaults(faults);
  ASSERT_TRUE(bridge_->restartSession(&error)) << error.description;
  auto after = bridge_->filesInFolder(kCardFolder, &error);
  ASSERT_TRUE(after) << error.description;
  EXPECT_EQ(after->size(), before->size() + 1);
  EXPECT_TRUE(bridge_->openModel("PTP/IP Camera", server_->portPath(), &error))
      << error.description;
}

// A new session's start that meets a busy camera is tried four times in all, with
// pauses of 100, 200 and 300 ms between the tries on the bridge's clock; a camera
// still busy at the fourth is closed.
TEST_F(HVGPhotoBridgeCameraTest, ANewSessionIsTriedFourTimesWhileTheCameraIsBusy) {
  struct Case {
    int busy;
    bool started;
  };
  for (const Case &c : {Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.busy);
    HVManualQueue queue("bridge-clock");
    open(0, HVBridgeClock{[&] { return queue.now(); },
                          [&](HVDuration span) { queue.sleepFor(span); }});
    const HVInstant start = queue.now();
    HVSimCamera::Faults faults;
    faults.busyTimes[HVSimPTP::kGetDeviceInfo] = c.busy;
    camera_->setFaults(faults);
    HVGPhotoError error;
    EXPECT_EQ(bridge_->restartSession(&error), c.started) << error.description;
    EXPECT_EQ(bridge_->isOpen(), c.started);
    EXPECT_EQ(queue.now() - start, std::chrono::milliseconds(600));
    if (!c.started) {
      EXPECT_THAT(error.description, StartsWith("Starting a new session"));
    }
  }
}

// The wait for a shot's file that never comes ends on the bridge's clock.
TEST_F(HVGPhotoBridgeCameraTest, TheWaitForAShotsFileEndsOnTheBridgesClock) {
  HVManualQueue queue("bridge-clock");
  open(0,
       HVBridgeClock{[&] { return queue.now(); }, [&](HVDuration span) { queue.sleepFor(span); }});
  HVSimCamera::Faults faults;
  faults.respond[HVSimPTP::kInitiateCapture] = HVSimPTP::kOK;  // answered, nothing taken
  camera_->setFaults(faults);
  const HVInstant start = queue.now();
  HVGPhotoError error;
  EXPECT_FALSE(bridge_->triggerAndAwaitFile(5000, &error));
  EXPECT_EQ(error.code, -10) << error.description;  // libgphoto2's time-out
  EXPECT_EQ(queue.now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(bridge_->isOpen());
}

// When the camera is too busy to tell libgphoto2 about the folder a new file is in,
// libgphoto2 reports the file in the storage's own folder, where no download finds it.
TEST_F(HVGPhotoBridgeCameraTest, AFileReportedInTheWrongFolderCountsAsDropped) {
  open();
  HVSimCamera::Faults faults;
  for (const auto &object : camera_->objects())
    if (object.isFolder() && object.name == "100HVSIM") faults.busyObjectInfo[object.handle] = 1;
  ASSERT_EQ(faults.busyObjectInfo.size(), 1u);
  camera_->setFaults(faults);
  HVGPhotoError error;
  auto shot = bridge_->triggerAndAwaitFile(5000, &error);
  ASSERT_TRUE(shot) << error.description;
  EXPECT_FALSE(shot->text("folder")) << *shot->text("folder");

  // The same through the event wait, for a file the camera added on its own.
  ASSERT_TRUE(bridge_->restartSession(&error)) << error.description;
  camera_->setFaults(faults);
  const uint32_t handle = camera_->addObject(HVSimCamera::kCardStorage, "OWN_0001.JPG", 4096);
  camera_->pushEvent(HVSimPTP::Container{HVSimPTP::kObjectAdded, 0xFFFFFFFF, {handle}});
  const bool dropped = hvEventually([&] {
    auto event = bridge_->waitForEvent(20, &error);
    if (event) {
      EXPECT_NE(event->text("type"), "file_added") << event->toJSON().dump();
    }
    return bridge_->takeDroppedFileReport();
  });
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(bridge_->takeDroppedFileReport()) << "taken once";
}

}  // namespace
