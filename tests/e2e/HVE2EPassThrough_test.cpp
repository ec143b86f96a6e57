// The whole pass-through chain with real libgphoto2: the bridge, libgphoto2's PTP
// driver, the bundle's port library, the process's pass-through transport, the
// camera-framework stand-in and the simulated camera answering as a USB device.
#include <gmock/gmock.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "access/HVBridgeKeys.h"
#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimICCResponder.h"
#include "simulator/HVSimJPEG.h"
#include "tests/e2e/HVE2ESupport.h"
#include "tests/support/HVBridgeEvents.h"

using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

using namespace HVE2E;
using namespace std::chrono_literals;

constexpr const char *kModel = "USB PTP Class Camera";

// The process's cameras: the source the shared transport browses, set before it starts.
std::shared_ptr<HVICCSimulatedCameras> processCameras() {
  static std::shared_ptr<HVICCSimulatedCameras> cameras = [] {
    auto source = std::make_shared<HVICCSimulatedCameras>();
    HVICCDeviceSource::setProcessSource(source);
    return source;
  }();
  return cameras;
}

// Starts the pass-through once per process, as the service does at start-up.
bool passThroughReady() {
  static const bool ready = [] {
    usePrivateHome();
    processCameras();
    return HVGPhotoBridge::startImageCaptureTransportWithIolibs(kIolibs);
  }();
  return ready;
}

// The bundle's port library on `path`, opened as libgphoto2's PTP driver opens it (from
// the folder the last bridge named), for reads the driver itself never makes; null when
// it cannot be.
GPPort *openPort(const std::string &path) {
  GPPortInfoList *list = nullptr;
  if (gp_port_info_list_new(&list) < GP_OK) return nullptr;
  GPPort *port = nullptr;
  const int index =
      gp_port_info_list_load(list) < GP_OK ? -1 : gp_port_info_list_lookup_path(list, path.c_str());
  GPPortInfo info;
  if (index >= 0 && gp_port_info_list_get_info(list, index, &info) >= GP_OK &&
      gp_port_new(&port) >= GP_OK) {
    if (gp_port_set_info(port, info) < GP_OK || gp_port_open(port) < GP_OK) {
      gp_port_free(port);
      port = nullptr;
    }
  }
  gp_port_info_list_free(list);
  return port;
}

// One simulated camera on the bus and a bridge that opened it through the pass-through.
class HVE2EPassThroughTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(passThroughReady()); }
  void TearDown() override {
    bridge.reset();
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), 0u)
        << "every data-in buffer the transport lent came back";
    if (responder) responder->detach();
    responder.reset();
    camera.reset();
  }

  // Attaches a camera and waits until the transport lists it; answers its port.
  std::string plugIn(HVSimCamera::Config config = {}) {
    static std::atomic<int> serial{0};
    config.serial = "E2E" + std::to_string(++serial);
    camera = std::make_shared<HVSimCamera>(config);
    responder = HVSimICCResponder::attach(camera, processCameras());
    for (int i = 0; i < 500; ++i) {
      for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices()) {
        if (device.serial == config.serial) return "usb:ICC," + std::to_string(device.id);
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the transport never listed the camera";
    return {};
  }
  // Opens the camera plugged in, or plugs one in first.
  void open(HVSimCamera::Config config = {}) {
    if (!camera) port = plugIn(config);
    ASSERT_FALSE(port.empty());
    bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
    HVGPhotoError error;
    auto abilities = bridge->openModel(kModel, port, &error);
    ASSERT_TRUE(abilities) << error.description;
    EXPECT_EQ(abilities->text("model"), kModel);
    EXPECT_EQ(abilities->toJSON()["ports"].dump(), R"(["usb"])");
  }
  // Events until both kinds came or the hang limit passed.
  std::optional<HVBridgeDictionary> waitForCapture(bool *complete) {
    std::optional<HVBridgeDictionary> added;
    *complete = false;
    hvReadEventsUntil(*bridge, 100, [&](const HVBridgeDictionary &event) {
      if (event.text("type") == "file_added") added = event;
      *complete |= event.text("type") == "capture_complete";
      return added && *complete;
    });
    return added;
  }

  std::shared_ptr<HVSimCamera> camera;
  std::shared_ptr<HVSimICCResponder> responder;
  std::unique_ptr<HVGPhotoBridge> bridge;
  std::string port;
};

