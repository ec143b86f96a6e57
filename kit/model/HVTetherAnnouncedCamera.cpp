/*
 * Builds a camera's identifier, tidies its host name and converts the record to and from JSON,
 * where all three fields are required on reading.
 */
#include "kit/model/HVTetherAnnouncedCamera.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"

namespace {

constexpr const char *kName = "name";
constexpr const char *kHost = "host";
constexpr const char *kPort = "port";

}  // namespace

std::string HVTetherAnnouncedCamera::id() const {
  // The host goes in as announced, so "cam.local." and "cam.local" give different ids.
  return name + "@" + host + ":" + std::to_string(port);
}

std::string HVTetherAnnouncedCamera::cleanHost() const {
  // The last user-perceived character, not the last byte, must be the dot.
  if (host.empty() || host.back() != '.') return host;
  // The byte test above is a cheap first pass; the split into characters is needed only when the
  // last byte is a dot.
  const std::vector<std::string> characters = HVTetherText::characters(host);
  if (characters.empty() || characters.back() != ".") return host;
  // Drops one dot only: "cam.." becomes "cam.".
  return host.substr(0, host.size() - 1);
}

std::size_t HVTetherAnnouncedCamera::hashValue() const {
  return HVHasher().combine(name).combine(host).combine(port).finalize();
}

HVTetherAnnouncedCamera HVTetherAnnouncedCamera::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherAnnouncedCamera c;
  c.name = reader.required<std::string>(kName);
  c.host = reader.required<std::string>(kHost);
  c.port = reader.required<int64_t>(kPort);
  return c;
}

nlohmann::json HVTetherAnnouncedCamera::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kName, name);
  hvPut(out, kHost, host);
  hvPut(out, kPort, port);
  return out;
}
