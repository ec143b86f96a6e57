// One entry of libgphoto2's list of supported camera models, as the "models"
// reply carries it. Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherLibraryModel {
  // libgphoto2's model name, often maker ":" model ("Canon:EOS R5").
  std::string model;
  // "production", "testing", "experimental", "deprecated".
  std::string status;
  // Port kinds: "usb", "ptpip", "ip", "serial", "disk", "usbdiskdirect", "usbscsi".
  std::vector<std::string> ports;
  bool captureImage = false;
  bool capturePreview = false;
  bool triggerCapture = false;
  bool config = false;
  bool deleteFiles = false;
  std::optional<int64_t> usbVendorID;
  std::optional<int64_t> usbProductID;

  const std::string &id() const { return model; }
  // The model after its first ":", or the whole model.
  std::string name() const;
  // The model before its first ":", else its first space-separated word, else the
  // model itself.
  std::string brand() const;
  bool isUSB() const;
  bool isNetwork() const;
  bool canCapture() const { return captureImage || triggerCapture; }

  bool operator==(const HVTetherLibraryModel &) const = default;
  std::size_t hashValue() const;

  static HVTetherLibraryModel fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
