/*
 * Checks the values that describe a found camera: the backend id, the transport, and the
 * descriptor that holds both. JSON text goes through hvDecodeJSON into a value and comes back out
 * through toJSON, and failures are examined as HVTetherDecodingError. The other descriptor tests
 * set fields directly and look at what is derived from them: display name, group key, normalised
 * model, driver title, equality and hash.
 */
#include "kit/model/HVTetherCameraDescriptor.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "kit/model/HVTetherJSON.h"

namespace {

using Kind = HVTetherDecodingError::Kind;

// Runs f and hands its decoding error back, so that a test can look at kind, text and path.
// Exceptions of other types pass through to the caller.
HVTetherDecodingError decodingError(const std::function<void()> &f) {
  try {
    f();
  } catch (const HVTetherDecodingError &e) {
    return e;
  }
  // FAIL() returns without a value and so cannot be used in a function with a result. The failure
  // is recorded here and a placeholder error keeps the caller's checks running.
  ADD_FAILURE() << "no decoding error";
  return HVTetherDecodingError(Kind::dataCorrupted, {}, "");
}

TEST(HVTetherBackendID, DisplayNamesAndStringForm) {
  EXPECT_EQ(HVTetherBackendID::gphoto2().displayName(), "libgphoto2");
  EXPECT_EQ(HVTetherBackendID::imageCapture().displayName(), "Image Capture (macOS)");
  // An id that is not one of the known backends is shown as its own string.
  EXPECT_EQ(HVTetherBackendID("ImageCapture").displayName(), "ImageCapture");
  EXPECT_EQ(HVTetherBackendID::gphoto2().toJSON().dump(), "\"gphoto2\"");
  EXPECT_EQ(hvDecodeJSON<HVTetherBackendID>("\"other\""), HVTetherBackendID("other"));
  // The id is written as a bare string, so an object wrapping the same text is refused.
  EXPECT_THROW(hvDecodeJSON<HVTetherBackendID>("{\"rawValue\":\"gphoto2\"}"),
               HVTetherDecodingError);
}

TEST(HVTetherTransport, ReadsExactlyOneRecognisedCase) {
  struct Case {
    const char *json;
    std::optional<HVTetherTransport> result;
    // Set where the failure must be the one about the number of keys, and not one from the
    // payload.
    bool keyCountError;
  };
  // Only recognised keys are counted: "wifi" beside "usb" does no harm, but "usb" with "network"
  // makes two and {} makes none. Unknown members inside a payload, such as "bus", are ignored too.
  // {"usb":true} passes the count and fails afterwards on its payload, so it must give another
  // message.
  const Case cases[] = {
      {R"({"usb":{}})", HVTetherTransport::usb(), false},
      {R"({"usb":{"bus":3}})", HVTetherTransport::usb(), false},
      {R"({"usb":{},"wifi":{}})", HVTetherTransport::usb(), false},
      {R"({"network":{"host":"192.0.2.7","port":15740}})",
       HVTetherTransport::network("192.0.2.7", 15740), false},
      {R"({})", std::nullopt, true},
      {R"({"usb":{},"network":{"host":"h","port":1}})", std::nullopt, true},
      {R"({"usb":true})", std::nullopt, false},
      {R"({"usb":null})", std::nullopt, false},
      {R"({"network":{"host":"h"}})", std::nullopt, false},
      {R"({"network":{"host":"h","port":"15740"}})", std::nullopt, false},
      {R"({"network":{"host":"h","port":1.5}})", std::nullopt, false},
      {R"("usb")", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    if (c.result) {
      EXPECT_EQ(hvDecodeJSON<HVTetherTransport>(c.json), *c.result);
      continue;
    }
    const HVTetherDecodingError e = decodingError([&] { hvDecodeJSON<HVTetherTransport>(c.json); });
    if (c.keyCountError) {
      EXPECT_EQ(e.kind(), Kind::typeMismatch);
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    } else {
      EXPECT_NE(e.description(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(HVTetherTransport, KeyCountErrorCarriesTheObjectsPath) {
  const nlohmann::json v = nlohmann::json::parse(R"({"camera":{"transport":{}}})");
  const HVJSONReader reader(v);
  const HVTetherDecodingError e =
      decodingError([&] { reader.member("camera").required<HVTetherTransport>("transport"); });
  // The path ends at "transport", the object whose keys were counted, and keeps the outer "camera"
  // step taken through member().
  EXPECT_EQ(e.codingPath(), (std::vector<std::string>{"camera", "transport"}));
}

TEST(HVTetherTransport, WritesLabelsAndHashes) {
  EXPECT_EQ(HVTetherTransport::usb().toJSON().dump(), R"({"usb":{}})");
  EXPECT_EQ(HVTetherTransport::network("h", 5).toJSON().dump(),
            R"({"network":{"host":"h","port":5}})");
  EXPECT_EQ(HVTetherTransport::usb().label(), "USB");
  EXPECT_EQ(HVTetherTransport::network("192.0.2.7", 15740).label(), "192.0.2.7:15740");
  const std::unordered_set<HVTetherTransport> set = {
      HVTetherTransport::usb(), HVTetherTransport::usb(), HVTetherTransport::network("h", 1),
      HVTetherTransport::network("h", 2), HVTetherTransport::network("H", 1)};
  // Five entries, of which the two usb values are equal, leave four. Host "H" stays apart from "h"
  // here, although groupKey() lower-cases the host.
  EXPECT_EQ(set.size(), 4u);
}

// Backend and transport keep their defaults, which the JSON expected below shows to be gphoto2 and
// usb.
HVTetherCameraDescriptor usbCamera() {
  HVTetherCameraDescriptor d;
  d.id = "gphoto2:usb:001,005";
  d.vendor = "Canon";
  d.model = "Canon EOS R5";
  return d;
}

TEST(HVTetherCameraDescriptor, AbsentOptionalsAreLeftOutAndReadBack) {
  const HVTetherCameraDescriptor minimal = usbCamera();
  const nlohmann::json json = minimal.toJSON();
  // nlohmann::json keeps object keys sorted, so the expected text is alphabetical whatever the
  // order of the fields.
  EXPECT_EQ(json.dump(),
            R"({"backend":"gphoto2","id":"gphoto2:usb:001,005","model":"Canon EOS R5",)"
            R"("transport":{"usb":{}},"vendor":"Canon"})");
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraDescriptor>(json.dump()), minimal);

  HVTetherCameraDescriptor full = minimal;
  full.serial = "123";
  full.port = "usb:ICC,1";
  full.usbVendorID = 0x4a9;
  full.usbProductID = 0x32b4;
  full.usbBus = 20;
  full.networkName = "Studio";
  // A set optional holding false must still be written; only an unset one is left out.
  full.imageCapturePassThrough = false;
  const nlohmann::json fullJSON = full.toJSON();
  // Five required fields plus the seven optionals set above.
  EXPECT_EQ(fullJSON.size(), 12u);
  EXPECT_EQ(fullJSON["imageCapturePassThrough"], false);
  EXPECT_EQ(hvDecodeJSON<HVTetherCameraDescriptor>(fullJSON.dump()), full);
  EXPECT_NE(full, minimal);
}

TEST(HVTetherCameraDescriptor, ReadingFailsOnMissingOrMistypedFields) {
  // In order: no id, a null vendor, a string for the bus, a fraction for the vendor id, a
  // transport without a key, and an array for the object. An optional field may be absent, but
  // when present with the wrong type it fails the whole read.
  const char *failing[] = {
      R"({"backend":"gphoto2","model":"m","transport":{"usb":{}},"vendor":"v"})",
      R"({"id":"x","backend":"gphoto2","model":"m","transport":{"usb":{}},"vendor":null})",
      R"({"id":"x","backend":"gphoto2","model":"m","transport":{"usb":{}},"vendor":"v",)"
      R"("usbBus":"3"})",
      R"({"id":"x","backend":"gphoto2","model":"m","transport":{"usb":{}},"vendor":"v",)"
      R"("usbVendorID":1.5})",
      R"({"id":"x","backend":"gphoto2","model":"m","transport":{},"vendor":"v"})",
      R"(["x"])",
  };
  for (const char *json : failing) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherCameraDescriptor>(json), HVTetherDecodingError);
  }
  // Null in an optional field reads as absent, and an unknown key is ignored whatever its type.
  const HVTetherCameraDescriptor d = hvDecodeJSON<HVTetherCameraDescriptor>(
      R"({"id":"x","backend":"gphoto2","model":"m","transport":{"usb":{}},"vendor":"v",)"
      R"("serial":null,"extra":[1]})");
  EXPECT_FALSE(d.serial);
}

TEST(HVTetherCameraDescriptor, DisplayName) {
  struct Case {
    std::optional<std::string> networkName;
    const char *vendor;
    const char *model;
    const char *expected;
  };
  // A network name that is not blank wins and is returned untrimmed, as " Studio " shows.
  // Otherwise the trimmed vendor goes before the model, unless the model already starts with it in
  // any letter case: "sony" with "Sony ILCE-7M4" adds nothing. A blank vendor leaves the model
  // alone. The last row needs a comparison by whole characters, since by bytes the accented E
  // would start with "E".
  const Case cases[] = {
      {std::nullopt, " Nikon ", "Z 9", "Nikon Z 9"},
      {std::nullopt, "Canon", "Canon EOS R5", "Canon EOS R5"},
      {std::nullopt, "sony", "Sony ILCE-7M4", "Sony ILCE-7M4"},
      {std::nullopt, " Sony ", "ILCE-7M4", "Sony ILCE-7M4"},
      {std::nullopt, "", "ILCE-7M4", "ILCE-7M4"},
      {std::nullopt, "\t", "X2D", "X2D"},
      {"  ", "Fujifilm", "X-T5", "Fujifilm X-T5"},
      {" Studio ", "Fujifilm", "X-T5", " Studio "},
      {std::nullopt, "E", "E\u0301 100", "E E\u0301 100"},  // E + accent is not "E"
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    HVTetherCameraDescriptor d;
    d.networkName = c.networkName;
    d.vendor = c.vendor;
    d.model = c.model;
    EXPECT_EQ(d.displayName(), c.expected);
  }
}

TEST(HVTetherCameraDescriptor, GroupKeyTakesTheFirstFormThatApplies) {
  // The USB numbers are set as well, to show that a network transport takes precedence over them.
  HVTetherCameraDescriptor net;
  net.transport = HVTetherTransport::network("Studio-Cam.local", 15740);
  net.usbVendorID = 1;
  net.usbProductID = 2;
  net.usbBus = 3;
  EXPECT_EQ(net.groupKey(), "net:studio-cam.local:15740");

  HVTetherCameraDescriptor usb;
  usb.vendor = "Sony";
  usb.model = "SONY Corporation ILCE-1";
  usb.usbVendorID = 0x54c;
  usb.usbProductID = 0xe10;
  usb.usbBus = 3;
  // Vendor and product are padded to four hexadecimal digits, so 0x54c becomes 054c. The bus is
  // decimal: 20 below stays "20".
  EXPECT_EQ(usb.groupKey(), "usb:054c:0e10:3");
  usb.usbVendorID = 0x4a9;
  usb.usbProductID = 0x32b4;
  usb.usbBus = 20;
  EXPECT_EQ(usb.groupKey(), "usb:04a9:32b4:20");
  // Without the bus the USB form no longer applies, even though vendor and product are still set.
  // The serial comes next, trimmed and lower-cased.
  usb.usbBus.reset();
  usb.serial = " AB12 ";
  EXPECT_EQ(usb.groupKey(), "serial:ab12");
  // A blank serial counts as none, which leaves the normalised model as the last resort.
  usb.serial = "  ";
  EXPECT_EQ(usb.groupKey(), "model:ilce-1");
}

TEST(HVTetherCameraDescriptor, NormalizedModelStripsOneMaker) {
  struct Case {
    const char *vendor;
    const char *model;
    const char *expected;
  };
  // The longer maker form goes as a whole, so "SONY Corporation ILCE-1" leaves "ilce-1". Known
  // makers are stripped even when the vendor is empty or does not match, as with "Canon Inc."; an
  // unlisted maker such as Hasselblad goes when the vendor names it. No word boundary is needed,
  // so "Nikonos" becomes "os".
  const Case cases[] = {
      {"Sony", "SONY Corporation ILCE-1", "ilce-1"},
      {"", " Nikon Z 9 ", "z 9"},
      {"Hasselblad", "X2D", "x2d"},
      {"Canon Inc.", "Canon EOS R5", "eos r5"},
      {"Nikon", "Nikonos", "os"},
      {"", "RICOH GR III", "gr iii"},
      {"Hasselblad", "Hasselblad X2D", "x2d"},
      {"", "Fuji Photo Film FinePix", "finepix"},
      {"", "Leica Camera AG M11", "m11"},
      {"Canon", "Canon Canon", "canon"},  // one prefix only
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(HVTetherCameraDescriptor::normalizedModel(c.vendor, c.model), c.expected);
  }
}

TEST(HVTetherCameraDescriptor, DriverTitle) {
  HVTetherCameraDescriptor d;
  d.backend = HVTetherBackendID::imageCapture();
  EXPECT_EQ(d.driverTitle(), "Image Capture (macOS)");
  d.backend = HVTetherBackendID::gphoto2();
  // The suffix comes from the transport; the title above, with the default usb, has none.
  d.transport = HVTetherTransport::network("h", 1);
  EXPECT_EQ(d.driverTitle(), "libgphoto2 (network)");
  d.backend = HVTetherBackendID("ptp");
  EXPECT_EQ(d.driverTitle(), "ptp (network)");
}

TEST(HVTetherCameraDescriptor, EqualityAndHashingCoverEveryField) {
  const HVTetherCameraDescriptor base = usbCamera();
  // Each copy differs from the base in one field. The optionals get "", 0 or false, so an
  // implementation that treats such a value as unset would fail.
  std::vector<HVTetherCameraDescriptor> variants(12, base);
  variants[0].id = "other";
  variants[1].backend = HVTetherBackendID::imageCapture();
  variants[2].vendor = "Nikon";
  variants[3].model = "EOS R6";
  variants[4].serial = "";
  variants[5].transport = HVTetherTransport::network("h", 1);
  variants[6].port = "usb:ICC,1";
  variants[7].usbVendorID = 0;
  variants[8].usbProductID = 0;
  variants[9].usbBus = 0;
  variants[10].networkName = "";
  variants[11].imageCapturePassThrough = false;
  std::unordered_set<HVTetherCameraDescriptor> set = {base};
  for (const HVTetherCameraDescriptor &v : variants) {
    EXPECT_NE(v, base);
    set.insert(v);
  }
  // The base and its twelve variants are all distinct.
  EXPECT_EQ(set.size(), 13u);
  // A descriptor built afresh with equal fields must be found, which needs equal values to hash
  // alike.
  EXPECT_EQ(set.count(usbCamera()), 1u);
}

}  // namespace
