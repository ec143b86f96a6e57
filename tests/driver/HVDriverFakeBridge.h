// A bridge whose camera answers are scripted, for the driver's tests of what no
// simulated camera does: a failure after the port opened, a listing that stays busy,
// a file reported again right after its delete.
// Each operation answers its scripted answers in order, then its default; every call
// is logged as "<operation> <arguments>" for the tests to count. Runs on the
// driver's queue like the real bridge; not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "access/HVCameraBridge.h"
#include "driver/HVGPhotoDriver.h"
#include "platform/HVManualQueue.h"
#include "tests/driver/HVDriverQueueRun.h"

namespace HVDriverFake {

// libgphoto2's Busy, as the fake reports it.
inline constexpr std::int64_t kBusy = -110;

// One answer of an operation: success (code 0) with a value, or a failure with a
// libgphoto2 result. `throws` plays a failure outside the bridge's conventions
// (memory that ran out).
struct Answer {
  std::int64_t code = 0;
  HVBridgeDictionary value;
  bool throws = false;

  static Answer ok(HVBridgeDictionary value = {}) { return Answer{0, std::move(value), false}; }
  static Answer failure(std::int64_t code) { return Answer{code, {}, false}; }
  static Answer thrown() { return Answer{0, {}, true}; }
  static Answer event(const char *type, std::string folder = {}, std::string name = {}) {
    HVBridgeDictionary event{{HVBridgeKey::type, type}};
    if (!folder.empty()) event.set(HVBridgeKey::folder, std::move(folder));
    if (!name.empty()) event.set(HVBridgeKey::name, std::move(name));
    return ok(std::move(event));
  }
};

class FakeBridge final : public HVCameraBridge {
 public:
  // What the camera offers when nothing else is scripted.
  HVBridgeDictionary abilities{{HVBridgeKey::model, "Fake Camera"}};
  std::vector<HVBridgeDictionary> storages;
  // Listings by folder: the files and the subfolders (operations "files" and
  // "folders").
  std::map<std::string, std::vector<std::string>> files, folders;

  // Operations that fail with this code whenever no scripted answer is left (a
  // listing that stays busy).
  std::map<std::string, std::int64_t> failing;

  std::vector<std::string> calls;