TEST_F(HVE2EPassThroughTest, DetectsOpensAndDescribesTheCamera) {
  port = plugIn();
  {
    HVGPhotoBridge detecting(kCamlibs, kIolibs);
    HVGPhotoError error;
    auto cameras = detecting.detectCameras(&error);
    ASSERT_TRUE(cameras) << error.description;
    std::vector<std::pair<std::string, std::string>> found;
    for (const HVBridgeDictionary &c : *cameras)
      found.emplace_back(c.text("model").value_or(""), c.text("port").value_or(""));
    EXPECT_THAT(found, Contains(std::make_pair(std::string(kModel), port)));
    // Each test runs in a process of its own, where this camera is the first.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
      EXPECT_EQ(port, "usb:ICC,1");
    }
  }
  open();
  HVGPhotoError error;
  auto summary = bridge->summary(&error);
  ASSERT_TRUE(summary) << error.description;
  EXPECT_THAT(*summary, HasSubstr("Halvo Simulated Camera Co."));
  EXPECT_THAT(*summary, HasSubstr("SimCam 1"));
  auto storages = bridge->storageInfo(&error);
  ASSERT_TRUE(storages) << error.description;
  ASSERT_EQ(storages->size(), 2u);
  EXPECT_EQ((*storages)[0].text("base"), "/store_00010001");
  EXPECT_EQ((*storages)[0].text("description"), "SD Card");
  EXPECT_EQ((*storages)[1].text("base"), "/store_00020001");
  EXPECT_EQ((*storages)[1].integer("type"), 3) << "camera RAM, fixed";
  auto folders = bridge->foldersInFolder("/store_00010001/DCIM", &error);
  ASSERT_TRUE(folders) << error.description;
  EXPECT_THAT(*folders, Contains("100HVSIM"));

  // The transport closes the session without waiting for the camera's answer.
  bridge->close();
  for (int i = 0; i < 500 && camera->sessionOpen(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(camera->sessionOpen()) << "closing the bridge closes the camera's session";
  EXPECT_EQ(HVICCPTPTransport::shared().devices().size(), 1u) << "one camera, listed once";
}

TEST_F(HVE2EPassThroughTest, ReadsTheConfigurationAndWritesSettings) {
  open();
  HVGPhotoError error;
  auto entries = bridge->readConfig(&error);
  ASSERT_TRUE(entries) << error.description;
  std::vector<std::string> names;
  for (const HVBridgeDictionary &entry : *entries)
    names.push_back(entry.text("name").value_or(""));
  for (const char *name : {"batterylevel", "shutterspeed", "f-number", "iso", "whitebalance",
                           "exposurecompensation", "imagesize", "focusmode", "expprogram"}) {
    EXPECT_THAT(names, Contains(name));
  }

  auto battery = bridge->readSingleConfig("batterylevel", &error);
  ASSERT_TRUE(battery) << error.description;
  EXPECT_EQ(battery->text("value"), "50%");
  EXPECT_EQ(battery->boolean("readonly"), true);

  const struct {
    const char *widget;
    const char *value;
    uint16_t property;
    int64_t stored;
  } writes[] = {
      {"iso", "1600", HVSimPTP::kExposureIndex, 1600},
      {"f-number", "f/8", HVSimPTP::kFNumber, 800},
      {"whitebalance", "Daylight", HVSimPTP::kWhiteBalance, 4},
  };
  for (const auto &w : writes) {
    SCOPED_TRACE(w.widget);
    ASSERT_TRUE(bridge->setConfig(w.widget, std::string(w.value), &error)) << error.description;
    EXPECT_EQ(std::get<int64_t>(*camera->propertyValue(w.property)), w.stored);
    auto read = bridge->readSingleConfig(w.widget, &error);
    ASSERT_TRUE(read) << error.description;
    EXPECT_EQ(read->text("value"), w.value);
  }
  EXPECT_FALSE(bridge->setConfig("iso", std::string("12345"), &error));
  EXPECT_EQ(std::get<int64_t>(*camera->propertyValue(HVSimPTP::kExposureIndex)), 1600);
}

TEST_F(HVE2EPassThroughTest, TriggerCaptureReportsTheNewFileWhichDownloads) {
  open();
  HVGPhotoError error;
  ASSERT_TRUE(bridge->triggerCapture(&error)) << error.description;
  bool complete = false;
  auto added = waitForCapture(&complete);
  ASSERT_TRUE(added);
  EXPECT_TRUE(complete);
  EXPECT_EQ(added->text("folder"), kCardFolder);
  const std::string name = added->text("name").value_or("");

  std::optional<HVSimCamera::Object> shot;
  for (const HVSimCamera::Object &o : camera->objects())
    if (o.name == name) shot = o;
  ASSERT_TRUE(shot) << name;
  auto info = bridge->fileInfo(kCardFolder, name, &error);
  ASSERT_TRUE(info) << error.description;
  EXPECT_EQ(info->integer("size"), static_cast<int64_t>(shot->size));
  TempFile destination;
  ASSERT_TRUE(bridge->download(kCardFolder, name, destination.fd(), &error)) << error.description;
  EXPECT_EQ(destination.bytes(), shot->content->readAll());
  EXPECT_TRUE(HVSimJPEG::decodes(destination.bytes()));

  // A dial turned on the camera arrives as a property change.
  ASSERT_TRUE(camera->turnDial(HVSimPTP::kExposureIndex, int64_t{800}));
  std::optional<std::string> changed;
  hvReadEventsUntil(*bridge, 100, [&](const HVBridgeDictionary &event) {
    if (event.text("type") == "unknown") changed = event.text("text");
    return changed.has_value();
  });
  ASSERT_TRUE(changed);
  EXPECT_THAT(*changed, HasSubstr("500f"));
}

TEST_F(HVE2EPassThroughTest, DownloadsByteForByteAndDeletes) {
  open();
  HVSimCamera::Faults shortChunks;
  shortChunks.partialChunkLimit = 300'000;
  const struct {
    const char *what;
    uint64_t size;
    HVSimCamera::Faults faults;
  } cases[] = {
      {"in one GetObject", 200'000, {}},
      {"in GetPartialObject chunks", (3u << 20) + 17, {}},
      {"in chunks that come short but keep coming", (2u << 20) + 999, shortChunks},
      {"empty", 0, {}},
  };
  // All on the card before libgphoto2 first lists the folder (it keeps the listing).
  std::vector<uint32_t> handles;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    handles.push_back(camera->addObject(HVSimCamera::kCardStorage,
                                        "DSC_000" + std::to_string(i) + ".ARW", cases[i].size));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "DSC_000" + std::to_string(i) + ".ARW";
    const uint32_t handle = handles[i];
    camera->setFaults(c.faults);
    HVGPhotoError error;
    auto info = bridge->fileInfo(kCardFolder, name, &error);
    ASSERT_TRUE(info) << error.description;
    EXPECT_EQ(info->integer("size"), static_cast<int64_t>(c.size));
    TempFile destination;
    ASSERT_TRUE(bridge->download(kCardFolder, name, destination.fd(), &error)) << error.description;
    const std::vector<uint8_t> bytes = destination.bytes();
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(firstMismatch(bytes, handle), c.size);

    ASSERT_TRUE(bridge->deleteFile(kCardFolder, name, &error)) << error.description;
    EXPECT_FALSE(camera->object(handle));
    auto files = bridge->filesInFolder(kCardFolder, &error);
    ASSERT_TRUE(files) << error.description;
    EXPECT_THAT(*files, testing::Not(Contains(name)));
  }
}

// Each data-in buffer the transport lends comes back once the port library is done with
// its container: read whole, cut short by the camera, left unread when the reader sends
// its next command, or still queued when the port closes. One that stayed would keep a
// whole download's bytes for the life of the service.
TEST_F(HVE2EPassThroughTest, EveryLentDataInBufferComesBack) {
  open();
  HVSimCamera::Faults shortObject;
  shortObject.cutDownloadShare = 1;
  HVSimCamera::Faults shortChunk;
  shortChunk.partialObjectEnd = (1u << 20) + 12'345;
  const struct {
    const char *what;
    uint64_t size;
    HVSimCamera::Faults faults;
    bool whole;
  } downloads[] = {
      {"whole, in one GetObject", 200'000, {}, true},
      {"whole, in GetPartialObject chunks", (3u << 20) + 17, {}, true},
      {"a GetObject that comes short", 200'000, shortObject, false},
      {"a short chunk, then empty ones", 3u << 20, shortChunk, false},
  };
  // All on the card before libgphoto2 first lists the folder (it keeps the listing).
  for (std::size_t i = 0; i < std::size(downloads); ++i)
    camera->addObject(HVSimCamera::kCardStorage, "L" + std::to_string(i) + ".ARW",
                      downloads[i].size);
  for (std::size_t i = 0; i < std::size(downloads); ++i) {
    SCOPED_TRACE(downloads[i].what);
    camera->setFaults(downloads[i].faults);
    TempFile destination;
    HVGPhotoError error;
    EXPECT_EQ(
        bridge->download(kCardFolder, "L" + std::to_string(i) + ".ARW", destination.fd(), &error),
        downloads[i].whole)
        << error.description;
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), 0u);
  }
  camera->setFaults({});
  bridge.reset();

  // A reader that stops inside a data container, which libgphoto2's driver does when a
  // transfer fails under it.
  const uint32_t handle = camera->addObject(HVSimCamera::kCardStorage, "R.ARW", 300'000);
  GPPort *raw = openPort(port);
  ASSERT_NE(raw, nullptr);
  auto send = [&](uint32_t tid) {
    const std::vector<uint8_t> command =
        HVSimICCResponder::containerBytes(1, {HVSimPTP::kGetObject, tid, {handle}});
    const int size = static_cast<int>(command.size());
    EXPECT_EQ(gp_port_write(raw, reinterpret_cast<const char *>(command.data()), size), size);
  };
  auto readStart = [&] {
    char start[1024];
    EXPECT_EQ(gp_port_read(raw, start, sizeof start), static_cast<int>(sizeof start));
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), 1u) << "the rest is still the transport's";
  };
  send(1);
  readStart();
  send(2);
  EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), 0u) << "the next command drops the rest";
  readStart();
  gp_port_close(raw);
  EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), 0u) << "closing the port drops the rest";
  gp_port_free(raw);
}

