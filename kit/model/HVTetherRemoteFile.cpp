/*
 * Hashes camera files and their sidecars and converts them to and from JSON. A file delegates its
 * companions to Sidecar, whose own conversion and hash cover the two strings. Both levels share
 * the handle and name keys, and each reader demands an object before it looks at a field.
 */
#include "kit/model/HVTetherRemoteFile.h"

namespace {

constexpr const char *kHandle = "handle";
constexpr const char *kName = "name";
constexpr const char *kSize = "size";
constexpr const char *kDate = "date";
constexpr const char *kSidecars = "sidecars";

}  // namespace

std::size_t HVTetherRemoteFile::Sidecar::hashValue() const {
  return HVHasher().combine(handle).combine(name).finalize();
}

HVTetherRemoteFile::Sidecar HVTetherRemoteFile::Sidecar::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  return Sidecar{reader.required<std::string>(kHandle), reader.required<std::string>(kName)};
}

nlohmann::json HVTetherRemoteFile::Sidecar::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kHandle, handle);
  hvPut(out, kName, name);
  return out;
}

std::size_t HVTetherRemoteFile::hashValue() const {
  HVHasher hasher;
  hasher.combine(handle).combine(name).combine(size);
  // The time point is hashed by its tick count. An absent date goes in as an empty optional rather
  // than as 0, which is a real time.
  hasher.combine(date ? std::optional<int64_t>(date->time_since_epoch().count()) : std::nullopt);
  hasher.combine(sidecars);
  return hasher.finalize();
}

HVTetherRemoteFile HVTetherRemoteFile::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherRemoteFile file;
  file.handle = reader.required<std::string>(kHandle);
  file.name = reader.required<std::string>(kName);
  file.size = reader.optional<int64_t>(kSize);
  file.date = reader.optional<HVTetherDate>(kDate);
  // The list is required even when a shot has no companions; an empty array states that.
  file.sidecars = reader.required<std::vector<Sidecar>>(kSidecars);
  return file;
}

nlohmann::json HVTetherRemoteFile::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kHandle, handle);
  hvPut(out, kName, name);
  hvPut(out, kSize, size);
  hvPut(out, kDate, date);
  hvPut(out, kSidecars, sidecars);
  return out;
}
