// After a camera opened: whether it sits in a USB mode that answers no capture
// command (a Fujifilm body in card-reader mode opens, but only as storage), and
// the message that tells the user what to change. Pure functions over constant
// tables; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherRawValueEnum.h"

namespace HVTetherUSBModeCheck {

// What libgphoto2's camera summary says about image capture.
class SummaryCapture : public HVTetherRawValueEnum<SummaryCapture, 2> {
 public:
  enum Value : std::uint8_t {
    generic,    // "Generic Image Capture"
    noCapture,  // "No Image Capture"
  };

  constexpr SummaryCapture(Value value) : value_(value) {}
  constexpr Value value() const { return value_; }
  static constexpr std::string_view kTypeName = "SummaryCapture";
  static constexpr std::array<std::string_view, 2> kRawValues = {"generic", "noCapture"};
  constexpr auto operator<=>(const SummaryCapture &) const = default;

 private:
  friend class HVTetherRawValueEnum<SummaryCapture, 2>;
  Value value_;
};

struct Result {
  HVTetherBrand brand;
  SummaryCapture summaryCapture;
  int64_t widgetCount;
  bool fewWidgets;  // fewer than fewWidgetsThreshold configuration widgets
  std::string message;

  // "No Image Capture in the summary, 12 widgets".
  std::string logReason() const;
  bool operator==(const Result &) const = default;
};

// The brands whose summary is read for the capture line.
inline constexpr HVTetherBrand::Value summaryCheckedBrands[] = {HVTetherBrand::fujifilm};
inline constexpr int64_t fewWidgetsThreshold = 30;
// The name of the uncontrollable USB mode in the message, by brand.
std::optional<std::string_view> usbModeName(HVTetherBrand brand);

// The first "Generic Image Capture" or "No Image Capture" line after
// "Device Capabilities:"; nothing when the summary has neither.
std::optional<SummaryCapture> summaryCapture(std::string_view summary);

// A result only when libgphoto2's row for the camera declares capture, the brand
// is checked and its summary says "No Image Capture".
std::optional<Result> check(HVTetherBrand brand, std::string_view cameraName,
                            const std::optional<std::string> &summary, int64_t widgetCount,
                            bool rowDeclaresCapture);

std::string message(HVTetherBrand brand, std::string_view cameraName, int64_t widgetCount);

}  // namespace HVTetherUSBModeCheck
