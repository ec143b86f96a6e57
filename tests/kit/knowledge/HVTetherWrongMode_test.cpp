/*
 * Covers the detection of cameras that are plugged in but not in a mode that can be controlled.
 * The first tests take the building blocks one by one: cutting a library model down to its base
 * name, splitting names into tokens, matching those tokens, mapping vendor ids to brands, and
 * choosing a control row or a setup step. The later tests run devices(), which combines a USB
 * inventory, the cameras already detected and the libgphoto2 model list into records. Those tests
 * check which devices are listed, for what reason, with which fields and in which order.
 */
#include "kit/knowledge/HVTetherWrongMode.h"

#include <gtest/gtest.h>

#include "tests/kit/knowledge/HVKnowledgeTestValues.h"

namespace {

using Reason = HVTetherWrongModeDevice::Reason;
using Strings = std::vector<std::string>;
using Classes = std::vector<int64_t>;

constexpr int64_t kFuji = 0x04CB;
constexpr int64_t kCanon = 0x04A9;
constexpr int64_t kNikon = 0x04B0;

// The capture flag sets both captureImage and config, so a row made with false offers neither.
// triggerCapture is left at its default and is set by hand where a test needs it.
HVTetherLibraryModel model(std::string name, int64_t vendor, int64_t product, bool capture = true) {
  HVTetherLibraryModel m;
  m.model = std::move(name);
  m.status = "production";
  m.ports = {"usb"};
  m.captureImage = capture;
  m.config = capture;
  m.usbVendorID = vendor;
  m.usbProductID = product;
  return m;
}

// By default the device sits at kBus20 and its interface list is unknown, so the interface check
// does not decide the outcome.
HVTetherUSBDevice device(int64_t vendor, int64_t product, std::optional<std::string> name,
                         std::optional<int64_t> location = kBus20,
                         std::optional<std::vector<int64_t>> classes = std::nullopt) {
  return HVTetherUSBDevice{.vendorID = vendor,
                           .productID = product,
                           .name = std::move(name),
                           .location = location,
                           .interfaceClasses = std::move(classes)};
}

// Only the ids and the bus vary, since those are what tells whether a USB device is already among
// the detected cameras. The model text stays "ILCE-1" throughout.
HVTetherCameraDescriptor detected(int64_t vendor, int64_t product, std::optional<int64_t> bus) {
  HVTetherCameraDescriptor d;
  d.id = "gphoto2:usb:001,002";
  d.vendor = "Sony";
  d.model = "ILCE-1";
  d.usbVendorID = vendor;
  d.usbProductID = product;
  d.usbBus = bus;
  return d;
}

// A small libgphoto2 model list: an α1 in control mode, an X-T5 in tether mode and
// in storage mode (which cannot capture), an EOS R5, and a Nikon compact that
// cannot capture and whose name no model prefix knows.
const std::vector<HVTetherLibraryModel> &models() {
  // Built on the first call and shared by reference afterwards. A test that needs other rows takes
  // a copy.
  static const std::vector<HVTetherLibraryModel> list = {
      model("Sony:ILCE-1 (Control)", kSony, 0x0D1C),
      model("Fuji:Fujifilm X-T5", kFuji, 0x02FC),
      model("Fuji:Fujifilm X-T5 (Storage)", kFuji, 0x02FD, false),
      model("Canon:EOS R5", kCanon, 0x32F4),
      model("Nikon:Coolpix P1000", kNikon, 0x0444, false),
  };
  return list;
}

TEST(HVTetherWrongMode, ModelBase) {
  struct Case {
    const char *in;
    const char *base;
  };
  // The text up to the first colon goes, then everything from the first parenthesis on, then the
  // outer blanks. "Nikon:Z 6:x (PTP) (y)" becomes "Z 6:x (PTP) (y)" and then "Z 6:x". A name that
  // is only a suffix, such as "(PTP)", leaves an empty base.
  const Case cases[] = {
      {"Sony:ILCE-1 (Control)", "ILCE-1"},
      {"EOS R5", "EOS R5"},
      {"(PTP)", ""},
      {"Nikon:Z 6:x (PTP) (y)", "Z 6:x"},  // the first ":" and the first "("
      {"  Z 9\t", "Z 9"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HVTetherWrongMode::modelBase(c.in), c.base);
  }
}

TEST(HVTetherWrongMode, Tokens) {
  struct Case {
    const char *in;
    Strings tokens;
  };
  // Tokens are lowercased runs of letters and numbers, and anything else separates them, including
  // underscores, no-break spaces and non-breaking hyphens. A change from letter to digit does not
  // split, so "T5" gives "t5". The work is done on Unicode characters and not on bytes, or the
  // accented letter and the Roman numeral would break apart or keep their case.
  const Case cases[] = {
      {"ILCE-1", {"ilce", "1"}},
      {"Alpha 1", {"alpha", "1"}},
      {"\u03b11", {"\u03b11"}},
      {"", {}},
      {"--", {}},
      {"X-T5 (Storage)", {"x", "t5", "storage"}},
      {"Z_6\u00a0II", {"z", "6", "ii"}},
      {"\u00c9OS\u2011R\u2163", {"\u00e9os", "r\u2173"}},  // Roman numeral IV is a number
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HVTetherWrongMode::tokens(c.in), c.tokens);
  }
}

