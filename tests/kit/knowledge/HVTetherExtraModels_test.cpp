/*
 * Covers the extra Sony bodies that are added beside libgphoto2's own list, each as a clone of an
 * existing profile. Rows come from three places: the fixed table, a USB inventory filtered against
 * the known models, and a camera descriptor that already carries a provisional name. The tests
 * also fix the two JSON forms of a row, the full one that decodes back to an equal row and the
 * shorter bridge entry. The provisional ending of the model name links these paths, since it is
 * written for an inventory device and looked for again in descriptors and known models.
 */
#include "kit/knowledge/HVTetherExtraModels.h"

#include <gtest/gtest.h>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

namespace X = HVTetherExtraModels;

// By default the device has the one interface class, 6, that the inventory filter looks for.
// Passing nullopt for the classes stands for a device without an interface list, which is a
// different case from a list that lacks 6.
HVTetherUSBDevice sonyDevice(
    std::int64_t productID, std::optional<std::string> name,
    std::optional<std::vector<std::int64_t>> classes = std::vector<std::int64_t>{6}) {
  HVTetherUSBDevice device;
  device.vendorID = kSony;
  device.productID = productID;
  device.name = std::move(name);
  device.interfaceClasses = std::move(classes);
  return device;
}

// Builds an entry for the list of known models. Vendor and product are required here because the
// inventory filter compares both with the device.
HVTetherLibraryModel libraryModel(std::string model, std::int64_t vendor, std::int64_t product) {
  HVTetherLibraryModel m;
  m.model = std::move(model);
  m.status = "production";
  m.ports = {"usb"};
  m.usbVendorID = vendor;
  m.usbProductID = product;
  return m;
}

TEST(HVTetherExtraModels, TableRow) {
  const HVTetherExtraModel fx30{
      .vendorID = 0x054C,
      .productID = 0x0E10,
      .model = "Sony:ILME-FX30 (PC Control)",
      .cloneOf = "Sony:ILME-FX3 (PC Control)",
      .source = "USB id read from the bus on 30/09/2026 (ILME-FX30 in PC Remote)",
      .provisional = false,
  };
  // Compares the whole table, so a row added to it has to be added here as well.
  ASSERT_EQ(X::table(), std::vector<HVTetherExtraModel>{fx30});
  EXPECT_EQ(X::row(0x054C, 0x0E10), fx30);
  // The next two lookups each change one half of the id pair, which shows that both halves must
  // match.
  EXPECT_EQ(X::row(0x054C, 0x0E11), std::nullopt);
  EXPECT_EQ(X::row(0x04A9, 0x0E10), std::nullopt);
  EXPECT_EQ(X::sonyVendorID, 1356);
  EXPECT_EQ(fx30.usbID(), "054c:0e10");

  const nlohmann::json entry = fx30.bridgeEntry();
  // The ids are written as decimal numbers: 0x054C is 1356 and 0x0E10 is 3600. The bridge entry
  // leaves out the source, while toJSON in the next test keeps it.
  const nlohmann::json expected = {{"model", "Sony:ILME-FX30 (PC Control)"},
                                   {"clone_of", "Sony:ILME-FX3 (PC Control)"},
                                   {"usb_vendor", 1356},
                                   {"usb_product", 3600},
                                   {"provisional", false}};
  EXPECT_EQ(entry, expected);
  EXPECT_FALSE(entry.contains("source"));
}

