// The simulated camera's behaviours as libgphoto2 sees them, through the bridge over
// PTP/IP: the widgets its properties become, refused writes, captures by request and
// on the camera's own release, a full card, live view and transient faults.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "access/HVGPhotoBridge.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimJPEG.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/support/HVTestTemporary.h"

namespace {

using namespace HVSimPTP;
using testing::HasSubstr;

const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";
// libgphoto2 names a store's folder after its storage ID in hexadecimal, so these two paths are
// the simulated card, 00010001, and the camera's RAM, 00020001.
constexpr const char *kCardFolder = "/store_00010001/DCIM/100HVSIM";
constexpr const char *kRAMFolder = "/store_00020001/DCIM/100HVSIM";

// Has to run before the first bridge exists, because libgphoto2 keeps its settings under the home
// directory and would otherwise use the real one. The flag makes later calls from open() do
// nothing.
void prepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    HVSimHome::usePrivateHome("hvsim-gphoto-home");
    // Kept loaded, the libraries' start-up allocations stay reachable for the leak check.
    for (const std::string &folder : {kCamlibs, kIolibs}) {
      // With an error code given, a missing folder yields an empty loop and not an exception. The
      // test then fails later, on opening the camera, with a readable reason.
      std::error_code ignored;
      for (const auto &library : std::filesystem::directory_iterator(folder, ignored))
        ::dlopen(library.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  });
}

// A file in the temporary folder, removed with the object.
struct TempFile {
  // The descriptor is what the bridge writes to, while the path serves for the size and for the
  // removal.
  TempFile() { fd = HVTestTemporary::makeFile("hvsim-gphoto-", &path); }
  ~TempFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
  std::vector<uint8_t> bytes() const {
    std::error_code ignored;
    std::vector<uint8_t> data(std::filesystem::file_size(path, ignored));
    // pread takes an explicit offset, so the bytes come from the start of the file wherever the
    // download left the descriptor's position. A short read gives an empty vector, never a partly
    // filled one.
    if (::pread(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) data.clear();
    return data;
  }
  int fd = -1;
  std::string path;
};

// A simulated camera served over PTP/IP and a bridge that opened it.
class HVSimCameraGPhotoTest : public testing::Test {
 protected:
  // `prepare` runs before libgphoto2 first lists the camera's objects.
  void open(HVSimCamera::Config config = {},
            const std::function<void(HVSimCamera &)> &prepare = nullptr) {
    prepareProcess();
    // A test may call open() more than once. The old bridge goes first, so that it can end its
    // session while its server is still there to answer.
    bridge.reset();
    server.reset();
    camera = std::make_shared<HVSimCamera>(std::move(config));
    if (prepare) prepare(*camera);
    // Port 0 lets the system choose a free port, so that tests running at the same time do not
    // collide. portPath() is therefore asked for only after start().
    server = std::make_unique<HVSimPTPIPServer>(camera, "127.0.0.1", 0);
    std::string reason;
    ASSERT_TRUE(server->start(&reason)) << reason;
    bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
    HVGPhotoError error;
    ASSERT_TRUE(bridge->openModel("PTP/IP Camera", server->portPath(), &error))
        << error.description;
  }
  void TearDown() override {
    bridge.reset();
    server.reset();
  }

  std::map<std::string, HVBridgeDictionary> widgets() {
    HVGPhotoError error;
    auto rows = bridge->readConfig(&error);
    EXPECT_TRUE(rows) << error.description;
    // Keyed by widget name. emplace keeps the first row if a name comes twice, and a failed read
    // gives an empty map next to the reported failure.
    std::map<std::string, HVBridgeDictionary> byName;
    if (rows) {
      for (const HVBridgeDictionary &row : *rows)
        byName.emplace(row.text("name").value_or(""), row);
    }
    return byName;
  }
  // The event types that came within `polls` waits, stopping once `until` came.
  std::vector<HVBridgeDictionary> events(int polls, const std::string &until) {
    std::vector<HVBridgeDictionary> seen;
    for (int i = 0; i < polls; ++i) {
      HVGPhotoError error;
      auto event = bridge->waitForEvent(50, &error);
      if (!event) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // hence the recorded failure and the break.
        ADD_FAILURE() << error.description;
        break;
      }
      // A timeout uses up a poll but is not recorded, so callers can compare the list without
      // allowing for quiet passes.
      if (event->text("type") == "timeout") continue;
      seen.push_back(*event);
      // The awaited event is stored before the loop ends. When it came, it is the last entry,
      // which the callers read with back().
      if (event->text("type") == until) break;
    }
    return seen;
  }

