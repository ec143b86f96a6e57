// One camera body registered with libgphoto2 as a copy of a model it lists: a
// row of the extra-model table, or one derived at run time for a body that
// neither the table nor libgphoto2 knows. Thread-safe: a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "kit/knowledge/HVTetherExtraModelKey.h"
#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherExtraModel {
  // The keys of both forms are HVTetherExtraModelKey's.
  std::int64_t vendorID = 0;
  std::int64_t productID = 0;
  // The libgphoto2 model name the body is registered under.
  std::string model;
  // The listed libgphoto2 model whose abilities the body copies.
  std::string cloneOf;
  // Where the USB id comes from, in words.
  std::string source;
  // Derived at run time rather than taken from the table.
  bool provisional = false;

  // "054c:0e10": both ids cut to 16 bits, four lower-case hexadecimal digits each.
  std::string usbID() const;
  // The row as the bridge reads it: "model", "clone_of", "usb_vendor",
  // "usb_product" and "provisional" (the source stays out).
  nlohmann::json bridgeEntry() const;

  bool operator==(const HVTetherExtraModel &) const = default;
  std::size_t hashValue() const;

  // JSON: all six keys, each required ("usb_vendor", "usb_product", "model",
  // "clone_of", "source", "provisional").
  static HVTetherExtraModel fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
