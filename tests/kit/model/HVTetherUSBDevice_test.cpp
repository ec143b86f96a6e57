/*
 * Checks what a USB device record reveals about a camera: whether its interface classes include
 * PTP, which bus its location encodes, and how it is read from and written to JSON. Optional
 * fields keep "unknown" apart from "known to be empty" throughout, both in the answers and in the
 * JSON.
 */
#include "kit/model/HVTetherUSBDevice.h"

#include <gtest/gtest.h>

namespace {

using Classes = std::optional<std::vector<int64_t>>;

TEST(HVTetherUSBDevice, InterfaceClassTests) {
  struct Case {
    const char *what;
    Classes classes;
    // Three-valued: without an interface list the answer is unknown, not false.
    std::optional<bool> ptp;
    bool noCamera;
  };
  // Class 6 alone makes a device PTP. Mass storage and vendor-specific classes give no PTP, yet
  // they also keep noCamera false. Only a known list with neither kind, such as an empty one or a
  // lone HID interface, rules a camera out.
  const Case cases[] = {
      {"no interface list", std::nullopt, std::nullopt, false},
      {"empty list", std::vector<int64_t>{}, false, true},
      {"one HID interface", std::vector<int64_t>{3}, false, true},
      {"still image", std::vector<int64_t>{3, 6}, true, false},
      {"mass storage", std::vector<int64_t>{8}, false, false},
      {"vendor specific", std::vector<int64_t>{255, 3}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const HVTetherUSBDevice d{.vendorID = 1356, .productID = 3354, .interfaceClasses = c.classes};
    EXPECT_EQ(d.hasPTPInterface(), c.ptp);
    EXPECT_EQ(d.exposesNoCameraInterface(), c.noCamera);
  }
}

TEST(HVTetherUSBDevice, BusComesFromTheTopByteOfTheLocation) {
  struct Case {
    std::optional<int64_t> location;
    std::optional<int64_t> bus;
  };
  // The bus is bits 24 to 31: 0x14100000 shifted right by 24 is 0x14, and 0x1FF000000 gives 0x1FF,
  // of which the low byte 0xFF remains. A location of exactly 0 counts as no location.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {0x14100000, 0x14},
      {0x01000000, 1},
      {0x00200000, 0},  // a location below bit 24 is on bus 0, yet present
      {0x1FF000000LL, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location.value_or(-1));
    const HVTetherUSBDevice d{.vendorID = 1, .productID = 2, .location = c.location};
    EXPECT_EQ(d.bus(), c.bus);
  }
}

TEST(HVTetherUSBDevice, JSONLeavesAbsentFieldsOutAndRoundTrips) {
  const HVTetherUSBDevice bare{.vendorID = 1356, .productID = 2415};
  EXPECT_EQ(bare.toJSON().dump(), R"({"productID":2415,"vendorID":1356})");
  EXPECT_EQ(hvDecodeJSON<HVTetherUSBDevice>(bare.toJSON().dump()), bare);

  const HVTetherUSBDevice full{.vendorID = 1356,
                               .productID = 3354,
                               .name = "ILCE-1",
                               .location = 0x14100000,
                               .interfaceClasses = std::vector<int64_t>{8}};
  // Numbers are written in decimal, so 0x14100000 appears as 336592896.
  EXPECT_EQ(full.toJSON().dump(),
            R"({"interfaceClasses":[8],"location":336592896,"name":"ILCE-1","productID":3354,)"
            R"("vendorID":1356})");
  EXPECT_EQ(hvDecodeJSON<HVTetherUSBDevice>(full.toJSON().dump()), full);
  // An empty class list is knowledge (no interfaces), not absence: it must survive.
  const HVTetherUSBDevice emptyClasses{
      .vendorID = 1, .productID = 2, .interfaceClasses = std::vector<int64_t>{}};
  EXPECT_EQ(hvDecodeJSON<HVTetherUSBDevice>(emptyClasses.toJSON().dump()), emptyClasses);

  // An explicit null reads as an absent field, and the unknown key "x" is ignored.
  const auto nulls = hvDecodeJSON<HVTetherUSBDevice>(
      R"({"vendorID":1,"productID":2,"name":null,"location":null,"interfaceClasses":null,"x":1})");
  EXPECT_EQ(nulls, (HVTetherUSBDevice{.vendorID = 1, .productID = 2}));
}

TEST(HVTetherUSBDevice, JSONRejectsMissingAndMistypedFields) {
  // Both IDs are required and have to be whole numbers. An optional field may be missing, but not
  // of the wrong type, down to a single list element. The last row is cut-off JSON: a syntax error
  // has to arrive as the same exception type.
  const char *bad[] = {
      R"({"productID":2})",
      R"({"vendorID":1})",
      R"({"vendorID":"1","productID":2})",
      R"({"vendorID":1.5,"productID":2})",
      R"({"vendorID":1,"productID":2,"name":7})",
      R"({"vendorID":1,"productID":2,"interfaceClasses":[6,"8"]})",
      R"({"vendorID":1,"productID":2,"location":"x"})",
      R"([1,2])",
      R"({"vendorID":1,)",
  };
  for (const char *json : bad) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherUSBDevice>(json), HVTetherDecodingError);
  }
}

}  // namespace
