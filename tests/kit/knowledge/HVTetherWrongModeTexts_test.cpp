/*
 * Pins the exact words shown for a camera that is attached but cannot be controlled. A record is
 * first resolved to a profile, by its stored id or else by its USB ids. That profile, when there
 * is one, supplies the display name and the setup step, and otherwise the brand does. The message
 * joins these with the reason and the USB ids, so a change to any of them can alter the final
 * text.
 */
#include "kit/knowledge/HVTetherWrongMode.h"

#include <gtest/gtest.h>

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

using Reason = HVTetherWrongModeDevice::Reason;

// The location is the same for all records here, and the control model fields stay unset. Only
// reason, brand, ids, name and profile id vary.
HVTetherWrongModeDevice device(Reason reason, HVTetherBrand brand, int64_t vendor, int64_t product,
                               std::optional<std::string> name = std::nullopt,
                               std::optional<std::string> profileID = std::nullopt) {
  return HVTetherWrongModeDevice{.reason = reason,
                                 .vendorID = vendor,
                                 .productID = product,
                                 .productName = std::move(name),
                                 .brand = brand,
                                 .location = kBus20,
                                 .profileID = std::move(profileID)};
}

TEST(HVTetherWrongModeTexts, ProfilePrefersTheStoredID) {
  // The charging id names no profile; a stored id does, and a stale one falls back.
  HVTetherWrongModeDevice d = device(Reason::noPTPInterface, HVTetherBrand::sony, 1356, 2415);
  EXPECT_FALSE(HVTetherWrongMode::profile(d));
  d.profileID = "sony-ilce-1";
  ASSERT_TRUE(HVTetherWrongMode::profile(d));
  d = device(Reason::wrongMode, HVTetherBrand::sony, 1356, 3354, std::nullopt, "gone");
  // This must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(HVTetherWrongMode::profile(d));
  EXPECT_EQ(HVTetherWrongMode::profile(d)->id, "sony-ilce-1");
}

TEST(HVTetherWrongModeTexts, DisplayName) {
  struct Case {
    HVTetherBrand brand;
    int64_t product;
    std::optional<std::string> name;
    const char *display;
  };
  // The product name is trimmed and gets the brand in front, unless it already starts with the
  // brand in any letter case: "SONY ILCE-7M4" stays as it is. A blank name counts as none and
  // gives "camera" after the brand. Product 0x0D99 resolves to no profile here, so these rules
  // show, while 3354 does and its profile name replaces "anything".
  const Case cases[] = {
      {HVTetherBrand::sony, 0x0D99, "  ILCE-7M4 ", "Sony ILCE-7M4"},
      {HVTetherBrand::sony, 0x0D99, "Sony ILCE-7M4", "Sony ILCE-7M4"},
      {HVTetherBrand::sony, 0x0D99, "SONY ILCE-7M4", "SONY ILCE-7M4"},
      {HVTetherBrand::sony, 0x0D99, std::nullopt, "Sony camera"},
      {HVTetherBrand::sony, 0x0D99, " ", "Sony camera"},
      {HVTetherBrand::generic, 0x0D99, std::nullopt, "Other (standard PTP) camera"},
      {HVTetherBrand::olympus, 0x0D99, "E-M1", "OM System E-M1"},
      {HVTetherBrand::sony, 3354, "anything", "Sony \u03b11 (ILCE-1)"},  // the profile's name
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.display);
    // The vendor id stays 1356 in every row, so the brand text has to come from the record's brand
    // field and not from the vendor id.
    EXPECT_EQ(
        HVTetherWrongMode::displayName(device(Reason::wrongMode, c.brand, 1356, c.product, c.name)),
        c.display);
  }
}

TEST(HVTetherWrongModeTexts, SetupStep) {
  // Product 3354 resolves to a profile whose own step, with its firmware note, comes before the
  // general step of the brand. Product 0x0D99 has no profile and gets the brand's step.
  EXPECT_EQ(HVTetherWrongMode::setupStep(device(Reason::wrongMode, HVTetherBrand::sony, 1356, 3354))
                ->title,
            "USB Connection Mode (firmware 2.00+)");
  EXPECT_EQ(
      HVTetherWrongMode::setupStep(device(Reason::wrongMode, HVTetherBrand::sony, 1356, 0x0D99))
          ->title,
      "USB Connection Mode");
  EXPECT_EQ(HVTetherWrongMode::setupStep(device(Reason::wrongMode, HVTetherBrand::canon, 0x04A9, 1))
                ->title,
            "Wi\u2011Fi / Bluetooth off");
}

