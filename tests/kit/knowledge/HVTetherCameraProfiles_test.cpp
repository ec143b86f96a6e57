/*
 * Fixes the content of the built-in profile table and the ways to find a profile in it. A lookup
 * goes by profile id, by USB ids, by libgphoto2's model text or by maker and model name, and
 * profileFor combines the USB ids with the texts of a camera descriptor. The last test follows the
 * found profile into setupSteps, which merges its own steps with those of its brand. The lookups
 * return an empty result when nothing fits, so the cases that must not match count as much as
 * those that must.
 */
#include "kit/knowledge/HVTetherCameraProfiles.h"

#include <gtest/gtest.h>

#include "kit/model/HVTetherCameraDescriptor.h"

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

using Mode = HVTetherCameraProfileUSBID::Mode;

TEST(HVTetherCameraProfiles, TheTableHoldsTheAlpha1) {
  // ASSERT, because the next line takes element 0. A second profile in the table means changing
  // this count.
  ASSERT_EQ(HVTetherCameraProfiles::all().size(), 1u);
  const HVTetherCameraProfile &a1 = HVTetherCameraProfiles::all()[0];
  EXPECT_EQ(a1, HVTetherCameraProfiles::sonyAlpha1());
  EXPECT_EQ(a1.id, "sony-ilce-1");
  EXPECT_EQ(a1.brand, HVTetherBrand::sony);
  EXPECT_EQ(a1.marketingName, "\u03b11");
  EXPECT_EQ(a1.modelName, "ILCE-1");
  EXPECT_EQ(a1.displayName, "Sony \u03b11 (ILCE-1)");
  EXPECT_EQ(a1.aliases,
            (std::vector<std::string>{"ILCE-1", "Alpha 1", "A1", "\u03b11", "Alpha-1"}));
  EXPECT_EQ(a1.libraryModel, "Sony:ILCE-1 (Control)");
  EXPECT_FALSE(a1.verified);

  // Comparing the vectors checks the order too. The fields are vendor id, product id, mode,
  // product name and source; the control entry has no product name, and the JSON test relies on it
  // being the first.
  const std::vector<HVTetherCameraProfileUSBID> usb = {
      {1356, 3356, Mode::control, std::nullopt,
       "libgphoto2 2.5.34 camlibs/ptp2/library:1367 (\"Sony:ILCE-1 (Control)\"); not measured "
       "on a bus yet"},
      {1356, 3354, Mode::massStorage, "ILCE-1",
       "read from the bus on 30/09/2026 (Ivo's \u03b11 in its default USB mode, macOS 26.6: "
       "IOUSBMassStorageDriver attached, high speed)"},
      {1356, 2415, Mode::offCharging, "USB Bus-powered Device",
       "read from the bus on 30/09/2026 (Ivo's \u03b11 off / charging with the cable attached: "
       "full speed, one HID interface); a generic Sony charging id, not the \u03b11's alone"},
  };
  EXPECT_EQ(a1.usbIDs, usb);

  // Order matters here as well: these steps open the merged list in the same sequence, and the
  // merge test below picks "Where the photos go" by its index 3.
  const std::vector<HVTetherSetupStep> steps = {
      {"USB Connection Mode (firmware 2.00+)",
       "MENU \u25b8 Setup \u25b8 USB \u25b8 USB Connection Mode \u25b8 Remote Shoot (PC Remote)."},
      {"Not the other USB modes",
       "Not Select When Connect (the camera waits for a choice on its own screen and meanwhile "
       "shows up only as charging), not Mass Storage, not MTP."},
      {"Firmware 1.x",
       "MENU \u25b8 Network \u25b8 Transfer/Remote \u25b8 PC Remote Function \u25b8 PC Remote: On, "
       "and PC Remote Cnct Method: USB; then MENU \u25b8 Setup \u25b8 USB Connection \u25b8 PC "
       "Remote."},
      {"Where the photos go",
       "Still Img. Save Dest. (PC Only / PC+Camera / Camera Only) is the same choice as Halvo's "
       "\u201cSave captures to\u201d."},
      {"Reconnect after the change",
       "The \u03b11 changes its USB function only when it connects: after changing the menu, "
       "unplug and plug the cable again, or switch the camera off and on. Both ports "
       "(USB\u2011C SuperSpeed and Multi/Micro USB) do PC Remote."},
  };
  EXPECT_EQ(a1.setupSteps, steps);
  // These must equal step titles of the brand's guide letter for letter. If "USB Connection Mode"
  // were renamed in the guide alone, it would no longer be filtered out and would show up beside
  // the body's own steps.
  EXPECT_EQ(a1.replacesBrandStepTitles,
            (std::vector<std::string>{"USB Connection Mode", "Bodies with a Network menu",
                                      "Where the photos go"}));
  EXPECT_EQ(a1.captureNotes,
            (std::vector<std::string>{
                "Capture goes through the trigger path: the shot ends at the first file the camera "
                "announces (the camera sends no CaptureComplete).",
                "Live view: libgphoto2's camera_capture_preview through ImageCaptureCore's PTP "
                "pass-through.",
                "RAW (ARW) + JPEG / HEIF of the same shot are one number."}));
}

