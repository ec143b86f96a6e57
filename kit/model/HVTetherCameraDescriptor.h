// The identity of one camera as the service lists it and as the client hands it
// back to open it. Thread-safe: a value; its functions are pure.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherBackendID.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherTransport.h"

class HVJSONReader;

struct HVTetherCameraDescriptor {
  // Unique in a listing: "gphoto2:" + port for USB cameras, backend ":net:" UUID
  // for network cameras.
  std::string id;
  HVTetherBackendID backend = HVTetherBackendID::gphoto2();
  std::string vendor;
  std::string model;
  std::optional<std::string> serial;
  HVTetherTransport transport;
  // The libgphoto2 port path ("usb:ICC,1", "usb:001,005", "ptpip:host:15740").
  std::optional<std::string> port;
  std::optional<int64_t> usbVendorID;
  std::optional<int64_t> usbProductID;
  std::optional<int64_t> usbBus;
  std::optional<std::string> networkName;
  std::optional<bool> imageCapturePassThrough;

  bool isNetwork() const { return transport.isNetwork(); }
  // The name the service speaks of the camera by: the network name, else maker
  // and model without repeating a maker the model already starts with.
  std::string displayName() const;
  // A key under which listings of one physical camera group together.
  std::string groupKey() const;
  // The backend's display name, with " (network)" for network cameras.
  std::string driverTitle() const;
  // The model trimmed, lower-cased and without one leading maker name.
  static std::string normalizedModel(std::string_view vendor, std::string_view model);

  bool operator==(const HVTetherCameraDescriptor &) const = default;
  std::size_t hashValue() const;

  static HVTetherCameraDescriptor fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