TEST_F(HVE2EPassThroughTest, AFailedWriteNamesItsCauseAndLeavesTheSessionWorking) {
  open();
  expectAFailedWriteToLeaveTheSessionWorking(*bridge, *camera);
}

TEST_F(HVE2EPassThroughTest, PreviewFramesAreJPEG) {
  HVSimCamera::Config config;
  config.vendorExtensionID = HVSimPTP::kVendorSony;
  config.vendorExtensionDesc = "Sony PTP Extensions";
  open(config);
  HVGPhotoError error;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 3; ++i) {
    auto frame = bridge->capturePreview(&error);
    ASSERT_TRUE(frame) << error.description;
    int width = 0, height = 0;
    ASSERT_TRUE(HVSimJPEG::decodes(*frame, &width, &height));
    EXPECT_EQ(width, config.liveViewWidth);
    EXPECT_EQ(height, config.liveViewHeight);
    frames.push_back(std::move(*frame));
  }
  EXPECT_NE(frames[0], frames[1]) << "each frame is fresh";
  EXPECT_EQ(camera->liveViewFramesServed(), 3u);
}

// A camera with Fujifilm's USB vendor id keeps libgphoto2's generic PTP handling: it
// opens as the generic model (whose abilities carry no vendor id, so the bridge keeps
// its plain preview), shoots into its RAM and gives live view on the stream path,
// which the "movie" widget set to 0 ends.
TEST_F(HVE2EPassThroughTest, TheFujifilmKindOpensAsAGenericCamera) {
  open(HVSimCamera::fujifilmKind());
  EXPECT_EQ(responder->device()->usbVendorID(), HVSimCamera::kFujifilmUSBVendor);
  EXPECT_FALSE(bridge->usesFujifilmOpenCapturePreview());
  HVGPhotoError error;
  auto path = bridge->captureImage(&error);
  ASSERT_TRUE(path) << error.description;
  EXPECT_EQ(path->text("folder"), "/store_00020001/DCIM/100HVSIM");
  auto frame = bridge->capturePreview(&error);
  ASSERT_TRUE(frame) << error.description;
  EXPECT_TRUE(HVSimJPEG::decodes(*frame));
  ASSERT_TRUE(bridge->setConfig("movie", HVBridgeValue(0), &error)) << error.description;
  EXPECT_EQ(camera->propertyValue(HVSimPTP::kEnabledStreams), HVSimCamera::Value{int64_t{0}});
  ASSERT_TRUE(bridge->capturePreview(&error)) << "live view starts again: " << error.description;
}

