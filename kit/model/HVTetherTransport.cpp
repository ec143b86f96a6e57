/*
 * Labels and hashes a camera connection and converts it to and from JSON. The JSON is an object
 * whose single key names the case and whose value holds that case's payload. Reading picks the key
 * first, then the payload under it; writing builds the same nesting.
 */
#include "kit/model/HVTetherTransport.h"

#include "kit/model/HVJSONChoice.h"
#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kUSB = "usb";
constexpr const char *kNetwork = "network";
constexpr const char *kHost = "host";
constexpr const char *kPort = "port";

}  // namespace

std::string HVTetherTransport::label() const {
  if (kind_ == Kind::usb) return "USB";
  return host_ + ":" + std::to_string(port_);
}

std::size_t HVTetherTransport::hashValue() const {
  HVHasher hasher;
  hasher.combine(static_cast<int>(kind_));
  // USB values have an empty host and port 0, so the kind alone is enough for equal values to hash
  // alike.
  if (kind_ == Kind::network) hasher.combine(host_).combine(port_);
  return hasher.finalize();
}

HVTetherTransport HVTetherTransport::fromJSON(const HVJSONReader &reader) {
  const std::string which = hvChoiceCase(reader, {kUSB, kNetwork});
  const HVJSONReader payload = reader.member(which);
  // Applies to USB too: its payload carries no fields but must still be an object.
  payload.requireObject();
  if (which == kUSB) return usb();
  return network(payload.required<std::string>(kHost), payload.required<int64_t>(kPort));
}

nlohmann::json HVTetherTransport::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  if (kind_ == Kind::usb) {
    out[kUSB] = nlohmann::json::object();
  } else {
    nlohmann::json payload = nlohmann::json::object();
    hvPut(payload, kHost, host_);
    hvPut(payload, kPort, port_);
    out[kNetwork] = std::move(payload);
  }
  return out;
}
