#include "kit/model/HVTetherWrongModeDevice.h"

#include <cstdio>

#include "kit/knowledge/HVTetherCameraProfiles.h"
#include "kit/knowledge/HVTetherWrongMode.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherText.h"

namespace {

using Reason = HVTetherWrongModeDevice::Reason;
using Mode = HVTetherCameraProfileUSBID::Mode;

// Indexed by Reason::Value.
constexpr std::string_view kReasonRawValues[] = {"wrong_mode", "no_ptp_interface"};

namespace key {
constexpr const char *reason = "reason";
constexpr const char *vendorID = "vendor_id";
constexpr const char *productID = "product_id";
constexpr const char *productName = "product_name";
constexpr const char *brand = "brand";
constexpr const char *controlModel = "control_model";
constexpr const char *controlProductID = "control_product_id";
constexpr const char *location = "location";
constexpr const char *profileID = "profile_id";
}  // namespace key

}  // namespace

// ----- Reason ---------------------------------------------------------------------

std::string_view Reason::rawValue() const {
  return kReasonRawValues[value_];
}

std::optional<Reason> Reason::fromRawValue(std::string_view rawValue) {
  for (size_t i = 0; i < std::size(kReasonRawValues); ++i)
    if (kReasonRawValues[i] == rawValue) return Reason(static_cast<Value>(i));
  return std::nullopt;
}

Reason Reason::fromJSON(const HVJSONReader &reader) {
  return hvDecodeRawValue(reader, "Reason", fromRawValue);
}

nlohmann::json Reason::toJSON() const {
  return std::string(rawValue());
}

std::size_t Reason::hashValue() const {
  return std::hash<int>{}(value_);
}

// ----- Device ---------------------------------------------------------------------

std::string HVTetherWrongModeDevice::hex(int64_t vendor, int64_t product) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor & 0xFFFF),
                static_cast<unsigned>(product & 0xFFFF));
  return text;
}

std::string HVTetherWrongModeDevice::usbID() const {
  return hex(vendorID, productID);
}

std::string HVTetherWrongModeDevice::id() const {
  return usbID() + "@" + std::to_string(location.value_or(0));
}

std::optional<HVTetherCameraProfile> HVTetherWrongModeDevice::profile() const {
  if (profileID)
    if (std::optional<HVTetherCameraProfile> p = HVTetherCameraProfiles::profileByID(*profileID))
      return p;
  return HVTetherCameraProfiles::profileByUSB(vendorID, productID);
}

namespace {

std::string displayNameWithout(const HVTetherWrongModeDevice &d) {
  const std::string shortName(d.brand.shortName());
  if (d.productName) {
    const std::string name = HVTetherText::trimmedOfBlanks(*d.productName);
    if (!name.empty()) {
      if (HVTetherText::lowercased(name).starts_with(HVTetherText::lowercased(shortName)))
        return name;
      return shortName + " " + name;
    }
  }
  return shortName + " camera";
}

std::optional<HVTetherSetupStep> stepOf(const HVTetherWrongModeDevice &d,
                                        const std::optional<HVTetherCameraProfile> &profile) {
  if (profile && !profile->setupSteps.empty()) return profile->setupSteps.front();
  return HVTetherWrongMode::usbModeStep(d.brand);
}

}  // namespace

std::string HVTetherWrongModeDevice::displayName() const {
  if (const std::optional<HVTetherCameraProfile> p = profile()) return p->displayName;
  return displayNameWithout(*this);
}

std::optional<HVTetherSetupStep> HVTetherWrongModeDevice::setupStep() const {
  return stepOf(*this, profile());
}

std::string HVTetherWrongModeDevice::message() const {
  const std::optional<HVTetherCameraProfile> p = profile();
  const std::optional<HVTetherSetupStep> step = stepOf(*this, p);
  const std::string name = p ? p->displayName : displayNameWithout(*this);
  std::string text;

  if (reason == Reason::noPTPInterface) {
    if (p) {
      text = p->displayName + " is attached but off or charging only (USB " + usbID() +
             "). Switch it on with the cable attached";
    } else {
      text = std::string(brand.shortName()) + " camera (USB " + usbID() +
             ") is attached but exposes no PTP interface: it is off, charging only, or still "
             "starting. Switch it on with the cable attached";
    }
    if (!step) return text + ".";
    // A menu path reads as what to set; a sentence stands on its own.
    if (step->text.find("▸") != std::string::npos) return text + " and set " + step->text;
    return text + ". " + step->text;
  }

  const std::optional<HVTetherCameraProfileUSBID> entry =
      p ? p->usbEntry(vendorID, productID) : std::nullopt;
  if (entry && (entry->mode == Mode::massStorage || entry->mode == Mode::mtp)) {
    text = name + " is connected in " + (entry->mode == Mode::mtp ? "MTP" : "Mass Storage") +
           ", a USB mode Halvo cannot control (USB " + usbID() + ").";
  } else {
    text = name + " is connected, but in a USB mode Halvo cannot control (USB " + usbID() + ").";
  }
  if (step) text += " On the camera: " + step->text;
  return text;
}

std::size_t HVTetherWrongModeDevice::hashValue() const {
  return HVHasher()
      .combine(reason)
      .combine(vendorID)
      .combine(productID)
      .combine(productName)
      .combine(brand)
      .combine(controlModel)
      .combine(controlProductID)
      .combine(location)
      .combine(profileID)
      .finalize();
}

HVTetherWrongModeDevice HVTetherWrongModeDevice::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherWrongModeDevice d;
  d.reason = reader.required<Reason>(key::reason);
  d.vendorID = reader.required<int64_t>(key::vendorID);
  d.productID = reader.required<int64_t>(key::productID);
  d.productName = reader.optional<std::string>(key::productName);
  d.brand = reader.required<HVTetherBrand>(key::brand);
  d.controlModel = reader.optional<std::string>(key::controlModel);
  d.controlProductID = reader.optional<int64_t>(key::controlProductID);
  d.location = reader.optional<int64_t>(key::location);
  d.profileID = reader.optional<std::string>(key::profileID);
  return d;
}

nlohmann::json HVTetherWrongModeDevice::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, key::reason, reason);
  hvPut(out, key::vendorID, vendorID);
  hvPut(out, key::productID, productID);
  hvPut(out, key::productName, productName);
  hvPut(out, key::brand, brand);
  hvPut(out, key::controlModel, controlModel);
  hvPut(out, key::controlProductID, controlProductID);
  hvPut(out, key::location, location);
  hvPut(out, key::profileID, profileID);
  return out;
}
