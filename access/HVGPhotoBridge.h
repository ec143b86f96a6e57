// The one object through which a camera driver uses libgphoto2. A bridge owns one
// libgphoto2 context and at most one open camera; it turns every libgphoto2 result
// into plain texts, numbers and HVBridgeDictionary values with fixed keys, and every
// failure into an HVGPhotoError (domain "HVGPhotoErrorDomain") whose description is
// "action: libgphoto2's text (first context error)". No member throws: failures
// answer nothing, false or a negative number and fill the optional error.
//
// Threading: a bridge belongs to its driver's serial queue; its members are not
// thread-safe. Process-wide state is shared by all bridges and guarded here:
// CAMLIBS, IOLIBS and IOLIBS_PREFIX, libgphoto2's log hook, the extra-model log
// memory, libltdl, and libgphoto2's abilities list (read once per CAMLIBS folder).
// Every libgphoto2 call that loads camera or port libraries or reads CAMLIBS/IOLIBS
// (model list, detection, open with its camera init, close with its camera exit), every
// use of the shared abilities list and every write of those variables holds
// libraryMutex(), so two connections never interleave their environment or see each
// other's iolib filter.
//
// Result dictionaries (keys absent when libgphoto2 gives nothing):
// - abilities (listModels, openModel, detected cameras): "model" (text), "status"
//   ("production", "testing", "experimental", "deprecated", "unknown"), "ports"
//   (list of "usb", "ptpip", "ip", "serial", "disk", "usbdiskdirect", "usbscsi"),
//   "still_camera", "capture_image", "capture_preview", "trigger_capture", "config",
//   "delete_files", "file_preview" (bools), "usb_vendor", "usb_product" (integers).
// - detected camera: "model", "port" and, when libgphoto2 lists the model, the
//   abilities keys (whose "model" wins).
// - storage: "base" (text), "type" (integer), "label", "description" (texts).
// - widget entry: "name", "label", "type" ("text", "range", "toggle", "radio",
//   "menu", "button", "date"), "readonly" (bool), "value" (text), "choices" (list of
//   texts, radio and menu only), "min", "max", "step" (doubles, range only).
// - capture: "folder", "name". Event: "type" ("unknown", "timeout", "file_added",
//   "folder_added", "capture_complete", "file_changed", "store_full") with "text" or
//   "folder" and "name". File info: "size" (integer), "mtime" (double, seconds since 1970).
// Extra-model rows (input): "model", "clone_of" (texts), "usb_vendor", "usb_product"
// (integers), "provisional" (bool), "source" (text, optional).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/HVBridgeDictionary.h"
#include "access/HVCameraBridge.h"
#include "access/HVGPhotoError.h"
#include "access/HVGPhotoHandles.h"
#include "platform/HVMutex.h"
#include "platform/HVUptimeClock.h"

// The clock of a bridge's own waits (the pauses between session starts, the wait
// for a shot's file): the driver hands in its queue's, so that a manual queue
// drives them in tests. The default is the uptime clock and the thread's sleep.
struct HVBridgeClock {
  std::function<HVInstant()> now;
  std::function<void(HVDuration)> sleepFor;

  static HVBridgeClock system();
};

class HVGPhotoBridge final : public HVCameraBridge {
 public:
  // Points CAMLIBS and IOLIBS at the two folders (the last bridge created wins),
  // creates the context and, once per process, installs libgphoto2's log hook.
  HVGPhotoBridge(std::string_view camlibs, std::string_view iolibs,
                 HVBridgeClock clock = HVBridgeClock::system());
  // Closes any open camera, then releases the context.
  ~HVGPhotoBridge() override;
  HVGPhotoBridge(const HVGPhotoBridge &) = delete;
  HVGPhotoBridge &operator=(const HVGPhotoBridge &) = delete;

  // MARK: Configuration (takes effect at the next detection, open or model list)

  const std::string &iolibFilter() const override { return iolibFilter_; }
  void setIolibFilter(std::string filter) override { iolibFilter_ = std::move(filter); }
  const std::vector<HVBridgeDictionary> &extraModels() const override { return extraModels_; }
  void setExtraModels(std::vector<HVBridgeDictionary> rows) override {
    extraModels_ = std::move(rows);
  }
  bool isOpen() const override { return camera_ != nullptr; }

  // MARK: Errors

  // Keeps the text only while no context error is stored (the first one wins).
  void setLastContextError(std::string_view text);
  const std::optional<std::string> &lastContextError() const { return lastContextError_; }
  // The error of a libgphoto2 result; consumes the stored context error text.
  [[nodiscard]] HVGPhotoError errorFor(int result, std::string_view action);

