// The message format between the host application and the camera service: request
// kinds, the request, the reply with its ping record, the frame info that travels
// beside each live-view JPEG, and the one JSON configuration every message is
// written and read with. Thread-safe: records are plain values, and every encode
// and decode call works on its own state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherAFRequest.h"
#include "kit/model/HVTetherBackendID.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherCaptureOptions.h"
#include "kit/model/HVTetherEncodingError.h"
#include "kit/model/HVTetherError.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherLibraryModel.h"
#include "kit/model/HVTetherLiveViewFrame.h"
#include "kit/model/HVTetherLiveViewOptions.h"
#include "kit/model/HVTetherPropertyDescriptor.h"
#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherPropertyValue.h"
#include "kit/model/HVTetherRawValueEnum.h"
#include "kit/model/HVTetherRect.h"
#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"
#include "kit/model/HVTetherWidgetWriteResult.h"
#include "kit/model/HVTetherWrongModeDevice.h"

struct HVTetherXPCEnvelope {
  // What a request asks the service to do; it travels as the case name.
  class Kind : public HVTetherRawValueEnum<Kind, 14> {
   public:
    // In case order, which is also the order of allCases().
    enum Value : std::uint8_t {
      ping,
      cameras,
      open,
      close,
      capture,
      autofocus,
      properties,
      setProperty,
      startLiveView,
      stopLiveView,
      models,
      widgets,
      getWidget,
      setWidget,
    };

    constexpr Kind(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }

    // Exact and case-sensitive: "Open" names no kind.
    static constexpr std::string_view kTypeName = "Kind";
    static constexpr std::array<std::string_view, 14> kRawValues = {
        "ping",      "cameras",    "open",        "close",         "capture",
        "autofocus", "properties", "setProperty", "startLiveView", "stopLiveView",
        "models",    "widgets",    "getWidget",   "setWidget"};

    constexpr bool operator==(const Kind &) const = default;

   private:
    friend class HVTetherRawValueEnum<Kind, 14>;
    Value value_;
  };

  // What "ping" answers: the back end and the library and service versions.
  struct Ping {
    HVTetherBackendID backend = HVTetherBackendID::gphoto2();
    bool sdkBuiltIn = false;
    std::optional<std::string> libraryVersion;
    std::string serviceVersion;
    std::optional<std::string> note;

    bool operator==(const Ping &) const = default;
    std::size_t hashValue() const;
    static Ping fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  // One request of the host application; which optional fields a kind needs is the
  // dispatcher's to check.
  struct Request {
    // A request's texts are names and short values: a camera id, model or port, a
    // property, a widget name or value. A text (or key) longer than this is no
    // camera's, and reading fails on it before the request is built.
    static constexpr std::size_t kMaxTextBytes = 4096;

    Kind kind = Kind::ping;
    std::optional<HVTetherCameraDescriptor> camera;
    std::optional<HVTetherCaptureOptions> capture;
    std::optional<HVTetherAFRequest> autofocus;
    std::optional<HVTetherPropertyID> property;
    std::optional<HVTetherPropertyValue> value;
    std::optional<HVTetherLiveViewOptions> liveView;
    std::optional<std::string> widgetName;
    std::optional<std::string> widgetValue;

    bool operator==(const Request &) const = default;
    std::size_t hashValue() const;
    static Request fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  // The answer to one request: ok with the fields the kind fills, or not ok with
  // the error.
  struct Reply {
    bool ok = false;
    std::optional<HVTetherError> error;
    std::optional<Ping> ping;
    std::optional<std::vector<HVTetherCameraDescriptor>> cameras;
    std::optional<HVTetherCapabilities> capabilities;
    std::optional<std::vector<HVTetherPropertyDescriptor>> properties;
    std::optional<std::vector<HVTetherLibraryModel>> models;
    std::optional<HVTetherWidgetTree> widgetTree;
    std::optional<HVTetherWidgetInfo> widget;
    std::optional<HVTetherWidgetWriteResult> widgetWrite;
    std::optional<std::vector<HVTetherWrongModeDevice>> unsupportedUSBDevices;

    // Note the argument order: the device list comes before the widget fields,
    // unlike the field order.
    static Reply make(bool ok, std::optional<HVTetherError> error, std::optional<Ping> ping,
                      std::optional<std::vector<HVTetherCameraDescriptor>> cameras,
                      std::optional<HVTetherCapabilities> capabilities,
                      std::optional<std::vector<HVTetherPropertyDescriptor>> properties,
                      std::optional<std::vector<HVTetherLibraryModel>> models,
                      std::optional<HVTetherWidgetTree> widgetTree,
                      std::optional<std::vector<HVTetherWrongModeDevice>> unsupportedUSBDevices,
                      std::optional<HVTetherWidgetInfo> widget,
                      std::optional<HVTetherWidgetWriteResult> widgetWrite);
    // ok false with the error and nothing else.
    static Reply failure(HVTetherError error);
    // The reply itself when ok (whatever `error` holds); else throws its error, or
    // a `failed` error when it carries none.
    const Reply &check() const;

    bool operator==(const Reply &) const = default;
    std::size_t hashValue() const;
    static Reply fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  // The JSON side of a live-view frame; the JPEG bytes travel apart.
  struct FrameInfo {
    int64_t width = 0;
    int64_t height = 0;
    uint64_t sequence = 0;
    std::vector<HVTetherRect> focusFrames;

    static FrameInfo fromFrame(const HVTetherLiveViewFrame &frame);
    HVTetherLiveViewFrame frame(std::vector<uint8_t> jpeg) const;

    bool operator==(const FrameInfo &) const = default;
    std::size_t hashValue() const;
    static FrameInfo fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  static constexpr std::string_view kCheckFailedMessage =
      "The camera service answered with an error.";

  // Any record with a JSON form, as compact JSON with the keys of every object in
  // byte order and dates in whole UTC seconds. Throws HVTetherEncodingError for a
  // value that has no message form (a live-view frame event) and for a double that
  // is not finite. Text that is not valid UTF-8 (camera labels and file names come
  // from the camera) is written with each bad sequence replaced by U+FFFD.
  template <class T>
  static std::string encode(const T &value) {
    return encodeJSON(HVJSONCoding<T>::encode(value));
  }
  // Reads a record from JSON bytes; throws HVTetherDecodingError.
  template <class T>
  static T decode(std::string_view bytes) {
    return hvDecodeJSON<T>(bytes);
  }

  // The last step of encode: checks the doubles and writes the text.
  static std::string encodeJSON(const nlohmann::json &message);
};
