// Driver core: construction, close, events, the pump and the error policy.
#include "driver/HVGPhotoDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "access/HVBridgeKeys.h"
#include "kit/knowledge/HVTetherExtraModels.h"
#include "kit/model/HVTetherText.h"
#include "platform/HVProcessFacilities.h"

#ifndef HV_SERVICE_VERSION
#define HV_SERVICE_VERSION "1"
#endif

namespace {

using namespace std::chrono_literals;

// The event poll after 1, 2, or 3 and more successive transient errors.
constexpr std::int64_t kRetryDelaysMilliseconds[] = {500, 1000, 2000};

// Transient errors are ridden out this long from the first of a streak.
constexpr double kTransientGiveUpSeconds = 30;
// At most one transient-error line per this many seconds.
constexpr double kTransientLogSeconds = 2;
// A triggered capture whose file has not come after this long is given up.
constexpr long kCaptureTimeoutSeconds = 30;

// The activity window, and the event poll inside and outside it.
constexpr HVDuration kActiveWindow = 3s;
constexpr HVDuration kActivePoll = 100ms;
constexpr HVDuration kIdlePoll = 500ms;
// The step after a RAM recovery scan, which takes a step of its own.
constexpr HVDuration kAfterRecoveryScan = 50ms;
// At most this many event waits per step: the first as given, the others 1 ms.
constexpr int kEventWaitsPerStep = 8;
constexpr std::int64_t kFirstEventWaitMilliseconds = 50;

std::int64_t retryDelayMilliseconds(std::int64_t transientCount) {
  const std::int64_t index = std::min<std::int64_t>(std::max<std::int64_t>(transientCount, 1), 3);
  return kRetryDelaysMilliseconds[index - 1];
}

// Nanoseconds between live-view frames at `rate` frames per second: a rate below 2
// counts as 1, so a rate of 0 or below (a request that skipped the clamping) paces
// one frame per second.
HVDuration frameInterval(std::int64_t rate) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (rate < 2) rate = 1;
  if (rate > kSecond) return HVDuration::zero();
  return HVDuration(kSecond / rate);
}

std::string formatSeconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

// MARK: HVDriverError

HVDriverError HVDriverError::from(const HVGPhotoError &error) {
  return HVDriverError{error.domain, error.code, error.description, std::nullopt};
}
HVDriverError HVDriverError::from(const HVTetherError &error) {
  return HVDriverError{"HVTetherError", 1, error.message, error};
}
HVDriverError HVDriverError::fromCurrentException() {
  try {
    throw;
  } catch (const HVTetherError &error) {
    return from(error);
  } catch (const std::exception &error) {
    return HVDriverError{"std::exception", 1, error.what(), std::nullopt};
  } catch (...) {
    return HVDriverError{"std::exception", 1, "unknown error", std::nullopt};
  }
}

// MARK: Bundle and version

const char *HVGPhotoDriver::serviceVersion() {
  return HV_SERVICE_VERSION[0] != '\0' ? HV_SERVICE_VERSION : "1";
}

std::pair<std::string, std::string> HVGPhotoDriver::libgphoto2PluginFolders() {
  return libgphoto2PluginFolders(HVProcessFacilities::executablePath().value_or(""));
}

std::pair<std::string, std::string> HVGPhotoDriver::libgphoto2PluginFolders(
    const std::string &program) {
  namespace fs = std::filesystem;
  // The program of a bundle lives in "<bundle>/Contents/MacOS"; a program outside a
  // bundle is its own bundle folder.
  fs::path folder = fs::path(program).parent_path();
  fs::path bundle = folder;
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    bundle = folder.parent_path().parent_path();
  }
  const fs::path base = bundle / "Contents" / "PlugIns";
  return {(base / "camlibs").string(), (base / "iolibs").string()};
}

// MARK: Construction

std::shared_ptr<HVGPhotoDriver> HVGPhotoDriver::create(const std::shared_ptr<HVSerialQueue> &queue,
                                                       const std::string &camlibs,
                                                       const std::string &iolibs) {
  return std::make_shared<HVGPhotoDriver>(queue, camlibs, iolibs);
}