TEST(HVTetherCameraProfiles, ByIDAndByUSB) {
  EXPECT_TRUE(HVTetherCameraProfiles::profileByID("sony-ilce-1"));
  // Ids are compared with their case.
  EXPECT_FALSE(HVTetherCameraProfiles::profileByID("Sony-ILCE-1"));
  EXPECT_FALSE(HVTetherCameraProfiles::profileByID(""));

  struct Case {
    int64_t vendor, product;
    bool found;
  };
  // The charging row is the exception to a plain pair lookup: usbEntry does find 2415 in the
  // profile, but an id shared by many bodies cannot tell which body is connected, so profileByUSB
  // gives nothing for it.
  const Case cases[] = {
      {1356, 3356, true},   // control
      {1356, 3354, true},   // mass storage
      {1356, 2415, false},  // Sony's charging id, shared by many bodies
      {1357, 3356, false}, {1356, 3355, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(HVTetherCameraProfiles::profileByUSB(c.vendor, c.product).has_value(), c.found);
  }
}

TEST(HVTetherCameraProfiles, ByLibraryModel) {
  EXPECT_EQ(HVTetherCameraProfiles::normalizedLibraryModel("Sony:ILCE-1 (Control)"),
            "sony ilce-1 (control)");
  // Outer blanks go, and only the first colon becomes a blank: " a:b:c " ends as "a b:c", with the
  // second colon kept.
  EXPECT_EQ(HVTetherCameraProfiles::normalizedLibraryModel(" a:b:c "), "a b:c");
  struct Case {
    const char *model;
    bool found;
  };
  // The given text and the stored one are compared in normalized form, so "SONY:ilce-1 (control)"
  // and "Sony:ILCE-1 (Control)" both become "sony ilce-1 (control)". The whole text must agree:
  // without its "(Control)" the model is not found.
  const Case cases[] = {
      {"Sony:ILCE-1 (Control)", true},
      {"  sony ilce-1 (CONTROL) ", true},
      {"SONY:ilce-1 (control)", true},
      {"Sony:ILCE-1", false},
      {"Sony: ILCE-1 (Control)", false},  // the colon becomes a second space
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(HVTetherCameraProfiles::profileByLibraryModel(c.model).has_value(), c.found);
  }
}

TEST(HVTetherCameraProfiles, ByMakerAndModelText) {
  struct Case {
    const char *vendor;
    const char *model;
    bool found;
  };
  // This lookup is looser than the one by library model: a maker word in front, a suffix in
  // parentheses and outer blanks do no harm. The number still has to agree, so "ILCE-9" fails on 9
  // against 1, and "ILCE-1 II" fails because its extra token is not part of the name. A blank
  // model finds nothing, even with a maker that fits.
  const Case cases[] = {
      {"Sony", "ILCE-1", true},
      {"Sony", "Alpha 1", true},
      {"", "A1", true},
      {"Sony", "Sony Alpha 1", true},
      {"Sony", "Sony:ILCE-1 (PC Control)", true},
      {"Sony", "1", true},  // the last token of "ILCE-1"
      {"Sony", "\u03b11", true},
      {"Sony", "  ILCE-1\t", true},
      {"", "Sony:ILCE-1 (Control)", true},
      {"Sony", "ILCE-9", false},     // same length, unequal tokens
      {"Sony", "Alpha", false},      // without a number only an exact match counts
      {"Canon", "ILCE-1", false},    // the maker text decides the brand
      {"Sony", "ILCE-1 II", false},  // a reference shorter than the candidate must end it
      {"Sony", "", false},
      {"Sony", " \t ", false},
      {"", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.model);
    EXPECT_EQ(HVTetherCameraProfiles::profileByName(c.vendor, c.model).has_value(), c.found);
  }
}

TEST(HVTetherCameraProfiles, ForADescriptorTheUSBIdsComeFirst) {
  // One descriptor is altered step by step through this test, so each check depends on the
  // assignments before it.
  HVTetherCameraDescriptor d;
  d.vendor = "Canon";
  d.model = "EOS R5";
  d.usbVendorID = 1356;
  d.usbProductID = 3356;
  EXPECT_TRUE(HVTetherCameraProfiles::profileFor(d));  // the ids win over the texts

  d.usbProductID = 2415;  // the charging id falls back to the texts
  // Vendor and product still belong to the table, but as a charging id they decide nothing, and
  // the texts name another maker's body.
  EXPECT_FALSE(HVTetherCameraProfiles::profileFor(d));
  d.vendor = "Sony";
  d.model = "ILCE-1";
  EXPECT_TRUE(HVTetherCameraProfiles::profileFor(d));

  d.usbProductID.reset();  // one id alone is not used
  // The model has to change too: with "ILCE-1" left in place the texts would match and hide
  // whether the vendor id alone was used.
  d.model = "ILCE-9";
  EXPECT_FALSE(HVTetherCameraProfiles::profileFor(d));
}

TEST(HVTetherCameraProfiles, SetupStepsPutTheBodyBeforeItsBrand) {
  // The body's own steps come first, then the brand's steps whose titles are neither replaced nor
  // already used by the body. Here that is five own steps plus four from the brand minus three
  // replaced, so six. The steps common to all brands are not part of this list.
  const std::vector<HVTetherSetupStep> steps =
      HVTetherCameraProfiles::setupSteps(HVTetherCameraProfiles::sonyAlpha1());
  EXPECT_EQ(titles(steps),
            (std::vector<std::string>{
                "USB Connection Mode (firmware 2.00+)", "Not the other USB modes", "Firmware 1.x",
                "Where the photos go", "Reconnect after the change", "Imaging Edge closed"}));
  // The body's own "Where the photos go" stays; the brand's one is replaced.
  EXPECT_EQ(steps[3], HVTetherCameraProfiles::sonyAlpha1().setupSteps[3]);

  // A title equal to one of the body's own steps is dropped even when not replaced.
  HVTetherCameraProfile p = HVTetherCameraProfiles::sonyAlpha1();
  // With no replaced titles left, only the check against the body's own titles can drop a brand
  // step. One own step plus four from the brand minus "Imaging Edge closed" makes four.
  p.replacesBrandStepTitles.clear();
  p.setupSteps = {{"Imaging Edge closed", "own text"}};
  EXPECT_EQ(titles(HVTetherCameraProfiles::setupSteps(p)),
            (std::vector<std::string>{"Imaging Edge closed", "USB Connection Mode",
                                      "Bodies with a Network menu", "Where the photos go"}));
}

}  // namespace
