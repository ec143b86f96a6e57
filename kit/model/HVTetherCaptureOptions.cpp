/*
 * Hashes capture options in step with their equality and carries them as a JSON object, with the
 * same two keys for reading and writing.
 */
#include "kit/model/HVTetherCaptureOptions.h"

#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kAutofocus = "autofocus";
constexpr const char *kBulbSeconds = "bulbSeconds";

}  // namespace

std::size_t HVTetherCaptureOptions::hashValue() const {
  HVHasher hasher;
  hasher.combine(autofocus);
  // 0.0 and -0.0 are equal, so they must hash alike.
  hasher.combine(bulbSeconds ? std::optional<double>(*bulbSeconds == 0 ? 0.0 : *bulbSeconds)
                             : std::nullopt);
  return hasher.finalize();
}

HVTetherCaptureOptions HVTetherCaptureOptions::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherCaptureOptions options;
  // Has to be present: the struct's default of false does not stand in for a missing key.
  options.autofocus = reader.required<bool>(kAutofocus);
  // Absence is kept apart from a length of 0, both here and in equality.
  options.bulbSeconds = reader.optional<double>(kBulbSeconds);
  return options;
}

nlohmann::json HVTetherCaptureOptions::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kAutofocus, autofocus);
  hvPut(out, kBulbSeconds, bulbSeconds);
  return out;
}