std::shared_ptr<HVGPhotoDriver> HVGPhotoDriver::create(std::shared_ptr<HVSerialQueue> queue,
                                                       std::unique_ptr<HVCameraBridge> bridge) {
  return std::make_shared<HVGPhotoDriver>(std::move(queue), std::move(bridge));
}

HVGPhotoDriver::HVGPhotoDriver(const std::shared_ptr<HVSerialQueue> &queue,
                               const std::string &camlibs, const std::string &iolibs)
    : HVGPhotoDriver(
          queue, std::make_unique<HVGPhotoBridge>(
                     camlibs, iolibs,
                     // The driver owns the bridge and holds the queue.
                     HVBridgeClock{[q = queue.get()] { return q->now(); },
                                   [q = queue.get()](HVDuration span) { q->sleepFor(span); }})) {}

HVGPhotoDriver::HVGPhotoDriver(std::shared_ptr<HVSerialQueue> queue,
                               std::unique_ptr<HVCameraBridge> ownBridge)
    : queue(std::move(queue)),
      sequence_(std::weak_ptr<const HVSerialQueue>(this->queue)),
      bridge(std::move(ownBridge)),
      log_(HVLog::tether()) {
  bridge->setExtraModels(extraModelEntries({}));
}

HVGPhotoDriver::~HVGPhotoDriver() {
  releasePorts();
}

// MARK: HVCameraDriver

std::vector<HVTetherWrongModeDevice> HVGPhotoDriver::unsupportedUSBDevices() const {
  sequence_.check();
  return unsupported_usb_devices;
}

std::optional<HVTetherCameraDescriptor> HVGPhotoDriver::currentCamera() const {
  sequence_.check();
  if (!bridge->isOpen() || !open_camera) return std::nullopt;
  return open_camera->camera;
}

void HVGPhotoDriver::close() {
  sequence_.check();
  // The bridge closes the camera itself when a new session does not start.
  if (bridge->isOpen() || open_camera) bridge->close();
  open_camera.reset();
  releasePorts();
}

std::vector<HVTetherPropertyDescriptor> HVGPhotoDriver::properties() {
  sequence_.check();
  return guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    if (state.last_widgets.empty()) {
      // A failed read is not reported: the caller gets what was derived before.
      if (auto rows = readSettings(true)) applyWidgets(*rows);
    }
    return state.last_properties;
  });
}

// MARK: The open camera

HVGPhotoDriver::OpenCamera::OpenCamera() = default;

HVGPhotoDriver::OpenCamera &HVGPhotoDriver::requireCamera() {
  if (!bridge->isOpen() || !open_camera) {
    throw HVTetherError(HVTetherError::Code::disconnected, "No camera is open.");
  }
  return *open_camera;
}

HVGPhotoDriver::OpenCamera &HVGPhotoDriver::openCamera() const {
  // Reached without an open camera only through a fault of the driver's own.
  if (!open_camera) throw std::logic_error("the driver reached for the open camera with none open");
  return *open_camera;
}

// MARK: Errors

HVTetherError HVGPhotoDriver::tetherError(const HVDriverError &error) {
  if (error.tether) return *error.tether;
  if (HVGPhotoBridge::isClaimFailure(error.code)) {
    std::string message =
        "The camera is in use by another app or by macOS (Image Capture, Photos, the "
        "vendor's utility, ptpcamerad).";
    if (HVGPhotoBridge::isPTPCameraDaemonRunning()) {
      message += " macOS's ptpcamerad is still holding the camera.";
    }
    message += " Quit them, unplug and plug the camera in again, then Reconnect. (" +
               error.description + ")";
    return HVTetherError(HVTetherError::Code::busy, std::move(message));
  }
  if (HVGPhotoBridge::isNotSupported(error.code)) {
    return HVTetherError(HVTetherError::Code::notSupported, error.description);
  }
  return HVTetherError(HVTetherError::Code::failed, error.description);
}

bool HVGPhotoDriver::isIOError(const HVDriverError &error) {
  return error.domain != HVGPhotoErrorDomain || error.code >= 0 || HVGPhotoBridge::isIO(error.code);
}