TEST(HVTetherWrongMode, TokenMatchRule) {
  struct Case {
    Strings candidate;
    Strings reference;
    bool match;
  };
  // Equal lists match. Otherwise the shorter list must be the tail of the longer one and must hold
  // a number, so {"1"} matches {"ilce", "1"}, but {"alpha"} does not match {"sony", "alpha"}.
  // Extra tokens are accepted only in front: {"ilce", "1", "ii"} is a different model from
  // {"ilce", "1"}. A digit inside a token counts as a number, which is why {"x", "t5"} matches the
  // Fujifilm row. An empty list on either side matches nothing.
  const Case cases[] = {
      {{}, {"a"}, false},
      {{"a"}, {}, false},
      {{"alpha"}, {"alpha"}, true},  // no number: exact only
      {{"alpha"}, {"sony", "alpha"}, false},
      {{"sony", "alpha"}, {"alpha"}, false},
      {{"1"}, {"ilce", "1"}, true},  // shorter: the tail of the reference
      {{"ilce"}, {"ilce", "1"}, false},
      {{"7", "1"}, {"ilce", "1"}, false},              // same length, unequal
      {{"sony", "alpha", "1"}, {"alpha", "1"}, true},  // longer: ends with the reference
      {{"sony", "alpha", "1"}, {"alpha"}, false},      // whose reference holds no number
      {{"sony", "ilce", "1"}, {"ilce", "1"}, true},
      {{"ilce", "1", "ii"}, {"ilce", "1"}, false},
      {{"ilce", "1"}, {"ilce", "1"}, true},
      {{"x", "t5"}, {"fujifilm", "x", "t5"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.candidate) + " / " + testing::PrintToString(c.reference));
    EXPECT_EQ(HVTetherWrongMode::tokensDesignate(c.candidate, c.reference), c.match);
  }
  // The product name is tokenised whole, the model through its base.
  EXPECT_TRUE(HVTetherWrongMode::nameMatches("ILCE-1", "Sony:ILCE-1 (Control)"));
  EXPECT_TRUE(HVTetherWrongMode::nameMatches("X-T5", "Fuji:Fujifilm X-T5"));
  EXPECT_FALSE(HVTetherWrongMode::nameMatches("USB Bus-powered Device", "Sony:ILCE-1 (Control)"));
}

TEST(HVTetherWrongMode, OnlyCameraMakersHaveABrand) {
  // The count is pinned, so adding or removing a vendor id means changing this line too. The loop
  // then makes sure that no listed id lacks a brand.
  EXPECT_EQ(HVTetherWrongMode::cameraVendorIDs.size(), 12u);
  for (const int64_t id : HVTetherWrongMode::cameraVendorIDs) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(HVTetherWrongMode::brandForUSBVendor(id));
  }
  EXPECT_EQ(HVTetherWrongMode::brandForUSBVendor(0x33A2), HVTetherBrand::olympus);
  EXPECT_EQ(HVTetherWrongMode::brandForUSBVendor(0x25FB), HVTetherBrand::pentax);
  // The last two are near misses of Sony's 0x054C. 0x1054C has the same low 16 bits, so a lookup
  // that cut the id down to 16 bits would wrongly accept it.
  for (const int64_t id : {0x05AC, 0x0000, 0x054D, 0x1054C}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(HVTetherWrongMode::brandForUSBVendor(id));
  }
}

