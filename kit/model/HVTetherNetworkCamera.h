// A PTP/IP camera that the user typed in: its validation, default port, the
// descriptor it is listed and opened under, and the "ptpip:" port path.
// Thread-safe: a value; its functions are pure.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/model/HVTetherBackendID.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherUUID.h"

class HVJSONReader;

// The model of a network camera whose model was not chosen.
inline constexpr const char *kHVNetworkCameraGenericModel = "PTP/IP Camera";
// The PTP/IP port, on which libgphoto2 also opens the event connection unless the
// port path names another.
inline constexpr int64_t kHVPTPIPPort = 15740;

struct HVTetherNetworkCamera {
  HVTetherUUID id = HVTetherUUID::random();
  // The user's name for the camera; may be empty.
  std::string name;
  // Host name or IPv4 address as typed.
  std::string host;
  // Absent means the default port of the model.
  std::optional<int64_t> port;
  // The libgphoto2 model to drive the camera with.
  std::string model = kHVNetworkCameraGenericModel;

  static std::string genericModel() { return kHVNetworkCameraGenericModel; }
  // 55740 for models whose name contains "Fuji", else the PTP/IP port 15740.
  static int64_t defaultPort(std::string_view model);
  int64_t effectivePort() const { return port ? *port : defaultPort(model); }
  std::string trimmedHost() const;
  // Why the entry cannot be used, in words; absent when it can.
  std::optional<std::string> problem() const;
  std::string vendor() const;
  std::string displayName() const;
  HVTetherCameraDescriptor descriptor(const HVTetherBackendID &backend) const;

  // "ptpip:" address ":" port, unchecked.
  static std::string ptpipPath(std::string_view address, int64_t port);
  // Where libgphoto2 connects for a port path "ptpip:HOST[:PORT[:EVENTPORT]]": the
  // host (an IPv6 address without its brackets) and every port of the path, with the
  // PTP/IP port among them. Absent for a path of another kind.
  struct PTPIPConnections {
    std::string host;
    std::set<std::uint16_t> ports;
    bool operator==(const PTPIPConnections &) const = default;
  };
  static std::optional<PTPIPConnections> ptpipConnections(std::string_view path);
  // Four dot-separated pieces of 1 to 3 ASCII digits, each below 256; nothing trimmed.
  static bool isIPv4Literal(std::string_view text);

  bool operator==(const HVTetherNetworkCamera &) const = default;
  std::size_t hashValue() const;

  // Reading forgives every field (a missing or mistyped value gives the field's
  // fallback); only a value that is not an object fails.
  static HVTetherNetworkCamera fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
