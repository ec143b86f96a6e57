/*
 * Turns requests, replies and live-view frame infos into JSON and back. On the way out, a record's
 * toJSON builds an object from its fields, and encodeJSON then checks the finished tree for
 * doubles that are not finite before it writes the text. On the way in, fromJSON insists on an
 * object and reads the fields by the same key constants that toJSON writes; a request also has its
 * texts measured before the first field is read. Both tree walks keep a path of keys and indexes,
 * local to the call, so that an error can name where it arose.
 */
#include "kit/model/HVTetherXPCEnvelope.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Kind = HVTetherXPCEnvelope::Kind;

// Keys of a request. Reading and writing share each constant, so changing a string changes both
// directions here and breaks the exchange with a peer built with the former spelling.
constexpr const char *kKeyKind = "kind";
constexpr const char *kKeyCamera = "camera";
constexpr const char *kKeyCapture = "capture";
constexpr const char *kKeyAutofocus = "autofocus";
constexpr const char *kKeyProperty = "property";
constexpr const char *kKeyValue = "value";
constexpr const char *kKeyLiveView = "liveView";
constexpr const char *kKeyWidgetName = "widgetName";
constexpr const char *kKeyWidgetValue = "widgetValue";

// Keys of a reply. The strings mix camel case and snake case, and they are the message format, so
// the mix has to stay.
constexpr const char *kKeyOK = "ok";
constexpr const char *kKeyError = "error";
constexpr const char *kKeyPing = "ping";
constexpr const char *kKeyCameras = "cameras";
constexpr const char *kKeyCapabilities = "capabilities";
constexpr const char *kKeyProperties = "properties";
constexpr const char *kKeyModels = "models";
constexpr const char *kKeyWidgetTree = "widgetTree";
constexpr const char *kKeyWidget = "widget";
constexpr const char *kKeyWidgetWrite = "widgetWrite";
constexpr const char *kKeyUnsupportedUSBDevices = "unsupported_usb_devices";

constexpr const char *kKeyWidth = "width";
constexpr const char *kKeyHeight = "height";
constexpr const char *kKeySequence = "sequence";
constexpr const char *kKeyFocusFrames = "focusFrames";

constexpr const char *kKeyBackend = "backend";
constexpr const char *kKeySDKBuiltIn = "sdk_built_in";
constexpr const char *kKeyLibraryVersion = "library_version";
constexpr const char *kKeyServiceVersion = "service_version";
constexpr const char *kKeyNote = "note";

// nlohmann writes a NaN or an infinity as null without complaint; a message must
// never carry a null where the reader expects a number.
void requireFiniteNumbers(const nlohmann::json &value, std::vector<std::string> &path) {
  // Integers, strings, booleans and nulls match none of the three branches and pass unchecked, as
  // only a float can be NaN or infinite.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d))
      throw HVTetherEncodingError(path, "Unable to encode Double.nan directly in JSON.");
    if (std::isinf(d))
      throw HVTetherEncodingError(path,
                                  d > 0 ? "Unable to encode Double.infinity directly in JSON."
                                        : "Unable to encode -Double.infinity directly in JSON.");
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The path grows on the way down and is restored after each child, so siblings start from
      // the same prefix. A throw skips the pop, but the error has been given the path by then: a
      // NaN in the second element of an array under "a" is reported at "a", "Index 1".
      path.push_back(it.key());
      requireFiniteNumbers(it.value(), path);
      path.pop_back();
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back("Index " + std::to_string(i));
      requireFiniteNumbers(value[i], path);
      path.pop_back();
    }
  }
}