TEST(HVTetherWrongMode, ControlModel) {
  std::vector<HVTetherLibraryModel> list = models();
  // Another α1 row under another id, without "control": the "control" row wins
  // although it comes later.
  list.insert(list.begin(), model("Sony:ILCE-1 (MTP)", kSony, 0x0D1B));
  // Product 0x0D1A is in neither α1 row, so both rows are candidates and the preference alone
  // decides.
  const auto control = HVTetherWrongMode::controlModel(kSony, 0x0D1A, "ILCE-1", list);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->model, "Sony:ILCE-1 (Control)");

  struct Case {
    const char *what;
    int64_t vendor, product;
    std::optional<std::string> name;
    std::optional<std::string> model;
  };
  // A candidate must share the vendor, carry another product id, match the name and be able to
  // capture. From 0x02FE both X-T5 rows have another id, but only 0x02FC can capture, so it is
  // chosen without the word "control". From 0x0D1C the only matching row is the device's own,
  // which does not count.
  const Case cases[] = {
      {"the first candidate without control", kFuji, 0x02FE, "X-T5", "Fuji:Fujifilm X-T5"},
      {"no name", kSony, 0x0D1A, std::nullopt, std::nullopt},
      {"blank name", kSony, 0x0D1A, " \t", std::nullopt},
      {"same product id", kSony, 0x0D1C, "ILCE-1", std::nullopt},
      {"other vendor", kCanon, 0x0D1A, "ILCE-1", std::nullopt},
      {"name does not match", kSony, 0x0D1A, "ILCE-7M4", std::nullopt},
      {"the only other row cannot capture", kFuji, 0x02FC, "X-T5", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = HVTetherWrongMode::controlModel(c.vendor, c.product, c.name, models());
    // Both sides are optional strings, so a missing model compares equal to an expected absence
    // and one check serves all rows.
    EXPECT_EQ(m ? std::optional<std::string>(m->model) : std::nullopt, c.model);
  }
}

TEST(HVTetherWrongMode, ControlModelNeedsAControllableRow) {
  // From 0x02FC the only other X-T5 row is the storage row, which cannot capture.
  std::vector<HVTetherLibraryModel> list = {
      model("Fuji:Fujifilm X-T5 (Storage)", kFuji, 0x02FD, false)};
  EXPECT_FALSE(HVTetherWrongMode::controlModel(kFuji, 0x02FC, "X-T5", list));
  // The row was built without captureImage and config, so this shows that triggerCapture alone
  // makes a row controllable.
  list[0].triggerCapture = true;
  EXPECT_TRUE(HVTetherWrongMode::controlModel(kFuji, 0x02FC, "X-T5", list));
}

