// The profile table. Its texts are data shown to the user: "▸" is U+25B8, "α" is
// U+03B1, and the hyphen written \u2011 is the non-breaking hyphen.
#include "kit/knowledge/HVTetherCameraProfiles.h"

#include <algorithm>

#include "kit/knowledge/HVTetherCameraSetupGuide.h"
#include "kit/knowledge/HVTetherWrongMode.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherText.h"

namespace {

using Mode = HVTetherCameraProfileUSBID::Mode;

// Designated initialisers must follow the field order of the struct. The ids are decimal with the
// hexadecimal product id beside them: 1356 is 054C and 3356 is 0D1C. The titles in
// replacesBrandStepTitles must equal the brand's step titles character for character, or the
// brand's version is shown as well.
HVTetherCameraProfile makeSonyAlpha1() {
  return HVTetherCameraProfile{
      .id = "sony-ilce-1",
      .brand = HVTetherBrand::sony,
      .marketingName = "α1",
      .modelName = "ILCE-1",
      .displayName = "Sony α1 (ILCE-1)",
      .aliases = {"ILCE-1", "Alpha 1", "A1", "α1", "Alpha-1"},
      .libraryModel = "Sony:ILCE-1 (Control)",
      .usbIDs =
          {
              {.vendorID = 1356,
               .productID = 3356,  // 0D1C
               .mode = Mode::control,
               .productName = std::nullopt,
               .source = "libgphoto2 2.5.34 camlibs/ptp2/library:1367 (\"Sony:ILCE-1 "
                         "(Control)\"); not measured on a bus yet"},
              {.vendorID = 1356,
               .productID = 3354,  // 0D1A
               .mode = Mode::massStorage,
               .productName = "ILCE-1",
               .source = "read from the bus on 30/09/2026 (Ivo's α1 in its default USB mode, "
                         "macOS 26.6: IOUSBMassStorageDriver attached, high speed)"},
              {.vendorID = 1356,
               .productID = 2415,  // 096F
               .mode = Mode::offCharging,
               .productName = "USB Bus-powered Device",
               .source = "read from the bus on 30/09/2026 (Ivo's α1 off / charging with the "
                         "cable attached: full speed, one HID interface); a generic Sony "
                         "charging id, not the α1's alone"},
          },
      .setupSteps =
          {
              {"USB Connection Mode (firmware 2.00+)",
               "MENU ▸ Setup ▸ USB ▸ USB Connection Mode ▸ Remote Shoot (PC Remote)."},
              {"Not the other USB modes",
               "Not Select When Connect (the camera waits for a choice on its own screen and "
               "meanwhile shows up only as charging), not Mass Storage, not MTP."},
              {"Firmware 1.x",
               "MENU ▸ Network ▸ Transfer/Remote ▸ PC Remote Function ▸ PC Remote: On, and PC "
               "Remote Cnct Method: USB; then MENU ▸ Setup ▸ USB Connection ▸ PC Remote."},
              {"Where the photos go",
               "Still Img. Save Dest. (PC Only / PC+Camera / Camera Only) is the same choice as "
               "Halvo's “Save captures to”."},
              {"Reconnect after the change",
               "The α1 changes its USB function only when it connects: after changing the menu, "
               "unplug and plug the cable again, or switch the camera off and on. Both ports "
               "(USB\u2011C SuperSpeed and Multi/Micro USB) do PC Remote."},
          },
      .replacesBrandStepTitles = {"USB Connection Mode", "Bodies with a Network menu",
                                  "Where the photos go"},
      .captureNotes =
          {
              "Capture goes through the trigger path: the shot ends at the first file the "
              "camera announces (the camera sends no CaptureComplete).",
              "Live view: libgphoto2's camera_capture_preview through ImageCaptureCore's PTP "
              "pass-through.",
              "RAW (ARW) + JPEG / HEIF of the same shot are one number.",
          },
      .verified = false,
  };
}

}  // namespace

