// The keys of an extra-model row, in its JSON form and in the entry the libgphoto2
// bridge reads. The kit writes the rows and the bridge reads them: both name the keys
// through these constants (access/HVBridgeKeys.h takes them from here), so the two
// sides cannot drift apart. Constants; any thread.
#pragma once

namespace HVTetherExtraModelKey {
inline constexpr const char *usbVendor = "usb_vendor";
inline constexpr const char *usbProduct = "usb_product";
inline constexpr const char *model = "model";
inline constexpr const char *cloneOf = "clone_of";
inline constexpr const char *source = "source";
inline constexpr const char *provisional = "provisional";
}  // namespace HVTetherExtraModelKey
