/*
 * Fixes how a USB device in the wrong mode is identified and written as JSON. The identifier is
 * built from the vendor and product numbers in hexadecimal plus the location, while the JSON keeps
 * all three as plain decimal numbers. Complete and minimal records are compared as exact text and
 * read back, and a table of damaged inputs checks which kind of error each one raises.
 */
#include "kit/model/HVTetherWrongModeDevice.h"

#include <gtest/gtest.h>

namespace {

using Reason = HVTetherWrongModeDevice::Reason;

// In decimal this is 336592896, the number expected in the identifier and the JSON below.
constexpr int64_t kBus20 = 0x14100000;

TEST(HVTetherWrongModeDevice, HexAndID) {
  EXPECT_EQ(HVTetherWrongModeDevice::hex(1356, 3354), "054c:0d1a");
  // Only the low 16 bits are used, printed as four lowercase digits: 0x104B0 loses its leading 1
  // and gives 04b0, and -1 gives ffff.
  EXPECT_EQ(HVTetherWrongModeDevice::hex(0x104B0, -1), "04b0:ffff");
  HVTetherWrongModeDevice d{.reason = Reason::wrongMode,
                            .vendorID = 1356,
                            .productID = 3354,
                            .brand = HVTetherBrand::sony,
                            .location = kBus20};
  EXPECT_EQ(d.usbID(), "054c:0d1a");
  EXPECT_EQ(d.id(), "054c:0d1a@336592896");
  // A missing location counts as 0 in the identifier, so two such devices with the same numbers
  // share one.
  d.location.reset();
  EXPECT_EQ(d.id(), "054c:0d1a@0");
}

TEST(HVTetherWrongModeDevice, JSONForm) {
  const HVTetherWrongModeDevice full{.reason = Reason::noPTPInterface,
                                     .vendorID = 1356,
                                     .productID = 2415,
                                     .productName = "ILCE-1",
                                     .brand = HVTetherBrand::sony,
                                     .controlModel = "Sony:ILCE-1 (Control)",
                                     .controlProductID = 3356,
                                     .location = kBus20,
                                     .profileID = "sony-ilce-1"};
  // The first literal needs its own delimiter because the model text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      full.toJSON().dump(),
      R"j({"brand":"sony","control_model":"Sony:ILCE-1 (Control)","control_product_id":3356,)j"
      R"("location":336592896,"product_id":2415,"product_name":"ILCE-1",)"
      R"("profile_id":"sony-ilce-1","reason":"no_ptp_interface","vendor_id":1356})");
  EXPECT_EQ(hvDecodeJSON<HVTetherWrongModeDevice>(full.toJSON().dump()), full);

  const HVTetherWrongModeDevice bare{
      .reason = Reason::wrongMode, .vendorID = 1, .productID = 2, .brand = HVTetherBrand::generic};
  // The unset fields are omitted, leaving the four that a reader requires.
  EXPECT_EQ(bare.toJSON().dump(),
            R"({"brand":"generic","product_id":2,"reason":"wrong_mode","vendor_id":1})");
  EXPECT_EQ(hvDecodeJSON<HVTetherWrongModeDevice>(bare.toJSON().dump()), bare);

  struct Case {
    const char *json;
    HVTetherDecodingError::Kind kind;
  };
  // The first two entries fail on spelling alone: the reason is written in snake case, not like
  // the enumerator, and the brand in lowercase. A location given as a string is refused although
  // the field is optional.
  const Case bad[] = {
      {R"({"brand":"sony","product_id":2,"reason":"wrongMode","vendor_id":1})",
       HVTetherDecodingError::Kind::dataCorrupted},
      {R"({"brand":"Sony","product_id":2,"reason":"wrong_mode","vendor_id":1})",
       HVTetherDecodingError::Kind::dataCorrupted},
      {R"({"brand":"sony","product_id":2,"vendor_id":1})",
       HVTetherDecodingError::Kind::keyNotFound},
      {R"({"brand":"sony","product_id":2,"reason":"wrong_mode"})",
       HVTetherDecodingError::Kind::keyNotFound},
      {R"({"brand":"sony","product_id":2,"reason":"wrong_mode","vendor_id":1,"location":"3"})",
       HVTetherDecodingError::Kind::typeMismatch},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.json);
    try {
      hvDecodeJSON<HVTetherWrongModeDevice>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

}  // namespace