// Closing forgets a Fujifilm body's preview: what the next open finds starts clean.
TEST_F(HVE2EPassThroughTest, CloseForgetsTheFujifilmPreview) {
  HVSimCamera::Config config;
  config.vendorExtensionID = HVSimPTP::kVendorSony;  // a preview the simulator serves
  config.vendorExtensionDesc = "Sony PTP Extensions";
  port = plugIn(config);
  ASSERT_FALSE(port.empty());
  bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
  // A body libgphoto2 does not list, named as a Fujifilm, driven as the class camera.
  bridge->setExtraModels({HVBridgeDictionary{{HVBridgeKey::model, "Fujifilm Test Body"},
                                             {HVBridgeKey::cloneOf, kModel},
                                             {HVBridgeKey::usbVendor, 0x04CB},
                                             {HVBridgeKey::usbProduct, 0x7FFF}}});
  HVGPhotoError error;
  ASSERT_TRUE(bridge->openModel("Fujifilm Test Body", port, &error)) << error.description;
  ASSERT_TRUE(bridge->usesFujifilmOpenCapturePreview());
  ASSERT_TRUE(bridge->capturePreview(&error)) << error.description;
  EXPECT_TRUE(bridge->fujifilmPreviewStarted());
  bridge->close();
  EXPECT_FALSE(bridge->usesFujifilmOpenCapturePreview());
  EXPECT_FALSE(bridge->fujifilmPreviewStarted());
}