TEST(HVTetherWrongMode, USBModeStepByBrand) {
  struct Case {
    HVTetherBrand brand;
    const char *title;
  };
  // Each of these brands has a step, and the fallback brand shares its title with Sigma.
  const Case cases[] = {
      {HVTetherBrand::canon, "Wi\u2011Fi / Bluetooth off"},  // "No USB setting…" is left out
      {HVTetherBrand::nikon, "USB"},
      {HVTetherBrand::sony, "USB Connection Mode"},
      {HVTetherBrand::fujifilm, "Connection mode"},
      {HVTetherBrand::olympus, "USB Mode"},
      {HVTetherBrand::panasonic, "USB Mode"},
      {HVTetherBrand::pentax, "USB Connection"},
      {HVTetherBrand::leica, "USB Mode"},
      {HVTetherBrand::sigma, "PTP mode"},
      {HVTetherBrand::generic, "PTP mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    const auto step = HVTetherWrongMode::usbModeStep(c.brand);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->title, c.title);
  }
}

// ----- The detection pass -----------------------------------------------------------

TEST(HVTetherWrongMode, AnAlpha1InMassStorageModeIsListed) {
  // No library row has product id 0x0D1A, so the camera is recognised by other means than an exact
  // row. The blanks around the name are there to show that it is trimmed before it is matched and
  // stored.
  const auto found = HVTetherWrongMode::devices(
      {device(kSony, 0x0D1A, " ILCE-1 ", kBus20, Classes{8})}, {}, models());
  ASSERT_EQ(found.size(), 1u);
  // The record keeps two product ids apart: productID is what the device shows now,
  // controlProductID is the one of the library row that can control it.
  const HVTetherWrongModeDevice expected{.reason = Reason::wrongMode,
                                         .vendorID = kSony,
                                         .productID = 0x0D1A,
                                         .productName = "ILCE-1",
                                         .brand = HVTetherBrand::sony,
                                         .controlModel = "Sony:ILCE-1 (Control)",
                                         .controlProductID = 0x0D1C,
                                         .location = kBus20,
                                         .profileID = "sony-ilce-1"};
  EXPECT_EQ(found[0], expected);
  // The id joins vendor and product in hex with the location in decimal: 0x14100000 is 336592896.
  EXPECT_EQ(found[0].id(), "054c:0d1a@336592896");
}

TEST(HVTetherWrongMode, WhichDevicesAreListed) {
  struct Case {
    const char *what;
    // The interface list matters first of all when it is known. With only class 3, or with no
    // interface, the reason is noPTPInterface, even for the EOS R5 whose own row declares capture.
    // Class 255 counts as a camera interface, so the same body is then left to its row and is not
    // listed.
    HVTetherUSBDevice usb;
    std::vector<HVTetherCameraDescriptor> detected;
    // When a reason is expected, the device must also be tied to a camera: by a library row with
    // its ids, by a name matching a row of the same vendor, or by a model prefix of its brand.
    // "ILCE-7M4" passes by prefix under Sony, while "X-T5" under Sony does not.
    std::optional<Reason> reason;  // absent: not listed
  };
  // The bus is the top byte of the location, so kBus20, 0x14100000, is on bus 0x14. A detected
  // camera with the same ids hides the device if the buses agree or if one side has no bus.
  // Location 0 counts as having none, which is why a descriptor on bus 3 hides a device there but
  // not one at kBus20.
  const Case cases[] = {
      {"not a camera maker", device(0x05AC, 0x0D1A, "ILCE-1"), {}, std::nullopt},
      {"already detected on the same bus",
       device(kSony, 0x0D1A, "ILCE-1"),
       {detected(kSony, 0x0D1A, 0x14)},
       std::nullopt},
      {"already detected, descriptor without bus",
       device(kSony, 0x0D1A, "ILCE-1"),
       {detected(kSony, 0x0D1A, std::nullopt)},
       std::nullopt},
      {"already detected, device without location",
       device(kSony, 0x0D1A, "ILCE-1", std::nullopt),
       {detected(kSony, 0x0D1A, 3)},
       std::nullopt},
      {"already detected, device at location 0",
       device(kSony, 0x0D1A, "ILCE-1", 0),
       {detected(kSony, 0x0D1A, 3)},
       std::nullopt},
      {"detected on another bus is another body",
       device(kSony, 0x0D1A, "ILCE-1"),
       {detected(kSony, 0x0D1A, 3)},
       Reason::wrongMode},
      {"detected with other ids",
       device(kSony, 0x0D1A, "ILCE-1"),
       {detected(kSony, 0x0D1C, std::nullopt)},
       Reason::wrongMode},
      {"its own row declares capture: libgphoto2 drives it",
       device(kCanon, 0x32F4, "Canon EOS R5"),
       {},
       std::nullopt},
      {"its own row cannot capture, another row can",
       device(kFuji, 0x02FD, "X-T5"),
       {},
       Reason::wrongMode},
      {"nothing ties the name to a model",
       device(kSony, 0x096F, "USB Bus-powered Device"),
       {},
       std::nullopt},
      {"no name, no row", device(kSony, 0x0D99, std::nullopt), {}, std::nullopt},
      {"a model prefix of the brand", device(kSony, 0x0D99, "ILCE-7M4"), {}, Reason::wrongMode},
      {"a model prefix of another brand", device(kSony, 0x0D99, "X-T5"), {}, std::nullopt},
      {"a name matching a row of the maker under another id",
       device(kNikon, 0x0999, "COOLPIX P1000"),
       {},
       Reason::wrongMode},
      {"a name matching a row of another maker",
       device(kSony, 0x0999, "COOLPIX P1000"),
       {},
       std::nullopt},
      {"one HID interface",
       device(kSony, 0x0D1A, "ILCE-1", kBus20, Classes{3}),
       {},
       Reason::noPTPInterface},
      {"no interfaces at all",
       device(kSony, 0x0D1A, "ILCE-1", kBus20, Classes{}),
       {},
       Reason::noPTPInterface},
      {"no camera interface beats a capturing row",
       device(kCanon, 0x32F4, "EOS R5", kBus20, Classes{3}),
       {},
       Reason::noPTPInterface},
      {"a vendor interface is a camera interface",
       device(kCanon, 0x32F4, "EOS R5", kBus20, Classes{255}),
       {},
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = HVTetherWrongMode::devices({c.usb}, c.detected, models());
    // An absent reason means that no record may come out. The loop moves on here because the
    // checks below dereference the reason.
    if (!c.reason) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].reason, *c.reason);
  }
}