  std::vector<uint8_t> download(const std::string &folder, const std::string &name) {
    // The bytes are read before the temporary file goes out of scope and is removed. A failed
    // download is reported here, and the caller gets whatever had reached the file.
    TempFile file;
    HVGPhotoError error;
    EXPECT_TRUE(bridge->download(folder, name, file.fd, &error)) << error.description;
    return file.bytes();
  }

  // The order of these members matters: they are destroyed in reverse, the bridge before the
  // server it talks to and the server before its camera. TearDown keeps the same order.
  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;
  std::unique_ptr<HVGPhotoBridge> bridge;
};

std::vector<std::string> types(const std::vector<HVBridgeDictionary> &events) {
  std::vector<std::string> out;
  for (const HVBridgeDictionary &e : events)
    out.push_back(e.text("type").value_or(""));
  return out;
}

TEST_F(HVSimCameraGPhotoTest, StandardPropertiesBecomeLibgphoto2sWidgets) {
  open();
  auto rows = widgets();
  const struct {
    const char *name;
    const char *type;
    const char *value;
  } expected[] = {
      {"shutterspeed", "radio", "0.0040s"},
      {"f-number", "radio", "f/4"},
      {"iso", "radio", "400"},
      {"whitebalance", "radio", "Automatic"},
      {"exposurecompensation", "radio", "0"},
      {"batterylevel", "text", "50%"},
      {"focusmode", "radio", "Automatic"},
      {"expprogram", "radio", "M"},
      {"imagesize", "radio", "6000x4000"},
      // libgphoto2 names no CompressionSetting value of a camera of no known vendor.
      {"imagequality", "radio", "Unknown value 0002"},
      {"capturemode", "radio", "Single Shot"},
      {"exposuremetermode", "radio", "Multi Spot"},
      {"focallength", "range", "35"},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.name);
    // Stops here for a missing widget, since at() below would throw and hide which name was
    // absent.
    ASSERT_TRUE(rows.count(e.name));
    const HVBridgeDictionary &row = rows.at(e.name);
    EXPECT_EQ(row.text("type"), e.type);
    EXPECT_EQ(row.text("value"), e.value);
  }
  // A range widget carries its limits and step where a radio widget carries a list of choices.
  EXPECT_EQ(rows.at("focallength").number("min"), 18.0);
  EXPECT_EQ(rows.at("focallength").number("max"), 55.0);
  EXPECT_EQ(rows.at("focallength").number("step"), 1.0);
  EXPECT_EQ(rows.at("iso").toJSON()["choices"].dump(),
            R"(["100","200","400","800","1600","3200"])");
}