  // Classifiers of libgphoto2 results, for the driver's error policy.
  static bool isNotSupported(std::int64_t result);  // -6
  static bool isBusy(std::int64_t result);          // -110
  static bool isClaimFailure(std::int64_t result);  // -53
  static bool isStoreFull(std::int64_t result);     // -115
  static bool isIO(std::int64_t result);
  static bool isTransient(std::int64_t result);  // -110, -1, -10

  static bool isBuiltIn() { return true; }
  // "libgphoto2 2.5.30", or "libgphoto2" when the library names no version.
  static std::string libraryVersion();
  // Whether macOS's camera daemon ("ptpcamerad") runs; every failure answers false.
  static bool isPTPCameraDaemonRunning();

  // The lock described at the top. Recursive: a bridge call that holds it may call
  // another. Other code that makes such libgphoto2 calls takes it as well
  // (HVRecursiveMutexLock, or any lock of a BasicLockable).
  static HVRecursiveMutex &libraryMutex();

  // MARK: Abilities, model list and detection

  // libgphoto2's abilities, with the extra models cloned in front. On success (0)
  // the list holds them; on failure the negative result is returned and the list
  // stays empty. The list is only read: without extra models it is the one that
  // every bridge shares, loaded once per CAMLIBS folder.
  [[nodiscard]] int loadAbilities(std::shared_ptr<CameraAbilitiesList> &list);
  [[nodiscard]] std::optional<std::vector<HVBridgeDictionary>> listModels(
      HVGPhotoError *error) override;
  // Sets IOLIBS_PREFIX to the iolib filter, or removes it when the filter is empty.
  void applyIolibFilter();
  [[nodiscard]] std::optional<std::vector<HVBridgeDictionary>> detectCameras(
      HVGPhotoError *error) override;

  // MARK: Camera operations (see HVCameraBridge for what each answers)

  [[nodiscard]] std::optional<HVBridgeDictionary> openModel(std::string_view model,
                                                            std::string_view port,
                                                            HVGPhotoError *error) override;
  void close() override;
  [[nodiscard]] bool requireOpen(HVGPhotoError *error) override;

  [[nodiscard]] std::optional<std::string> summary(HVGPhotoError *error) override;
  [[nodiscard]] std::optional<std::vector<HVBridgeDictionary>> storageInfo(
      HVGPhotoError *error) override;
  [[nodiscard]] std::optional<std::vector<std::string>> listFolder(std::string_view folder,
                                                                   bool files,
                                                                   HVGPhotoError *error) override;
  [[nodiscard]] std::optional<std::vector<HVBridgeDictionary>> readConfig(
      HVGPhotoError *error) override;
  [[nodiscard]] std::optional<HVBridgeDictionary> readSingleConfig(std::string_view name,
                                                                   HVGPhotoError *error) override;
  [[nodiscard]] bool setConfig(std::string_view name, const HVBridgeValue &value,
                               HVGPhotoError *error) override;
  [[nodiscard]] bool triggerCapture(HVGPhotoError *error) override;
  [[nodiscard]] std::optional<HVBridgeDictionary> captureImage(HVGPhotoError *error) override;
  // What libgphoto2's generic PTP capture does, with a refused InitiateCapture
  // reported (2.5.30 takes any refusal but GeneralError for success and then waits
  // for the file without end) and the wait bounded on the bridge's clock. Events
  // other than the first added file are passed over.
  [[nodiscard]] std::optional<HVBridgeDictionary> triggerAndAwaitFile(
      std::int32_t timeoutMilliseconds, HVGPhotoError *error) override;
  // libgphoto2 reads a folder's listing once per session, so an object whose report
  // it dropped is listed only in a new session. The pauses between the tries run on
  // the bridge's clock.
  [[nodiscard]] bool restartSession(HVGPhotoError *error) override;
  [[nodiscard]] std::optional<HVBridgeDictionary> waitForEvent(std::int32_t timeoutMilliseconds,
                                                               HVGPhotoError *error) override;
  // libgphoto2 drops a new file's report when the camera answers Busy to the
  // questions about the file, and reports no file instead of one in the wrong folder.
  [[nodiscard]] bool takeDroppedFileReport() override;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> capturePreview(
      HVGPhotoError *error) override;
  [[nodiscard]] bool stopFujifilmPreview(HVGPhotoError *error) override;
  [[nodiscard]] std::optional<HVBridgeDictionary> fileInfo(std::string_view folder,
                                                           std::string_view name,
                                                           HVGPhotoError *error) override;
  // A transfer that wrote fewer bytes than the camera's file information announces
  // is a failure (-7), never a success, and so is one whose size the camera's file
  // information does not give. A write into fd that failed is reported with its own
  // cause and fd's path (code 3); the transfer still runs to its end, its later bytes
  // dropped, so the session stays in step with the camera.
  [[nodiscard]] bool download(std::string_view folder, std::string_view name, int fd,
                              HVGPhotoError *error) override;
  [[nodiscard]] bool deleteFile(std::string_view folder, std::string_view name,
                                HVGPhotoError *error) override;

