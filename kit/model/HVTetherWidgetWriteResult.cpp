/*
 * Hashes the outcome of a widget write and converts it to and from JSON through one set of keys.
 * The error and the read-back widget are nested values with their own JSON forms.
 */
#include "kit/model/HVTetherWidgetWriteResult.h"

namespace {

constexpr const char *kKeyName = "name";
constexpr const char *kKeyRequested = "requested";
constexpr const char *kKeyOK = "ok";
constexpr const char *kKeyError = "error";
constexpr const char *kKeyAfter = "after";

}  // namespace

std::size_t HVTetherWidgetWriteResult::hashValue() const {
  // Lists the fields by hand; one added to the struct must be added here too.
  return HVHasher()
      .combine(name)
      .combine(requested)
      .combine(ok)
      .combine(error)
      .combine(after)
      .finalize();
}

HVTetherWidgetWriteResult HVTetherWidgetWriteResult::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherWidgetWriteResult result;
  result.name = reader.required<std::string>(kKeyName);
  result.requested = reader.required<std::string>(kKeyRequested);
  // ok and error are read independently, so their agreement rests on whoever wrote the JSON.
  result.ok = reader.required<bool>(kKeyOK);
  result.error = reader.optional<HVTetherError>(kKeyError);
  result.after = reader.optional<HVTetherWidgetInfo>(kKeyAfter);
  return result;
}

nlohmann::json HVTetherWidgetWriteResult::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyName, name);
  hvPut(out, kKeyRequested, requested);
  hvPut(out, kKeyOK, ok);
  hvPut(out, kKeyError, error);
  hvPut(out, kKeyAfter, after);
  return out;
}
