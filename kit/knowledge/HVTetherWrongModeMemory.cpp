/*
 * Keeps a map from USB location to profile id that observe() fills and apply() reads. A device is
 * recognised by its USB ids, else by its product name, and the id found is stored under its
 * location. When a device there later has no PTP interface and no profile, apply() puts the stored
 * id into a copy of its record. The JSON pair carries the map with the locations as text keys.
 */
#include "kit/knowledge/HVTetherWrongModeMemory.h"

#include <algorithm>
#include <charconv>

#include "kit/knowledge/HVTetherCameraProfiles.h"
#include "kit/model/HVTetherHash.h"

namespace {

constexpr const char *kProfileByLocation = "profileByLocation";

bool holdsCameraClass(const std::vector<int64_t> &classes) {
  return std::any_of(classes.begin(), classes.end(), [](int64_t c) {
    return c == HVTetherUSBDevice::stillImageClass || c == HVTetherUSBDevice::massStorageClass ||
           c == HVTetherUSBDevice::vendorClass;
  });
}

}  // namespace

std::optional<HVTetherCameraProfile> HVTetherWrongModeMemory::profile(
    int64_t vendorID, const std::optional<std::string> &productName,
    const std::optional<std::vector<int64_t>> &interfaceClasses) {
  // Unknown interfaces let the name decide, but a known list with no matching class, the empty
  // list included, rules the device out.
  if (interfaceClasses && !holdsCameraClass(*interfaceClasses)) return std::nullopt;
  if (!productName) return std::nullopt;
  std::optional<HVTetherCameraProfile> p = HVTetherCameraProfiles::profileByName("", *productName);
  // An unlisted vendor id yields no brand, which never equals the profile's, so it is refused here
  // too.
  if (!p || HVTetherBrand::fromUSBVendor(vendorID) != p->brand) return std::nullopt;
  return p;
}

void HVTetherWrongModeMemory::observe(const std::vector<HVTetherUSBDevice> &usb) {
  for (const HVTetherUSBDevice &d : usb) {
    if (!d.location || *d.location == 0) continue;
    std::optional<HVTetherCameraProfile> p =
        HVTetherCameraProfiles::profileByUSB(d.vendorID, d.productID);
    if (!p) p = profile(d.vendorID, d.name, d.interfaceClasses);
    // A device without a profile leaves the older entry in place, which is what apply() later
    // falls back on.
    if (p) profileByLocation[*d.location] = p->id;
  }
}

std::vector<HVTetherWrongModeDevice> HVTetherWrongModeMemory::apply(
    const std::vector<HVTetherWrongModeDevice> &devices) const {
  std::vector<HVTetherWrongModeDevice> out = devices;
  for (HVTetherWrongModeDevice &d : out) {
    if (d.reason != HVTetherWrongModeDevice::Reason::noPTPInterface || d.profileID) continue;
    if (!d.location || *d.location == 0) continue;
    const auto remembered = profileByLocation.find(*d.location);
    if (remembered == profileByLocation.end()) continue;
    // The stored id may come from JSON, so it is looked up again; an id without a profile changes
    // nothing.
    const std::optional<HVTetherCameraProfile> p =
        HVTetherCameraProfiles::profileByID(remembered->second);
    // The brand test keeps a profile from passing to another maker's body plugged in at the same
    // location.
    if (p && p->brand == d.brand) d.profileID = p->id;
  }
  return out;
}

std::size_t HVTetherWrongModeMemory::hashValue() const {
  HVHasher hasher;
  for (const auto &[location, id] : profileByLocation)
    hasher.combine(location).combine(id);
  return hasher.finalize();
}

HVTetherWrongModeMemory HVTetherWrongModeMemory::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  const HVJSONReader map = reader.member(kProfileByLocation);
  HVTetherWrongModeMemory memory;
  for (const std::string &k : map.keys()) {
    int64_t location = 0;
    const auto [end, error] = std::from_chars(k.data(), k.data() + k.size(), location);
    // The whole key must parse: "12x" stops at the x and is reported, while "-5" is accepted.
    if (error != std::errc() || end != k.data() + k.size() || k.empty())
      map.failDataCorrupted("The location key \"" + k + "\" is not a decimal integer.");
    memory.profileByLocation[location] = map.member(k).as<std::string>();
  }
  return memory;
}

nlohmann::json HVTetherWrongModeMemory::toJSON() const {
  nlohmann::json map = nlohmann::json::object();
  for (const auto &[location, id] : profileByLocation)
    map[std::to_string(location)] = id;
  nlohmann::json out = nlohmann::json::object();
  out[kProfileByLocation] = std::move(map);
  return out;
}