namespace HVTetherCameraProfiles {

// Relies on the α1 staying first in the table; a new profile belongs after it. The reference stays
// valid because the table is static and const.
const HVTetherCameraProfile &sonyAlpha1() {
  return all().front();
}

// Built on the first call, which C++ makes thread-safe for a local static, and constant from then
// on. The lookups below walk it in order, so the earlier profile wins when two would match.
const std::vector<HVTetherCameraProfile> &all() {
  static const std::vector<HVTetherCameraProfile> profiles{makeSonyAlpha1()};
  return profiles;
}

// An exact, case-sensitive comparison: "sony-ilce-1" is found, "Sony-ILCE-1" is not.
std::optional<HVTetherCameraProfile> profileByID(std::string_view id) {
  for (const HVTetherCameraProfile &p : all())
    if (p.id == id) return p;
  return std::nullopt;
}

std::optional<HVTetherCameraProfile> profileByUSB(int64_t vendorID, int64_t productID) {
  for (const HVTetherCameraProfile &p : all()) {
    const std::optional<HVTetherCameraProfileUSBID> entry = p.usbEntry(vendorID, productID);
    // The charging id is shared with other devices of the maker, so it must not name a body:
    // 1356/2415 finds nothing. The mass storage id 1356/3354 does find the α1, which lets a camera
    // in the wrong USB mode still be recognised.
    if (entry && entry->mode != Mode::offCharging) return p;
  }
  return std::nullopt;
}

// Makes the colon and the blank spelling equal: "Sony:ILCE-1 (Control)" and "Sony ILCE-1
// (Control)" both become "sony ilce-1 (control)". Only the first colon is replaced; later ones
// stay.
std::string normalizedLibraryModel(std::string_view libraryModel) {
  std::string text = HVTetherText::trimmedOfBlanks(libraryModel);
  if (const size_t colon = text.find(':'); colon != std::string::npos) text[colon] = ' ';
  return HVTetherText::lowercased(text);
}

// The mode suffix takes part in the comparison, so "Sony ILCE-1" alone does not match here and is
// left to the token comparison in profileByName.
std::optional<HVTetherCameraProfile> profileByLibraryModel(std::string_view libraryModel) {
  const std::string wanted = normalizedLibraryModel(libraryModel);
  for (const HVTetherCameraProfile &p : all())
    if (p.libraryModel && normalizedLibraryModel(*p.libraryModel) == wanted) return p;
  return std::nullopt;
}

std::optional<HVTetherCameraProfile> profileByName(std::string_view vendor,
                                                   std::string_view model) {
  const std::string trimmed = HVTetherText::trimmedOfBlanks(model);
  // A vendor without a model cannot single out a body, so a blank model ends the search.
  if (trimmed.empty()) return std::nullopt;
  // The full library text is tried first, while its mode suffix is still there; this step does not
  // look at the vendor.
  if (std::optional<HVTetherCameraProfile> p = profileByLibraryModel(trimmed)) return p;

  // The wanted text goes through the same modelBase and tokens calls as each profile name below,
  // so both sides are compared in the same form.
  const std::string base = HVTetherWrongMode::modelBase(trimmed);
  const std::vector<std::string> wanted = HVTetherWrongMode::tokens(base);
  const HVTetherBrand guess = HVTetherCameraSetupGuide::guessBrand(vendor, base, std::nullopt);
  for (const HVTetherCameraProfile &p : all()) {
    // A generic guess means the brand is unknown, and every profile stays in play. Any other guess
    // rules out other makers' profiles, so that a short alias such as "A1" cannot claim their
    // cameras.
    if (guess != HVTetherBrand::generic && guess != p.brand) continue;
    for (const std::string &name : p.names())
      if (HVTetherWrongMode::tokensDesignate(
              wanted, HVTetherWrongMode::tokens(HVTetherWrongMode::modelBase(name))))
        return p;
  }
  return std::nullopt;
}

// USB ids come first, and only when both are present. Ids that find no profile, the charging id
// among them, fall through to the names.
std::optional<HVTetherCameraProfile> profileFor(const HVTetherCameraDescriptor &descriptor) {
  if (descriptor.usbVendorID && descriptor.usbProductID)
    if (std::optional<HVTetherCameraProfile> p =
            profileByUSB(*descriptor.usbVendorID, *descriptor.usbProductID))
      return p;
  return profileByName(descriptor.vendor, descriptor.model);
}

// The body's own steps come first, then the brand's remaining steps in their order. The profile's
// list is copied, so the table itself is not changed.
std::vector<HVTetherSetupStep> setupSteps(const HVTetherCameraProfile &profile) {
  std::vector<HVTetherSetupStep> out = profile.setupSteps;
  const auto ownTitle = [&](const std::string &title) {
    return std::any_of(profile.setupSteps.begin(), profile.setupSteps.end(),
                       [&](const HVTetherSetupStep &s) { return s.title == title; });
  };
  const std::vector<std::string> &replaced = profile.replacesBrandStepTitles;
  for (const HVTetherSetupStep &step : HVTetherCameraSetupGuide::stepsFor(profile.brand)) {
    // Needed where the titles differ: the α1's "USB Connection Mode (firmware 2.00+)" replaces the
    // brand's "USB Connection Mode", which the title comparison below would let through.
    if (std::find(replaced.begin(), replaced.end(), step.title) != replaced.end()) continue;
    // Drops a brand step whose title the body also uses, even when it is not listed as replaced,
    // so the user does not see one heading twice with different advice.
    if (ownTitle(step.title)) continue;
    out.push_back(step);
  }
  return out;
}

}  // namespace HVTetherCameraProfiles
