// The setup guides. Their texts are shown to the user as they stand: "▸" is
// U+25B8, "…" U+2026, "α" U+03B1, “ ” are U+201C and U+201D, and the hyphen
// written \u2011 is the non-breaking hyphen.
#include "kit/knowledge/HVTetherCameraSetupGuide.h"

#include <array>
#include <string>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherText.h"

namespace {

using Steps = std::vector<HVTetherSetupStep>;

// Indexed by HVTetherBrand::Value.
constexpr std::string_view kTitles[] = {
    "Canon (EOS)",                   // canon
    "Nikon (Z / D)",                 // nikon
    "Sony (α)",                      // sony
    "Fujifilm (X / GFX)",            // fujifilm
    "OM System / Olympus",           // olympus
    "Panasonic (Lumix)",             // panasonic
    "Pentax / Ricoh",                // pentax
    "Leica",                         // leica
    "Sigma (standard PTP)",          // sigma
    "Other cameras (standard PTP)",  // generic
};

// Indexed by HVTetherBrand::Value; sigma and generic share the standard PTP steps.
std::array<Steps, 10> makeBrandSteps() {
  // Held once and copied into the last two slots below, so an edit here changes the sigma and
  // generic guides together.
  const Steps standardPTP = {
      {"PTP mode",
       "In the camera's setup menu, set the USB connection to PTP (the menus also call it PC, "
       "Remote, Control or Tether), not Mass Storage / MSC / Card Reader."},
      {"Wireless off", "If the camera disables USB while Wi\u2011Fi is on, turn Wi\u2011Fi off."},
  };
  // Position is the key: stepsFor indexes this array with brand.value(), so the blocks must stand
  // in the order of HVTetherBrand::Value, like the rows of kTitles. The trailing brand comments
  // are not checked by the compiler, and a block left out at the end would compile too, leaving
  // that brand with no steps.
  return {
      Steps{
          // canon
          {"USB", "No USB setting to change on EOS bodies."},
          {"Wi\u2011Fi / Bluetooth off",
           "Turn Wi\u2011Fi and Bluetooth off in the wireless settings: with Wi\u2011Fi on, the "
           "USB connection is disabled."},
          {"Canon apps closed", "Quit EOS Utility and EOS Webcam Utility."},
      },
      Steps{
          // nikon
          {"USB", "Setup ▸ USB ▸ MTP/PTP (on the bodies that have the item)."},
          {"Wireless off", "Turn Wi\u2011Fi, SnapBridge and Bluetooth off."},
          {"Nikon apps closed", "Quit NX Tether and Camera Control Pro."},
      },
      Steps{
          // sony
          {"USB Connection Mode", "Setup ▸ USB ▸ USB Connection Mode ▸ Remote Shoot (PC Remote)."},
          {"Bodies with a Network menu",
           "Network ▸ Transfer/Remote ▸ PC Remote Function ▸ PC Remote: On, and PC Remote Cnct "
           "Method: USB."},
          {"Where the photos go",
           "Still Img. Save Dest. (PC Only / Camera Only / PC+Camera) is the same choice as "
           "Halvo's “Save captures to”."},
          {"Imaging Edge closed", "Quit Imaging Edge (Desktop / Remote)."},
      },
      Steps{
          // fujifilm
          {"Connection mode",
           "SET UP ▸ CONNECTION SETTING ▸ CONNECTION MODE (older bodies: PC CONNECTION MODE) ▸ "
           "USB TETHER SHOOTING AUTO. Choose USB TETHER SHOOTING FIXED to keep the photos only on "
           "the computer."},
          {"Not the other USB modes",
           "Not USB CARD READER and not USB RAW CONV./BACKUP RESTORE: in those modes the camera "
           "cannot be controlled."},
          {"Restart the camera", "Switch the camera off and on again with the cable attached."},
          {"Wi\u2011Fi / Bluetooth", "Not needed for USB tethering."},
      },
      Steps{
          // olympus
          {"USB Mode", "Setup ▸ USB Mode ▸ Control (not Storage, not MTP)."},
          {"OM Capture closed", "Quit OM Capture."},
      },
      Steps{
          // panasonic
          {"USB Mode", "Setup ▸ USB ▸ USB Mode ▸ PC(Tether)."},
          {"Lumix Tether closed", "Quit Lumix Tether."},
      },
      Steps{
          // pentax
          {"USB Connection", "Set\u2011up ▸ USB Connection ▸ PTP (not MSC)."},
          {"Ricoh GR III over the network",
           "Turn on the camera's Wi\u2011Fi, join its network from the Mac, then add it in "
           "Tethered Capture Settings ▸ Network Cameras…."},
      },
      Steps{
          // leica
          {"USB Mode", "Setup ▸ USB Mode ▸ PTP."},
          {"Leica FOTOS closed", "Quit Leica FOTOS."},
      },
      standardPTP,  // sigma
      standardPTP,  // generic
  };
}

// The local static is built by the first caller while concurrent callers wait. The reference then
// stays valid for the rest of the run, which lets stepsFor hand out references into the array.
const std::array<Steps, 10> &brandSteps() {
  static const std::array<Steps, 10> steps = makeBrandSteps();
  return steps;
}

// The prefix has to be written in lower case: it is compared with text that has already been
// lower-cased, so a row with a capital letter would never match.
struct ModelPrefix {
  std::string_view prefix;
  HVTetherBrand::Value brand;
};

// Tried in this order against the lower-cased model; blanks and hyphens count.
constexpr ModelPrefix kModelPrefixes[] = {
    {"gfx", HVTetherBrand::fujifilm},    {"x-t", HVTetherBrand::fujifilm},
    {"x-h", HVTetherBrand::fujifilm},    {"x-pro", HVTetherBrand::fujifilm},
    {"x-s", HVTetherBrand::fujifilm},    {"x-e", HVTetherBrand::fujifilm},
    {"x100", HVTetherBrand::fujifilm},   {"x-m", HVTetherBrand::fujifilm},
    {"ilce-", HVTetherBrand::sony},      {"ilca-", HVTetherBrand::sony},
    {"ilme-", HVTetherBrand::sony},      {"dsc-", HVTetherBrand::sony},
    {"zv-", HVTetherBrand::sony},        {"nex-", HVTetherBrand::sony},
    {"eos", HVTetherBrand::canon},       {"powershot", HVTetherBrand::canon},
    {"om-", HVTetherBrand::olympus},     {"e-m", HVTetherBrand::olympus},
    {"e-p", HVTetherBrand::olympus},     {"pen-f", HVTetherBrand::olympus},
    {"dc-", HVTetherBrand::panasonic},   {"dmc-", HVTetherBrand::panasonic},
    {"lumix", HVTetherBrand::panasonic}, {"pentax", HVTetherBrand::pentax},
    {"k-1", HVTetherBrand::pentax},      {"k-3", HVTetherBrand::pentax},
    {"gr iii", HVTetherBrand::pentax},   {"fp", HVTetherBrand::sigma},
};

// Nikon names its bodies "Z 8", "Z8", "D850", "Z_6": a "z" or "d", then a number,
// a blank or "_".
bool looksLikeNikonModel(std::string_view lowered) {
  // Split into characters rather than bytes, since the second one may take several bytes in UTF-8.
  // Only its first code point is tested: "z 8" passes on the blank and "d850" on the 8, while
  // "zfc" fails on the f.
  const std::vector<std::string> chars = HVTetherText::characters(lowered);
  // The length is tested first because chars[1] is read below; a lone "z" or "d" is no Nikon name.
  if (chars.size() < 2 || (chars[0] != "z" && chars[0] != "d")) return false;
  const std::u32string second = HVTetherText::codePoints(chars[1]);
  const char32_t c = second.front();
  return HVTetherText::isNumeric(c) || HVTetherText::isBlank(c) || c == U'_';
}

}  // namespace

