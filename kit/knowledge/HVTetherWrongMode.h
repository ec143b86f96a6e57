// Recognising camera-maker devices that sit on the USB bus in a mode libgphoto2
// cannot drive (mass storage, MTP, card reader, charging), the texts shown for
// such a device, and the model-name rules that both this detection and the
// camera-profile lookup stand on. Pure
// functions over constant tables; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/knowledge/HVTetherCameraProfile.h"
#include "kit/knowledge/HVTetherSetupStep.h"
#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherLibraryModel.h"
#include "kit/model/HVTetherUSBDevice.h"
#include "kit/model/HVTetherWrongModeDevice.h"

namespace HVTetherWrongMode {

// ----- Model-name rules -----------------------------------------------------------

// The part of a model name that names the body: after the first ":", before the
// first "(", trimmed of blanks ("Sony:ILCE-1 (Control)" gives "ILCE-1").
std::string modelBase(std::string_view model);

// The lower-cased text cut at every character that is neither a letter nor a
// number, empty pieces dropped ("ILCE-1" gives "ilce", "1"; "α1" stays whole).
std::vector<std::string> tokens(std::string_view text);

// Whether the candidate tokens (of a name being looked up) designate the
// reference tokens (of a known name). Without a number in the candidate only an
// exact match counts; with one, the shorter list may match the tail of the
// longer, but a reference shorter than the candidate must itself hold a number,
// so "1" designates "ilce 1" while "sony alpha" never designates "alpha".
bool tokensDesignate(const std::vector<std::string> &candidate,
                     const std::vector<std::string> &reference);

// ----- Detection ------------------------------------------------------------------

// The USB vendor ids of the camera makers; no other device is ever reported.
inline constexpr std::array<int64_t, 12> cameraVendorIDs = {
    0x04A9, 0x04B0, 0x04CB, 0x04DA, 0x054C, 0x05CA, 0x07B4, 0x0A17, 0x1003, 0x1A98, 0x25FB, 0x33A2,
};

// The maker of a camera-maker vendor id; nothing for any other id.
std::optional<HVTetherBrand> brandForUSBVendor(int64_t vendorID);

// Whether a USB product name designates the body of a libgphoto2 model string
// (the product name is tokenised as it stands, the model through modelBase).
bool nameMatches(std::string_view productName, std::string_view model);

// The libgphoto2 model that drives the same body in its control mode: a model of
// the same vendor under another product id that can capture or be configured and
// whose name the product name matches, one with "control" in its name first.
std::optional<HVTetherLibraryModel> controlModel(int64_t vendorID, int64_t productID,
                                                 const std::optional<std::string> &productName,
                                                 const std::vector<HVTetherLibraryModel> &models);

// The step of the brand's own guide that concerns the USB mode; steps that say
// there is nothing to change ("No …") never are.
std::optional<HVTetherSetupStep> usbModeStep(HVTetherBrand brand);

// The camera-maker devices of the inventory that detection did not list and
// that libgphoto2 cannot drive as they are attached, in inventory order, one
// record per id.
std::vector<HVTetherWrongModeDevice> devices(const std::vector<HVTetherUSBDevice> &usb,
                                             const std::vector<HVTetherCameraDescriptor> &detected,
                                             const std::vector<HVTetherLibraryModel> &models);

// ----- Texts of a device ----------------------------------------------------------

// The profile named by the device's profileID, else the profile of its USB ids.
std::optional<HVTetherCameraProfile> profile(const HVTetherWrongModeDevice &device);
std::string displayName(const HVTetherWrongModeDevice &device);
// The profile's first step, else the brand's USB-mode step.
std::optional<HVTetherSetupStep> setupStep(const HVTetherWrongModeDevice &device);
// What the user reads: what is wrong and what to change on the camera.
std::string message(const HVTetherWrongModeDevice &device);

}  // namespace HVTetherWrongMode
