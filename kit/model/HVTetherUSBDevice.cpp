/*
 * Answers what a USB device's interface list and location say about it, and converts and hashes
 * the inventory entry. Missing data is kept apart from negative answers: the optional fields stay
 * absent through reading, and each query decides what absence means. Ids are required in JSON, the
 * rest is optional.
 */
#include "kit/model/HVTetherUSBDevice.h"

#include <algorithm>

#include "kit/model/HVTetherHash.h"

namespace {

constexpr const char *kVendorID = "vendorID";
constexpr const char *kProductID = "productID";
constexpr const char *kName = "name";
constexpr const char *kLocation = "location";
constexpr const char *kInterfaceClasses = "interfaceClasses";

bool contains(const std::vector<int64_t> &list, int64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<bool> HVTetherUSBDevice::hasPTPInterface() const {
  // Without a list the answer is unknown, which callers must not read as "no PTP".
  if (!interfaceClasses) return std::nullopt;
  return contains(*interfaceClasses, stillImageClass);
}

bool HVTetherUSBDevice::exposesNoCameraInterface() const {
  // Unknown counts as false here, so a device is not judged inactive merely because its list is
  // absent.
  if (!interfaceClasses) return false;
  // One matching class is enough for false: {3} gives true, {3, 8} gives false.
  return !contains(*interfaceClasses, stillImageClass) &&
         !contains(*interfaceClasses, massStorageClass) &&
         !contains(*interfaceClasses, vendorClass);
}

std::optional<int64_t> HVTetherUSBDevice::bus() const {
  if (!location || *location == 0) return std::nullopt;
  // Location 0x14200000 gives 0x14, bus 20. The mask drops anything above bit 31.
  return (*location >> 24) & 255;
}

std::size_t HVTetherUSBDevice::hashValue() const {
  return HVHasher()
      .combine(vendorID)
      .combine(productID)
      .combine(name)
      .combine(location)
      .combine(interfaceClasses)
      .finalize();
}

HVTetherUSBDevice HVTetherUSBDevice::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherUSBDevice d;
  d.vendorID = reader.required<int64_t>(kVendorID);
  d.productID = reader.required<int64_t>(kProductID);
  d.name = reader.optional<std::string>(kName);
  d.location = reader.optional<int64_t>(kLocation);
  d.interfaceClasses = reader.optional<std::vector<int64_t>>(kInterfaceClasses);
  return d;
}

nlohmann::json HVTetherUSBDevice::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kVendorID, vendorID);
  hvPut(out, kProductID, productID);
  hvPut(out, kName, name);
  hvPut(out, kLocation, location);
  hvPut(out, kInterfaceClasses, interfaceClasses);
  return out;
}