// Fails on the first text or key of a request longer than a request's texts can be,
// before any of them is copied into the record. The description names where it
// stands (a key too long is left out of the path).
void requireShortTexts(const nlohmann::json &value, std::vector<std::string> &path) {
  using Request = HVTetherXPCEnvelope::Request;
  // Joins the path with dots for the message: the pieces "camera" and "port" give " at
  // camera.port". At the top level the path is empty and the " at " part is left out altogether.
  const auto tooLong = [&](std::string_view what, std::size_t bytes) {
    std::string where;
    for (const std::string &piece : path)
      where += (where.empty() ? "" : ".") + piece;
    throw HVTetherDecodingError(
        HVTetherDecodingError::Kind::dataCorrupted, path,
        "The request's " + std::string(what) + (where.empty() ? "" : " at " + where) + " is " +
            std::to_string(bytes) + " bytes long; a request's texts hold at most " +
            std::to_string(Request::kMaxTextBytes) + " bytes.");
  };
  if (value.is_string()) {
    // Takes the string by reference, so even a huge text is measured without being copied. The
    // size counts bytes, not characters: 2048 two-byte UTF-8 letters make exactly 4096 and pass,
    // one more makes 4098 and fails.
    const std::size_t bytes = value.get_ref<const std::string &>().size();
    if (bytes > Request::kMaxTextBytes) tooLong("text", bytes);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Tested before the key is pushed, so the message names the enclosing object instead of
      // repeating the long key. The walk visits every member, including keys that
      // Request::fromJSON never reads.
      if (it.key().size() > Request::kMaxTextBytes) tooLong("key", it.key().size());
      path.push_back(it.key());
      requireShortTexts(it.value(), path);
      path.pop_back();
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back("Index " + std::to_string(i));
      requireShortTexts(value[i], path);
      path.pop_back();
    }
  }
}

}  // namespace

// Combines the same five fields that the defaulted operator== compares. Hashing something that
// equality ignores would let two equal pings hash differently.
std::size_t HVTetherXPCEnvelope::Ping::hashValue() const {
  return HVHasher()
      .combine(backend)
      .combine(sdkBuiltIn)
      .combine(libraryVersion)
      .combine(serviceVersion)
      .combine(note)
      .finalize();
}

HVTetherXPCEnvelope::Ping HVTetherXPCEnvelope::Ping::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  Ping ping;
  ping.backend = reader.required<HVTetherBackendID>(kKeyBackend);
  ping.sdkBuiltIn = reader.required<bool>(kKeySDKBuiltIn);
  // The library version and the note are the only fields read as optional; the other three must be
  // present.
  ping.libraryVersion = reader.optional<std::string>(kKeyLibraryVersion);
  ping.serviceVersion = reader.required<std::string>(kKeyServiceVersion);
  ping.note = reader.optional<std::string>(kKeyNote);
  return ping;
}

nlohmann::json HVTetherXPCEnvelope::Ping::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyBackend, backend);
  hvPut(out, kKeySDKBuiltIn, sdkBuiltIn);
  hvPut(out, kKeyLibraryVersion, libraryVersion);
  hvPut(out, kKeyServiceVersion, serviceVersion);
  hvPut(out, kKeyNote, note);
  return out;
}

// ----- Request -----------------------------------------------------------------

std::size_t HVTetherXPCEnvelope::Request::hashValue() const {
  // Covers every field that equality compares; keep the two in step when a field is added.
  return HVHasher()
      .combine(kind)
      .combine(camera)
      .combine(capture)
      .combine(autofocus)
      .combine(property)
      .combine(value)
      .combine(liveView)
      .combine(widgetName)
      .combine(widgetValue)
      .finalize();
}

HVTetherXPCEnvelope::Request HVTetherXPCEnvelope::Request::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  // A copy of the reader's own path, which the walk extends and shrinks, so an error gives the
  // full location even when the request sits inside a larger message.
  std::vector<std::string> path = reader.codingPath();
  // Has to come before the reads below, since they copy texts into the record.
  requireShortTexts(reader.value(), path);
  Request request;
  // The kind is the only required field. A setProperty request without a property or value is
  // still read successfully, leaving both empty for the dispatcher to find.
  request.kind = reader.required<Kind>(kKeyKind);
  request.camera = reader.optional<HVTetherCameraDescriptor>(kKeyCamera);
  request.capture = reader.optional<HVTetherCaptureOptions>(kKeyCapture);
  request.autofocus = reader.optional<HVTetherAFRequest>(kKeyAutofocus);
  request.property = reader.optional<HVTetherPropertyID>(kKeyProperty);
  request.value = reader.optional<HVTetherPropertyValue>(kKeyValue);
  request.liveView = reader.optional<HVTetherLiveViewOptions>(kKeyLiveView);
  request.widgetName = reader.optional<std::string>(kKeyWidgetName);
  request.widgetValue = reader.optional<std::string>(kKeyWidgetValue);
  return request;
}

