// The bridge against the real libgphoto2, loading camera and port libraries from
// the service bundle assembled in the build tree. "Directory Browse" on a "disk:"
// port (a folder of files standing for a camera) carries the camera operations.
#include "access/HVGPhotoBridge.h"
#include "tests/access/HVBridgeTestFiles.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "kit/knowledge/HVTetherExtraModel.h"
#include "platform/HVLog.h"
#include "tests/support/HVFileSizeLimit.h"
#include "tests/support/HVTestTemporary.h"

// Counters that the fixture port library and the test camera library find in the
// program by name.
extern "C" {
// C linkage keeps the plain name and default visibility keeps the symbol exported, even in a build
// that hides symbols; a lookup by name from a loaded library needs both. Tests reset the first
// counter before use and compare the second with an earlier reading.
__attribute__((visibility("default"))) int hv_fixture_generic_usb_probes = 0;
__attribute__((visibility("default"))) int hv_test_camlib_abilities_loads = 0;
}

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A private HOME, so that libgphoto2's settings file and the trace marker are the
// test's own. Set before the first bridge of the process. A death test's child runs
// this program afresh, this set-up included, and ends without tearing it down: its
// home is made inside its parent's, which the parent removes with its own.
class PrivateHome : public testing::Environment {
 public:
  // The variable is inherited by a death test's child. Finding it set is how SetUp knows that it
  // runs in a child and not in the first process.
  static constexpr const char *kParentHome = "HV_BRIDGE_TEST_PARENT_HOME";

