/*
 * Checks how a camera profile, its USB entries and its setup steps turn into text and JSON and
 * come back. Valid values go out through toJSON and dump and return through hvDecodeJSON as an
 * equal value, while broken texts must throw HVTetherDecodingError. The profile tests start from
 * the built-in sonyAlpha1 and alter copies of it, so an edit to that table entry can fail them
 * too. The expected dumps list their keys alphabetically, because nlohmann::json sorts object keys
 * by default.
 */
#include "kit/knowledge/HVTetherCameraProfile.h"

#include <gtest/gtest.h>

#include "kit/knowledge/HVTetherCameraProfiles.h"

namespace {

using Mode = HVTetherCameraProfileUSBID::Mode;

TEST(HVTetherCameraProfileUSBID, ModeRawValuesAndTitles) {
  struct Case {
    Mode mode;
    const char *raw;
    const char *title;
  };
  const Case cases[] = {
      {Mode::control, "control", "PC Remote (PTP control)"},
      {Mode::massStorage, "mass_storage", "Mass Storage"},
      {Mode::mtp, "mtp", "MTP"},
      {Mode::offCharging, "off_charging", "off / charging only"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(c.mode.rawValue(), c.raw);
    EXPECT_EQ(c.mode.title(), c.title);
    // JSON stores the raw value and not the title, so this way back has to give the same mode.
    EXPECT_EQ(Mode::fromRawValue(c.raw), c.mode);
  }
  // The match is exact: no case folding, no enumerator names, no blank in place of the underscore.
  // Empty text gives no mode instead of a default one.
  for (const char *other : {"Control", "massStorage", "mass storage", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(Mode::fromRawValue(other));
  }
}

TEST(HVTetherCameraProfileUSBID, USBIDIsSixteenBitLowerCaseHex) {
  struct Case {
    int64_t vendor, product;
    const char *text;
  };
  const Case cases[] = {
      {1356, 3356, "054c:0d1c"}, {0x04A9, 0x32B4, "04a9:32b4"},
      {0, 0, "0000:0000"},       {0x1054C, 0xFFFFF, "054c:ffff"},  // cut to the low 16 bits
      {-1, 1, "ffff:0001"},
  };
  for (const Case &c : cases) {
    // 1356 is 0x054C and 3356 is 0x0D1C, hence "054c:0d1c". The ids are signed 64-bit numbers, so
    // too large or negative ones can get in: -1 has all its bits set and its low 16 print as
    // "ffff".
    const HVTetherCameraProfileUSBID entry{.vendorID = c.vendor, .productID = c.product};
    EXPECT_EQ(entry.usbID(), c.text);
  }
}

TEST(HVTetherCameraProfileUSBID, JSONFormAndErrors) {
  const HVTetherCameraProfileUSBID entry{
      .vendorID = 1356, .productID = 3354, .mode = Mode::massStorage, .source = "bus"};
  // An unset product name leaves its key out; it is not written as null.
  EXPECT_EQ(entry.toJSON().dump(),
            R"({"mode":"mass_storage","product_id":3354,"source":"bus","vendor_id":1356})");
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraProfileUSBID>(entry.toJSON().dump()), entry);

  struct Case {
    const char *json;
    HVTetherDecodingError::Kind kind;
  };
  // The kinds differ by cause: a mode that is a string but not a known raw value is corrupted
  // data, a missing "source" is a missing key, and a value of the wrong JSON type is a mismatch.
  // The optional "product_name" may be absent, but when present it must be a string.
  const Case bad[] = {
      {R"({"mode":"massStorage","product_id":1,"source":"s","vendor_id":1})",
       HVTetherDecodingError::Kind::dataCorrupted},
      {R"({"mode":"mtp","product_id":1,"vendor_id":1})", HVTetherDecodingError::Kind::keyNotFound},
      {R"({"mode":"mtp","product_id":"1","source":"s","vendor_id":1})",
       HVTetherDecodingError::Kind::typeMismatch},
      {R"({"mode":"mtp","product_id":1,"product_name":3,"source":"s","vendor_id":1})",
       HVTetherDecodingError::Kind::typeMismatch},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.json);
    try {
      hvDecodeJSON<HVTetherCameraProfileUSBID>(c.json);
      // Without this line a text that decodes without an error would pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

TEST(HVTetherCameraProfile, JSONRoundTripAndRequiredKeys) {
  const HVTetherCameraProfile &a1 = HVTetherCameraProfiles::sonyAlpha1();
  const nlohmann::json json = a1.toJSON();
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraProfile>(json.dump()), a1);
  EXPECT_EQ(json["brand"], "sony");
  EXPECT_EQ(json["library_model"], "Sony:ILCE-1 (Control)");
  EXPECT_FALSE(json["usb_ids"][0].contains("product_name"));

  HVTetherCameraProfile noLibrary = a1;
  noLibrary.libraryModel.reset();
  EXPECT_FALSE(noLibrary.toJSON().contains("library_model"));
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraProfile>(noLibrary.toJSON().dump()), noLibrary);

  // Only "library_model" may be missing at this level. A list with nothing in it still needs its
  // key.
  for (const char *key :
       {"id", "brand", "marketing_name", "model_name", "display_name", "aliases", "usb_ids",
        "setup_steps", "replaces_brand_step_titles", "capture_notes", "verified"}) {
    SCOPED_TRACE(key);
    // A fresh copy for each key, so that exactly one is missing at a time.
    nlohmann::json missing = json;
    missing.erase(key);
    EXPECT_THROW(hvDecodeJSON<HVTetherCameraProfile>(missing.dump()), HVTetherDecodingError);
  }
  nlohmann::json badBrand = json;
  badBrand["brand"] = "Sony";
  EXPECT_THROW(hvDecodeJSON<HVTetherCameraProfile>(badBrand.dump()), HVTetherDecodingError);
  // One broken step inside the list fails the whole profile; it is not skipped.
  nlohmann::json badStep = json;
  badStep["setup_steps"][0].erase("text");
  EXPECT_THROW(hvDecodeJSON<HVTetherCameraProfile>(badStep.dump()), HVTetherDecodingError);
  nlohmann::json badVerified = json;
  badVerified["verified"] = "false";
  EXPECT_THROW(hvDecodeJSON<HVTetherCameraProfile>(badVerified.dump()), HVTetherDecodingError);
  // Unknown keys are ignored and leave no trace in the result, so JSON with added keys still
  // reads.
  nlohmann::json extra = json;
  extra["future_key"] = 1;
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraProfile>(extra.dump()), a1);
}

TEST(HVTetherCameraProfile, NamesAndUSBEntry) {
  // names() gives the model name, the marketing name and then the aliases, which is why "ILCE-1"
  // and "α1" both appear twice.
  const HVTetherCameraProfile &a1 = HVTetherCameraProfiles::sonyAlpha1();
  // Duplicates stay: the lookups walk the names in this order.
  EXPECT_EQ(a1.names(),
            (std::vector<std::string>{"ILCE-1", "α1", "ILCE-1", "Alpha 1", "A1", "α1", "Alpha-1"}));
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(a1.usbEntry(1356, 2415));
  EXPECT_EQ(a1.usbEntry(1356, 2415)->mode, Mode::offCharging);
  EXPECT_EQ(a1.usbEntry(1356, 3354)->mode, Mode::massStorage);
  // Both ids have to match: first the vendor is off by one, then the product is not listed.
  EXPECT_FALSE(a1.usbEntry(1357, 3354));
  EXPECT_FALSE(a1.usbEntry(1356, 1));
}

TEST(HVTetherSetupStep, JSONNeedsBothKeys) {
  const HVTetherSetupStep step("USB", "Setup ▸ USB Mode ▸ PTP.");
  EXPECT_EQ(step.toJSON().dump(), R"({"text":"Setup ▸ USB Mode ▸ PTP.","title":"USB"})");
  EXPECT_EQ(hvDecodeJSON<HVTetherSetupStep>(step.toJSON().dump()), step);
  for (const char *json :
       {R"({"title":"t"})", R"({"text":"t"})", R"({"title":1,"text":"t"})", R"(["t","x"])"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherSetupStep>(json), HVTetherDecodingError);
  }
}

}  // namespace