TEST_F(HVSimCameraGPhotoTest, WritesChangeTheValueAndAnnounceTheChange) {
  HVSimCamera::Config config;
  // The aperture as a range, as some lenses report it.
  config.properties.push_back({kFNumber, kUInt16, true, int64_t{400}, {}, 280, 2200, 10});
  open(config);
  // The property added to the configuration takes the place of the built-in one with the same
  // code, whose widget is a radio. In hundredths, 280 to 2200 in steps of 10 is f/2.8 to f/22 in
  // steps of 0.1.
  EXPECT_EQ(widgets().at("f-number").text("type"), "range");
  // The camera stores integers in PTP's units. Exposure time counts ten-thousandths of a second,
  // so 0.0100s is 100. F-number and focal length count hundredths, so 5.6 is 560 and 50.0 is 5000.
  const struct {
    const char *widget;
    HVBridgeValue value;
    uint16_t code;
    HVSimCamera::Value stored;
  } writes[] = {
      {"iso", HVBridgeValue("1600"), kExposureIndex, int64_t{1600}},
      {"shutterspeed", HVBridgeValue("0.0100s"), kExposureTime, int64_t{100}},
      {"f-number", HVBridgeValue(5.6), kFNumber, int64_t{560}},
      {"focallength", HVBridgeValue(50.0), kFocalLength, int64_t{5000}},
      {"imagesize", HVBridgeValue("3000x2000"), kImageSize, std::string("3000x2000")},
  };
  for (const auto &w : writes) {
    SCOPED_TRACE(w.widget);
    HVGPhotoError error;
    ASSERT_TRUE(bridge->setConfig(w.widget, w.value, &error)) << error.description;
    // Asks the camera itself and not the bridge, so a value that only libgphoto2 remembers would
    // not pass.
    EXPECT_EQ(camera->propertyValue(w.code), w.stored);
    // A property change arrives as an event of type "unknown" whose text tells of the change.
    // Collecting it here also keeps it from being taken for the answer to the next write.
    const auto seen = events(20, "unknown");
    ASSERT_FALSE(seen.empty());
    EXPECT_THAT(seen.back().text("text").value_or(""), HasSubstr("changed"));
  }
}

TEST_F(HVSimCameraGPhotoTest, ARefusedWriteFailsInLibgphoto2AndChangesNothing) {
  // Each refusal gets a camera and a bridge of its own through open(), so nothing carries over
  // from the first round.
  for (uint16_t response : {kInvalidDevicePropValue, kAccessDenied}) {
    SCOPED_TRACE(response);
    open();
    HVSimCamera::Faults faults;
    faults.refuseSet[kExposureIndex] = response;
    // Set after the opening, so the fault can only strike the writes made below.
    camera->setFaults(faults);
    HVGPhotoError error;
    EXPECT_FALSE(bridge->setConfig("iso", HVBridgeValue("1600"), &error));
    EXPECT_LT(error.code, 0);
    EXPECT_FALSE(error.description.empty());
    EXPECT_EQ(camera->propertyValue(kExposureIndex), HVSimCamera::Value{int64_t{400}});
    // The refusal is keyed by property code. A write to another property must still pass, which
    // shows that the session survived the refused one.
    EXPECT_TRUE(bridge->setConfig("f-number", HVBridgeValue("f/5.6"), &error))
        << "only the refused property: " << error.description;
  }
}

