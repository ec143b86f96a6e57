/*
 * Checks the memory that links a USB location to a camera profile id, so that a body seen later
 * only under its charging id can still be named. The path under test is observe(), which fills
 * profileByLocation from a USB inventory, then apply(), which reads that map to add a profile id
 * to matching wrong-mode records. Both sides must agree on the location for this to work. The map
 * is also written and read as JSON, and damaged input has to be refused.
 */
#include "kit/knowledge/HVTetherWrongModeMemory.h"

#include <gtest/gtest.h>

#include "kit/knowledge/HVTetherWrongMode.h"

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

using Reason = HVTetherWrongModeDevice::Reason;
using Classes = std::vector<int64_t>;

// Leaving classes out means the interface list is unknown, which is a different input from an
// empty list: the first still allows a profile, the second does not.
HVTetherUSBDevice usb(int64_t product, std::optional<std::string> name, int64_t location,
                      std::optional<Classes> classes = std::nullopt, int64_t vendor = kSony) {
  return HVTetherUSBDevice{.vendorID = vendor,
                           .productID = product,
                           .name = std::move(name),
                           .location = location,
                           .interfaceClasses = std::move(classes)};
}

// The defaults satisfy what apply() asks for: a Sony body without a PTP interface, at kBus20, with
// no profile yet. Later cases change one of these at a time.
HVTetherWrongModeDevice charging(HVTetherBrand brand = HVTetherBrand::sony,
                                 Reason reason = Reason::noPTPInterface,
                                 std::optional<int64_t> location = kBus20) {
  return HVTetherWrongModeDevice{.reason = reason,
                                 .vendorID = kSony,
                                 .productID = 2415,
                                 .productName = "USB Bus-powered Device",
                                 .brand = brand,
                                 .location = location};
}

TEST(HVTetherWrongModeMemory, ProfileByProductName) {
  struct Case {
    const char *what;
    int64_t vendor;
    std::optional<std::string> name;
    std::optional<Classes> classes;
    bool found;
  };
  // One suitable interface class is enough, so {3, 255} finds a profile while {3} alone does not.
  // The name must also belong to the brand of the vendor id: "ILCE-1" under 0x04A9 finds nothing.
  const Case cases[] = {
      {"mass storage", kSony, "ILCE-1", Classes{8}, true},
      {"no class list", kSony, "ILCE-1", std::nullopt, true},
      {"vendor interface", kSony, "ILCE-1", Classes{3, 255}, true},
      {"still image", kSony, "ILCE-1", Classes{6}, true},
      {"HID only", kSony, "ILCE-1", Classes{3}, false},
      {"empty class list", kSony, "ILCE-1", Classes{}, false},
      {"no name", kSony, std::nullopt, Classes{8}, false},
      {"unknown name", kSony, "USB Bus-powered Device", Classes{8}, false},
      {"another maker's vendor id", 0x04A9, "ILCE-1", Classes{8}, false},
      {"not a camera maker", 0x05AC, "A1", Classes{8}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HVTetherWrongModeMemory::profile(c.vendor, c.name, c.classes).has_value(), c.found);
  }
}

TEST(HVTetherWrongModeMemory, ObserveRemembersProfilesByLocation) {
  HVTetherWrongModeMemory memory;
  memory.observe({
      usb(3354, "ILCE-1", kBus20, Classes{8}),                      // by its ids
      usb(0x0D99, "ILCE-1", 0x03100000, Classes{8}),                // by its name
      usb(2415, "USB Bus-powered Device", 0x03200000, Classes{3}),  // the charging id adds nothing
      usb(3354, "ILCE-1", 0, Classes{8}),                           // no usable location
  });
  // The map is keyed by location, so the same profile id may stand at several locations.
  EXPECT_EQ(memory.profileByLocation,
            (std::map<int64_t, std::string>{{kBus20, "sony-ilce-1"}, {0x03100000, "sony-ilce-1"}}));

  // A device without profile at a known location changes nothing; entries stay.
  memory.observe({usb(2415, "USB Bus-powered Device", kBus20, Classes{3})});
  // An empty inventory clears nothing, so an entry outlives the unplugging of its device.
  memory.observe({});
  EXPECT_EQ(memory.profileByLocation.size(), 2u);
}

TEST(HVTetherWrongModeMemory, ApplyNamesAChargingBodyAtARememberedLocation) {
  HVTetherWrongModeMemory memory;
  memory.observe({usb(3354, "ILCE-1", kBus20, Classes{8})});

  // The record matches on location: both the observed body and the charging one sit at kBus20.
  const std::vector<HVTetherWrongModeDevice> applied = memory.apply({charging()});
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].profileID, "sony-ilce-1");
  EXPECT_EQ(HVTetherWrongMode::message(applied[0]),
            "Sony \u03b11 (ILCE-1) is attached but off or charging only (USB 054c:096f). Switch it "
            "on with the cable attached and set MENU \u25b8 Setup \u25b8 USB \u25b8 USB Connection "
            "Mode \u25b8 Remote Shoot (PC Remote).");

  struct Case {
    const char *what;
    HVTetherWrongModeDevice device;
  };
  // Even an id that names no known profile is kept when the record already carries it.
  HVTetherWrongModeDevice withProfile = charging();
  withProfile.profileID = "other";
  // Each row breaks exactly one condition of apply(), so a failing row points at the check that
  // was lost.
  const Case unchanged[] = {
      {"another brand", charging(HVTetherBrand::canon)},
      {"wrong mode", charging(HVTetherBrand::sony, Reason::wrongMode)},
      {"location 0", charging(HVTetherBrand::sony, Reason::noPTPInterface, 0)},
      {"no location", charging(HVTetherBrand::sony, Reason::noPTPInterface, std::nullopt)},
      {"another location", charging(HVTetherBrand::sony, Reason::noPTPInterface, 0x03100000)},
      {"a profile already", withProfile},
  };
  for (const Case &c : unchanged) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(memory.apply({c.device}), std::vector<HVTetherWrongModeDevice>{c.device});
  }

  // A remembered id that names no profile is not applied.
  memory.profileByLocation[kBus20] = "gone";
  EXPECT_EQ(memory.apply({charging()}), std::vector<HVTetherWrongModeDevice>{charging()});
}

TEST(HVTetherWrongModeMemory, JSONForm) {
  HVTetherWrongModeMemory memory;
  EXPECT_EQ(memory.toJSON().dump(), R"({"profileByLocation":{}})");
  // JSON object keys are strings, so locations are written as signed decimal numbers. A negative
  // one must survive the round trip too.
  memory.profileByLocation = {{kBus20, "sony-ilce-1"}, {-5, "x"}};
  EXPECT_EQ(memory.toJSON().dump(),
            R"({"profileByLocation":{"-5":"x","336592896":"sony-ilce-1"}})");
  EXPECT_EQ(hvDecodeJSON<HVTetherWrongModeMemory>(memory.toJSON().dump()), memory);

  // One bad entry fails the whole decode instead of being skipped. The key itself is required,
  // although an empty memory is valid, and a location must be a complete number that fits in 64
  // bits: "12a", an empty key and twenty nines are refused.
  for (const char *json :
       {R"({})", R"({"profileByLocation":null})", R"({"profileByLocation":[]})",
        R"({"profileByLocation":{"12a":"x"}})", R"({"profileByLocation":{"":"x"}})",
        R"({"profileByLocation":{"99999999999999999999":"x"}})",
        R"({"profileByLocation":{"1":3}})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherWrongModeMemory>(json), HVTetherDecodingError);
  }
}

}  // namespace