// usbID prints the low 16 bits of each id as four lower-case hex digits: 0x1054C loses its leading
// 1 and gives 054c, and -1 gives ffff. The JSON form keeps the full numbers, or the decoded row
// would not equal the original.
TEST(HVTetherExtraModel, JSONFormAndUSBID) {
  const HVTetherExtraModel row{.vendorID = 0x1054C,
                               .productID = -1,
                               .model = "Sony:X",
                               .cloneOf = "Sony:Y",
                               .source = "here",
                               .provisional = true};
  EXPECT_EQ(row.usbID(), "054c:ffff");
  const nlohmann::json json = row.toJSON();
  EXPECT_EQ(json.size(), 6u);
  EXPECT_EQ(json.at("source"), "here");
  EXPECT_EQ(hvDecodeJSON<HVTetherExtraModel>(json.dump()), row);

  for (const char *key :
       {"usb_vendor", "usb_product", "model", "clone_of", "source", "provisional"}) {
    SCOPED_TRACE(key);
    // Starts from a complete copy for each key, so the one erased key is the sole reason for the
    // throw. A field added to the row needs its key in this list and a new count above.
    nlohmann::json missing = json;
    missing.erase(key);
    EXPECT_THROW(hvDecodeJSON<HVTetherExtraModel>(missing.dump()), HVTetherDecodingError);
  }
  nlohmann::json mistyped = json;
  // The digits are right but the type is a string, and decoding does not convert it.
  mistyped["usb_product"] = "3600";
  EXPECT_THROW(hvDecodeJSON<HVTetherExtraModel>(mistyped.dump()), HVTetherDecodingError);
}

// The name is trimmed before it is built in, including the tab and the no-break space. The test
// for a provisional name is strict about the ending, so a single trailing space makes it fail.
TEST(HVTetherExtraModels, ProvisionalNames) {
  EXPECT_EQ(X::provisionalModel(" \tILCE-7M5\u00a0"), "Sony:ILCE-7M5 (PC Control, provisional)");
  EXPECT_TRUE(X::isProvisional("Sony:ILCE-7M5 (PC Control, provisional)"));
  EXPECT_FALSE(X::isProvisional("Sony:ILCE-7M5 (PC Control)"));
  EXPECT_FALSE(X::isProvisional("Sony:ILCE-7M5 (PC Control, provisional) "));
  EXPECT_EQ(X::provisionalHint,
            "Halvo knows this body only by its USB id: capture and live view use the Sony FX3 "
            "profile of libgphoto2.");
  EXPECT_EQ(HVTetherText::length(X::provisionalHint), 103u);
}

// Class 6 may stand anywhere in the interface list, here after 8. The trimmed product name appears
// in both the model and the source, and the source also records the id in its usbID form.
TEST(HVTetherExtraModels, ProvisionalRowFromInventory) {
  const auto rows =
      X::provisional({sonyDevice(0x0E99, " ILCE-7M5 ", std::vector<std::int64_t>{8, 6})}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (HVTetherExtraModel{
                         .vendorID = kSony,
                         .productID = 0x0E99,
                         .model = "Sony:ILCE-7M5 (PC Control, provisional)",
                         .cloneOf = "Sony:ILME-FX3 (PC Control)",
                         .source = "USB id 054c:0e99 of \"ILCE-7M5\" on this bus",
                         .provisional = true,
                     }));
}

