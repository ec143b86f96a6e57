// The notifications the camera service sends to the host application, each as one
// JSON object with a "type". A live-view frame is a case of its own but never
// travels as an event: frames go apart, as JPEG bytes beside a frame-info record.
// A plain value; concurrent const use is safe.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherLiveViewFrame.h"
#include "kit/model/HVTetherPropertyDescriptor.h"
#include "kit/model/HVTetherRect.h"
#include "kit/model/HVTetherRemoteFile.h"

class HVTetherEvent {
 public:
  // In case order; the "type" of each codable case is its name.
  enum class Case {
    opened,
    closed,
    disconnected,
    properties,
    captureStarted,
    captureFinished,
    fileAdded,
    downloadProgress,
    liveViewStarted,
    liveViewStopped,
    liveViewFrame,
    focus,
    message,
    controlHint,
    error,
  };

  struct Opened {
    HVTetherCapabilities capabilities;
  };
  struct Closed {};
  struct Disconnected {
    std::string reason;
  };
  struct Properties {
    std::vector<HVTetherPropertyDescriptor> descriptors;
  };
  struct CaptureStarted {};
  struct CaptureFinished {};
  struct FileAdded {
    HVTetherRemoteFile file;
  };
  struct DownloadProgress {
    std::string handle;
    double fraction = 0;
  };
  struct LiveViewStarted {};
  struct LiveViewStopped {
    std::optional<std::string> reason;
  };
  struct LiveViewFrame {
    HVTetherLiveViewFrame frame;
  };
  struct Focus {
    std::vector<HVTetherRect> frames;
    bool locked = false;
  };
  struct Message {
    std::string text;
  };
  struct ControlHint {
    std::string text;
  };
  struct Error {
    std::string text;
  };

  // One alternative per case, in case order.
  using Payload = std::variant<Opened, Closed, Disconnected, Properties, CaptureStarted,
                               CaptureFinished, FileAdded, DownloadProgress, LiveViewStarted,
                               LiveViewStopped, LiveViewFrame, Focus, Message, ControlHint, Error>;

  static constexpr std::string_view kLiveViewFrameMessage = "live view frames travel apart";

  explicit HVTetherEvent(Payload payload) : payload_(std::move(payload)) {}

  static HVTetherEvent opened(HVTetherCapabilities capabilities) {
    return HVTetherEvent(Opened{std::move(capabilities)});
  }
  static HVTetherEvent closed() { return HVTetherEvent(Closed{}); }
  static HVTetherEvent disconnected(std::string reason) {
    return HVTetherEvent(Disconnected{std::move(reason)});
  }
  static HVTetherEvent properties(std::vector<HVTetherPropertyDescriptor> descriptors) {
    return HVTetherEvent(Properties{std::move(descriptors)});
  }
  static HVTetherEvent captureStarted() { return HVTetherEvent(CaptureStarted{}); }
  static HVTetherEvent captureFinished() { return HVTetherEvent(CaptureFinished{}); }
  static HVTetherEvent fileAdded(HVTetherRemoteFile file) {
    return HVTetherEvent(FileAdded{std::move(file)});
  }
  static HVTetherEvent downloadProgress(std::string handle, double fraction) {
    return HVTetherEvent(DownloadProgress{std::move(handle), fraction});
  }
  static HVTetherEvent liveViewStarted() { return HVTetherEvent(LiveViewStarted{}); }
  static HVTetherEvent liveViewStopped(std::optional<std::string> reason) {
    return HVTetherEvent(LiveViewStopped{std::move(reason)});
  }
  static HVTetherEvent liveViewFrame(HVTetherLiveViewFrame frame) {
    return HVTetherEvent(LiveViewFrame{std::move(frame)});
  }
  static HVTetherEvent focus(std::vector<HVTetherRect> frames, bool locked) {
    return HVTetherEvent(Focus{std::move(frames), locked});
  }
  static HVTetherEvent message(std::string text) { return HVTetherEvent(Message{std::move(text)}); }
  static HVTetherEvent controlHint(std::string text) {
    return HVTetherEvent(ControlHint{std::move(text)});
  }
  static HVTetherEvent error(std::string text) { return HVTetherEvent(Error{std::move(text)}); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload &payload() const { return payload_; }
  // The payload when the event is of that case, else null.
  template <class T>
  const T *as() const {
    return std::get_if<T>(&payload_);
  }

  // The case name ("fileAdded"), which is the "type" of the codable cases.
  static std::string_view caseName(Case c);

  // Fails with an HVTetherDecodingError; an unknown "type" (also "liveViewFrame") as
  // corrupted data at the key "type".
  static HVTetherEvent fromJSON(const HVJSONReader &reader);
  // Throws HVTetherEncodingError for a live-view frame, before anything is written.
  nlohmann::json toJSON() const;

 private:
  Payload payload_;
};
