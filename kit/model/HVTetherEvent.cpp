/*
 * Converts a tether event to and from a JSON object whose "type" holds the case name. Reading
 * compares that string with the name table and builds the event through the matching factory;
 * writing puts the name in first and then lets a visitor add the fields of the active payload.
 * Both directions share the table and the key constants, so a renamed key or case changes on both
 * sides at once. Live-view frames are refused in both directions.
 */
#include "kit/model/HVTetherEvent.h"

#include "kit/model/HVTetherEncodingError.h"

namespace {

using Case = HVTetherEvent::Case;

// Indexed by the numeric value of Case, so the order must match the enumeration: fileAdded is
// value 6 and the seventh name here. A name out of place would compile and mislabel events.
constexpr std::array<std::string_view, 15> kCaseNames = {
    "opened",          "closed",    "disconnected",     "properties",      "captureStarted",
    "captureFinished", "fileAdded", "downloadProgress", "liveViewStarted", "liveViewStopped",
    "liveViewFrame",   "focus",     "message",          "controlHint",     "error",
};

constexpr const char *kKeyType = "type";
constexpr const char *kKeyCapabilities = "capabilities";
constexpr const char *kKeyReason = "reason";
constexpr const char *kKeyProperties = "properties";
constexpr const char *kKeyFile = "file";
constexpr const char *kKeyHandle = "handle";
constexpr const char *kKeyFraction = "fraction";
constexpr const char *kKeyFrames = "frames";
constexpr const char *kKeyLocked = "locked";
constexpr const char *kKeyText = "text";

// The JSON of each codable payload, beside "type".
struct PayloadWriter {
  // Refers to the object that toJSON is building, which must outlive the writer.
  nlohmann::json &out;

  // std::visit needs a call operator for each alternative of Payload, so a case added to the
  // variant without one here does not compile.
  void operator()(const HVTetherEvent::Opened &p) { hvPut(out, kKeyCapabilities, p.capabilities); }
  void operator()(const HVTetherEvent::Disconnected &p) { hvPut(out, kKeyReason, p.reason); }
  void operator()(const HVTetherEvent::Properties &p) { hvPut(out, kKeyProperties, p.descriptors); }
  void operator()(const HVTetherEvent::FileAdded &p) { hvPut(out, kKeyFile, p.file); }
  void operator()(const HVTetherEvent::DownloadProgress &p) {
    hvPut(out, kKeyHandle, p.handle);
    hvPut(out, kKeyFraction, p.fraction);
  }
  // An empty reason selects the hvPut overload for optionals, which leaves the key out; fromJSON
  // reads the missing key back as no reason.
  void operator()(const HVTetherEvent::LiveViewStopped &p) { hvPut(out, kKeyReason, p.reason); }
  void operator()(const HVTetherEvent::Focus &p) {
    hvPut(out, kKeyFrames, p.frames);
    hvPut(out, kKeyLocked, p.locked);
  }
  void operator()(const HVTetherEvent::Message &p) { hvPut(out, kKeyText, p.text); }
  void operator()(const HVTetherEvent::ControlHint &p) { hvPut(out, kKeyText, p.text); }
  void operator()(const HVTetherEvent::Error &p) { hvPut(out, kKeyText, p.text); }
  // Needed for std::visit to compile; toJSON throws for this case before it visits.
  void operator()(const HVTetherEvent::LiveViewFrame &) {}
  // The cases without payload write "type" alone.
  void operator()(const HVTetherEvent::Closed &) {}
  void operator()(const HVTetherEvent::CaptureStarted &) {}
  void operator()(const HVTetherEvent::CaptureFinished &) {}
  void operator()(const HVTetherEvent::LiveViewStarted &) {}
};

}  // namespace

// The index is not checked, so c must be one of the declared enumerators. The view points at a
// string literal and stays valid for the whole run.
std::string_view HVTetherEvent::caseName(Case c) {
  return kCaseNames[static_cast<size_t>(c)];
}

HVTetherEvent HVTetherEvent::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  const std::string type = reader.required<std::string>(kKeyType);
  if (type == caseName(Case::opened))
    return opened(reader.required<HVTetherCapabilities>(kKeyCapabilities));
  if (type == caseName(Case::closed)) return closed();
  if (type == caseName(Case::disconnected))
    return disconnected(reader.required<std::string>(kKeyReason));
  if (type == caseName(Case::properties))
    return properties(reader.required<std::vector<HVTetherPropertyDescriptor>>(kKeyProperties));
  if (type == caseName(Case::captureStarted)) return captureStarted();
  if (type == caseName(Case::captureFinished)) return captureFinished();
  if (type == caseName(Case::fileAdded))
    return fileAdded(reader.required<HVTetherRemoteFile>(kKeyFile));
  if (type == caseName(Case::downloadProgress)) {
    // Function arguments are evaluated in no fixed order. Reading the handle in its own statement
    // means that a bad handle is reported ahead of a bad fraction.
    std::string handle = reader.required<std::string>(kKeyHandle);
    return downloadProgress(std::move(handle), reader.required<double>(kKeyFraction));
  }
  if (type == caseName(Case::liveViewStarted)) return liveViewStarted();
  if (type == caseName(Case::liveViewStopped))
    return liveViewStopped(reader.optional<std::string>(kKeyReason));
  if (type == caseName(Case::focus)) {
    std::vector<HVTetherRect> frames = reader.required<std::vector<HVTetherRect>>(kKeyFrames);
    // A missing or null "locked" reads as false, while a value that is not a boolean still fails.
    return focus(std::move(frames), reader.optional<bool>(kKeyLocked).value_or(false));
  }
  if (type == caseName(Case::message)) return message(reader.required<std::string>(kKeyText));
  if (type == caseName(Case::controlHint))
    return controlHint(reader.required<std::string>(kKeyText));
  if (type == caseName(Case::error)) return error(reader.required<std::string>(kKeyText));
  // Going through member adds "type" to the coding path of the failure. The call does not return,
  // so the function needs no value here.
  reader.member(kKeyType).failDataCorrupted("unknown tether event \u201C" + type + "\u201D");
}

nlohmann::json HVTetherEvent::toJSON() const {
  // Without this check the empty overload for frames would yield an object with "type" alone,
  // which fromJSON refuses.
  if (kind() == Case::liveViewFrame)
    throw HVTetherEncodingError({}, std::string(kLiveViewFrameMessage));
  nlohmann::json out = nlohmann::json::object();
  // The copy into a std::string selects the string coding; a string_view has none and would fall
  // to the template that expects toJSON.
  hvPut(out, kKeyType, std::string(caseName(kind())));
  // A case without payload adds nothing: closed ends as {"type":"closed"}.
  std::visit(PayloadWriter{out}, payload_);
  return out;
}