// A held answer blocks only the caller waiting for it: the camera's answer arrives
// when the camera lets it go, and the call succeeds.
TEST_F(HVE2EPassThroughTest, AStalledAnswerArrivesWhenReleased) {
  open();
  HVSimCamera::Faults faults;
  faults.stall = {HVSimPTP::kGetStorageInfo};
  camera->setFaults(faults);
  std::thread release([&] {
    auto device = responder->device();
    for (int i = 0; i < 500 && device->stalledCount() == 0; ++i)
      std::this_thread::sleep_for(10ms);
    camera->setFaults({});
    camera->releaseStalls();
  });
  HVGPhotoError error;
  auto storages = bridge->storageInfo(&error);
  release.join();
  ASSERT_TRUE(storages) << error.description;
  EXPECT_EQ(storages->size(), 2u);
}

TEST_F(HVE2EPassThroughTest, AnErrorResponseFailsOnlyItsOperation) {
  open();
  HVSimCamera::Faults faults;
  faults.respond[HVSimPTP::kGetStorageIDs] = HVSimPTP::kDeviceBusy;
  camera->setFaults(faults);
  HVGPhotoError error;
  EXPECT_FALSE(bridge->storageInfo(&error));
  EXPECT_THAT(error.description, StartsWith("Storage info: "));
  camera->setFaults({});
  auto storages = bridge->storageInfo(&error);
  ASSERT_TRUE(storages) << error.description;
  EXPECT_EQ(storages->size(), 2u);
}

