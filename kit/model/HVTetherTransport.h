// How a camera is reached: over USB, or over the network at a host and port.
// Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

class HVTetherTransport {
 public:
  enum class Kind { usb, network };

  // USB is the default.
  HVTetherTransport() = default;
  static HVTetherTransport usb() { return HVTetherTransport(); }
  static HVTetherTransport network(std::string host, int64_t port) {
    return HVTetherTransport(Kind::network, std::move(host), port);
  }

  Kind kind() const { return kind_; }
  bool isNetwork() const { return kind_ == Kind::network; }
  // The network payload; empty and 0 for USB.
  const std::string &host() const { return host_; }
  int64_t port() const { return port_; }

  // "USB", or host ":" port ("192.0.2.7:15740").
  std::string label() const;

  bool operator==(const HVTetherTransport &) const = default;
  std::size_t hashValue() const;

  // {"usb":{}} or {"network":{"host":…,"port":…}}; exactly one of the two keys.
  static HVTetherTransport fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;

 private:
  HVTetherTransport(Kind kind, std::string host, int64_t port)
      : kind_(kind), host_(std::move(host)), port_(port) {}

  Kind kind_ = Kind::usb;
  std::string host_;
  int64_t port_ = 0;
};
