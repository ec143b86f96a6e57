/*
 * Fixes the wording and order of the setup guides, and the rules that pick a brand for a camera.
 * The first tests go from a brand to its guide: guideFor gives the title and steps, stepsFor the
 * same steps alone, and allSteps adds the common ones at the end. The later tests go from a
 * camera's texts and vendor id to a brand, where brandFromModel may have no answer but guessBrand
 * falls back to generic. Step titles also serve as keys: a camera profile names the brand steps it
 * replaces by title, so a renamed title has to change there too.
 */
#include "kit/knowledge/HVTetherCameraSetupGuide.h"

#include <gtest/gtest.h>

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

TEST(HVTetherCameraSetupGuide, TitlesAndStepTitlesByBrand) {
  struct Case {
    HVTetherBrand brand;
    const char *title;
    std::vector<std::string> steps;
  };
  // Sigma has a row here although all() leaves it out: guideFor must still answer for it, with its
  // own brand and title. Titles are compared in order, so moving a step within a guide fails this
  // test.
  const Case cases[] = {
      {HVTetherBrand::canon,
       "Canon (EOS)",
       {"USB", "Wi\u2011Fi / Bluetooth off", "Canon apps closed"}},
      {HVTetherBrand::nikon, "Nikon (Z / D)", {"USB", "Wireless off", "Nikon apps closed"}},
      {HVTetherBrand::sony,
       "Sony (\u03b1)",
       {"USB Connection Mode", "Bodies with a Network menu", "Where the photos go",
        "Imaging Edge closed"}},
      {HVTetherBrand::fujifilm,
       "Fujifilm (X / GFX)",
       {"Connection mode", "Not the other USB modes", "Restart the camera",
        "Wi\u2011Fi / Bluetooth"}},
      {HVTetherBrand::olympus, "OM System / Olympus", {"USB Mode", "OM Capture closed"}},
      {HVTetherBrand::panasonic, "Panasonic (Lumix)", {"USB Mode", "Lumix Tether closed"}},
      {HVTetherBrand::pentax,
       "Pentax / Ricoh",
       {"USB Connection", "Ricoh GR III over the network"}},
      {HVTetherBrand::leica, "Leica", {"USB Mode", "Leica FOTOS closed"}},
      {HVTetherBrand::sigma, "Sigma (standard PTP)", {"PTP mode", "Wireless off"}},
      {HVTetherBrand::generic, "Other cameras (standard PTP)", {"PTP mode", "Wireless off"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    const HVTetherCameraSetupGuide guide = HVTetherCameraSetupGuide::guideFor(c.brand);
    EXPECT_EQ(guide.brand, c.brand);
    EXPECT_EQ(guide.title(), c.title);
    EXPECT_EQ(titles(guide.steps), c.steps);
    // Two ways to the same list. The text test below reads its steps through stepsFor, so this
    // check ties those texts to the guides as well.
    EXPECT_EQ(HVTetherCameraSetupGuide::stepsFor(c.brand), guide.steps);
    // Every guide ends with the common steps.
    const std::vector<HVTetherSetupStep> all = guide.allSteps();
    // The 4 is the size of common(), here and in the end() - 4 below. ASSERT stops the test when
    // the sizes disagree, before that iterator is formed; std::equal then takes as many elements
    // from the tail as common() has. When a common step is added or removed, both numbers have to
    // follow: with five common steps, a guide of three would have eight steps in all.
    ASSERT_EQ(all.size(), guide.steps.size() + 4);
    EXPECT_TRUE(std::equal(HVTetherCameraSetupGuide::common().begin(),
                           HVTetherCameraSetupGuide::common().end(), all.end() - 4));
  }
  // Sigma differs from generic only in brand and title; the steps are the same. That is why the
  // table of step texts below has no rows for it: its texts are checked through the generic ones.
  EXPECT_EQ(HVTetherCameraSetupGuide::stepsFor(HVTetherBrand::sigma),
            HVTetherCameraSetupGuide::stepsFor(HVTetherBrand::generic));
}

// The texts a user follows to make the camera work; the characters count
// (U+25B8 arrows, U+2011 hyphens, U+2026 ellipsis, curly quotes).
TEST(HVTetherCameraSetupGuide, StepTextsAsWorded) {
  struct Case {
    HVTetherBrand brand;
    size_t index;
    const char *text;
  };
  // The index is the position of the step in its brand's guide, counted from 0, and belongs to the
  // titles listed in the test above: sony 2 is "Where the photos go". Inserting a step in the
  // middle of a guide shifts the later rows. Together the rows cover each step of the nine guides
  // that all() lists, so a new step needs a row here too.
  const Case cases[] = {
      {HVTetherBrand::canon, 0, "No USB setting to change on EOS bodies."},
      {HVTetherBrand::canon, 1,
       "Turn Wi\u2011Fi and Bluetooth off in the wireless settings: with Wi\u2011Fi on, the USB "
       "connection is disabled."},
      {HVTetherBrand::canon, 2, "Quit EOS Utility and EOS Webcam Utility."},
      {HVTetherBrand::nikon, 0,
       "Setup \u25b8 USB \u25b8 MTP/PTP (on the bodies that have the item)."},
      {HVTetherBrand::nikon, 1, "Turn Wi\u2011Fi, SnapBridge and Bluetooth off."},
      {HVTetherBrand::nikon, 2, "Quit NX Tether and Camera Control Pro."},
      {HVTetherBrand::sony, 0,
       "Setup \u25b8 USB \u25b8 USB Connection Mode \u25b8 Remote Shoot (PC Remote)."},
      {HVTetherBrand::sony, 1,
       "Network \u25b8 Transfer/Remote \u25b8 PC Remote Function \u25b8 PC Remote: On, and PC "
       "Remote Cnct Method: USB."},
      {HVTetherBrand::sony, 2,
       "Still Img. Save Dest. (PC Only / Camera Only / PC+Camera) is the same choice as Halvo's "
       "\u201cSave captures to\u201d."},
      {HVTetherBrand::sony, 3, "Quit Imaging Edge (Desktop / Remote)."},
      {HVTetherBrand::fujifilm, 0,
       "SET UP \u25b8 CONNECTION SETTING \u25b8 CONNECTION MODE (older bodies: PC CONNECTION MODE) "
       "\u25b8 USB TETHER SHOOTING AUTO. Choose USB TETHER SHOOTING FIXED to keep the photos only "
       "on the computer."},
      {HVTetherBrand::fujifilm, 1,
       "Not USB CARD READER and not USB RAW CONV./BACKUP RESTORE: in those modes the camera "
       "cannot be controlled."},
      {HVTetherBrand::fujifilm, 2, "Switch the camera off and on again with the cable attached."},
      {HVTetherBrand::fujifilm, 3, "Not needed for USB tethering."},
      {HVTetherBrand::olympus, 0, "Setup \u25b8 USB Mode \u25b8 Control (not Storage, not MTP)."},
      {HVTetherBrand::olympus, 1, "Quit OM Capture."},
      {HVTetherBrand::panasonic, 0, "Setup \u25b8 USB \u25b8 USB Mode \u25b8 PC(Tether)."},
      {HVTetherBrand::panasonic, 1, "Quit Lumix Tether."},
      {HVTetherBrand::pentax, 0, "Set\u2011up \u25b8 USB Connection \u25b8 PTP (not MSC)."},
      {HVTetherBrand::pentax, 1,
       "Turn on the camera's Wi\u2011Fi, join its network from the Mac, then add it in Tethered "
       "Capture Settings \u25b8 Network Cameras\u2026."},
      {HVTetherBrand::leica, 0, "Setup \u25b8 USB Mode \u25b8 PTP."},
      {HVTetherBrand::leica, 1, "Quit Leica FOTOS."},
      {HVTetherBrand::generic, 0,
       "In the camera's setup menu, set the USB connection to PTP (the menus also call it PC, "
       "Remote, Control or Tether), not Mass Storage / MSC / Card Reader."},
      {HVTetherBrand::generic, 1,
       "If the camera disables USB while Wi\u2011Fi is on, turn Wi\u2011Fi off."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.brand.rawValue()) + " " + std::to_string(c.index));
    const std::vector<HVTetherSetupStep> &steps = HVTetherCameraSetupGuide::stepsFor(c.brand);
    // ASSERT, because the next line indexes the vector, which does no bounds check of its own. A
    // failure ends the whole test, so the rows after it are not run.
    ASSERT_LT(c.index, steps.size());
    EXPECT_EQ(steps[c.index].text, c.text);
  }
}

TEST(HVTetherCameraSetupGuide, CommonSteps) {
  // Titles, texts and order are compared as one list. A change here reaches the end of each
  // brand's allSteps, so the wording must fit any maker.
  const std::vector<HVTetherSetupStep> expected = {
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
  EXPECT_EQ(HVTetherCameraSetupGuide::common(), expected);
}

TEST(HVTetherCameraSetupGuide, AllListsNineGuidesWithoutSigma) {
  // Raw values are collected instead of the brands, so that a failure prints readable names.
  std::vector<std::string_view> brands;
  for (const HVTetherCameraSetupGuide &g : HVTetherCameraSetupGuide::all()) {
    brands.push_back(g.brand.rawValue());
    // The listed guides must equal those that guideFor builds, so the list cannot drift away from
    // the lookup.
    EXPECT_EQ(g, HVTetherCameraSetupGuide::guideFor(g.brand));
  }
  // The order is part of the check: it starts with fujifilm and ends with generic, the entry for
  // cameras of other makers.
  EXPECT_EQ(brands, (std::vector<std::string_view>{"fujifilm", "sony", "canon", "nikon", "olympus",
                                                   "panasonic", "pentax", "leica", "generic"}));
}

TEST(HVTetherCameraSetupGuide, BrandFromModelPrefixes) {
  struct Case {
    const char *model;
    std::optional<HVTetherBrand> brand;
  };
  // Case does not matter ("x-pro3", "z_6"), but the separator in a prefix does: "ILCE-7M4" is
  // found and "ILCE7" is not, "GR IIIx" is and "GR3" is not. The Nikon rule wants a number after
  // the letter, either directly as in "Z8" and "D850" or behind a blank, tab or underscore as in
  // "z_6"; so "Z", "Zf" and "Df" stay without a brand. A new prefix needs a look at the order,
  // since texts with the same first letter can belong to different makers.
  const Case cases[] = {
      {"GFX100S", HVTetherBrand::fujifilm},
      {"X-T4", HVTetherBrand::fujifilm},
      {"x-pro3", HVTetherBrand::fujifilm},
      {"X100V", HVTetherBrand::fujifilm},
      {"X-M5", HVTetherBrand::fujifilm},
      {"XT4", std::nullopt},  // the hyphen counts
      {"ILCE-7M4", HVTetherBrand::sony},
      {"ILCE7", std::nullopt},
      {"DSC-RX100", HVTetherBrand::sony},
      {"ZV-E10", HVTetherBrand::sony},  // before the Nikon rule
      {"NEX-7", HVTetherBrand::sony},
      {"EOS R5", HVTetherBrand::canon},
      {"PowerShot G7", HVTetherBrand::canon},
      {"OM-1", HVTetherBrand::olympus},
      {"E-M1 Mark III", HVTetherBrand::olympus},
      {"PEN-F", HVTetherBrand::olympus},
      {"DC-S5", HVTetherBrand::panasonic},  // the table is tried before the Nikon rule
      {"DMC-GH4", HVTetherBrand::panasonic},
      {"Lumix S1", HVTetherBrand::panasonic},
      {"K-1 II", HVTetherBrand::pentax},
      {"GR IIIx", HVTetherBrand::pentax},
      {"GR3", std::nullopt},
      {"fp L", HVTetherBrand::sigma},
      {"Z 8", HVTetherBrand::nikon},
      {"Z8", HVTetherBrand::nikon},
      {"D850", HVTetherBrand::nikon},
      {"z_6", HVTetherBrand::nikon},
      {"z\t6", HVTetherBrand::nikon},
      {"Df", std::nullopt},
      {"Z", std::nullopt},
      {"Zf", std::nullopt},
      {"Leica SL2", std::nullopt},  // Leica only through the maker text or the vendor id
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    // No match has to be an empty optional and not generic, so that a caller can tell "unknown"
    // from a real answer and go on to its next rule.
    EXPECT_EQ(HVTetherCameraSetupGuide::brandFromModel(c.model), c.brand);
  }
}

TEST(HVTetherCameraSetupGuide, GuessBrandOrder) {
  struct Case {
    const char *vendor;
    const char *model;
    std::optional<int64_t> usbVendor;
    HVTetherBrand brand;
  };
  // The sources are asked in a fixed order: USB vendor id, maker text, model prefix, then the
  // model read as a maker name, and generic at the end. A source that knows nothing passes the
  // question on. For "Hasselblad" / "Sony ILCE-1" there is no id, the maker text has no brand
  // here, and the model starts with no known prefix; only its first word gives sony. For "EOS R5"
  // with 0x04B0 the id answers nikon at once, although the prefix would say canon.
  const Case cases[] = {
      {"", "X-T4", std::nullopt, HVTetherBrand::fujifilm},
      {"", "Z 8", std::nullopt, HVTetherBrand::nikon},
      {"", "Df", std::nullopt, HVTetherBrand::generic},
      {"", "DC-S5", std::nullopt, HVTetherBrand::panasonic},
      {"", "GR IIIx", std::nullopt, HVTetherBrand::pentax},
      {"", "fp L", std::nullopt, HVTetherBrand::sigma},
      {"", "EOS R5", 0x04B0, HVTetherBrand::nikon},       // the vendor id decides first
      {"Canon", "EOS R5", 0x05AC, HVTetherBrand::canon},  // an unknown id decides nothing
      {"  Leica Camera AG ", "SL2", std::nullopt, HVTetherBrand::leica},  // the maker text
      {"Nikon", "X-T4", std::nullopt, HVTetherBrand::nikon},              // before the model
      {"Hasselblad", "Sony ILCE-1", std::nullopt, HVTetherBrand::sony},   // model as maker name
      {" ", " Fujifilm X-T5", std::nullopt, HVTetherBrand::fujifilm},
      {"", "", std::nullopt, HVTetherBrand::generic},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.model);
    // The maker and model texts go in as they stand in the table, outer blanks included; the rows
    // with leading or trailing blanks show that guessBrand copes with them itself.
    EXPECT_EQ(HVTetherCameraSetupGuide::guessBrand(c.vendor, c.model, c.usbVendor), c.brand);
  }
}

}  // namespace