TEST_F(HVE2EPassThroughTest, ARefusedSessionFailsTheOpenAndTheNextOpenWorks) {
  port = plugIn();
  HVSimCamera::Faults faults;
  faults.failOpenSession = true;
  camera->setFaults(faults);
  bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
  HVGPhotoError error;
  EXPECT_FALSE(bridge->openModel(kModel, port, &error));
  EXPECT_LT(error.code, 0);
  EXPECT_FALSE(bridge->isOpen());
  EXPECT_FALSE(camera->sessionOpen());

  camera->setFaults({});
  open();
  auto storages = bridge->storageInfo(&error);
  ASSERT_TRUE(storages) << error.description;
  EXPECT_EQ(storages->size(), 2u);
}

TEST_F(HVE2EPassThroughTest, ADownloadThatEndsEarlyFails) {
  std::vector<EarlyEnd> cases = earlyEnds();
  HVSimCamera::Faults f;
  f.partialChunkLimit = 0;
  cases.push_back({"empty chunks", 3u << 20, f, false});

  for (const EarlyEnd &c : cases) {
    SCOPED_TRACE(c.what);
    open();
    const uint32_t handle = camera->addObject(HVSimCamera::kCardStorage, "E.ARW", c.size);
    camera->setFaults(c.faults);
    TempFile destination;
    HVGPhotoError error;
    EXPECT_FALSE(bridge->download(kCardFolder, "E.ARW", destination.fd(), &error));
    EXPECT_LT(error.code, 0);
    EXPECT_THAT(error.description, StartsWith("Download of E.ARW: "));
    const std::vector<uint8_t> written = destination.bytes();
    EXPECT_LT(written.size(), c.size);
    EXPECT_EQ(firstMismatch(written, handle), written.size()) << "what came is the object's";
    EXPECT_EQ(camera->vanished(), c.vanishes);
    EXPECT_EQ(responder->device() == nullptr || responder->device()->isGone(), c.vanishes);
    if (c.vanishes) {
      EXPECT_FALSE(bridge->storageInfo(&error)) << "the camera is gone";
    } else {
      camera->setFaults({});
      TempFile again;
      ASSERT_TRUE(bridge->download(kCardFolder, "E.ARW", again.fd(), &error)) << error.description;
      EXPECT_EQ(again.size(), c.size);
    }
    TearDown();
  }
  // The process stays sound: the next camera plugged in opens and downloads whole.
  open();
  const uint32_t handle = camera->addObject(HVSimCamera::kCardStorage, "N.ARW", 2u << 20);
  TempFile destination;
  HVGPhotoError error;
  ASSERT_TRUE(bridge->download(kCardFolder, "N.ARW", destination.fd(), &error))
      << error.description;
  const std::vector<uint8_t> written = destination.bytes();
  ASSERT_EQ(written.size(), 2u << 20);
  EXPECT_EQ(firstMismatch(written, handle), written.size());
}

}  // namespace
