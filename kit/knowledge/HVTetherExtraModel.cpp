#include "kit/knowledge/HVTetherExtraModel.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherUSBID.h"

std::string HVTetherExtraModel::usbID() const {
  return HVTetherUSBID::text(vendorID, productID);
}

nlohmann::json HVTetherExtraModel::bridgeEntry() const {
  nlohmann::json entry = nlohmann::json::object();
  entry[modelKey] = model;
  entry[cloneOfKey] = cloneOf;
  entry[vendorKey] = vendorID;
  entry[productKey] = productID;
  entry[provisionalKey] = provisional;
  return entry;
}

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

HVTetherExtraModel HVTetherExtraModel::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  return HVTetherExtraModel{
      .vendorID = reader.required<std::int64_t>(vendorKey),
      .productID = reader.required<std::int64_t>(productKey),
      .model = reader.required<std::string>(modelKey),
      .cloneOf = reader.required<std::string>(cloneOfKey),
      .source = reader.required<std::string>(sourceKey),
      .provisional = reader.required<bool>(provisionalKey),
  };
}

nlohmann::json HVTetherExtraModel::toJSON() const {
  nlohmann::json object = bridgeEntry();
  object[sourceKey] = source;
  return object;
}
