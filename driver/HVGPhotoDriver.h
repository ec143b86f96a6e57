// The libgphoto2 camera driver of one client connection. The service front makes
// one per accepted connection, hands it that connection's serial queue and calls
// it only there; the pump steps and their timers run on the same queue. Nothing
// here is locked: every field is confined to the queue, and the sequence checker
// enforces that at run time (and, with clang, at compile time).
//
// The driver owns one bridge (an HVGPhotoBridge on the queue's clock, unless the
// caller hands in another), through which every libgphoto2 call goes, and through it
// at most one open camera: a camera is open exactly when the bridge says so.
// Operations throw HVTetherError only; nothing throws out of a pump step or a timer.
//
// Time: scheduling (pump wake-ups, event polls, frames, single reads) uses the
// queue's uptime clock; ages logged or compared in seconds (transient streaks,
// pending captures, the ledger, RAM delete holds) use the queue's wall clock.
// Waits that block the queue (the pass-through wait, the autofocus hold) go
// through the queue's sleepFor, so a manual queue drives all of it in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/HVBridgeDictionary.h"
#include "access/HVCameraBridge.h"
#include "access/HVGPhotoBridge.h"
#include "access/HVGPhotoError.h"
#include "driver/HVCameraDriver.h"
#include "kit/knowledge/HVTetherExtraModel.h"
#include "kit/knowledge/HVTetherWrongModeMemory.h"
#include "kit/model/HVTetherAnnounceLedger.h"
#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherUSBDevice.h"
#include "platform/HVLog.h"
#include "platform/HVSequenceChecker.h"
#include "platform/HVSerialQueue.h"
#include "platform/HVThreadAnnotations.h"

// The error a driver step may meet: a bridge error value, an HVTetherError thrown by
// the kit or the driver, or anything else that was thrown (domain "std::exception",
// code 1 with its what()). One shape, so the error policy reads domain and code; a
// value only, never thrown.
struct HVDriverError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  std::optional<HVTetherError> tether;  // set when it came from an HVTetherError

  static HVDriverError from(const HVGPhotoError &error);
  static HVDriverError from(const HVTetherError &error);
  static HVDriverError fromCurrentException();
};

