/*
 * Converts a row to and from JSON, with toJSON built on bridgeEntry, so a key added to the
 * bridge's entry also appears in the stored form and needs its counterpart in fromJSON to survive
 * a round trip.
 */
#include "kit/knowledge/HVTetherExtraModel.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherUSBID.h"

namespace Key = HVTetherExtraModelKey;

std::string HVTetherExtraModel::usbID() const {
  return HVTetherUSBID::text(vendorID, productID);
}

nlohmann::json HVTetherExtraModel::bridgeEntry() const {
  nlohmann::json entry = nlohmann::json::object();
  entry[Key::model] = model;
  entry[Key::cloneOf] = cloneOf;
  entry[Key::usbVendor] = vendorID;
  entry[Key::usbProduct] = productID;
  entry[Key::provisional] = provisional;
  return entry;
}

// Covers all six fields that == compares, the source included, so equal rows hash alike.
std::size_t HVTetherExtraModel::hashValue() const {
  return HVHasher()
      .combine(vendorID)
      .combine(productID)
      .combine(model)
      .combine(cloneOf)
      .combine(source)
      .combine(provisional)
      .finalize();
}

// The source is required too, so the output of bridgeEntry cannot be read back here; only that of
// toJSON can.
HVTetherExtraModel HVTetherExtraModel::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  return HVTetherExtraModel{
      .vendorID = reader.required<std::int64_t>(Key::usbVendor),
      .productID = reader.required<std::int64_t>(Key::usbProduct),
      .model = reader.required<std::string>(Key::model),
      .cloneOf = reader.required<std::string>(Key::cloneOf),
      .source = reader.required<std::string>(Key::source),
      .provisional = reader.required<bool>(Key::provisional),
  };
}

nlohmann::json HVTetherExtraModel::toJSON() const {
  nlohmann::json object = bridgeEntry();
  object[Key::source] = source;
  return object;
}
