// Live view: paced preview frames to the sink, the give-up rules for a camera that
// keeps failing or answering Busy, and switching live view off on the camera.
#include <algorithm>
#include <string>
#include <utility>

#include "driver/HVGPhotoDriver.h"
#include "kit/knowledge/HVTetherWidgetTable.h"

namespace {

constexpr std::int64_t kGiveUpFrames = 5;
// A shot still waiting for its file holds frames back this long, so that the
// camera is not asked for previews while it writes the picture.
constexpr double kCaptureHoldSeconds = 3.0;
constexpr const char *kPriorityModeWidget = "prioritymode";

// libgphoto2's generic error: the preview answered without bytes. A negative bridge
// code that is neither Busy nor I/O, so it counts as one failed frame and never as
// a reason to end the session.
constexpr std::int64_t kEmptyPreviewCode = -1;

// A failed preview's description names its action ("Live view: Unsupported
// operation"); the reason a give-up tells already opens with live view.
std::string withoutPreviewAction(const std::string &description) {
  const std::string action = std::string(HVGPhotoBridge::kLiveViewAction) + ": ";
  return description.starts_with(action) ? description.substr(action.size()) : description;
}

}  // namespace

void HVGPhotoDriver::startLiveView(const HVTetherLiveViewOptions &options) {
  sequence_.check();
  guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    if (!state.caps.contains(HVTetherCapabilities::liveView)) {
      throw HVTetherError(
          HVTetherError::Code::notSupported,
          state.control_hint.value_or("libgphoto2 has no live view for this camera."));
    }
    state.live = options;
    state.frame_failures = 0;
    state.busy_frames = 0;
    state.next_frame = now();
    sendEvent(HVTetherEvent::liveViewStarted());
    schedulePump(now());
  });
}

void HVGPhotoDriver::stopLiveView() {
  sequence_.check();
  if (!open_camera || !open_camera->live) return;
  open_camera->live.reset();
  std::optional<HVDriverError> failure;
  try {
    failure = switchOffCameraLiveView();
  } catch (...) {
    failure = HVDriverError::fromCurrentException();
  }
  if (!failure) {
    sendEvent(HVTetherEvent::liveViewStopped(std::nullopt));
    return;
  }
  // A camera that may still stream is not left open behind the client's back: the
  // session ends, and the client is told to check the camera.
  const std::string text =
      "The camera did not confirm that live view stopped: " + failure->description + ". " +
      "The session was closed. Switch the camera off if its live view "
      "is still running.";
  log_.error(HV_LOG_TAG "%s", text.c_str());
  close();
  sendEvent(HVTetherEvent::disconnected(text));
  throw HVTetherError(HVTetherError::Code::failed, text);
}

std::optional<HVDriverError> HVGPhotoDriver::switchOffCameraLiveView() {
  HVGPhotoError error;
  if (isFujifilm()) {
    if (!bridge->stopFujifilmPreview(&error)) return HVDriverError::from(error);
    noteCameraCall();
    return std::nullopt;
  }
  const std::optional<std::string> widget = HVTetherWidgetTable::liveViewSwitch(openCamera().brand);
  if (!widget || !hasWidget(*widget)) return std::nullopt;
  if (!bridge->setConfig(*widget, HVBridgeValue("0"), &error)) return HVDriverError::from(error);
  noteCameraCall();
  return std::nullopt;
}

bool HVGPhotoDriver::hasWidget(const std::string &name) const {
  if (!open_camera) return false;
  if (open_camera->widget_names.contains(name)) return true;
  return std::any_of(open_camera->mappings.begin(), open_camera->mappings.end(),
                     [&](const auto &entry) { return entry.second.widget == name; });
}

void HVGPhotoDriver::grabLiveViewFrame() {
  try {
    OpenCamera &state = openCamera();
    if (!state.live) return;
    checkCaptureTimeout();
    if (state.capture_pending_since &&
        wallNow() - *state.capture_pending_since < kCaptureHoldSeconds) {
      return;
    }

    // One preview; an answer without bytes and without an error is a failed frame.
    auto preview = [this](HVDriverError &failure) -> std::optional<std::vector<std::uint8_t>> {
      HVGPhotoError error;
      error.code = kEmptyPreviewCode;
      error.description = "Live view: the camera sent an empty frame";
      std::optional<std::vector<std::uint8_t>> bytes = bridge->capturePreview(&error);
      if (bytes && !bytes->empty()) return bytes;
      failure = HVDriverError::from(error);
      return std::nullopt;
    };

    HVDriverError failure;
    std::optional<std::vector<std::uint8_t>> jpeg = preview(failure);
    if (!jpeg && isFujifilm() && HVGPhotoBridge::isBusy(failure.code) &&
        state.widget_names.contains(kPriorityModeWidget) && !state.priority_fallback_tried) {
      state.priority_fallback_tried = true;
      log_.notice(HV_LOG_TAG
                  "Fujifilm live view busy: prioritymode → USB, retrying the frame (once "
                  "per session)");
      HVGPhotoError error;
      if (bridge->setConfig(kPriorityModeWidget, HVBridgeValue("USB"), &error)) {
        noteCameraCall();
        jpeg = preview(failure);
      } else {
        failure = HVDriverError::from(error);
      }
    }

    if (jpeg) {
      noteCameraCall();
      state.frame_failures = 0;
      state.busy_frames = 0;
      frame_sequence += 1;
      if (std::shared_ptr<HVCameraDriverSink> client = sink.lock()) {
        HVTetherXPCEnvelope::FrameInfo info;
        info.sequence = frame_sequence;
        try {
          client->sendLiveViewFrame(std::move(*jpeg), info);
        } catch (...) {
          // Delivery is the sink's business; a frame it cannot send is dropped.
        }
      }
      return;
    }

    const bool busy = HVGPhotoBridge::isBusy(failure.code);
    state.busy_frames = busy ? state.busy_frames + 1 : 0;
    state.frame_failures += 1;
    if (busy && state.busy_frames >= kGiveUpFrames) {
      try {
        stopLiveView();
      } catch (...) {
        return;  // the stop ended the session and told the client
      }
      log_.notice(HV_LOG_TAG "live view given up: %ld consecutive frames answered Busy",
                  static_cast<long>(state.busy_frames));
      const std::string hint = isFujifilm()
                                   ? "Fujifilm: set the camera to USB tether shooting, or try "
                                     "again later"
                                   : "try again later";
      sendEvent(HVTetherEvent::liveViewStopped(
          "Live view unavailable: the camera answers Busy to every frame (" + hint + "). " +
          "Press Start to try again."));
    } else if (state.frame_failures >= kGiveUpFrames) {
      try {
        stopLiveView();
      } catch (...) {
        return;
      }
      sendEvent(HVTetherEvent::liveViewStopped("Live view stopped: " +
                                               withoutPreviewAction(failure.description)));
    }
  } catch (...) {
    const HVDriverError error = HVDriverError::fromCurrentException();
    log_.error(HV_LOG_TAG "live view frame failed: %s", error.description.c_str());
  }
}