TEST(HVTetherExtraModels, WhichDevicesQualify) {
  // Differs from the plain case in the vendor id alone, so the maker is the reason it gives no
  // row.
  HVTetherUSBDevice canon = sonyDevice(0x0E99, "ILCE-7M5");
  canon.vendorID = 0x04A9;
  struct Case {
    const char *what;
    HVTetherUSBDevice device;
    std::vector<HVTetherLibraryModel> known;
    const char *model;  // nullptr: no row
  };
  // A device needs the Sony vendor id, class 6 and a product name that starts with one of the
  // accepted prefixes; the spelling of the name is kept, as in "zv-e10". Ids in the fixed table,
  // or known under a plain name, yield no row. A known entry that is itself provisional does not
  // count, so running the filter over a list that already holds the row yields it again.
  const Case cases[] = {
      {"plain", sonyDevice(0x0E99, "ILCE-7M5"), {}, "Sony:ILCE-7M5 (PC Control, provisional)"},
      {"prefix ignores case",
       sonyDevice(0x0E98, "zv-e10"),
       {},
       "Sony:zv-e10 (PC Control, provisional)"},
      {"ILME", sonyDevice(0x0E97, "ILME-FX2"), {}, "Sony:ILME-FX2 (PC Control, provisional)"},
      {"DSC", sonyDevice(0x0E96, "DSC-RX100M8"), {}, "Sony:DSC-RX100M8 (PC Control, provisional)"},
      {"other maker", canon, {}, nullptr},
      {"no still-image interface",
       sonyDevice(0x0E99, "ILCE-7M5", std::vector<std::int64_t>{8}),
       {},
       nullptr},
      {"no interface list", sonyDevice(0x0E99, "ILCE-7M5", std::nullopt), {}, nullptr},
      {"no product name", sonyDevice(0x0E99, std::nullopt), {}, nullptr},
      {"blank product name", sonyDevice(0x0E99, " \t "), {}, nullptr},
      {"other product line", sonyDevice(0x0E99, "NEX-7"), {}, nullptr},
      {"prefix not at the start", sonyDevice(0x0E99, "Sony ILCE-7M5"), {}, nullptr},
      {"the table's ids", sonyDevice(0x0E10, "ILME-FX30"), {}, nullptr},
      {"known under a plain name",
       sonyDevice(0x0E99, "ILCE-7M5"),
       {libraryModel("Sony:ILCE-7M5 (PC Control)", kSony, 0x0E99)},
       nullptr},
      {"known only provisionally",
       sonyDevice(0x0E99, "ILCE-7M5"),
       {libraryModel("Sony:ILCE-7M5 (PC Control, provisional)", kSony, 0x0E99)},
       "Sony:ILCE-7M5 (PC Control, provisional)"},
      {"known ids of another maker",
       sonyDevice(0x0E99, "ILCE-7M5"),
       {libraryModel("Canon:Body", 0x04A9, 0x0E99)},
       "Sony:ILCE-7M5 (PC Control, provisional)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = X::provisional({c.device}, c.known);
    if (!c.model) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].model, c.model);
    EXPECT_EQ(rows[0].productID, c.device.productID);
  }
}

// The product id is the key for duplicates. The third device repeats 0x0E99, so the first one's
// name stays and two rows remain, in the order of the devices.
TEST(HVTetherExtraModels, OneRowPerProductID) {
  const auto rows = X::provisional({sonyDevice(0x0E99, "ILCE-7M5"), sonyDevice(0x0E98, "ZV-E1"),
                                    sonyDevice(0x0E99, "ILCE-7M5 second body")},
                                   {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model, "Sony:ILCE-7M5 (PC Control, provisional)");
  EXPECT_EQ(rows[1].productID, 0x0E98);
}

// Here the row is rebuilt from a detected camera: model and both ids are copied from the
// descriptor, while the clone source is the same FX3 profile as for inventory rows.
TEST(HVTetherExtraModels, ProvisionalRowForDescriptor) {
  HVTetherCameraDescriptor camera;
  camera.id = "gphoto2:usb:001,004";
  camera.backend = HVTetherBackendID::gphoto2();
  camera.vendor = "Sony";
  camera.model = "Sony:ILCE-7M5 (PC Control, provisional)";
  camera.usbVendorID = 0x0123;  // the vendor id plays no part
  camera.usbProductID = 0x0E99;
  EXPECT_EQ(X::provisional(camera), (HVTetherExtraModel{
                                        .vendorID = 0x0123,
                                        .productID = 0x0E99,
                                        .model = "Sony:ILCE-7M5 (PC Control, provisional)",
                                        .cloneOf = "Sony:ILME-FX3 (PC Control)",
                                        .source = "descriptor of the detection",
                                        .provisional = true,
                                    }));

  // Each variant below copies the accepted camera and changes one field, so each nullopt has one
  // cause.
  HVTetherCameraDescriptor otherBackend = camera;
  otherBackend.backend = HVTetherBackendID::imageCapture();
  EXPECT_EQ(X::provisional(otherBackend), std::nullopt);
  HVTetherCameraDescriptor noProduct = camera;
  noProduct.usbProductID.reset();
  EXPECT_EQ(X::provisional(noProduct), std::nullopt);
  HVTetherCameraDescriptor noVendor = camera;
  // The value of the vendor id is free, as 0x0123 shows, but it has to be present for the row to
  // be built.
  noVendor.usbVendorID.reset();
  EXPECT_EQ(X::provisional(noVendor), std::nullopt);
  HVTetherCameraDescriptor listed = camera;
  listed.model = "Sony:ILCE-7M4 (PC Control)";
  EXPECT_EQ(X::provisional(listed), std::nullopt);
}

}  // namespace