TEST_F(HVSimCameraGPhotoTest, ShotsByRequestAndOnTheCamerasReleaseBecomeFileAddedAndComplete) {
  open();
  // Both shots use the same camera, so the file numbering runs on from IMG_0001 to IMG_0002 and
  // the order of the rows matters.
  const struct {
    const char *what;
    std::function<void()> shoot;
    const char *name;
  } shots[] = {
      {"by request",
       [&] {
         HVGPhotoError error;
         ASSERT_TRUE(bridge->triggerCapture(&error)) << error.description;
       },
       "IMG_0001.JPG"},
      {"on the camera's release", [&] { EXPECT_NE(camera->releaseShutter(), 0u); }, "IMG_0002.JPG"},
  };
  for (const auto &shot : shots) {
    SCOPED_TRACE(shot.what);
    // Taken before the shot, so that the requests libgphoto2 makes to learn the new object's
    // folder and name are counted.
    const uint64_t before = camera->transactionsServed();
    shot.shoot();
    const auto seen = events(60, "capture_complete");
    // Matches the whole list: an extra event, a second file_added, or the two in the other order
    // would fail.
    EXPECT_THAT(types(seen), testing::ElementsAre("file_added", "capture_complete"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().text("folder"), kCardFolder);
    EXPECT_EQ(seen.front().text("name"), shot.name);
    EXPECT_GT(camera->transactionsServed(), before) << "libgphoto2 read the new object";
  }
}

TEST_F(HVSimCameraGPhotoTest, CapturesAreRealPicturesThatDifferPerShot) {
  HVSimCamera::Config config;
  config.pictureWidth = 800;
  config.pictureHeight = 600;
  open(config);
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 2; ++i) {
    HVGPhotoError error;
    auto path = bridge->captureImage(&error);
    ASSERT_TRUE(path) << error.description;
    pictures.push_back(
        download(path->text("folder").value_or(""), path->text("name").value_or("")));
    int width = 0, height = 0;
    // Decoding proves that the download is a complete picture, and the dimensions prove that it
    // follows the configuration.
    ASSERT_TRUE(HVSimJPEG::decodes(pictures.back(), &width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
  }
  EXPECT_NE(pictures[0], pictures[1]);
}

TEST_F(HVSimCameraGPhotoTest, AFullCardListsWhole) {
  // Filled by the callback inside open(), so the objects exist before libgphoto2 lists the card
  // for the first time and keeps that listing.
  std::vector<uint32_t> handles;
  open({},
       [&](HVSimCamera &c) { handles = c.addObjects(HVSimCamera::kCardStorage, 10'000, 2048); });
  ASSERT_EQ(handles.size(), 10'000u);
  HVGPhotoError error;
  auto files = bridge->filesInFolder(kCardFolder, &error);
  ASSERT_TRUE(files) << error.description;
  EXPECT_EQ(files->size(), 10'000u);
  // The last object is the one a shortened listing would lose, so downloading it by name shows
  // that the end of the list can be used as well.
  const auto last = camera->object(handles.back());
  ASSERT_TRUE(last);
  const auto bytes = download(kCardFolder, last->name);
  ASSERT_EQ(bytes.size(), 2048u);
  // The contents are computed from handle and offset, so the expected byte needs no stored copy.
  // Offset 2047 is the last of the 2048 bytes.
  EXPECT_EQ(bytes[2047], HVSimCamera::derivedByte(handles.back(), 2047));
}

TEST_F(HVSimCameraGPhotoTest, LiveViewOnTheStreamPathComesAtTheCamerasRate) {
  HVSimCamera::Config config;
  config.streamLiveView = true;
  config.liveViewFPS = 20;
  open(config);
  std::vector<std::vector<uint8_t>> frames;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    HVGPhotoError error;
    auto frame = bridge->capturePreview(&error);
    ASSERT_TRUE(frame) << error.description;
    int width = 0;
    EXPECT_TRUE(HVSimJPEG::decodes(*frame, &width));
    EXPECT_EQ(width, config.liveViewWidth);
    if (!frames.empty()) {
      EXPECT_NE(*frame, frames.back()) << "every answer is a new frame";
    }
    frames.push_back(*frame);
  }
  // Six distinct frames of a 20 fps camera span at least five frame intervals.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // One frame served per preview: none was fetched twice or thrown away on the way.
  EXPECT_EQ(camera->liveViewFramesServed(), 6u);
  EXPECT_EQ(camera->propertyValue(kEnabledStreams), HVSimCamera::Value{int64_t{1}});
}

TEST_F(HVSimCameraGPhotoTest, BusyPreviewsByCountAndByTime) {
  HVSimCamera::Config config;
  config.streamLiveView = true;
  open(config);
  HVGPhotoError error;
  // A first preview without faults shows that live view works, so the refusals that follow come
  // from the faults alone.
  ASSERT_TRUE(bridge->capturePreview(&error)) << error.description;
  // Expects `busy` refusals in a row, each one recognised by isBusy, and then a working preview
  // once the faults are cleared.
  auto busyThenWorks = [&](HVSimCamera::Faults faults, int busy) {
    camera->setFaults(faults);
    for (int i = 0; i < busy; ++i) {
      EXPECT_FALSE(bridge->capturePreview(&error));
      EXPECT_TRUE(HVGPhotoBridge::isBusy(error.code)) << error.code << " " << error.description;
    }
    camera->setFaults({});
    EXPECT_TRUE(bridge->capturePreview(&error)) << error.description;
  };
  HVSimCamera::Faults count;
  count.previewBusyCount = 3;
  busyThenWorks(count, 3);
  HVSimCamera::Faults timed;
  // An hour ahead is far beyond the length of the test, so this fault does not run out by itself:
  // the refusals end when the helper clears it.
  timed.previewBusyUntil = std::chrono::steady_clock::now() + std::chrono::hours(1);
  busyThenWorks(timed, 4);
  timed.previewBusyUntil = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  busyThenWorks(timed, 0);
}

// libgphoto2 2.5.30 ignores DeleteObject's response: it reports a delete the camera
// answered with Device_Busy done and drops the file from its listing, while the file
// stays on the camera. The bridge reports the refusal, and a later delete removes it.
TEST_F(HVSimCameraGPhotoTest, ABusyDeleteFailsAndALaterDeleteRemovesTheFile) {
  uint32_t h = 0;
  open({}, [&](HVSimCamera &c) { h = c.addObject(HVSimCamera::kRAMStorage, "RAM.JPG", 1000); });
  HVSimCamera::Faults faults;
  // Exactly one delete will be answered Busy, and the camera counts this number down as it does
  // so.
  faults.busyTimes[kDeleteObject] = 1;
  camera->setFaults(faults);
  HVGPhotoError error;
  EXPECT_FALSE(bridge->deleteFile(kRAMFolder, "RAM.JPG", &error));
  // -110 is libgphoto2's GP_ERROR_CAMERA_BUSY. The bridge has to supply it, as libgphoto2 itself
  // reports this delete as done.
  EXPECT_EQ(error.code, -110) << error.description;
  EXPECT_TRUE(HVGPhotoBridge::isTransient(error.code));
  EXPECT_TRUE(camera->object(h)) << "the camera answered Busy and kept it";
  // The single Busy was used up and the file is still there, so the bridge did not quietly try
  // again: a second attempt would have removed it.
  EXPECT_EQ(camera->faults().busyTimes.at(kDeleteObject), 0);

  // The file has to be listed again, although libgphoto2 dropped it from its own listing after the
  // refused delete.
  auto files = bridge->filesInFolder(kRAMFolder, &error);
  ASSERT_TRUE(files) << error.description;
  EXPECT_THAT(*files, testing::ElementsAre("RAM.JPG"));
  EXPECT_TRUE(bridge->deleteFile(kRAMFolder, "RAM.JPG", &error)) << error.description;
  EXPECT_FALSE(camera->object(h));
}

TEST_F(HVSimCameraGPhotoTest, TheFujifilmKindShootsIntoCameraRAM) {
  open(HVSimCamera::fujifilmKind());
  EXPECT_EQ(camera->config().usbVendorID, 0x04CB);
  HVGPhotoError error;
  auto stores = bridge->storageInfo(&error);
  ASSERT_TRUE(stores) << error.description;
  std::map<std::string, int64_t> typeOf;
  for (const HVBridgeDictionary &store : *stores)
    typeOf[store.text("base").value_or("")] = store.integer("type").value_or(-1);
  EXPECT_EQ(typeOf["/store_00020001"], 3) << "fixed RAM";
  EXPECT_EQ(typeOf["/store_00010001"], 4) << "removable RAM, the card";
  auto path = bridge->captureImage(&error);
  ASSERT_TRUE(path) << error.description;
  EXPECT_EQ(path->text("folder"), kRAMFolder);
  const std::string name = path->text("name").value_or("");
  EXPECT_TRUE(HVSimJPEG::decodes(download(kRAMFolder, name)));
  // The same order as in tethered shooting: the picture is downloaded and decoded before its copy
  // in the camera's RAM is deleted.
  ASSERT_TRUE(bridge->deleteFile(kRAMFolder, name, &error)) << error.description;
  auto left = bridge->filesInFolder(kRAMFolder, &error);
  // An emptied folder must come back as a successful, empty listing and not as an error.
  ASSERT_TRUE(left) << error.description;
  EXPECT_TRUE(left->empty());
}

}  // namespace