  // Queues answers for the next calls of `operation` (the member's name, or "files"
  // and "folders" for the listings).
  void script(const std::string &operation, std::vector<Answer> answers) {
    auto &queued = scripted_[operation];
    queued.insert(queued.end(), answers.begin(), answers.end());
  }
  // The calls of one operation.
  std::size_t count(std::string_view operation) const {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(),
        [&](const std::string &call) { return call.substr(0, call.find(' ')) == operation; }));
  }

  const std::string &iolibFilter() const override { return filter_; }
  void setIolibFilter(std::string filter) override { filter_ = std::move(filter); }
  const std::vector<HVBridgeDictionary> &extraModels() const override { return extras_; }
  void setExtraModels(std::vector<HVBridgeDictionary> rows) override { extras_ = std::move(rows); }
  bool isOpen() const override { return open_; }

  std::optional<std::vector<HVBridgeDictionary>> listModels(HVGPhotoError *error) override {
    if (!answer("listModels", "", error)) return std::nullopt;
    return std::vector<HVBridgeDictionary>{};
  }
  std::optional<std::vector<HVBridgeDictionary>> detectCameras(HVGPhotoError *error) override {
    if (!answer("detectCameras", "", error)) return std::nullopt;
    return std::vector<HVBridgeDictionary>{};
  }
  std::optional<HVBridgeDictionary> openModel(std::string_view model, std::string_view port,
                                              HVGPhotoError *error) override {
    close();
    const std::optional<Answer> got =
        answer("openModel", std::string(model) + " " + std::string(port), error);
    if (!got) return std::nullopt;
    open_ = true;
    return got->value.empty() ? abilities : got->value;
  }
  void close() override {
    calls.push_back("close");
    open_ = false;
  }
  bool requireOpen(HVGPhotoError *error) override { return opened(error); }

  std::optional<std::string> summary(HVGPhotoError *error) override {
    if (!opened(error) || !answer("summary", "", error)) return std::nullopt;
    return std::string("Model: Fake Camera");
  }
  std::optional<std::vector<HVBridgeDictionary>> storageInfo(HVGPhotoError *error) override {
    if (!opened(error) || !answer("storageInfo", "", error)) return std::nullopt;
    return storages;
  }
  std::optional<std::vector<std::string>> listFolder(std::string_view folder, bool listFiles,
                                                     HVGPhotoError *error) override {
    const std::string path(folder);
    if (!opened(error)) return std::nullopt;
    if (!answer(listFiles ? "files" : "folders", path, error)) return std::nullopt;
    const auto &listings = listFiles ? files : folders;
    const auto found = listings.find(path);
    return found == listings.end() ? std::vector<std::string>{} : found->second;
  }
  std::optional<std::vector<HVBridgeDictionary>> readConfig(HVGPhotoError *error) override {
    if (!opened(error) || !answer("readConfig", "", error)) return std::nullopt;
    return std::vector<HVBridgeDictionary>{};
  }
  std::optional<HVBridgeDictionary> readSingleConfig(std::string_view name,
                                                     HVGPhotoError *error) override {
    return value("readSingleConfig", std::string(name), error);
  }
  bool setConfig(std::string_view name, const HVBridgeValue &, HVGPhotoError *error) override {
    return opened(error) && answer("setConfig", std::string(name), error);
  }
  bool triggerCapture(HVGPhotoError *error) override {
    return opened(error) && answer("triggerCapture", "", error);
  }
  std::optional<HVBridgeDictionary> captureImage(HVGPhotoError *error) override {
    return value("captureImage", "", error);
  }
  std::optional<HVBridgeDictionary> triggerAndAwaitFile(std::int32_t,
                                                        HVGPhotoError *error) override {
    return value("triggerAndAwaitFile", "", error);
  }
  bool restartSession(HVGPhotoError *error) override {
    if (!opened(error)) return false;
    if (answer("restartSession", "", error)) return true;
    open_ = false;
    return false;
  }
  std::optional<HVBridgeDictionary> waitForEvent(std::int32_t, HVGPhotoError *error) override {
    // Nothing scripted: the camera has nothing to tell (and the call is not logged).
    if (open_ && scripted_["waitForEvent"].empty())
      return Answer::event(HVBridgeEventType::timeout).value;
    return value("waitForEvent", "", error);
  }
  bool takeDroppedFileReport() override { return std::exchange(droppedReport, false); }
  std::optional<std::vector<std::uint8_t>> capturePreview(HVGPhotoError *error) override {
    if (!opened(error) || !answer("capturePreview", "", error)) return std::nullopt;
    return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
  }
  bool stopFujifilmPreview(HVGPhotoError *) override { return true; }
  std::optional<HVBridgeDictionary> fileInfo(std::string_view folder, std::string_view name,
                                             HVGPhotoError *error) override {
    return value("fileInfo", HVGPhotoDriver::cameraPath(folder, name), error);
  }
  bool download(std::string_view folder, std::string_view name, int,
                HVGPhotoError *error) override {
    return opened(error) && answer("download", HVGPhotoDriver::cameraPath(folder, name), error);
  }
  bool deleteFile(std::string_view folder, std::string_view name, HVGPhotoError *error) override {
    return opened(error) && answer("deleteFile", HVGPhotoDriver::cameraPath(folder, name), error);
  }
  void countCameraCall() override {}
  bool usesFujifilmOpenCapturePreview() const override { return false; }
  bool fujifilmPreviewStarted() const override { return false; }

  // Set when the camera dropped a new file's report (libgphoto2 logged it only).
  bool droppedReport = false;

 private:
  bool opened(HVGPhotoError *error) {
    if (open_) return true;
    if (error) *error = HVGPhotoError{HVGPhotoErrorDomain, 2, "No camera is open."};
    return false;
  }
  // Logs the call and takes its next scripted answer (success when none is left).
  std::optional<Answer> answer(const std::string &operation, const std::string &arguments,
                               HVGPhotoError *error) {
    calls.push_back(arguments.empty() ? operation : operation + " " + arguments);
    std::deque<Answer> &queued = scripted_[operation];
    Answer got;
    if (!queued.empty()) {
      got = std::move(queued.front());
      queued.pop_front();
    } else if (const auto fails = failing.find(operation); fails != failing.end()) {
      got = Answer::failure(fails->second);
    }
    if (got.throws) throw std::bad_alloc();
    if (got.code == 0) return got;
    if (error) {
      *error = HVGPhotoError{HVGPhotoErrorDomain, got.code,
                             operation + ": fake failure " + std::to_string(got.code)};
    }
    return std::nullopt;
  }
  std::optional<HVBridgeDictionary> value(const std::string &operation,
                                          const std::string &arguments, HVGPhotoError *error) {
    if (!opened(error)) return std::nullopt;
    std::optional<Answer> got = answer(operation, arguments, error);
    if (!got) return std::nullopt;
    return std::move(got->value);
  }

  bool open_ = false;
  std::string filter_;
  std::vector<HVBridgeDictionary> extras_;
  std::map<std::string, std::deque<Answer>> scripted_;
};

// What the driver sent its client.
struct EventLog final : HVCameraDriverSink {
  std::vector<HVTetherEvent> events;

  void sendEvent(const HVTetherEvent &event) override { events.push_back(event); }
  void sendLiveViewFrame(std::vector<std::uint8_t>,
                         const HVTetherXPCEnvelope::FrameInfo &) override {}
  std::size_t count(HVTetherEvent::Case kind) const {
    return std::count_if(events.begin(), events.end(),
                         [&](const HVTetherEvent &event) { return event.kind() == kind; });
  }
};

// A driver on a manual queue and a fake bridge, and the camera it opens (over the
// network, so that no USB transport is asked about it).
struct FakeSession {
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>("fake-bridge");
  FakeBridge *bridge = nullptr;  // owned by the driver
  std::shared_ptr<HVGPhotoDriver> driver;
  std::shared_ptr<EventLog> sink = std::make_shared<EventLog>();
  HVTetherCameraDescriptor descriptor;

  explicit FakeSession(std::optional<std::int64_t> usbVendor = std::nullopt) {
    auto fake = std::make_unique<FakeBridge>();
    bridge = fake.get();
    driver = HVGPhotoDriver::create(queue, std::move(fake));
    descriptor.id = "gphoto2:net:fake";
    descriptor.vendor = "Halvo";
    descriptor.model = "PTP/IP Camera";
    descriptor.transport = HVTetherTransport::network("127.0.0.1", 15740);
    descriptor.usbVendorID = usbVendor;
  }
  ~FakeSession() {
    queue->sync([&] { driver->close(); });
    queue->clear();
  }
  FakeSession(const FakeSession &) = delete;
  FakeSession &operator=(const FakeSession &) = delete;

  // Runs the work on the queue; what it throws is caught there and answered.
  template <class F>
  std::optional<HVTetherError> run(F &&work) {
    return tetherErrorThrownOn(*queue, std::forward<F>(work));
  }
  std::optional<HVTetherError> open() {
    return run([&] { driver->open(descriptor, sink); });
  }
  bool isOpen() {
    bool open = false;
    queue->sync([&] { open = driver->currentCamera().has_value(); });
    return open;
  }
};

}  // namespace HVDriverFake