class HVGPhotoDriver final : public HVCameraDriver,
                             public std::enable_shared_from_this<HVGPhotoDriver> {
 public:
  // Seconds since 1970 on the queue's wall clock.
  using WallDate = double;

  // One mapped tether property: the widget that carries it, its type and which
  // widget text selects which value.
  struct Mapping {
    std::string widget;
    std::string type;
    std::vector<std::pair<HVTetherPropertyValue, std::string>> pairs;  // (value, raw)
    bool operator==(const Mapping &) const = default;
  };

  // One camera-RAM delete waiting for a retry.
  struct PendingDelete {
    std::string folder;
    std::string name;
    WallDate first = 0;
    WallDate last = 0;
    std::int64_t attempts = 0;
  };

  // The service's version, from the project's version.
  static const char *serviceVersion();
  // (camlibs, iolibs): the bundle's plug-in folders, found from the running program's
  // own path ("<bundle>/Contents/PlugIns/camlibs" and ".../iolibs").
  static std::pair<std::string, std::string> libgphoto2PluginFolders();
  // The same for a given program path; a program outside a bundle counts as its own
  // folder's bundle ("<folder>/Contents/PlugIns/...").
  static std::pair<std::string, std::string> libgphoto2PluginFolders(const std::string &program);

  // Rewrites the process-wide CAMLIBS and IOLIBS (through the bridge) and hands the
  // extra models to the bridge. Never fails.
  static std::shared_ptr<HVGPhotoDriver> create(const std::shared_ptr<HVSerialQueue> &queue,
                                                const std::string &camlibs,
                                                const std::string &iolibs);
  // A driver on a bridge of the caller's (tests play camera answers through it).
  static std::shared_ptr<HVGPhotoDriver> create(std::shared_ptr<HVSerialQueue> queue,
                                                std::unique_ptr<HVCameraBridge> bridge);
  HVGPhotoDriver(const std::shared_ptr<HVSerialQueue> &queue, const std::string &camlibs,
                 const std::string &iolibs);
  HVGPhotoDriver(std::shared_ptr<HVSerialQueue> queue, std::unique_ptr<HVCameraBridge> bridge);
  ~HVGPhotoDriver() override;

  // MARK: HVCameraDriver (every one on the queue)

  HVTetherXPCEnvelope::Ping ping() override;
  std::vector<HVTetherCameraDescriptor> cameras() override;
  std::vector<HVTetherWrongModeDevice> unsupportedUSBDevices() const override;
  HVTetherCapabilities open(const HVTetherCameraDescriptor &camera,
                            const std::shared_ptr<HVCameraDriverSink> &sink) override;
  void close() override;
  void capture(bool autofocus, std::optional<double> bulbSeconds) override;
  void autofocus(const HVTetherAFRequest &request) override;
  std::vector<HVTetherPropertyDescriptor> properties() override;
  std::optional<HVTetherCameraDescriptor> currentCamera() const override;
  void setProperty(HVTetherPropertyID property, const HVTetherPropertyValue &value) override;
  void startLiveView(const HVTetherLiveViewOptions &options) override;
  void stopLiveView() override;
  std::vector<HVTetherLibraryModel> models() override;
  HVTetherWidgetTree widgetTree() override;
  HVTetherWidgetInfo readWidget(const std::string &name) override;
  HVTetherWidgetWriteResult writeWidget(const std::string &name, const std::string &value) override;
  void download(const std::string &handle, int fd, bool deleteAfter) override;
  void clientGone() noexcept override;  // any thread

  // MARK: Pure conversions (no driver state; public for their tests)

  static std::optional<std::int64_t> integerValue(const HVBridgeDictionary &dictionary,
                                                  std::string_view key);
  static std::optional<HVTetherLibraryModel> libraryModel(const HVBridgeDictionary &entry);
  static std::optional<HVTetherUSBDevice> usbDevice(const HVBridgeDictionary &entry);
  static std::optional<HVTetherCameraDescriptor> cameraDescriptor(
      const HVBridgeDictionary &detected);
  static std::optional<std::int64_t> usbBus(std::string_view port);
  static std::optional<std::int64_t> iccDeviceID(const HVTetherCameraDescriptor &camera,
                                                 const std::vector<HVBridgeDictionary> &devices);
  static std::vector<HVTetherCameraDescriptor> annotatePassThrough(
      const std::vector<HVTetherCameraDescriptor> &detected,
      const std::vector<HVBridgeDictionary> &iccDevices);
  static std::optional<std::string> serialNumber(std::string_view summary);
  static HVTetherBrand brand(const std::optional<std::string> &summary,
                             const HVTetherCameraDescriptor &camera,
                             const HVBridgeDictionary &abilities);
  static std::vector<std::string> ramStores(const std::vector<HVBridgeDictionary> &storages);
  static HVTetherWidgetInfo widgetInfo(const HVBridgeDictionary &row);
  static std::pair<std::string, std::string> splitPath(std::string_view handle);
  // Folder + name, with one "/" between them.
  static std::string cameraPath(std::string_view folder, std::string_view name);
  // Throws HVTetherError notAvailable naming the host when it has no IPv4 address.
  static std::string resolveIPv4(std::string_view host);
  // Any error to the HVTetherError the client sees.
  static HVTetherError tetherError(const HVDriverError &error);
  static bool isIOError(const HVDriverError &error);

  // MARK: For tests (on the queue)

  HVCameraBridge &bridgeForTesting() { return *bridge; }
  std::optional<HVInstant> pumpDueForTesting() const;
  std::uint64_t pumpGenerationForTesting() const;
  void setModelsCacheForTesting(std::vector<HVTetherLibraryModel> models);
  void addProvisionalExtrasForTesting(const std::vector<HVTetherExtraModel> &rows);
  std::vector<HVTetherWrongModeDevice> unsupportedDevicesForTesting(
      const std::vector<HVTetherCameraDescriptor> &detected,
      const std::vector<HVTetherUSBDevice> &usb);

 private:
  // MARK: Core (the open camera, the pump, the error policy, events)
  struct OpenCamera;
  // The open camera's state, where an operation starts; throws the HVTetherError
  // disconnected the client sees when no camera is open.
  OpenCamera &requireCamera() HV_REQUIRES(sequence_);
  // The open camera's state where the caller knows a camera is open (the bridge was
  // open, and nothing since could close it); reached without one only through a fault
  // of the driver's own, which throws std::logic_error.
  OpenCamera &openCamera() const HV_REQUIRES(sequence_);
  // Runs an operation's step: whatever it throws leaves as an HVTetherError, one
  // thrown as it is and anything else as tetherError() makes of it. A step touching
  // the driver's state checks the sequence again inside, for the analysis, which
  // reads a lambda apart from the member it lives in; the member's own check comes
  // first, so that an abort names the operation.
  template <class Step>
  static auto guarded(Step &&step) -> decltype(step());
  void sendEvent(const HVTetherEvent &event) HV_REQUIRES(sequence_);
  void markActive() HV_REQUIRES(sequence_);
  bool pumpEvents(std::int64_t firstWaitMilliseconds) HV_REQUIRES(sequence_);
  void schedulePump(HVInstant due) HV_REQUIRES(sequence_);
  void pumpTimerFired(std::uint64_t generation);
  void pump() HV_REQUIRES(sequence_);
  void noteCameraCall() HV_REQUIRES(sequence_);
  bool handleCameraError(const HVDriverError &error) HV_REQUIRES(sequence_);
  void cameraLost(const HVDriverError &error) HV_REQUIRES(sequence_);
  void checkCaptureTimeout() HV_REQUIRES(sequence_);
  std::int64_t elapsedMilliseconds(WallDate since) const HV_REQUIRES(sequence_);
  std::string secondsText(WallDate since) const HV_REQUIRES(sequence_);
  HVInstant now() const { return queue->now(); }
  WallDate wallNow() const;
  bool isFujifilm() const HV_REQUIRES(sequence_);

  // MARK: Listing
  std::vector<HVTetherUSBDevice> usbDevices() HV_REQUIRES(sequence_);
  void addProvisionalExtras(const std::vector<HVTetherExtraModel> &rows) HV_REQUIRES(sequence_);
  std::vector<HVTetherWrongModeDevice> unsupportedDevices(
      const std::vector<HVTetherCameraDescriptor> &detected,
      const std::vector<HVTetherUSBDevice> &usb) HV_REQUIRES(sequence_);
  const std::vector<HVTetherLibraryModel> &cachedModels() HV_REQUIRES(sequence_);
  // The bridge entries of the extra-model table followed by those of `provisional`.
  static std::vector<HVBridgeDictionary> extraModelEntries(
      const std::vector<HVTetherExtraModel> &provisional);
  // The detected cameras: through the pass-through and, while it runs, once more
  // through libusb alone (one port library per port type hides libusb's cameras while
  // the pass-through lists one).
  std::optional<std::vector<HVBridgeDictionary>> detectAll(HVGPhotoError *error)
      HV_REQUIRES(sequence_);

  // MARK: Opening
  std::string libgphoto2Port(const HVTetherCameraDescriptor &camera) HV_REQUIRES(sequence_);
  // Every driver of the process shares one list of the ports their open cameras (or
  // the opens on their way) hold: two clients on one device would take each other's
  // answers. Claiming fails with busy while another driver holds the port; a close
  // frees all of this driver's.
  void claimPort(const std::string &port, const HVTetherCameraDescriptor &camera) const;
  void releasePorts() const noexcept;
  HVBridgeDictionary openTransport(const HVTetherCameraDescriptor &camera, std::string &port)
      HV_REQUIRES(sequence_);
  // Everything an open does once the transport opened: the open camera's state, its
  // settings, the events that tell the client, and the pump's first step.
  HVTetherCapabilities openSession(const HVTetherCameraDescriptor &descriptor,
                                   const std::string &port, HVBridgeDictionary abilities,
                                   const std::shared_ptr<HVCameraDriverSink> &client)
      HV_REQUIRES(sequence_);
  static HVTetherCapabilities computeCapabilities(const OpenCamera &state);
  // The libusb port of a pass-through camera ("usb:ICC,N"); the port itself otherwise.
  std::string libusbPort(const HVTetherCameraDescriptor &camera, const std::string &port)
      HV_REQUIRES(sequence_);

  // MARK: Settings
  std::optional<std::vector<HVBridgeDictionary>> readSettings(bool fresh) HV_REQUIRES(sequence_);
  void applyWidgets(const std::vector<HVBridgeDictionary> &rows) HV_REQUIRES(sequence_);
  std::vector<std::string> refreshWidgetNames() const HV_REQUIRES(sequence_);
  void scheduleSingleReads(const std::vector<std::string> &names, const std::string &reason,
                           double afterSeconds) HV_REQUIRES(sequence_);
  void runSingleReads() HV_REQUIRES(sequence_);
  void handleCameraEventText(const std::string &text) HV_REQUIRES(sequence_);
  // Maps the cached rows again and sends "properties" when the derived properties
  // differ from those last sent.
  void remapAndNotify() HV_REQUIRES(sequence_);
  // What one mapping run derives from one list of widget rows for a brand: pure, so
  // that the mapping rules are tested without a camera.
  struct MappedWidgets {
    std::set<std::string> names;
    std::vector<std::pair<HVTetherPropertyID, Mapping>> mappings;
    std::vector<HVTetherPropertyDescriptor> properties;
  };
  static MappedWidgets mapWidgets(const std::vector<HVBridgeDictionary> &rows, HVTetherBrand brand);
  // The widget text that writes `value` through the mapping; throws the
  // HVTetherError invalidValue the client sees when the camera offers no such value.
  static std::string widgetText(HVTetherPropertyID id, const Mapping &mapping,
                                const HVTetherPropertyValue &value);
  // Test-only access to the settings state (tests/driver).
  friend struct HVGPhotoDriverSettingsProbe;

  // MARK: Capture
  bool announceFile(const std::string &folder, const std::string &name) HV_REQUIRES(sequence_);
  // The camera's file, CaptureComplete and StoreFull events, as they end captures.
  void captureFileReported() HV_REQUIRES(sequence_);
  void captureCompleteReported() HV_REQUIRES(sequence_);
  void storeFullReported() HV_REQUIRES(sequence_);
  // Ends the oldest pending capture with captureFinished; `completeOwed` when what
  // ended it comes before the shot's CaptureComplete.
  void endPendingCapture(bool completeOwed) HV_REQUIRES(sequence_);
  // Called when the camera has nothing queued: drops the CaptureCompletes owed that
  // are too old to still come.
  void lapseCaptureCompletes() HV_REQUIRES(sequence_);
  // What a shot's file whose report libgphoto2 dropped is told apart by (generic
  // cameras): the files of each folder when the driver first read it this session,
  // and every file announced in it since.
  void learnCardFolders() HV_REQUIRES(sequence_);
  void learnFile(const std::string &folder, const std::string &name) HV_REQUIRES(sequence_);
  // Finds and announces the files new to the driver in the folders shots landed in
  // (before the first, every known folder), listed in a new session. A listing the
  // camera was too busy for leaves the search owed to a later pump step (`again`),
  // up to a bound. Closes the camera when no new session starts.
  void recoverUnreportedShot(bool again) HV_REQUIRES(sequence_);
  // Whether each folder on the way to `folder` is listed in its parent; false, with
  // the error where a listing failed.
  bool folderReachable(const std::string &folder, HVGPhotoError *error) HV_REQUIRES(sequence_);

  // MARK: Live view
  void grabLiveViewFrame() HV_REQUIRES(sequence_);
  // The camera's refusal to switch live view off, if it refused.
  std::optional<HVDriverError> switchOffCameraLiveView() HV_REQUIRES(sequence_);
  bool hasWidget(const std::string &name) const HV_REQUIRES(sequence_);

  // MARK: Downloads and camera RAM
  void processRAMDeletes(bool force) HV_REQUIRES(sequence_);
  void recoverRAMFiles() HV_REQUIRES(sequence_);
  bool liveViewHeldByRAMWork() HV_REQUIRES(sequence_);
  bool isRAMFolder(std::string_view folder) const HV_REQUIRES(sequence_);
  void noteDeleted(const std::string &folder, const std::string &name) HV_REQUIRES(sequence_);
  void noteRecoveredDownload(const std::string &folder, const std::string &name)
      HV_REQUIRES(sequence_);

  // MARK: Debug widgets
  void updateCachedWidget(const HVBridgeDictionary &row, const std::string &name)
      HV_REQUIRES(sequence_);

  // Constant after construction.
  const std::shared_ptr<HVSerialQueue> queue;
  HVSequenceChecker sequence_;
  const std::unique_ptr<HVCameraBridge> bridge;
  const HVLog &log_;

  // Set by clientGone() from any thread; read on the queue.
  std::atomic<bool> client_gone{false};

  // The state of one open camera: made whole by open(), dropped whole by close(). Its
  // fields are confined to the queue with the pointer that holds them. A reference
  // to it dies with a close: after a call that may end the session (cameraLost(),
  // anything that calls it, a stop of live view that failed), the bridge is checked
  // before the state is touched again.
  struct OpenCamera {
    // Out of line: a nested type's default member initializers are not usable
    // before the driver's own definition ends.
    OpenCamera();

    // The camera as opened: its descriptor (with the port it opened on and the serial
    // of its summary), libgphoto2's abilities of its model, and what they allow.
    HVTetherCameraDescriptor camera;
    HVBridgeDictionary abilities;
    HVTetherBrand brand = HVTetherBrand::generic;
    HVTetherCapabilities caps;
    std::optional<std::string> control_hint;
    std::optional<std::string> af_widget;

    // Settings: the cached widget rows, what they map to, and the single re-reads that
    // keep the cache fresh.
    std::vector<HVBridgeDictionary> last_widgets;
    std::set<std::string> widget_names;
    std::vector<std::pair<HVTetherPropertyID, Mapping>> mappings;
    std::vector<HVTetherPropertyDescriptor> last_properties;
    std::optional<HVInstant> last_config_read;
    std::optional<HVInstant> last_any_read;
    std::set<std::string> pending_single_reads;
    std::optional<HVInstant> single_reads_due;
    std::string single_reads_reason;
    std::optional<WallDate> event_log_last;
    std::int64_t event_log_skipped = 0;

    // The event poll, the activity window and the streak of transient errors.
    HVInstant next_event_poll;
    HVInstant active_until;
    std::optional<WallDate> transient_since;
    std::optional<WallDate> transient_logged;
    std::int64_t transient_count = 0;

    // Captures and the files announced: the ledger, and what a shot whose report
    // libgphoto2 dropped is searched for with (generic cameras).
    //
    // Triggered captures the camera accepted that nothing has ended yet, and the date
    // of the latest trigger, from which the time-out counts: present exactly while the
    // count is above 0. A camera that buffers shots takes a second trigger before the
    // first shot's file: each of its shots ends one capture, the oldest, so that every
    // capture ends exactly once.
    std::int64_t captures_pending = 0;
    std::optional<WallDate> capture_pending_since;
    // The CaptureCompletes that may still come for shots whose capture has ended, each
    // with the date it became owed; one that comes ends nothing. A camera may send the
    // files of overlapping shots before either CaptureComplete, after the next trigger:
    // - shots ended by their file or StoreFull: the camera sends the CaptureComplete
    //   after them, and it is taken even while a capture waits, which it would
    //   otherwise end before that capture's own file;
    // - shots whose CaptureComplete may never come (refused for a full store, captured
    //   with a result, where libgphoto2 may have taken it, or ended by the time-out):
    //   theirs is taken only while no capture waits, as a camera that reports a shot by
    //   its CaptureComplete alone ends the capture waiting with it.
    // Both lapse once the camera has nothing queued and they are older than a
    // CaptureComplete comes after its shot: a camera that sends none after a file then
    // keeps no later shot reported by its CaptureComplete alone from ending its
    // capture, and neither list grows without end.
    std::deque<WallDate> capture_completes_owed;
    std::deque<WallDate> capture_completes_possible;
    HVTetherAnnounceLedger ledger;
    std::map<std::string, std::set<std::string>> known_files;
    std::set<std::string> shot_folders;
    bool card_folders_learnt = false;
    bool unreported_shot_owed = false;
    int unreported_shot_searches = 0;
    WallDate unreported_shot_retry_at = 0;

    // Live view: the options while it runs, its pacing and its give-up counts.
    std::optional<HVTetherLiveViewOptions> live;
    HVInstant next_frame;
    std::int64_t frame_failures = 0;
    bool priority_fallback_tried = false;
    std::int64_t busy_frames = 0;

    // Camera RAM: its stores, the deletes waiting for a retry, and the recovery of the
    // files already waiting there.
    std::vector<std::string> ram_stores;
    std::vector<PendingDelete> pending_ram_deletes;
    WallDate ram_delete_hold_until = -1e300;  // the distant past
    bool ram_recovery_scan_pending = false;
    std::set<std::string> ram_recovery_files;
    std::optional<WallDate> ram_recovery_activity;
    // Camera paths in a RAM store that this session announced with fileAdded (its
    // shots, what the recovery scan offered) and has not deleted: only these are
    // deleted after a download that did not ask for it. A phone's or a camera's own
    // memory is reported as RAM too, and the user's older pictures there are not ours.
    std::set<std::string> announced_ram_files;
  };

  // State that outlives a camera, all of it on the queue.
  // The client side: set by each open and never cleared, so that the end of a
  // session can still be told.
  std::weak_ptr<HVCameraDriverSink> sink HV_GUARDED_BY(sequence_);
  // Present exactly while a camera is open (the bridge may end its camera first, when
  // a new session does not start; the close that follows drops this). On the heap,
  // not in place: a reference kept across a close then points at freed memory, which
  // the address sanitizer reports, where a member destroyed in place reads on unseen.
  std::unique_ptr<OpenCamera> open_camera HV_GUARDED_BY(sequence_);
  // The pump timer that is armed, and the count that tells a superseded timer. A
  // close leaves an armed timer armed: its step finds no camera and ends.
  std::optional<HVInstant> pump_due HV_GUARDED_BY(sequence_);
  std::uint64_t pump_generation HV_GUARDED_BY(sequence_) = 0;
  // Live-view frames sent on this connection, across sessions.
  std::uint64_t frame_sequence HV_GUARDED_BY(sequence_) = 0;
  // The listing's: models, provisional extras, and what it found in a USB mode that
  // cannot be controlled.
  std::vector<HVTetherExtraModel> provisional_extras HV_GUARDED_BY(sequence_);
  std::vector<HVTetherWrongModeDevice> unsupported_usb_devices HV_GUARDED_BY(sequence_);
  std::optional<std::vector<HVTetherLibraryModel>> models_cache HV_GUARDED_BY(sequence_);
  std::set<std::string> reported_wrong_mode HV_GUARDED_BY(sequence_);
  HVTetherWrongModeMemory wrong_mode_memory HV_GUARDED_BY(sequence_);
};

template <class Step>
auto HVGPhotoDriver::guarded(Step &&step) -> decltype(step()) {
  try {
    return step();
  } catch (const HVTetherError &) {
    throw;
  } catch (...) {
    throw tetherError(HVDriverError::fromCurrentException());
  }
}
