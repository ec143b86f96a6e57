// One device of the USB inventory as the kit judges it: ids, product string,
// location and the class codes of its interfaces. A plain value; thread-safe to
// copy and read from anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherJSON.h"

struct HVTetherUSBDevice {
  // Interface class codes that matter for cameras.
  static constexpr int64_t stillImageClass = 6;  // the PTP interface class
  static constexpr int64_t massStorageClass = 8;
  static constexpr int64_t vendorClass = 255;

  int64_t vendorID = 0;
  int64_t productID = 0;
  std::optional<std::string> name = std::nullopt;  // USB product string
  // USB location id; the bus number sits in bits 24 to 31.
  std::optional<int64_t> location = std::nullopt;
  // Absent when the inventory had no interface list for the device.
  std::optional<std::vector<int64_t>> interfaceClasses = std::nullopt;

  // Absent without an interface list; otherwise whether a still-image interface is there.
  std::optional<bool> hasPTPInterface() const;
  // True only for a known interface list without still-image, mass-storage or vendor
  // interfaces (an empty list included): the body is off, charging or still starting.
  bool exposesNoCameraInterface() const;
  // Absent when the location is absent or 0.
  std::optional<int64_t> bus() const;

  bool operator==(const HVTetherUSBDevice &) const = default;
  std::size_t hashValue() const;

  static HVTetherUSBDevice fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