// MARK: For tests

std::optional<HVInstant> HVGPhotoDriver::pumpDueForTesting() const {
  sequence_.check();
  return pump_due;
}
std::uint64_t HVGPhotoDriver::pumpGenerationForTesting() const {
  sequence_.check();
  return pump_generation;
}
void HVGPhotoDriver::setModelsCacheForTesting(std::vector<HVTetherLibraryModel> models) {
  sequence_.check();
  models_cache = std::move(models);
}
void HVGPhotoDriver::addProvisionalExtrasForTesting(const std::vector<HVTetherExtraModel> &rows) {
  sequence_.check();
  addProvisionalExtras(rows);
}
std::vector<HVTetherWrongModeDevice> HVGPhotoDriver::unsupportedDevicesForTesting(
    const std::vector<HVTetherCameraDescriptor> &detected,
    const std::vector<HVTetherUSBDevice> &usb) {
  sequence_.check();
  return unsupportedDevices(detected, usb);
}

// MARK: Events

void HVGPhotoDriver::sendEvent(const HVTetherEvent &event) {
  std::shared_ptr<HVCameraDriverSink> client = sink.lock();
  if (!client) return;
  // Whatever happens in the sink stays there.
  try {
    client->sendEvent(event);
  } catch (...) {
    log_.error("%sevent %s not delivered: %s", HVLog::kTag,
               std::string(HVTetherEvent::caseName(event.kind())).c_str(),
               HVDriverError::fromCurrentException().description.c_str());
  }
}

// MARK: The pump

void HVGPhotoDriver::markActive() {
  OpenCamera &state = openCamera();
  const HVInstant t = now();
  state.active_until = t + kActiveWindow;
  // During a streak of transient errors the back-off keeps the poll time.
  if (state.next_event_poll > t + kActivePoll && !state.transient_since) {
    state.next_event_poll = t + kActivePoll;
  }
}

void HVGPhotoDriver::schedulePump(HVInstant due) {
  if (pump_due && *pump_due <= due) return;
  pump_due = due;
  const std::uint64_t generation = ++pump_generation;
  std::weak_ptr<HVGPhotoDriver> weak = weak_from_this();
  queue->asyncAt(due, [weak, generation] {
    if (std::shared_ptr<HVGPhotoDriver> driver = weak.lock()) driver->pumpTimerFired(generation);
  });
}

void HVGPhotoDriver::pumpTimerFired(std::uint64_t generation) {
  sequence_.check();
  if (pump_generation != generation) return;
  // A work item must not throw: anything unexpected ends the session as an error
  // outside libgphoto2 would.
  try {
    pump();
  } catch (...) {
    const HVDriverError error = HVDriverError::fromCurrentException();
    log_.error("%spump step failed: %s", HVLog::kTag, error.description.c_str());
    try {
      if (bridge->isOpen()) cameraLost(error);
    } catch (...) {
      close();
    }
  }
}

