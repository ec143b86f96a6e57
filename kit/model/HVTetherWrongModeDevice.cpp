/*
 * Builds the identity texts of a device in the wrong USB mode, hashes it and converts it to and
 * from JSON. id() extends usbID(), and both JSON directions share the constants in the key
 * namespace. Reading requires reason, both current USB ids and brand; the remaining fields are
 * optional.
 */
#include "kit/model/HVTetherWrongModeDevice.h"

#include "kit/model/HVTetherHash.h"

namespace {

using Reason = HVTetherWrongModeDevice::Reason;

namespace key {
// Several constants are named like the struct's fields, so the methods must write key:: to reach
// them; the bare name means the field.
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

// ----- Device ---------------------------------------------------------------------

std::string HVTetherWrongModeDevice::usbID() const {
  // Uses the product id of the current mode, not controlProductID.
  return hex(vendorID, productID);
}

std::string HVTetherWrongModeDevice::id() const {
  // Vendor 0x054c and product 0x0d1a at location 3 give "054c:0d1a@3". An absent location and
  // location 0 give the same text.
  return usbID() + "@" + std::to_string(location.value_or(0));
}

std::size_t HVTetherWrongModeDevice::hashValue() const {
  // Combines the fields operator== compares; extend it with the struct.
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