// The index is not range-checked, here or in stepsFor. A new brand value needs a row in kTitles
// and a block in makeBrandSteps, at the same position in both.
std::string_view HVTetherCameraSetupGuide::title() const {
  return kTitles[brand.value()];
}

// Starts from this guide's own steps member, not from the table, so a guide whose steps were
// changed keeps the changes. The canon guide gives 3 + 4 = 7 steps.
std::vector<HVTetherSetupStep> HVTetherCameraSetupGuide::allSteps() const {
  std::vector<HVTetherSetupStep> out = steps;
  out.insert(out.end(), common().begin(), common().end());
  return out;
}

// Takes in the two fields that the defaulted == compares, so equal guides hash alike. The title
// follows from the brand and adds nothing.
std::size_t HVTetherCameraSetupGuide::hashValue() const {
  return HVHasher().combine(brand).combine(steps).finalize();
}

const std::vector<HVTetherSetupStep> &HVTetherCameraSetupGuide::common() {
  static const Steps steps = {
      {"Quit Image Capture and Photos",
       "macOS's camera service (ptpcamerad) opens a camera for Image Capture and Photos and keeps "
       "it: quit them before starting the session. If Halvo says the camera is in use by another "
       "app, quit them and unplug and plug the camera again."},
      {"No vendor app open",
       "Only one app at a time can control the camera: quit the maker's tethering or webcam app."},
      {"A data cable",
       "Use a USB cable that carries data, not a charge-only one, connected directly to the Mac or "
       "to a powered hub."},
      {"Camera on with the cable attached",
       "Connect the cable first, then switch the camera on (or off and on again) so it connects in "
       "the mode set in its menu."},
  };
  return steps;
}