  void countCameraCall() override;
  void countCameraCall(std::uint64_t nowNanoseconds);

  // The action a failed preview's description opens with ("Live view: ...").
  static constexpr const char *kLiveViewAction = "Live view";

  // MARK: Pass-through transport and USB inventory (process-wide)

  // The pass-through plug-in's file in the iolibs folder.
  static constexpr const char *kImageCapturePlugInFile = "halvo_icc.so";
  // The temporary folders of links that stand for the iolibs folder seen through a
  // filter carry this prefix (see HVTemporaryFolders).
  static constexpr const char *kIolibViewPrefix = "halvo-iolibs";

  // Starts the shared pass-through transport (its thread and browser run on return),
  // then loads "halvo_icc.so" from the iolibs folder and registers the transport table
  // with it. Answers the pass-through-ready flag, which it writes (false when the file
  // is missing or refuses the table). Called once, at start-up, before any connection.
  static bool startImageCaptureTransportWithIolibs(const std::string &iolibs);
  // While this is false, detections and opens see the iolibs folder without the
  // pass-through plug-in, so every USB camera goes through libusb.
  static bool isImageCaptureTransportReady();
  // The transport's cameras ("id", "name", "usb_vendor", "usb_product", "usb_location",
  // "usb_bus", "accepts_ptp", "session_open", "serial" when known), after waiting up to
  // `seconds` for the first; empty at once without pass-through.
  static std::vector<HVBridgeDictionary> imageCaptureDevicesWaiting(double seconds);
  // The USB devices on the bus ("usb_vendor", "usb_product", "usb_location", "name",
  // "interface_classes" as known), read afresh from sysfs below `sysfsRoot`.
  static std::vector<HVBridgeDictionary> usbDevices(
      const std::string &sysfsRoot = "/sys/bus/usb/devices");

  // MARK: Helpers

  // Whether an open uses the Fujifilm open-capture preview: a "usb:" port and a
  // Fujifilm body (USB vendor 0x04CB, or a model beginning "fujifilm" or "fuji ").
  static bool usesFujifilmOpenCapture(std::string_view model, std::string_view port,
                                      std::int64_t usbVendor);

  // For tests and the driver's logs.
  bool usesFujifilmOpenCapturePreview() const override { return usesFujifilmOpenCapturePreview_; }
  bool fujifilmPreviewStarted() const override { return fujifilmPreviewStarted_; }
  std::uint32_t loadCalls() const { return loadCalls_; }

 private:
  void clearContextError() { lastContextError_.reset(); }
  // gp_camera_trigger_capture, with a shot the camera refused for a full store
  // answered GP_ERROR_NO_SPACE.
  [[nodiscard]] int triggerShot();
  void fail(HVGPhotoError *error, int result, std::string_view action);
  // gp_camera_init, with what a failed start leaves behind cleaned up.
  [[nodiscard]] int startSession(Camera *camera, std::string_view port);
  // gp_camera_wait_for_event, noting a dropped file report; `type` is libgphoto2's
  // CameraEventType.
  [[nodiscard]] int waitForCameraEvent(int timeoutMilliseconds, int &type,
                                       HVGPhotoMallocHandle<void> &data);

  // Fields in the order of their design; the environment and the lock are not
  // per-bridge state.
  const HVBridgeClock clock_;
  HVGPhotoContextHandle context_;
  HVGPhotoCameraHandle camera_;
  std::optional<std::string> lastContextError_;
  bool usesFujifilmOpenCapturePreview_ = false;
  bool fujifilmPreviewStarted_ = false;
  bool droppedFileReport_ = false;
  std::optional<std::string> openPort_;
  std::uint64_t loadWindowStart_ = 0;
  std::uint32_t loadCalls_ = 0;
  std::string iolibFilter_;
  std::vector<HVBridgeDictionary> extraModels_;
};