// The messages are what a person reads when the camera does not show up.
TEST(HVTetherWrongModeTexts, Messages) {
  struct Case {
    const char *what;
    HVTetherWrongModeDevice device;
    const char *message;
  };
  // The reason picks the opening and the profile refines it. Product 0x0d1a is known as Mass
  // Storage and is named so, while 0x0d1c gets the general "in a USB mode" wording. Without an
  // interface, a record with a profile gets the short "off or charging only" text. One without a
  // profile gets the longer text and only the brand, even when a product name such as "Z 8" is
  // present. A step with a menu path continues the sentence with "and set", and one without a path
  // follows as its own sentence.
  const Case cases[] = {
      {"the α1 in mass storage",
       device(Reason::wrongMode, HVTetherBrand::sony, 1356, 3354, "ILCE-1", "sony-ilce-1"),
       "Sony \u03b11 (ILCE-1) is connected in Mass Storage, a USB mode Halvo cannot control (USB "
       "054c:0d1a). On the camera: MENU \u25b8 Setup \u25b8 USB \u25b8 USB Connection Mode \u25b8 "
       "Remote Shoot (PC Remote)."},
      {"the α1 under its control id", device(Reason::wrongMode, HVTetherBrand::sony, 1356, 3356),
       "Sony \u03b11 (ILCE-1) is connected, but in a USB mode Halvo cannot control (USB "
       "054c:0d1c). On the camera: MENU \u25b8 Setup \u25b8 USB \u25b8 USB Connection Mode \u25b8 "
       "Remote Shoot (PC Remote)."},
      {"the α1 charging, named by memory",
       device(Reason::noPTPInterface, HVTetherBrand::sony, 1356, 2415, "USB Bus-powered Device",
              "sony-ilce-1"),
       "Sony \u03b11 (ILCE-1) is attached but off or charging only (USB 054c:096f). Switch it on "
       "with the cable attached and set MENU \u25b8 Setup \u25b8 USB \u25b8 USB Connection Mode "
       "\u25b8 Remote Shoot (PC Remote)."},
      {"a Sony without profile, no interface",
       device(Reason::noPTPInterface, HVTetherBrand::sony, 1356, 0x0D99, "ILCE-7M4"),
       "Sony camera (USB 054c:0d99) is attached but exposes no PTP interface: it is off, charging "
       "only, or still starting. Switch it on with the cable attached and set Setup \u25b8 USB "
       "\u25b8 USB Connection Mode \u25b8 Remote Shoot (PC Remote)."},
      {"a Canon without interface: its step has no menu path",
       device(Reason::noPTPInterface, HVTetherBrand::canon, 0x04A9, 0x32F4),
       "Canon camera (USB 04a9:32f4) is attached but exposes no PTP interface: it is off, "
       "charging only, or still starting. Switch it on with the cable attached. Turn Wi\u2011Fi "
       "and Bluetooth off in the wireless settings: with Wi\u2011Fi on, the USB connection is "
       "disabled."},
      {"a Nikon without interface",
       device(Reason::noPTPInterface, HVTetherBrand::nikon, 0x04B0, 0x0450, "Z 8"),
       "Nikon camera (USB 04b0:0450) is attached but exposes no PTP interface: it is off, "
       "charging only, or still starting. Switch it on with the cable attached and set Setup "
       "\u25b8 USB \u25b8 MTP/PTP (on the bodies that have the item)."},
      {"a Fujifilm in the wrong mode",
       device(Reason::wrongMode, HVTetherBrand::fujifilm, 0x04CB, 0x02FD, "X-T5"),
       "Fujifilm X-T5 is connected, but in a USB mode Halvo cannot control (USB 04cb:02fd). On "
       "the camera: SET UP \u25b8 CONNECTION SETTING \u25b8 CONNECTION MODE (older bodies: PC "
       "CONNECTION MODE) \u25b8 USB TETHER SHOOTING AUTO. Choose USB TETHER SHOOTING FIXED to "
       "keep the photos only on the computer."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison is exact, down to the non-breaking hyphens, the menu arrows and the USB ids,
    // which are four lowercase hex digits with leading zeros, as in 0x0450 giving "0450".
    EXPECT_EQ(HVTetherWrongMode::message(c.device), c.message);
  }
}

}  // namespace
