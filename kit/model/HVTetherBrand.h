// The camera makers the kit knows, and how a camera's maker is recognised from
// what the bus, libgphoto2's model list and the camera's summary say about it.
// Thread-safe: a brand is a plain value and every function here is pure.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherRawValueEnum.h"

class HVTetherBrand : public HVTetherRawValueEnum<HVTetherBrand, 10> {
 public:
  // In case order, which is also the order of allCases().
  enum Value : std::uint8_t {
    canon,
    nikon,
    sony,
    fujifilm,
    olympus,
    panasonic,
    pentax,
    leica,
    sigma,
    generic,
  };

  constexpr HVTetherBrand(Value value) : value_(value) {}

  constexpr Value value() const { return value_; }

  // The case name ("canon"), which is also the JSON form. Exact and case-sensitive:
  // "Canon" names no brand.
  static constexpr std::string_view kTypeName = "HVTetherBrand";
  static constexpr std::array<std::string_view, 10> kRawValues = {
      "canon",     "nikon",  "sony",  "fujifilm", "olympus",
      "panasonic", "pentax", "leica", "sigma",    "generic"};

  // The display title ("OM System / Olympus").
  std::string_view title() const;
  // The short maker name the USB-mode texts use ("OM System").
  std::string_view shortName() const;

  // The maker of a USB vendor id; nothing for a vendor outside the table.
  static std::optional<HVTetherBrand> fromUSBVendor(std::int64_t vendorID);
  // The maker whose name the lower-cased text starts with. The text is not
  // trimmed: " Canon EOS R5" names no maker.
  static std::optional<HVTetherBrand> fromModelName(std::string_view name);
  // The maker of a PTP vendor-extension id, as libgphoto2 reports it.
  static std::optional<HVTetherBrand> fromVendorExtension(std::int64_t extensionID);
  // The hexadecimal id on the first "Vendor Extension ID:" line of libgphoto2's
  // camera summary; nothing when that line carries no "0x" number.
  static std::optional<std::int64_t> vendorExtension(std::string_view summary);

  constexpr auto operator<=>(const HVTetherBrand &) const = default;

 private:
  friend class HVTetherRawValueEnum<HVTetherBrand, 10>;
  Value value_;
};
