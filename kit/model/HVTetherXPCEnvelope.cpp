#include "kit/model/HVTetherXPCEnvelope.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

using Kind = HVTetherXPCEnvelope::Kind;

constexpr std::array<std::string_view, 14> kKindNames = {
    "ping",        "cameras",       "open",         "close",  "capture", "autofocus", "properties",
    "setProperty", "startLiveView", "stopLiveView", "models", "widgets", "getWidget", "setWidget",
};

constexpr const char *kKeyBackend = "backend";
constexpr const char *kKeySDKBuiltIn = "sdk_built_in";
constexpr const char *kKeyLibraryVersion = "library_version";
constexpr const char *kKeyServiceVersion = "service_version";
constexpr const char *kKeyNote = "note";

// nlohmann writes a NaN or an infinity as null without complaint; a message must
// never carry a null where the reader expects a number.
void requireFiniteNumbers(const nlohmann::json &value, std::vector<std::string> &path) {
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

}  // namespace

const std::array<Kind, 14> &Kind::allCases() {
  static const std::array<Kind, 14> cases = {
      ping,        cameras,       open,         close,  capture, autofocus, properties,
      setProperty, startLiveView, stopLiveView, models, widgets, getWidget, setWidget,
  };
  return cases;
}

std::string_view Kind::rawValue() const {
  return kKindNames[value_];
}

std::optional<Kind> Kind::fromRawValue(std::string_view rawValue) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == rawValue) return Kind(static_cast<Value>(i));
  return std::nullopt;
}

Kind Kind::fromJSON(const HVJSONReader &reader) {
  const std::string text = reader.as<std::string>();
  const std::optional<Kind> kind = fromRawValue(text);
  if (!kind) reader.failDataCorrupted("Cannot initialize Kind from invalid String value " + text);
  return *kind;
}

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

std::string HVTetherXPCEnvelope::encodeJSON(const nlohmann::json &message) {
  std::vector<std::string> path;
  requireFiniteNumbers(message, path);
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
