// The extra models the service registers with libgphoto2: the built-in table,
// and provisional rows for Sony bodies that neither the table nor libgphoto2
// knows yet, which borrow the abilities of a listed Sony body.
// Thread-safe: the table is built once, on first use, and never changes; every
// function is pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/knowledge/HVTetherExtraModel.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherLibraryModel.h"
#include "kit/model/HVTetherUSBDevice.h"

namespace HVTetherExtraModels {

inline constexpr std::int64_t sonyVendorID = 0x054C;
// The listed model that provisional rows copy.
inline constexpr std::string_view sonyTemplate = "Sony:ILME-FX3 (PC Control)";
// Product names (upper-cased) that qualify a Sony body for a provisional row.
inline constexpr std::array<std::string_view, 4> sonyProvisionalPrefixes = {"ILCE-", "ILME-",
                                                                            "DSC-", "ZV-"};
// Ends the model name of every provisional row.
inline constexpr std::string_view provisionalSuffix = " (PC Control, provisional)";
// Shown for a camera opened under a provisional model.
inline constexpr std::string_view provisionalHint =
    "Halvo knows this body only by its USB id: capture and live view use the Sony FX3 profile "
    "of libgphoto2.";

const std::vector<HVTetherExtraModel> &table();

// The table's row for the USB ids.
std::optional<HVTetherExtraModel> row(std::int64_t vendorID, std::int64_t productID);
// "Sony:" + the trimmed USB product name + the provisional suffix.
std::string provisionalModel(std::string_view usbName);
bool isProvisional(std::string_view model);

// One provisional row per Sony still-image device of the inventory whose product
// id is neither in the table nor (under a plain name) in libgphoto2's list.
std::vector<HVTetherExtraModel> provisional(const std::vector<HVTetherUSBDevice> &usb,
                                            const std::vector<HVTetherLibraryModel> &known);
// The row to register before opening a camera detected under a provisional model.
std::optional<HVTetherExtraModel> provisional(const HVTetherCameraDescriptor &camera);

}  // namespace HVTetherExtraModels