  void SetUp() override {
    if (const char *parent = std::getenv(kParentHome)) {
      // mkdtemp writes the final name over the six X's, so it needs the string's own buffer. After
      // a failure home_ is emptied, so that no path that was never made stays in it.
      home_ = std::string(parent) + "/child-XXXXXX";
      if (mkdtemp(home_.data()) == nullptr) home_.clear();
    } else {
      home_ = HVTestTemporary::makeFolder("hvbridge-home-");
      setenv(kParentHome, home_.c_str(), 1);
    }
    setenv("HOME", home_.c_str(), 1);
    // libltdl unloads every camera and port library after each listing; kept loaded
    // here, the start-up allocations of their dependencies stay reachable and the
    // leak report can name libusb (see below).
    dlopen((kIolibs + "/usb1.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // The handles are dropped without a dlclose. That leaves one reference to each library open
    // until the process ends, so libltdl's own unloading cannot bring the count to zero.
    for (const auto &library : fs::directory_iterator(kCamlibs)) {
      dlopen(library.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

 private:
  std::string home_;
};
// The initializer runs before main, which registers the environment before the tests start.
// GoogleTest owns the object and deletes it; the pointer exists just to make the call at namespace
// scope.
[[maybe_unused]] testing::Environment *const kHome =
    testing::AddGlobalTestEnvironment(new PrivateHome);

// Collects the log records written while it lives.
class LogCapture {
 public:
  // The sink belongs to the whole process and holds this object's address. The destructor sets no
  // sink instead of putting an earlier one back, so two captures must not overlap, and a capture
  // must outlive the logging it is to see.
  LogCapture() {
    HVLog::setSink([this](const HVLogRecord &record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~LogCapture() { HVLog::setSink(nullptr); }
  // Returns the texts that contain the needle, in the order they were logged. The empty default is
  // found in any text, so it returns them all.
  std::vector<std::string> messages(const std::string &needle = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const auto &record : records_) {
      if (record.message.find(needle) != std::string::npos) found.push_back(record.message);
    }
    return found;
  }
  // A copy made under the lock, so the caller can walk it while other threads still log.
  std::vector<HVLogRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<HVLogRecord> records_;
};

std::unique_ptr<HVGPhotoBridge> bundleBridge() {
  return std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
}

// A folder of files that "Directory Browse" shows as a camera.
class DiskCamera {
 public:
  // The tree has one folder for photos and an empty one beside it, so that listings of "/" have
  // two folders to report.
  DiskCamera() {
    root_ = HVTestTemporary::makeFolder("hvbridge-card-");
    fs::create_directories(root_ + "/DCIM/100HALVO");
    fs::create_directories(root_ + "/MISC");
  }
  ~DiskCamera() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string port() const { return "disk:" + root_; }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }
  // Returns the bytes it wrote, for comparison with a download. The folder must exist already, as
  // an ofstream makes none; a path that cannot be opened goes unreported here.
  std::string write(const std::string &relative, size_t size) {
    std::string content(size, '\0');
    // Bytes 0, 1 and 2 are 7, 138 and 18. The pattern repeats after 251 bytes, which does not line
    // up with block sizes that are powers of two, so a block that is missing, doubled or out of
    // place changes the content.
    for (size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>((i * 131 + 7) % 251);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the method returns.
    std::ofstream(path(relative), std::ios::binary) << content;
    return content;
  }

 private:
  std::string root_;
};

// MARK: Set-up, errors and classifiers

TEST(HVGPhotoBridgeSetUpTest, EveryBridgeRewritesTheLibraryFolders) {
  auto first = bundleBridge();
  EXPECT_STREQ(std::getenv("CAMLIBS"), kCamlibs.c_str());
  EXPECT_STREQ(std::getenv("IOLIBS"), kIolibs.c_str());
  // The last bridge constructed decides the variables, although the first is still alive. They are
  // shared by the whole process, so a test must not expect its own folders there after another
  // bridge was made.
  HVGPhotoBridge second("/elsewhere/camlibs", "/elsewhere/iolibs");
  EXPECT_STREQ(std::getenv("CAMLIBS"), "/elsewhere/camlibs");
  EXPECT_STREQ(std::getenv("IOLIBS"), "/elsewhere/iolibs");
  auto third = bundleBridge();
  EXPECT_STREQ(std::getenv("IOLIBS"), kIolibs.c_str());
}

TEST(HVGPhotoBridgeSetUpTest, ErrorsCarryTheFirstContextErrorOnce) {
  auto bridge = bundleBridge();
  bridge->setLastContextError("first report");
  bridge->setLastContextError("second report");
  // Asking for an error uses up the stored context text. The first report goes into the
  // parentheses, the second was dropped because one was already held, and the next error, for -6,
  // has no parentheses at all.
  HVGPhotoError error = bridge->errorFor(-7, "Download of IMG_0001.JPG");
  EXPECT_EQ(error.domain, "HVGPhotoErrorDomain");
  EXPECT_EQ(error.code, -7);
  EXPECT_EQ(error.description, "Download of IMG_0001.JPG: I/O problem (first report)");
  EXPECT_EQ(bridge->errorFor(-6, "Live view").description, "Live view: Unsupported operation");
  bridge->setLastContextError("");  // an empty text does not block the next one
  bridge->setLastContextError("later");
  EXPECT_EQ(bridge->errorFor(-1, "Capture").description, "Capture: Unspecified error (later)");
}

// The classes overlap, so each row states all five answers: -53 is a claim failure and also I/O,
// -110 is busy and also transient, while -1 and -10 are transient without being busy. Zero, which
// means success, belongs to none.
TEST(HVGPhotoBridgeSetUpTest, Classifiers) {
  struct Case {
    std::int64_t result;
    bool notSupported, busy, claim, io, transient;
  };
  const Case cases[] = {
      {-6, true, false, false, false, false},   {-110, false, true, false, false, true},
      {-53, false, false, true, true, false},   {-1, false, false, false, false, true},
      {-10, false, false, false, false, true},  {-7, false, false, false, true, false},
      {-105, false, false, false, true, false}, {-52, false, false, false, true, false},
      {-2, false, false, false, false, false},  {0, false, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(HVGPhotoBridge::isNotSupported(c.result), c.notSupported);
    EXPECT_EQ(HVGPhotoBridge::isBusy(c.result), c.busy);
    EXPECT_EQ(HVGPhotoBridge::isClaimFailure(c.result), c.claim);
    EXPECT_EQ(HVGPhotoBridge::isIO(c.result), c.io);
    EXPECT_EQ(HVGPhotoBridge::isTransient(c.result), c.transient);
  }
  // Beyond the I/O codes of the table, such as -7 and -105, this list holds others like -5 and -60
  // to the same answer. A code dropped from the class fails here under its own number.
  for (std::int64_t io : {-5, -7, -31, -34, -35, -37, -51, -52, -53, -60, -70, -105}) {
    EXPECT_TRUE(HVGPhotoBridge::isIO(io)) << io;
  }
}

TEST(HVGPhotoBridgeSetUpTest, LibraryVersionAndDaemonTest) {
  // The library loaded at run time is the one the build was made against.
  EXPECT_EQ(HVGPhotoBridge::libraryVersion(), std::string("libgphoto2 ") + HV_GPHOTO2_VERSION);
  EXPECT_FALSE(HVGPhotoBridge::isPTPCameraDaemonRunning());
}

TEST(HVGPhotoBridgeSetUpTest, LibgphotoLinesReachTheGphoto2Category) {
  auto bridge = bundleBridge();
  // Made after the bridge, so that records from its construction are not counted below.
  LogCapture log;
  HVLog::setDebugEnabled(true);
  gp_log(GP_LOG_ERROR, "ptp2/usb", "PTP_OC 0x1002 failed");
  // Lines a user cannot act on stay out of the error level.
  gp_log(GP_LOG_ERROR, "ptp2", "Reading PTP event failed: Timeout Reading From Device (-10)");
  gp_log(GP_LOG_ERROR, "gp_port_serial_close [unix.c:432]",
         "Invalid parameters: 'path' is NULL/FALSE.");
  // HVLog's debug output is on at this point, so the missing record shows that the line was held
  // back on libgphoto2's side: four lines go in and three records come out.
  gp_log(GP_LOG_DEBUG, "ptp2", "not registered without the trace marker");
  HVLog::setDebugEnabled(false);
  std::vector<HVLogRecord> records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].category, "gphoto2");
  EXPECT_EQ(records[0].level, HVLogLevel::error);
  EXPECT_EQ(records[0].message, "[gphoto2:ptp2/usb] PTP_OC 0x1002 failed");
  EXPECT_EQ(records[1].level, HVLogLevel::debug);
  EXPECT_EQ(records[2].level, HVLogLevel::debug) << records[2].message;
}

// The hook's level is decided once per process: each case runs in a fresh one.
TEST(HVGPhotoBridgeSetUpDeathTest, TraceMarkerRaisesLibgphotoToDebug) {
  // The "threadsafe" style runs the program again for the child instead of going on in a fork,
  // which gives the hook a process where no bridge has been made yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The marker is looked for in two places, directly under the home and under the container's data
  // folder. Each child has its own home, so the marker of one case cannot help the other.
  for (const char *below : {"", "Library/Containers/com.zt.vorn.image.halvo/Data/"}) {
    SCOPED_TRACE(below);
    // Inside the child the order matters: the marker has to exist before the bridge is made, and
    // the capture before the line is logged. The child reports through its exit code, 0 for
    // exactly one matching record. std::_Exit then skips destructors and the environment's
    // TearDown.
    EXPECT_EXIT(
        {
          fs::path home = std::getenv("HOME");
          fs::path marker = home / below / "Library/Application Support/Halvo/Tether/icc-trace";
          fs::create_directories(marker.parent_path());
          std::ofstream(marker) << "";
          HVGPhotoBridge bridge(kCamlibs, kIolibs);
          LogCapture log;
          HVLog::setDebugEnabled(true);
          gp_log(GP_LOG_DEBUG, "hvtest", "debug line");
          std::_Exit(log.messages("[gphoto2:hvtest] debug line").size() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// MARK: Load counter

TEST(HVGPhotoBridgeLoadTest, LogsTheRateOncePerWindow) {
  auto bridge = bundleBridge();
  LogCapture log;
  const std::uint64_t start = 5'000'000'000ull;
  // Times are in nanoseconds and passed in, so the test does not wait. Call 0 falls on the start
  // and call 24 on 24 x 0.3 s after it, still inside the window, so nothing may be logged yet.
  for (int i = 0; i < 25; ++i)
    bridge->countCameraCall(start + i * 300'000'000ull);  // 7.2 s
  EXPECT_TRUE(log.messages("libgphoto2 load").empty());
  // This call finds the window over. The report covers the 25 calls before it, and 25 / 12 s =
  // 2.08 is printed as 2.1. No camera is open, so a "?" stands where the line says what the calls
  // were made on.
  bridge->countCameraCall(start + 12'000'000'000ull);
  EXPECT_THAT(log.messages("libgphoto2 load"),
              ElementsAre("[HV-MAC-154] libgphoto2 load: 25 camera calls in the last 12 s "
                          "(2.1/s) on ?"));
  EXPECT_EQ(bridge->loadCalls(), 1u);  // the closing call opens the next window
}

// MARK: Model list, extra models and detection

TEST(HVGPhotoBridgeModelsTest, ListsLibgphotoModelsUntouchedWithoutExtraModels) {
  auto bridge = bundleBridge();
  HVGPhotoError error;
  auto models = bridge->listModels(&error);
  ASSERT_TRUE(models) << error.description;
  // A low bound instead of an exact count, which changes with the libgphoto2 release. It still
  // fails when few of the bundle's camera libraries load.
  ASSERT_GT(models->size(), 1000u);
  // Both pointers refer to elements of *models and are valid while that list lives unchanged.
  const HVBridgeDictionary *directory = nullptr;
  const HVBridgeDictionary *nikon = nullptr;
  for (const auto &model : *models) {
    if (model.text("model") == "Directory Browse") directory = &model;
    if (model.text("model") == "Nikon Z6") nikon = &model;
  }
  ASSERT_NE(directory, nullptr);
  // The dump pins the names and the types of all twelve entries, so a renamed or added key fails
  // here. A successful open returns the same number of entries.
  EXPECT_EQ(
      directory->toJSON().dump(),
      R"j({"capture_image":false,"capture_preview":false,"config":false,"delete_files":true,)j"
      R"j("file_preview":false,"model":"Directory Browse","ports":["disk"],"status":"production",)j"
      R"j("still_camera":true,"trigger_capture":false,"usb_product":0,"usb_vendor":0})j");
  ASSERT_NE(nikon, nullptr);
  EXPECT_EQ(nikon->integer("usb_vendor"), 0x04b0);
  EXPECT_EQ(nikon->integer("usb_product"), 0x0443);
  EXPECT_EQ(nikon->boolean("capture_image"), true);
}

// A row as the driver hands it in: the kit's bridge entry of an extra model.
HVBridgeDictionary extraRow(const std::string &model, const char *cloneOf, std::int64_t vendor,
                            std::int64_t product, bool provisional = false) {
  // The row goes through the kit's own bridgeEntry and not through keys written here, so the tests
  // also check that the kit and the bridge agree on them. Note the order: the kit's type takes the
  // ids before the model.
  HVTetherExtraModel row{vendor, product, model, cloneOf, "read from the bus", provisional};
  return HVBridgeDictionary::fromJSON(row.bridgeEntry());
}

TEST(HVGPhotoBridgeModelsTest, ExtraModelsStandFirstUnderTheirListedName) {
  auto bridge = bundleBridge();
  LogCapture log;
  // The rows name maker and model with a colon, and the list shows a space there: "Halvo:Test
  // Body" becomes "Halvo Test Body". The log lines keep the colon.
  bridge->setExtraModels({
      extraRow("Halvo:Test Body (PC Control)", "Sony:Alpha-A7 IV (PC Control)", 0x054c, 0x7ff0),
      extraRow("Halvo:Provisional Body", "Nikon:Z6", 0x04b0, 0x7ff1, true),
  });
  auto models = bridge->listModels(nullptr);
  ASSERT_TRUE(models);
  ASSERT_GT(models->size(), 2u);
  const HVBridgeDictionary &first = (*models)[0];
  EXPECT_EQ(first.text("model"), "Halvo Test Body (PC Control)");
  EXPECT_EQ(first.integer("usb_vendor"), 0x054c);
  EXPECT_EQ(first.integer("usb_product"), 0x7ff0);
  EXPECT_EQ(first.boolean("capture_preview"), true);  // the clone's abilities
  EXPECT_EQ((*models)[1].text("model"), "Halvo Provisional Body");
  // A second bridge without rows gives the list to compare with. The two extra models shift
  // libgphoto2's own by two places, so index 2 here must equal index 0 there.
  auto plain = bundleBridge()->listModels(nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(models->size(), plain->size() + 2);
  EXPECT_EQ((*models)[2], (*plain)[0]);  // libgphoto2's own follow in its order
  // Ids are logged as four hexadecimal digits, 0x054c as 054c. A provisional row has its own
  // wording, so the two kinds can be told apart in a log.
  EXPECT_THAT(log.messages("cloned from"),
              ElementsAre("[HV-MAC-154] extra ability Halvo:Test Body (PC Control) (054c:7ff0) "
                          "cloned from Sony:Alpha-A7 IV (PC Control) (-)",
                          "[HV-MAC-154] provisional ability for Halvo:Provisional Body "
                          "(04b0:7ff1) cloned from Nikon:Z6"));
}

TEST(HVGPhotoBridgeModelsTest, RejectedRowsAreLeftOutAndLoggedOncePerProcess) {
  LogCapture log;
  // The first two rows are well formed but cannot be added, and these are the ones reported below.
  // The other five are malformed: no name, no vendor, an id over 16 bits, a name that fills
  // libgphoto2's 128 characters without room for the ending null, and ids given as text. Cut to 16
  // bits, 0x104b0 would turn into 0x04b0, the id in the valid Nikon rows.
  std::vector<HVBridgeDictionary> rows = {
      extraRow("Halvo:Listed Ids", "Nikon:Z6", 0x054c, 0x0da7),  // Sony Alpha-A7 IV's ids
      extraRow("Halvo:No Clone", "Sony:ILME-FX99 (PC Control)", 0x054c, 0x7ff2),
      extraRow("", "Nikon:Z6", 0x04b0, 0x7ff3),
      extraRow("Halvo:No Vendor", "Nikon:Z6", 0, 0x7ff3),
      extraRow("Halvo:Wide Vendor", "Nikon:Z6", 0x104b0, 0x7ff3),
      extraRow(std::string(128, 'x'), "Nikon:Z6", 0x04b0, 0x7ff3),
      HVBridgeDictionary{{"model", "Halvo:Text Ids"},
                         {"clone_of", "Nikon:Z6"},
                         {"usb_vendor", "1200"},
                         {"usb_product", "32755"}},
  };
  size_t plainCount = bundleBridge()->listModels(nullptr)->size();
  // Two bridges with two loads each look the rows up four times, and still one message per row is
  // expected. Because that memory lasts as long as the process, the rows reported here must not
  // have been rejected by an earlier test.
  for (int round = 0; round < 2; ++round) {
    auto bridge = bundleBridge();
    bridge->setExtraModels(rows);
    auto models = bridge->listModels(nullptr);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->size(), plainCount);
    EXPECT_EQ(bridge->detectCameras(nullptr).has_value(), true);  // loads the list again
  }
  EXPECT_THAT(log.messages("Halvo"),
              ElementsAre("[HV-MAC-154] extra ability Halvo:Listed Ids (054c:0da7) not added: "
                          "libgphoto2 already lists it as Sony Alpha-A7 IV (PC Control) — remove "
                          "its row from HVTetherExtraModels",
                          "[HV-MAC-154] extra ability Halvo:No Clone (054c:7ff2) not added: "
                          "libgphoto2 has no “Sony:ILME-FX99 (PC Control)” to clone"));
  // The missing clone is one error in the whole process, though every load looks it up.
  std::vector<std::string> errors;
  // Of the two messages only the missing clone is an error. The row whose ids are already listed
  // is logged at another level.
  for (const auto &record : log.records()) {
    if (record.level == HVLogLevel::error) errors.push_back(record.message);
  }
  EXPECT_THAT(errors, ElementsAre(HasSubstr("Halvo:No Clone")));
}

TEST(HVGPhotoBridgeModelsTest, IolibFilterVariable) {
  auto bridge = bundleBridge();
  bridge->setIolibFilter("/usb1");
  // Setting the filter does not yet touch the environment; applying it does. An empty filter
  // removes the variable instead of leaving an empty one, which the null pointer below tells
  // apart.
  bridge->applyIolibFilter();
  EXPECT_STREQ(std::getenv("IOLIBS_PREFIX"), "/usb1");
  bridge->setIolibFilter("");
  bridge->applyIolibFilter();
  EXPECT_EQ(std::getenv("IOLIBS_PREFIX"), nullptr);
}

TEST(HVGPhotoBridgeModelsTest, DetectionWithoutCameras) {
  for (const char *filter : {"", "/usb1"}) {
    SCOPED_TRACE(filter);
    auto bridge = bundleBridge();
    bridge->setIolibFilter(filter);
    HVGPhotoError error;
    auto cameras = bridge->detectCameras(&error);
    ASSERT_TRUE(cameras) << error.description;
    // The machine may have a camera attached, so the list need not be empty. What is checked holds
    // for whatever is found: a model is named and the port is not the bare "usb:".
    for (const auto &camera : *cameras) {
      EXPECT_NE(camera.text("port"), "usb:");
      EXPECT_TRUE(camera.text("model"));
    }
    EXPECT_STREQ(std::getenv("IOLIBS"), kIolibs.c_str());  // restored after the filtered load
  }
  EXPECT_STREQ(std::getenv("IOLIBS_PREFIX"), "/usb1");  // kept until the next detection or open
}

TEST(HVGPhotoBridgeModelsTest, DetectionLeavesOutTheGenericUSBEntry) {
  // Both entries find the same body; only the port that names it is a camera. The
  // generic entry is not even probed: libusb's port library leaks at every probe.
  hv_fixture_generic_usb_probes = 0;
  HVGPhotoBridge bridge(kCamlibs, HV_FIXTURE_GENERIC_USB_IOLIBS);
  HVGPhotoError error;
  auto cameras = bridge.detectCameras(&error);
  ASSERT_TRUE(cameras) << error.description;
  // A camera without a port would appear as an empty text and fail the comparison.
  std::vector<std::string> ports;
  for (const HVBridgeDictionary &camera : *cameras)
    ports.push_back(camera.text(HVBridgeKey::port).value_or(""));
  EXPECT_EQ(ports, std::vector<std::string>{"usb:FIXTURE,1"});
  EXPECT_EQ(hv_fixture_generic_usb_probes, 0);
}

TEST(HVGPhotoBridgeModelsTest, CameraLibrariesAreReadOncePerFolder) {
  // Tells whether the bridge's list contains the model that just the tests' camera library offers.
  // A listing that fails is recorded as a test failure and counts as not found.
  const auto listsTestCamera = [](HVGPhotoBridge &bridge) {
    HVGPhotoError error;
    auto models = bridge.listModels(&error);
    EXPECT_TRUE(models) << error.description;
    return models && std::any_of(models->begin(), models->end(), [](const auto &model) {
             return model.text(HVBridgeKey::model) == "Halvo Test Camera";
           });
  };
  HVGPhotoBridge test(HV_TEST_CAMLIBS, kIolibs);
  EXPECT_TRUE(listsTestCamera(test));
  // Read after the first listing and not assumed to be 1, since earlier tests of the process may
  // have loaded the library too. The three rounds below ask for the list six more times, by
  // listing and by detecting, and must leave the counter as it is.
  const int loads = hv_test_camlib_abilities_loads;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(listsTestCamera(test));
    HVGPhotoError error;
    EXPECT_TRUE(test.detectCameras(&error)) << error.description;
  }
  EXPECT_EQ(hv_test_camlib_abilities_loads, loads);

  // The last bridge's folder is the one read: the list follows it both ways.
  auto bundle = bundleBridge();
  EXPECT_FALSE(listsTestCamera(*bundle));
  HVGPhotoBridge again(HV_TEST_CAMLIBS, kIolibs);
  EXPECT_TRUE(listsTestCamera(again));
  // Going to the bundle's folder and back costs one new read: what was kept for the first folder
  // does not survive the change to another, but it is read once and not twice.
  EXPECT_EQ(hv_test_camlib_abilities_loads, loads + 1);

  // A list with extra models follows the rows of the bridge that asks.
  auto rows = bundleBridge();
  for (const char *model : {"First Body", "Second Body"}) {
    SCOPED_TRACE(model);
    // Same bridge and same ids, just another name. A list kept from the first round would still
    // show "First Body" in front.
    rows->setExtraModels({extraRow(std::string("Halvo:") + model, "Nikon:Z6", 0x04b0, 0x7ff5)});
    auto models = rows->listModels(nullptr);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->front().text(HVBridgeKey::model), std::string("Halvo ") + model);
  }
}

TEST(HVGPhotoBridgeModelsTest, DetectionFailsWhenNoPortLibraryLoads) {
  auto bridge = bundleBridge();
  // With no port library left the detection must fail, not return an empty list that reads as "no
  // camera attached". The code is libgphoto2's own, and the text begins with the action.
  bridge->setIolibFilter("/nothing-matches");
  HVGPhotoError error;
  EXPECT_FALSE(bridge->detectCameras(&error));
  EXPECT_EQ(error.code, -4);
  EXPECT_THAT(error.description, StartsWith("Camera detection: "));
}

// MARK: Open

TEST(HVGPhotoBridgeOpenTest, FailedOpensNameTheModelOrPortAndLeaveTheBridgeClosed) {
  DiskCamera card;
  auto bridge = bundleBridge();
  struct Case {
    std::string model, port, filter, description;
  };
  const Case cases[] = {
      {"Nikon:Z99", card.port(), "", "libgphoto2 does not know “Nikon:Z99”."},
      {"Directory Browse", "nosuchport:1", "", "The port nosuchport:1 is gone."},
      // No plug-in lists it: libusb's generic "usb:" entry must not take it.
      {"Nikon Z6", "usb:ICC,7", "", "The port usb:ICC,7 is gone."},
      // Only libusb's ports are seen through the filter.
      {"Directory Browse", card.port(), "/usb1", "The port " + card.port() + " is gone."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    // A camera is opened first in each case, so that the closed bridge checked below is the work
    // of the failed open and not the state it started in.
    ASSERT_TRUE(bridge->openModel("Directory Browse", card.port(), nullptr));
    bridge->setIolibFilter(c.filter);
    HVGPhotoError error;
    EXPECT_FALSE(bridge->openModel(c.model, c.port, &error));
    // An unknown model and a missing port share this code; the description is what tells them
    // apart.
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, c.description);
    EXPECT_FALSE(bridge->isOpen());
    // The filter stays with the bridge. Without this reset the next case could not open its disk
    // port.
    bridge->setIolibFilter("");
  }
}

// The filtered view of the iolibs folder cannot be made (the temporary folder is a
// file): the open says so instead of blaming the port.
TEST(HVGPhotoBridgeOpenTest, AnIolibViewThatCannotBeMadeFailsTheOpen) {
  DiskCamera card;
  auto bridge = bundleBridge();
  std::string blocker;
  const int file = HVTestTemporary::makeFile("hvbridge-tmpdir-", &blocker);
  ASSERT_GE(file, 0);
  close(file);
  const char *savedTMPDIR = std::getenv("TMPDIR");
  // A copy of the text, because the setenv that follows may make the pointer from getenv invalid.
  // An unset variable is remembered as such and unset again afterwards, not set to an empty text.
  const std::optional<std::string> saved =
      savedTMPDIR ? std::optional<std::string>(savedTMPDIR) : std::nullopt;
  // The path leads to a plain file, so no folder can be made below it.
  setenv("TMPDIR", blocker.c_str(), 1);
  // A filter no other test uses, so that its view is made now.
  bridge->setIolibFilter("/disk.so");
  HVGPhotoError error;
  // The result is kept and TMPDIR put back before the first expectation on it, so that a failure
  // cannot leave later tests with the blocked folder.
  const bool opened = bridge->openModel("Directory Browse", card.port(), &error).has_value();
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  unlink(blocker.c_str());
  EXPECT_FALSE(opened);
  EXPECT_EQ(error.code, -4);
  EXPECT_THAT(error.description, StartsWith("Loading the port libraries: "));
  EXPECT_FALSE(bridge->isOpen());
}

TEST(HVGPhotoBridgeOpenTest, OpensThroughAMatchingFilter) {
  DiskCamera card;
  auto bridge = bundleBridge();
  bridge->setIolibFilter("/disk");
  HVGPhotoError error;
  auto abilities = bridge->openModel("Directory Browse", card.port(), &error);
  ASSERT_TRUE(abilities) << error.description;
  EXPECT_EQ(abilities->text("model"), "Directory Browse");
  // The open returns the same twelve entries that the model list has for this camera.
  EXPECT_EQ(abilities->size(), 12u);
  EXPECT_TRUE(bridge->isOpen());
  EXPECT_FALSE(bridge->usesFujifilmOpenCapturePreview());
  EXPECT_STREQ(std::getenv("IOLIBS"), kIolibs.c_str());
}

// Two connections with different filters at once: each detection and open sees its
// own filter, never the other's.
TEST(HVGPhotoBridgeOpenTest, ConcurrentBridgesKeepTheirFilters) {
  DiskCamera card;
  auto disk = bundleBridge();
  auto usb = bundleBridge();
  disk->setIolibFilter("/disk");
  usb->setIolibFilter("/usb1");
  // The threads just count, and the counts are checked after both have joined. A filter that leaks
  // shows in one of them: the disk bridge would miss its port, or the USB bridge would find one
  // that its filter hides.
  std::atomic<int> diskFailures{0}, usbOpens{0};
  std::thread diskThread([&] {
    for (int i = 0; i < 15; ++i) {
      if (!disk->openModel("Directory Browse", card.port(), nullptr)) ++diskFailures;
      disk->close();
    }
  });
  std::thread usbThread([&] {
    for (int i = 0; i < 15; ++i) {
      // Only the environment it sets while it runs matters here, not what it finds.
      static_cast<void>(usb->detectCameras(nullptr));
      if (usb->openModel("Directory Browse", card.port(), nullptr)) ++usbOpens;
    }
  });
  diskThread.join();
  usbThread.join();
  EXPECT_EQ(diskFailures.load(), 0);
  EXPECT_EQ(usbOpens.load(), 0);
  // Checked once more after the race: if one thread had saved the other's temporary value as the
  // original, the wrong folder would be left in the variable.
  EXPECT_STREQ(std::getenv("IOLIBS"), kIolibs.c_str());
}

TEST(HVGPhotoBridgeOpenTest, FujifilmOpenCaptureDecision) {
  struct Case {
    const char *model, *port;
    int vendor;
    bool uses;
  };
  // The port must be a USB one, whatever the maker: the same X-T5 is refused on "ptpip:". Then the
  // vendor id or the name decides. With vendor 0 "Fuji X100V" passes and "Fujinon Lens" does not,
  // so a name that merely starts with "Fuji" is not enough.
  const Case cases[] = {
      {"Fuji X-T5", "usb:001,004", 0x04cb, true},
      {"Fuji X-T5", "ptpip:10.0.0.2:15740", 0x04cb, false},
      {"FUJIFILM X-H2S", "usb:ICC,1", 0, true},
      {"Fuji X100V", "usb:001,002", 0, true},
      {"Fujinon Lens", "usb:001,002", 0, false},
      {"Nikon Z6", "usb:001,002", 0x04b0, false},
      {"Fujifilm GFX100", "disk:/media/card", 0x04cb, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " on " + c.port);
    EXPECT_EQ(HVGPhotoBridge::usesFujifilmOpenCapture(c.model, c.port, c.vendor), c.uses);
  }
}

// MARK: Camera operations

TEST(HVGPhotoBridgeClosedTest, EveryOperationNeedsAnOpenCamera) {
  auto bridge = bundleBridge();
  // A writable destination, so the download is refused for the closed camera and not for its
  // descriptor.
  TempFile destination;
  // The lambdas bring different result types down to one bool, so that a single loop can hold the
  // operations to the same rule. An operation added to the bridge needs a row here.
  std::vector<std::pair<const char *, std::function<bool(HVGPhotoError *)>>> operations = {
      {"summary", [&](HVGPhotoError *e) { return bridge->summary(e).has_value(); }},
      {"storageInfo", [&](HVGPhotoError *e) { return bridge->storageInfo(e).has_value(); }},
      {"filesInFolder",
       [&](HVGPhotoError *e) { return bridge->filesInFolder("/", e).has_value(); }},
      {"foldersInFolder",
       [&](HVGPhotoError *e) { return bridge->foldersInFolder("/", e).has_value(); }},
      {"readConfig", [&](HVGPhotoError *e) { return bridge->readConfig(e).has_value(); }},
      {"readSingleConfig",
       [&](HVGPhotoError *e) { return bridge->readSingleConfig("iso", e).has_value(); }},
      {"setConfig", [&](HVGPhotoError *e) { return bridge->setConfig("iso", "100", e); }},
      {"triggerCapture", [&](HVGPhotoError *e) { return bridge->triggerCapture(e); }},
      {"captureImage", [&](HVGPhotoError *e) { return bridge->captureImage(e).has_value(); }},
      {"waitForEvent", [&](HVGPhotoError *e) { return bridge->waitForEvent(10, e).has_value(); }},
      {"capturePreview", [&](HVGPhotoError *e) { return bridge->capturePreview(e).has_value(); }},
      {"fileInfo", [&](HVGPhotoError *e) { return bridge->fileInfo("/", "a", e).has_value(); }},
      {"download",
       [&](HVGPhotoError *e) { return bridge->download("/", "a", destination.fd(), e); }},
      {"deleteFile", [&](HVGPhotoError *e) { return bridge->deleteFile("/", "a", e); }},
  };
  for (auto &[name, operation] : operations) {
    SCOPED_TRACE(name);
    HVGPhotoError error;
    EXPECT_FALSE(operation(&error));
    EXPECT_EQ(error, make_bridge_error(2, "No camera is open."));
    // The error pointer is optional: the same refusal must work when the caller passes none.
    EXPECT_FALSE(operation(nullptr));
  }
  // The refused operations did not reach a camera, so they must not count as camera load either.
  EXPECT_EQ(bridge->loadCalls(), 0u);
  EXPECT_TRUE(bridge->stopFujifilmPreview(nullptr));  // nothing started, nothing to stop
}

// Each test starts with an open camera that holds two files. A fatal failure in SetUp makes
// GoogleTest skip the test's body, so the tests need not check the open again.
class HVGPhotoBridgeDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    // At 200'000 bytes the photo is larger than the file size limit of 100'000 that the
    // full-destination test sets.
    photo_ = card_.write("DCIM/100HALVO/IMG_0001.JPG", 200'000);
    card_.write("DCIM/100HALVO/IMG_0002.CR3", 10);
    bridge_ = bundleBridge();
    HVGPhotoError error;
    ASSERT_TRUE(bridge_->openModel("Directory Browse", card_.port(), &error)) << error.description;
  }

  // Members are destroyed in reverse order, so the bridge, declared last, goes before the card
  // removes the folder that it has open as its port.
  DiskCamera card_;
  std::string photo_;
  std::unique_ptr<HVGPhotoBridge> bridge_;
};

TEST_F(HVGPhotoBridgeDiskTest, ListsStoragesFoldersAndFiles) {
  HVGPhotoError error;
  auto storages = bridge_->storageInfo(&error);
  ASSERT_TRUE(storages) << error.description;
  ASSERT_EQ(storages->size(), 1u);
  EXPECT_EQ((*storages)[0].text("base"), "/");
  // Checks that a type is present, not its value: the optional is true even if it holds 0.
  EXPECT_TRUE((*storages)[0].integer("type"));

  auto folders = bridge_->foldersInFolder("/", &error);
  ASSERT_TRUE(folders) << error.description;
  // A directory is read in no fixed order, so the names are compared without one.
  EXPECT_THAT(*folders, testing::UnorderedElementsAre("DCIM", "MISC"));
  auto files = bridge_->filesInFolder("/DCIM/100HALVO", &error);
  ASSERT_TRUE(files) << error.description;
  EXPECT_THAT(*files, testing::UnorderedElementsAre("IMG_0001.JPG", "IMG_0002.CR3"));

  EXPECT_FALSE(bridge_->filesInFolder("/NOPE", &error));
  EXPECT_THAT(error.description, StartsWith("Listing /NOPE: "));
  // Results of libgphoto2 are negative. The bridge's own refusals seen in these tests, such as 2
  // for no open camera, are positive.
  EXPECT_LT(error.code, 0);
}

TEST_F(HVGPhotoBridgeDiskTest, FileInfoDownloadAndDelete) {
  HVGPhotoError error;
  auto info = bridge_->fileInfo("/DCIM/100HALVO", "IMG_0001.JPG", &error);
  ASSERT_TRUE(info) << error.description;
  EXPECT_EQ(info->integer("size"), 200'000);
  // The time is in seconds, and a missing one counts as 0 and fails. The file was written a moment
  // ago, so its time lies well above the bound.
  EXPECT_GT(info->number("mtime").value_or(0), 1.6e9);

  TempFile destination;
  ASSERT_TRUE(bridge_->download("/DCIM/100HALVO", "IMG_0001.JPG", destination.fd(), &error))
      << error.description;
  EXPECT_EQ(destination.content(), photo_);
  EXPECT_NE(fcntl(destination.fd(), F_GETFD), -1);  // the caller's descriptor stays open

  ASSERT_TRUE(bridge_->deleteFile("/DCIM/100HALVO", "IMG_0001.JPG", &error)) << error.description;
  EXPECT_FALSE(fs::exists(card_.path("DCIM/100HALVO/IMG_0001.JPG")));
  // The listing is asked for again, since a deletion has to show in the camera's file list as well
  // as on the disk.
  EXPECT_THAT(*bridge_->filesInFolder("/DCIM/100HALVO", nullptr), ElementsAre("IMG_0002.CR3"));

  // With the file gone, three operations fail in turn, and each text begins with its own action.
  // The same error object is used again, so each failure must replace what the one before left
  // there.
  EXPECT_FALSE(bridge_->fileInfo("/DCIM/100HALVO", "IMG_0001.JPG", &error));
  EXPECT_THAT(error.description, StartsWith("File info: "));
  EXPECT_FALSE(bridge_->deleteFile("/DCIM/100HALVO", "IMG_0001.JPG", &error));
  EXPECT_THAT(error.description, StartsWith("Deleting IMG_0001.JPG: "));
  TempFile other;
  EXPECT_FALSE(bridge_->download("/DCIM/100HALVO", "IMG_0001.JPG", other.fd(), &error));
  EXPECT_THAT(error.description, StartsWith("Download of IMG_0001.JPG: "));
}

TEST_F(HVGPhotoBridgeDiskTest, DownloadRefusesDestinationsThatCannotBeWritten) {
  TempFile file;
  int readOnly = open(file.path().c_str(), O_RDONLY);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // A descriptor number that was valid until the next line closes it. It is made last, so that
  // neither the open nor the pipe above can be given the freed number.
  int closed = dup(file.fd());
  close(closed);
  // Four ways to be unusable: open for reading only, writable but a pipe and not a file, closed,
  // and no descriptor at all. They are refused with one text.
  for (int fd : {readOnly, pipeFds[1], closed, -1}) {
    SCOPED_TRACE(fd);
    HVGPhotoError error;
    EXPECT_FALSE(bridge_->download("/DCIM/100HALVO", "IMG_0001.JPG", fd, &error));
    EXPECT_EQ(error, make_bridge_error(3, "The destination file cannot be written."));
  }
  close(readOnly);
  close(pipeFds[0]);
  close(pipeFds[1]);
  // The file that two of the descriptors belonged to is still empty.
  EXPECT_EQ(file.content(), "");
}

// A destination that fills up: libgphoto2 ignores the failed writes and reports
// success for a partial file, which the size check turns into an error. A reused
// destination that already holds more bytes than the photo must not hide it.
TEST_F(HVGPhotoBridgeDiskTest, DownloadIntoAFullDestinationFails) {
  // In the second round the destination holds 250'000 bytes. After a write cut off at 100'000 it
  // is still larger than the 200'000 of the photo, so a check that looked just at the file's size
  // would take the partial copy for a complete one.
  for (size_t heldBefore : {size_t{0}, size_t{250'000}}) {
    SCOPED_TRACE(heldBefore);
    TempFile destination;
    ASSERT_EQ(write(destination.fd(), std::string(heldBefore, 'x').data(), heldBefore),
              static_cast<ssize_t>(heldBefore));
    // Back to the start, so that the download overwrites the old bytes and does not follow them.
    ASSERT_EQ(lseek(destination.fd(), 0, SEEK_SET), 0);
    HVGPhotoError error;
    bool downloaded = false;
    {
      // The limit ends with this block. The filling above comes before it, and the expectations
      // come after it, so neither runs under the limit.
      HVFileSizeLimit limit(100'000);
      ASSERT_TRUE(limit.active());
      downloaded = bridge_->download("/DCIM/100HALVO", "IMG_0001.JPG", destination.fd(), &error);
    }
    EXPECT_FALSE(downloaded);
    // The write's own cause and the destination, not libgphoto2's code.
    EXPECT_EQ(error.code, HVGPhotoError::kNotUsable);
    EXPECT_EQ(error.description, "Download of IMG_0001.JPG: " + destination.path() +
                                     " cannot be written: File too large");
  }
}

TEST_F(HVGPhotoBridgeDiskTest, OperationsTheCameraLacksReportTheirAction) {
  HVGPhotoError error;
  EXPECT_FALSE(bridge_->readConfig(&error));
  EXPECT_THAT(error.description, StartsWith("Reading the camera's settings: "));
  EXPECT_FALSE(bridge_->readSingleConfig("iso", &error));
  EXPECT_THAT(error.description, StartsWith("Reading iso: "));
  EXPECT_FALSE(bridge_->setConfig("iso", 100, &error));
  EXPECT_THAT(error.description, StartsWith("Setting iso: "));
  EXPECT_FALSE(bridge_->triggerCapture(&error));
  EXPECT_THAT(error.description, StartsWith("Capture: "));
  EXPECT_FALSE(bridge_->captureImage(&error));
  EXPECT_THAT(error.description, StartsWith("Capture: "));
  EXPECT_FALSE(bridge_->capturePreview(&error));
  EXPECT_THAT(error.description, StartsWith("Live view: "));
  // The six operations count as camera calls although they failed, because they did reach the
  // camera. The open in SetUp is not among them.
  EXPECT_EQ(bridge_->loadCalls(), 6u);
}

TEST_F(HVGPhotoBridgeDiskTest, CloseEndsTheSession) {
  bridge_->close();
  EXPECT_FALSE(bridge_->isOpen());
  HVGPhotoError error;
  // An operation after the close is refused with the same code as on a bridge that was never
  // opened.
  EXPECT_FALSE(bridge_->summary(&error));
  EXPECT_EQ(error.code, 2);
  bridge_->close();  // closing twice is harmless
}

}  // namespace
