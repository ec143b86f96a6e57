// One camera-maker device attached in a USB mode that cannot be controlled, as
// the reply to a camera listing carries it. A plain value, thread-safe. The texts
// shown for it (display name, setup step, message) need the camera knowledge:
// HVTetherWrongMode (kit/knowledge/HVTetherWrongMode.h) computes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherRawValueEnum.h"
#include "kit/model/HVTetherUSBID.h"

struct HVTetherWrongModeDevice {
  // Why the device cannot be used.
  class Reason : public HVTetherRawValueEnum<Reason, 2> {
   public:
    enum Value : std::uint8_t {
      wrongMode,       // the body answers in a USB function that cannot be controlled
      noPTPInterface,  // the body shows no camera interface: off, charging or starting
    };

    constexpr Reason(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }

    // The JSON form; an unknown string fails as data corrupted.
    static constexpr std::string_view kTypeName = "Reason";
    static constexpr std::array<std::string_view, 2> kRawValues = {"wrong_mode",
                                                                   "no_ptp_interface"};

    constexpr auto operator<=>(const Reason &) const = default;

   private:
    friend class HVTetherRawValueEnum<Reason, 2>;
    Value value_;
  };

  Reason reason = Reason::wrongMode;
  int64_t vendorID = 0;
  int64_t productID = 0;  // in the current mode
  // The USB product string trimmed of blanks; absent when none or empty.
  std::optional<std::string> productName = std::nullopt;
  HVTetherBrand brand = HVTetherBrand::generic;
  // libgphoto2's model string of the same body in its control mode, and its product id.
  std::optional<std::string> controlModel = std::nullopt;
  std::optional<int64_t> controlProductID = std::nullopt;
  std::optional<int64_t> location = std::nullopt;  // USB location id
  // The camera profile that names the body.
  std::optional<std::string> profileID = std::nullopt;

  // "054c:0d1a": both ids cut to 16 bits, four lower-case hexadecimal digits each.
  static std::string hex(int64_t vendor, int64_t product) {
    return HVTetherUSBID::text(vendor, product);
  }

  std::string usbID() const;
  // usbID, "@" and the location in decimal (0 when absent): the identity in lists.
  std::string id() const;

  bool operator==(const HVTetherWrongModeDevice &) const = default;
  std::size_t hashValue() const;

  static HVTetherWrongModeDevice fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