void HVGPhotoDriver::pump() {
  pump_due.reset();
  if (!bridge->isOpen()) return;
  // Each call below may end the session: the state is read again only while the
  // bridge is open.
  OpenCamera &state = openCamera();
  checkCaptureTimeout();

  if (state.ram_recovery_scan_pending) {
    recoverRAMFiles();
    if (bridge->isOpen()) schedulePump(now() + kAfterRecoveryScan);
    return;
  }

  if (state.unreported_shot_owed && !state.capture_pending_since &&
      wallNow() >= state.unreported_shot_retry_at) {
    recoverUnreportedShot(true);
    if (!bridge->isOpen()) return;
  }

  const bool framesAllowed = state.live.has_value() && !liveViewHeldByRAMWork();
  if (framesAllowed) {
    const std::int64_t rate = state.live->maxFPS;
    const HVInstant t0 = now();
    if (t0 >= state.next_frame) {
      grabLiveViewFrame();
      if (!bridge->isOpen()) return;
      state.next_frame = t0 + frameInterval(rate);
    }
  }

  if (now() >= state.next_event_poll) {
    std::int64_t wait = kFirstEventWaitMilliseconds;
    if (state.live && framesAllowed) {
      const HVInstant t2 = now();
      wait = 0;
      if (state.next_frame > t2) {
        wait = std::min<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(state.next_frame - t2).count(),
            kFirstEventWaitMilliseconds);
      }
      if (wait == 0) wait = 1;
    }
    const bool tolerated = pumpEvents(wait);
    if (!bridge->isOpen()) return;
    const HVInstant t3 = now();
    if (tolerated) {
      state.next_event_poll =
          t3 + std::chrono::milliseconds(retryDelayMilliseconds(state.transient_count));
    } else {
      state.next_event_poll = t3 + (t3 < state.active_until ? kActivePoll : kIdlePoll);
    }
  }

  if (state.single_reads_due && now() >= *state.single_reads_due) {
    state.single_reads_due.reset();
    runSingleReads();
  }

  if (!bridge->isOpen()) return;
  processRAMDeletes(false);
  if (!bridge->isOpen()) return;

  const HVInstant t = now();
  HVInstant next = state.next_event_poll;
  if (state.live && framesAllowed) next = std::min(next, state.next_frame);
  if (state.single_reads_due) next = std::min(next, *state.single_reads_due);
  if (!state.pending_ram_deletes.empty()) {
    const double hold = std::max(0.0, state.ram_delete_hold_until - wallNow());
    const std::int64_t m = hold > 0 ? static_cast<std::int64_t>(hold * 1000) : 1000;
    next = std::min(next, t + std::chrono::milliseconds(m));
  }
  const HVInstant soonest = t + 1ms;
  schedulePump(soonest >= next ? soonest : next);
}

bool HVGPhotoDriver::pumpEvents(std::int64_t firstWaitMilliseconds) {
  const std::int64_t first =
      std::clamp<std::int64_t>(firstWaitMilliseconds, 0, std::numeric_limits<std::int32_t>::max());
  for (int i = 0; i < kEventWaitsPerStep; ++i) {
    // An event handled before may have ended the session; polling a closed bridge
    // would report the loss a second time.
    if (!bridge->isOpen()) return false;
    OpenCamera &state = openCamera();
    HVGPhotoError error;
    std::optional<HVBridgeDictionary> event =
        bridge->waitForEvent(static_cast<std::int32_t>(i == 0 ? first : 1), &error);
    if (bridge->takeDroppedFileReport() && state.brand == HVTetherBrand::generic) {
      // A file the camera added on its own (its release, say) whose report was lost:
      // searched for at the next step.
      state.unreported_shot_owed = true;
      state.unreported_shot_retry_at = wallNow();
      state.unreported_shot_searches = 0;
    }
    if (!event) return handleCameraError(HVDriverError::from(error));
    noteCameraCall();
    const std::optional<std::string> type = event->text(HVBridgeKey::type);
    if (type == HVBridgeEventType::timeout) {
      lapseCaptureCompletes();
      checkCaptureTimeout();
      return false;
    }
    if (type == HVBridgeEventType::fileAdded) {
      markActive();
      const std::optional<std::string> folder = event->text(HVBridgeKey::folder);
      const std::optional<std::string> name = event->text(HVBridgeKey::name);
      if (folder && name && !name->empty()) announceFile(*folder, *name);
      captureFileReported();
    } else if (type == HVBridgeEventType::captureComplete) {
      markActive();
      scheduleSingleReads(refreshWidgetNames(), "capture complete", 1.5);
      captureCompleteReported();
    } else if (type == HVBridgeEventType::storeFull) {
      storeFullReported();
    } else if (type == HVBridgeEventType::unknown) {
      const std::optional<std::string> text = event->text(HVBridgeKey::text);
      if (text && HVTetherText::lowercased(*text).find("changed") != std::string::npos) {
        handleCameraEventText(*text);
      }
    }
  }
  checkCaptureTimeout();
  return false;
}

// MARK: The error policy