TEST(HVTetherWrongMode, RecordFields) {
  // A Fujifilm in card-reader mode under the storage row's id: the control row
  // is the other one, no profile names it.
  auto found =
      HVTetherWrongMode::devices({device(kFuji, 0x02FD, "X-T5", std::nullopt)}, {}, models());
  ASSERT_EQ(found.size(), 1u);
  // The device's own storage row is passed over for having the same product id, and the other X-T5
  // row becomes the control model.
  EXPECT_EQ(found[0].controlModel, "Fuji:Fujifilm X-T5");
  EXPECT_EQ(found[0].controlProductID, 0x02FC);
  EXPECT_FALSE(found[0].profileID);
  EXPECT_FALSE(found[0].location);
  // A missing location is written as 0 in the id, although the field itself stays absent.
  EXPECT_EQ(found[0].id(), "04cb:02fd@0");

  // A product name of blanks is no name; the exact row alone gets it listed.
  std::vector<HVTetherLibraryModel> list = {model("Sony:ILCE-1 (MTP)", kSony, 0x0D1B, false)};
  found = HVTetherWrongMode::devices({device(kSony, 0x0D1B, "  ")}, {}, list);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].productName);
  EXPECT_FALSE(found[0].controlModel);

  // A profile found by the product name must be of the vendor's brand: "A1"
  // names the α1, but not on a Canon device.
  list = models();
  // The Canon device needs this row to be listed at all, because its name "A1" does not tie it to
  // a Canon model. The row cannot capture and adds no profile.
  list.push_back(model("Canon:EOS R5 (Storage)", kCanon, 0x32F5, false));
  found = HVTetherWrongMode::devices({device(kSony, 0x0D99, "ILCE-1", kBus20, Classes{3}),
                                      device(kCanon, 0x32F5, "A1", kBus20, Classes{3})},
                                     {}, list);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].profileID, "sony-ilce-1");
  EXPECT_EQ(found[1].brand, HVTetherBrand::canon);
  EXPECT_FALSE(found[1].profileID);

  // The charging id never identifies the α1; nor does its name.
  found = HVTetherWrongMode::devices(
      {device(kSony, 0x096F, "USB Bus-powered Device", kBus20, Classes{3})}, {},
      {model("Sony:ILCE-1 (Control)", kSony, 0x096F, false)});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].profileID);
}

TEST(HVTetherWrongMode, OneRecordPerIdInInventoryOrder) {
  // Five devices go in and three records come out. The keyboard is not from a camera maker, and
  // the repeated Sony has the same id as the first one. The last Sony has the same ids but another
  // location, so it counts as another body.
  const auto found = HVTetherWrongMode::devices(
      {
          device(kSony, 0x0D1A, "ILCE-1", kBus20), device(0x05AC, 0x1234, "Keyboard"),
          device(kFuji, 0x02FD, "X-T5", 0x03100000),
          device(kSony, 0x0D1A, "ILCE-1", kBus20),      // the same device twice
          device(kSony, 0x0D1A, "ILCE-1", 0x03200000),  // the same ids elsewhere
      },
      {}, models());
  // The order is that of the inventory and is not sorted: the Fujifilm's "04cb" stands between two
  // entries starting with "054c".
  const std::vector<std::string> ids = {"054c:0d1a@336592896", "04cb:02fd@51380224",
                                        "054c:0d1a@52428800"};
  // The sizes must agree before the loop, which indexes both lists by the same counter.
  ASSERT_EQ(found.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(found[i].id(), ids[i]);
}

}  // namespace
