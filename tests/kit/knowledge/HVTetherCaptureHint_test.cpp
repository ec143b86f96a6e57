/*
 * Checks how a camera descriptor is matched to an entry of libgphoto2's model list, and which hint
 * a user gets when the matched entry can neither capture nor trigger. Short rows are expanded by
 * makeModels into library entries, while usbCamera and networkCamera build the descriptors. Both
 * go into libraryModel, which picks an entry, or into text, which words the hint or returns
 * nullopt. The order of the rows is part of several cases, because they expect the first of equal
 * matches, or a better match that stands later in the list.
 */
#include "kit/knowledge/HVTetherCaptureHint.h"

#include <gtest/gtest.h>

#include "kit/knowledge/HVTetherExtraModels.h"

namespace {

namespace H = HVTetherCaptureHint;

// An aggregate, so a case can write an entry as a plain brace list. The defaults describe a USB
// entry without ids that can neither capture nor trigger, and a row spells out just what its case
// depends on. The values are positional: a row that sets the ids must also write the ports and
// both flags before them.
struct ModelRow {
  const char *model;
  std::vector<std::string> ports = {"usb"};
  bool captureImage = false;
  bool triggerCapture = false;
  std::optional<std::int64_t> vendor = std::nullopt;
  std::optional<std::int64_t> product = std::nullopt;
};

// The status is the same for all rows, so no expectation in these tests can depend on it.
HVTetherLibraryModel makeModel(const ModelRow &row) {
  HVTetherLibraryModel m;
  m.model = row.model;
  m.status = "production";
  m.ports = row.ports;
  m.captureImage = row.captureImage;
  m.triggerCapture = row.triggerCapture;
  m.usbVendorID = row.vendor;
  m.usbProductID = row.product;
  return m;
}

std::vector<HVTetherLibraryModel> makeModels(std::initializer_list<ModelRow> rows) {
  std::vector<HVTetherLibraryModel> models;
  for (const ModelRow &row : rows)
    models.push_back(makeModel(row));
  return models;
}

// Id and backend are fixed, which leaves vendor, model name and USB ids as the inputs of a case.
// Ids that are left out stay nullopt, and the match then has to come from the name.
HVTetherCameraDescriptor usbCamera(std::string vendor, std::string model,
                                   std::optional<std::int64_t> vendorID = std::nullopt,
                                   std::optional<std::int64_t> productID = std::nullopt) {
  HVTetherCameraDescriptor camera;
  camera.id = "gphoto2:usb:001,004";
  camera.backend = HVTetherBackendID::gphoto2();
  camera.vendor = std::move(vendor);
  camera.model = std::move(model);
  camera.transport = HVTetherTransport::usb();
  camera.usbVendorID = vendorID;
  camera.usbProductID = productID;
  return camera;
}

// The id taken over from usbCamera still starts with "gphoto2:usb:", so the replaced transport is
// what makes this a network camera. It carries no USB ids unless a case sets them afterwards.
HVTetherCameraDescriptor networkCamera(std::string vendor, std::string model) {
  HVTetherCameraDescriptor camera = usbCamera(std::move(vendor), std::move(model));
  camera.transport = HVTetherTransport::network("192.0.2.7", 15740);
  return camera;
}

// The middle part shared by the expected hints, from the colon up to the alternative that follows.
// It is a plain C string, so the expected texts wrap their first piece in std::string to make +
// work.
const char *kPressShutter = ": press the shutter on the camera (each photo still downloads)";

TEST(HVTetherCaptureHint, LibraryModelLookUp) {
  struct Case {
    const char *what;
    HVTetherCameraDescriptor camera;
    std::vector<HVTetherLibraryModel> models;
    const char *expected;  // nullptr: none
  };
  // Together the cases fix an order of preference: USB ids, then the name with its maker, then the
  // short name. In the third case Body Z matches by name but has no ids, so Body B wins as the
  // first entry carrying 0x1234 and 0x0001. Reordering the entries of such a row changes what the
  // case proves.
  const Case cases[] = {
      {"one entry with the USB ids", usbCamera("Other", "Anything", 0x1234, 0x0001),
       makeModels({{"Maker:Body A"}, {"Maker:Body B", {"usb"}, false, false, 0x1234, 0x0001}}),
       "Maker:Body B"},
      {"several with the ids, one by name", usbCamera("Maker", "Body C", 0x1234, 0x0001),
       makeModels({{"Maker:Body B", {"usb"}, false, false, 0x1234, 0x0001},
                   {"Maker:Body C", {"usb"}, false, false, 0x1234, 0x0001}}),
       "Maker:Body C"},
      {"several with the ids, none by name: the first",
       usbCamera("Maker", "Body Z", 0x1234, 0x0001),
       makeModels({{"Maker:Body Z"},
                   {"Maker:Body B", {"usb"}, false, false, 0x1234, 0x0001},
                   {"Maker:Body C", {"usb"}, false, false, 0x1234, 0x0001}}),
       "Maker:Body B"},
      {"the ids only count on a USB port", usbCamera("Maker", "Body C", 0x1234, 0x0001),
       makeModels({{"Maker:Body B", {"ptpip"}, false, false, 0x1234, 0x0001}, {"Maker:Body C"}}),
       "Maker:Body C"},
      {"no entry with the ids: by name", usbCamera("Maker", "Body C", 0x1234, 0x0009),
       makeModels({{"Maker:Body B", {"usb"}, false, false, 0x1234, 0x0001}, {"Maker:Body C"}}),
       "Maker:Body C"},
      {"a network camera ignores USB ids",
       [] {
         // The ids are set by hand because networkCamera leaves them empty. They belong to Body B,
         // so a lookup that honoured them here would return Body B instead of Body C.
         HVTetherCameraDescriptor c = networkCamera("Maker", "Body C");
         c.usbVendorID = 0x1234;
         c.usbProductID = 0x0001;
         return c;
       }(),
       makeModels({{"Maker:Body B", {"usb"}, false, false, 0x1234, 0x0001}, {"Maker:Body C"}}),
       "Maker:Body C"},
      {"the name with the maker beats a short name earlier in the list",
       usbCamera("Maker", "Body X"), makeModels({{"Zeta:Body X"}, {"Maker:Body X"}}),
       "Maker:Body X"},
      {"a model that already names its maker", usbCamera("Maker", "Maker Body X"),
       makeModels({{"Maker:Body X"}}), "Maker:Body X"},
      {"names compare in normal form", usbCamera("MAKER", "  body\t x "),
       makeModels({{"Maker:Body X"}}), "Maker:Body X"},
      {"the short name alone", usbCamera("Other", "Body X"),
       makeModels({{"Maker:Body Y"}, {"Maker:Body X"}}), "Maker:Body X"},
      {"nothing matches", usbCamera("Maker", "Body Q"), makeModels({{"Maker:Body X"}}), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = H::libraryModel(c.camera, c.models);
    if (!c.expected) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    // Ends the test when nothing was found, because the next line reads through the optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->model, c.expected);
  }
}

// One of the two flags is enough to make a hint needless: Body X has just triggerCapture, Body Y
// just captureImage.
TEST(HVTetherCaptureHint, NoHintNeeded) {
  const auto models =
      makeModels({{"Maker:Body X", {"usb"}, false, true}, {"Maker:Body Y", {"usb"}, true, false}});
  EXPECT_EQ(H::text("Body X", usbCamera("Maker", "Body X"), models), std::nullopt);
  EXPECT_EQ(H::text("Body Y", usbCamera("Maker", "Body Y"), models), std::nullopt);
  // Without an entry there is nothing to say.
  EXPECT_EQ(H::text("Body Q", usbCamera("Maker", "Body Q"), models), std::nullopt);
  // Another backend's cameras get no hint, not even a provisional one.
  HVTetherCameraDescriptor other = usbCamera("Sony", "Sony:ILCE-7M5 (PC Control, provisional)");
  // On the gphoto2 backend this same model name yields the provisional hint, so the nullopt below
  // is due to the backend.
  other.backend = HVTetherBackendID::imageCapture();
  EXPECT_EQ(H::text("ILCE-7M5", other, {}), std::nullopt);
}

// The model list is empty, so this hint rests on the provisional ending of the camera's model name
// and needs no library entry, unlike the texts below.
TEST(HVTetherCaptureHint, ProvisionalModel) {
  EXPECT_EQ(H::text("ILCE-7M5", usbCamera("Sony", "Sony:ILCE-7M5 (PC Control, provisional)"), {}),
            std::string(HVTetherExtraModels::provisionalHint));
}

TEST(HVTetherCaptureHint, Texts) {
  struct Case {
    const char *what;
    HVTetherCameraDescriptor camera;
    std::vector<HVTetherLibraryModel> models;
    std::string text;
  };
  // The Wi‑Fi advice needs a PTP/IP entry of the same maker and body that can capture. In the
  // second case Other:Body X comes first and captures, yet the hint names Maker:Body X (WLAN); the
  // differing parentheses do not prevent that match. A network camera gets the watched-folder
  // advice even though a capturing PTP/IP entry is in its list.
  const Case cases[] = {
      {"USB, no PTP/IP entry", usbCamera("Maker", "Body X (PTP mode)"),
       makeModels({{"Maker:Body X (PTP mode)"}}),
       std::string("libgphoto2 cannot trigger Body X over USB (PTP mode)") + kPressShutter +
           " or shoot with the vendor's app into a watched folder."},
      {"USB, with a PTP/IP entry of the same maker that captures",
       usbCamera("Maker", "Body X (PTP mode)"),
       makeModels({{"Maker:Body X (PTP mode)"},
                   {"Other:Body X", {"ptpip"}, true},
                   {"Maker:Body X (WLAN)", {"ptpip"}, true}}),
       std::string("libgphoto2 cannot trigger Body X over USB (PTP mode)") + kPressShutter +
           " or, for this model, connect it over Wi\u2011Fi with Network Cameras\u2026 "
           "(\u201cMaker:Body X (WLAN)\u201d)."},
      {"USB, with a PTP/IP entry that cannot capture either", usbCamera("Maker", "Body X"),
       makeModels({{"Maker:Body X"}, {"Maker:Body X (WLAN)", {"ptpip"}}}),
       std::string("libgphoto2 cannot trigger Body X over USB") + kPressShutter +
           " or shoot with the vendor's app into a watched folder."},
      {"network camera", networkCamera("Maker", "Body X (WLAN)"),
       makeModels({{"Maker:Body X (WLAN)", {"ptpip"}}, {"Maker:Body X", {"ptpip"}, true}}),
       std::string("libgphoto2 cannot trigger Body X over the network (WLAN)") + kPressShutter +
           " or shoot with the vendor's app into a watched folder."},
      {"an empty parenthetical is left out", usbCamera("Maker", "Body X ()"),
       makeModels({{"Maker:Body X ()"}}),
       std::string("libgphoto2 cannot trigger Body X over USB") + kPressShutter +
           " or shoot with the vendor's app into a watched folder."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The name passed in is plain "Body X", so a "(PTP mode)" or "(WLAN)" in the result has to
    // come from the camera or the models.
    EXPECT_EQ(H::text("Body X", c.camera, c.models), c.text);
  }
}

}  // namespace