// The text limit is not applied here: it is the reading side that refuses a text over 4096 bytes.
nlohmann::json HVTetherXPCEnvelope::Request::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyKind, kind);
  hvPut(out, kKeyCamera, camera);
  hvPut(out, kKeyCapture, capture);
  hvPut(out, kKeyAutofocus, autofocus);
  hvPut(out, kKeyProperty, property);
  hvPut(out, kKeyValue, value);
  hvPut(out, kKeyLiveView, liveView);
  hvPut(out, kKeyWidgetName, widgetName);
  hvPut(out, kKeyWidgetValue, widgetValue);
  return out;
}

// ----- Reply -------------------------------------------------------------------

HVTetherXPCEnvelope::Reply HVTetherXPCEnvelope::Reply::make(
    bool ok, std::optional<HVTetherError> error, std::optional<Ping> ping,
    std::optional<std::vector<HVTetherCameraDescriptor>> cameras,
    std::optional<HVTetherCapabilities> capabilities,
    std::optional<std::vector<HVTetherPropertyDescriptor>> properties,
    std::optional<std::vector<HVTetherLibraryModel>> models,
    std::optional<HVTetherWidgetTree> widgetTree,
    std::optional<std::vector<HVTetherWrongModeDevice>> unsupportedUSBDevices,
    std::optional<HVTetherWidgetInfo> widget,
    std::optional<HVTetherWidgetWriteResult> widgetWrite) {
  // Assigned by name because the parameter order differs from the field order. Nothing compares ok
  // with error: a reply made with ok true and an error is accepted, and check() then passes it.
  Reply reply;
  reply.ok = ok;
  reply.error = std::move(error);
  reply.ping = std::move(ping);
  reply.cameras = std::move(cameras);
  reply.capabilities = capabilities;
  reply.properties = std::move(properties);
  reply.models = std::move(models);
  reply.widgetTree = std::move(widgetTree);
  reply.widget = std::move(widget);
  reply.widgetWrite = std::move(widgetWrite);
  reply.unsupportedUSBDevices = std::move(unsupportedUSBDevices);
  return reply;
}

HVTetherXPCEnvelope::Reply HVTetherXPCEnvelope::Reply::failure(HVTetherError error) {
  Reply reply;
  reply.ok = false;
  reply.error = std::move(error);
  return reply;
}

// Returns a reference to this very reply, so the reply must outlive its use; a reference kept from
// check() on a temporary would dangle.
const HVTetherXPCEnvelope::Reply &HVTetherXPCEnvelope::Reply::check() const {
  if (ok) return *this;
  // Throws a copy, so the reply keeps its error and a second check() throws the same again.
  if (error) throw *error;
  throw HVTetherError(HVTetherError::Code::failed, std::string(kCheckFailedMessage));
}

std::size_t HVTetherXPCEnvelope::Reply::hashValue() const {
  return HVHasher()
      .combine(ok)
      .combine(error)
      .combine(ping)
      .combine(cameras)
      .combine(capabilities)
      .combine(properties)
      .combine(models)
      .combine(widgetTree)
      .combine(widget)
      .combine(widgetWrite)
      .combine(unsupportedUSBDevices)
      .finalize();
}