void HVGPhotoDriver::noteCameraCall() {
  OpenCamera &state = openCamera();
  if (!state.transient_since) return;
  log_.notice("%scamera answering again after %s s of transient errors (%ld failed calls)",
              HVLog::kTag, secondsText(*state.transient_since).c_str(),
              static_cast<long>(state.transient_count));
  state.transient_since.reset();
  state.transient_logged.reset();
  state.transient_count = 0;
}

bool HVGPhotoDriver::handleCameraError(const HVDriverError &error) {
  if (isIOError(error)) {
    log_.error("%scamera I/O error (%s, code %ld): the session ends", HVLog::kTag,
               error.description.c_str(), static_cast<long>(error.code));
    cameraLost(error);
    return false;
  }
  OpenCamera &state = openCamera();
  const WallDate t = wallNow();
  if (!state.transient_since) state.transient_since = t;
  state.transient_count += 1;
  const double streak = t - *state.transient_since;
  if (streak > kTransientGiveUpSeconds) {
    log_.error("%stransient camera error (%s, code %ld) for %s s: the camera is lost", HVLog::kTag,
               error.description.c_str(), static_cast<long>(error.code),
               formatSeconds(streak).c_str());
    cameraLost(error);
    return false;
  }
  if (state.transient_logged && t - *state.transient_logged < kTransientLogSeconds) return true;
  state.transient_logged = t;
  log_.notice("%stransient camera error (%s, code %ld%s), %s s so far, next try in %ld ms",
              HVLog::kTag, error.description.c_str(), static_cast<long>(error.code),
              HVGPhotoBridge::isTransient(error.code) ? "" : ", not a known transient code",
              formatSeconds(streak).c_str(),
              static_cast<long>(retryDelayMilliseconds(state.transient_count)));
  return true;
}

void HVGPhotoDriver::cameraLost(const HVDriverError &error) {
  const std::string name = open_camera ? open_camera->camera.displayName() : "The camera";
  const bool network = open_camera && open_camera->camera.isNetwork();
  close();
  if (sink.expired()) return;
  std::string reason;
  if (network) {
    reason = "“" + name + "” stopped answering on the network (" + error.description + "). " +
             "Check the cable or Wi-Fi, then press Reconnect.";
  } else {
    reason = "“" + name + "” stopped answering (" + error.description + "). " +
             "Stop the session or reconnect it.";
  }
  sendEvent(HVTetherEvent::disconnected(std::move(reason)));
}

void HVGPhotoDriver::checkCaptureTimeout() {
  OpenCamera &state = openCamera();
  if (!state.capture_pending_since ||
      wallNow() - *state.capture_pending_since <= kCaptureTimeoutSeconds)
    return;
  // Every capture still waiting ends, each with its captureFinished, under one message.
  const std::int64_t ended = state.captures_pending;
  state.captures_pending = 0;
  state.capture_pending_since.reset();
  log_.error("%scapture timed out after %ld s without a file", HVLog::kTag, kCaptureTimeoutSeconds);
  sendEvent(HVTetherEvent::message(
      "No photo arrived from the camera in " + std::to_string(kCaptureTimeoutSeconds) +
      " s. Check the camera's PC Remote settings " + "(Still Img. Save Dest.) and try again."));
  // Their shots may still be taken, late: a CaptureComplete then ends nothing more.
  for (std::int64_t i = 0; i < ended; ++i) {
    state.capture_completes_possible.push_back(wallNow());
    sendEvent(HVTetherEvent::captureFinished());
  }
}

// MARK: Time

std::int64_t HVGPhotoDriver::elapsedMilliseconds(WallDate since) const {
  return static_cast<std::int64_t>(std::trunc((wallNow() - since) * 1000));
}

std::string HVGPhotoDriver::secondsText(WallDate since) const {
  return formatSeconds(wallNow() - since);
}

HVGPhotoDriver::WallDate HVGPhotoDriver::wallNow() const {
  return std::chrono::duration<double>(queue->wallNow().time_since_epoch()).count();
}

bool HVGPhotoDriver::isFujifilm() const {
  if (!open_camera) return false;
  return open_camera->brand == HVTetherBrand::fujifilm ||
         open_camera->camera.usbVendorID == std::optional<std::int64_t>(0x04CB);
}
