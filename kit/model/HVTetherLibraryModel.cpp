/*
 * Splits a camera model string into maker and name, tells which kinds of port an entry lists, and
 * reads, writes and hashes the entry. fromJSON and toJSON share the key constants; the two USB
 * identifiers may be absent, while the other fields must be there. Hashing covers the same fields
 * as the defaulted equality, so a new field has to go into all three functions.
 */
#include "kit/model/HVTetherLibraryModel.h"

#include <algorithm>

#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kModel = "model";
constexpr const char *kStatus = "status";
constexpr const char *kPorts = "ports";
constexpr const char *kCaptureImage = "captureImage";
constexpr const char *kCapturePreview = "capturePreview";
constexpr const char *kTriggerCapture = "triggerCapture";
constexpr const char *kConfig = "config";
constexpr const char *kDeleteFiles = "deleteFiles";
constexpr const char *kUSBVendorID = "usbVendorID";
constexpr const char *kUSBProductID = "usbProductID";

constexpr const char *kPortUSB = "usb";
constexpr const char *kPortPTPIP = "ptpip";

}  // namespace

std::string HVTetherLibraryModel::name() const {
  const std::size_t colon = model.find(':');
  if (colon == std::string::npos) return model;
  // Further colons stay in the name, and a model that ends at its first colon gives an empty one.
  return model.substr(colon + 1);
}

std::string HVTetherLibraryModel::brand() const {
  const std::size_t colon = model.find(':');
  if (colon != std::string::npos) return model.substr(0, colon);
  // Leading spaces are skipped so that they do not yield an empty word: "  Foo Bar" has begin 2
  // and end 5, which gives "Foo".
  const std::size_t begin = model.find_first_not_of(' ');
  // Reached when the model is empty or all spaces.
  if (begin == std::string::npos) return model;
  const std::size_t end = model.find(' ', begin);
  return model.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool HVTetherLibraryModel::isUSB() const {
  // Compares whole strings, so "usbscsi" or "usbdiskdirect" alone does not count.
  return std::find(ports.begin(), ports.end(), kPortUSB) != ports.end();
}

bool HVTetherLibraryModel::isNetwork() const {
  // Here too the match is exact: a model that lists "ip" without "ptpip" gives false.
  return std::find(ports.begin(), ports.end(), kPortPTPIP) != ports.end();
}

std::size_t HVTetherLibraryModel::hashValue() const {
  // Each step mixes into the state left by the one before, so changing the order changes the hash.
  // Equal records feed equal values in the same order and therefore hash alike, as the unordered
  // containers require.
  return HVHasher()
      .combine(model)
      .combine(status)
      .combine(ports)
      .combine(captureImage)
      .combine(capturePreview)
      .combine(triggerCapture)
      .combine(config)
      .combine(deleteFiles)
      .combine(usbVendorID)
      .combine(usbProductID)
      .finalize();
}

HVTetherLibraryModel HVTetherLibraryModel::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherLibraryModel m;
  // The first bad field throws, so a partly filled record is never returned.
  m.model = reader.required<std::string>(kModel);
  m.status = reader.required<std::string>(kStatus);
  // The key must be present, but an empty array is accepted.
  m.ports = reader.required<std::vector<std::string>>(kPorts);
  m.captureImage = reader.required<bool>(kCaptureImage);
  m.capturePreview = reader.required<bool>(kCapturePreview);
  m.triggerCapture = reader.required<bool>(kTriggerCapture);
  m.config = reader.required<bool>(kConfig);
  m.deleteFiles = reader.required<bool>(kDeleteFiles);
  m.usbVendorID = reader.optional<int64_t>(kUSBVendorID);
  m.usbProductID = reader.optional<int64_t>(kUSBProductID);
  return m;
}

nlohmann::json HVTetherLibraryModel::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kModel, model);
  hvPut(out, kStatus, status);
  hvPut(out, kPorts, ports);
  hvPut(out, kCaptureImage, captureImage);
  hvPut(out, kCapturePreview, capturePreview);
  hvPut(out, kTriggerCapture, triggerCapture);
  hvPut(out, kConfig, config);
  hvPut(out, kDeleteFiles, deleteFiles);
  // An absent identifier leaves its key out, which fromJSON reads back as absent.
  hvPut(out, kUSBVendorID, usbVendorID);
  hvPut(out, kUSBProductID, usbProductID);
  return out;
}