// Builds the list once, through a lambda called on the spot. Each guide holds its own copy of the
// brand's steps.
const std::vector<HVTetherCameraSetupGuide> &HVTetherCameraSetupGuide::all() {
  static const std::vector<HVTetherCameraSetupGuide> guides = [] {
    std::vector<HVTetherCameraSetupGuide> out;
    // This order is the order of the returned list and differs from that of HVTetherBrand::Value.
    // A brand is listed only if it is named here, so adding one to the enum and the tables is not
    // enough.
    for (const HVTetherBrand brand :
         {HVTetherBrand::fujifilm, HVTetherBrand::sony, HVTetherBrand::canon, HVTetherBrand::nikon,
          HVTetherBrand::olympus, HVTetherBrand::panasonic, HVTetherBrand::pentax,
          HVTetherBrand::leica, HVTetherBrand::generic})
      out.push_back(guideFor(brand));
    return out;
  }();
  return guides;
}

// The steps are copied out of the table, so a caller may change the returned guide without
// affecting later ones.
HVTetherCameraSetupGuide HVTetherCameraSetupGuide::guideFor(HVTetherBrand brand) {
  return HVTetherCameraSetupGuide{.brand = brand, .steps = stepsFor(brand)};
}

// Returns a reference into the static table, not a copy; it stays valid after the call.
const std::vector<HVTetherSetupStep> &HVTetherCameraSetupGuide::stepsFor(HVTetherBrand brand) {
  return brandSteps()[brand.value()];
}

// Goes from the USB id to the looser text evidence and stops at the first hit. With no id, an
// empty vendor and the model "ILCE-7M4", the id and maker steps are skipped; if fromModelName
// finds no maker in the model either, the "ilce-" prefix gives sony.
HVTetherBrand HVTetherCameraSetupGuide::guessBrand(std::string_view vendor, std::string_view model,
                                                   std::optional<int64_t> usbVendorID) {
  // A vendor id that maps to a brand wins even over a maker text that says otherwise. An id
  // without a brand is no failure: the texts are tried next.
  if (usbVendorID)
    if (const std::optional<HVTetherBrand> b = HVTetherBrand::fromUSBVendor(*usbVendorID))
      return *b;
  const std::string maker = HVTetherText::trimmedOfBlanks(vendor);
  const std::string name = HVTetherText::trimmedOfBlanks(model);
  if (!maker.empty())
    if (const std::optional<HVTetherBrand> b = HVTetherBrand::fromModelName(maker)) return *b;
  // The model may itself begin with the maker, as in "Sony ILCE-7M4". brandFromModel cannot place
  // such a text, because its prefixes must stand at the very start.
  if (const std::optional<HVTetherBrand> b = HVTetherBrand::fromModelName(name)) return *b;
  if (const std::optional<HVTetherBrand> b = brandFromModel(name)) return *b;
  return HVTetherBrand::generic;
}

// Does not trim: guessBrand passes trimmed text, but for another caller a leading blank makes the
// prefixes and the Nikon rule all miss.
std::optional<HVTetherBrand> HVTetherCameraSetupGuide::brandFromModel(std::string_view model) {
  const std::string lowered = HVTetherText::lowercased(model);
  // No prefix in the table begins another one, so at most one row can match. A shorter prefix
  // added later, such as "x-", would have to come after the longer ones if it stood for another
  // brand.
  for (const ModelPrefix &row : kModelPrefixes)
    if (lowered.starts_with(row.prefix)) return row.brand;
  if (looksLikeNikonModel(lowered)) return HVTetherBrand::nikon;
  return std::nullopt;
}