HVTetherXPCEnvelope::Reply HVTetherXPCEnvelope::Reply::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  Reply reply;
  // Only ok is required, so {"ok":false} is a complete reply, for which check() throws the general
  // `failed` error. Unlike a request, a reply does not have its texts measured.
  reply.ok = reader.required<bool>(kKeyOK);
  reply.error = reader.optional<HVTetherError>(kKeyError);
  reply.ping = reader.optional<Ping>(kKeyPing);
  reply.cameras = reader.optional<std::vector<HVTetherCameraDescriptor>>(kKeyCameras);
  reply.capabilities = reader.optional<HVTetherCapabilities>(kKeyCapabilities);
  reply.properties = reader.optional<std::vector<HVTetherPropertyDescriptor>>(kKeyProperties);
  reply.models = reader.optional<std::vector<HVTetherLibraryModel>>(kKeyModels);
  reply.widgetTree = reader.optional<HVTetherWidgetTree>(kKeyWidgetTree);
  reply.widget = reader.optional<HVTetherWidgetInfo>(kKeyWidget);
  reply.widgetWrite = reader.optional<HVTetherWidgetWriteResult>(kKeyWidgetWrite);
  reply.unsupportedUSBDevices =
      reader.optional<std::vector<HVTetherWrongModeDevice>>(kKeyUnsupportedUSBDevices);
  return reply;
}

nlohmann::json HVTetherXPCEnvelope::Reply::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyOK, ok);
  hvPut(out, kKeyError, error);
  hvPut(out, kKeyPing, ping);
  hvPut(out, kKeyCameras, cameras);
  hvPut(out, kKeyCapabilities, capabilities);
  hvPut(out, kKeyProperties, properties);
  hvPut(out, kKeyModels, models);
  hvPut(out, kKeyWidgetTree, widgetTree);
  hvPut(out, kKeyWidget, widget);
  hvPut(out, kKeyWidgetWrite, widgetWrite);
  hvPut(out, kKeyUnsupportedUSBDevices, unsupportedUSBDevices);
  return out;
}

// ----- FrameInfo ---------------------------------------------------------------

HVTetherXPCEnvelope::FrameInfo HVTetherXPCEnvelope::FrameInfo::fromFrame(
    const HVTetherLiveViewFrame &frame) {
  // The values are matched to the fields by position. Width and height share a type, so swapping
  // them would still compile.
  return FrameInfo{frame.width, frame.height, frame.sequence, frame.focusFrames};
}

HVTetherLiveViewFrame HVTetherXPCEnvelope::FrameInfo::frame(std::vector<uint8_t> jpeg) const {
  // The frame's order differs from FrameInfo's: the JPEG comes first and the sequence last, after
  // the focus frames. The JPEG bytes are moved in, while the focus frames are copied because this
  // method is const.
  return HVTetherLiveViewFrame{std::move(jpeg), width, height, focusFrames, sequence};
}

std::size_t HVTetherXPCEnvelope::FrameInfo::hashValue() const {
  return HVHasher()
      .combine(width)
      .combine(height)
      .combine(sequence)
      .combine(focusFrames)
      .finalize();
}

HVTetherXPCEnvelope::FrameInfo HVTetherXPCEnvelope::FrameInfo::fromJSON(
    const HVJSONReader &reader) {
  reader.requireObject();
  FrameInfo info;
  info.width = reader.required<int64_t>(kKeyWidth);
  info.height = reader.required<int64_t>(kKeyHeight);
  info.sequence = reader.required<uint64_t>(kKeySequence);
  // Required like the other three, so a frame without focus frames carries an empty array rather
  // than leaving out the key.
  info.focusFrames = reader.required<std::vector<HVTetherRect>>(kKeyFocusFrames);
  return info;
}

nlohmann::json HVTetherXPCEnvelope::FrameInfo::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyWidth, width);
  hvPut(out, kKeyHeight, height);
  hvPut(out, kKeySequence, sequence);
  hvPut(out, kKeyFocusFrames, focusFrames);
  return out;
}

// ----- Encoding ----------------------------------------------------------------

std::string HVTetherXPCEnvelope::encodeJSON(const nlohmann::json &message) {
  std::vector<std::string> path;
  // Must run before dump, which would turn a NaN into null without an error.
  requireFiniteNumbers(message, path);
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
