// The driver's conversions of bridge dictionaries and texts, its error mapping, and
// the wrong-mode list of a listing: no camera needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/knowledge/HVTetherExtraModels.h"
#include "tests/driver/HVDriverTestSupport.h"

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

namespace {

using Dict = HVBridgeDictionary;
using Devices = std::vector<HVBridgeDictionary>;
using Descriptor = HVTetherCameraDescriptor;

// Several cases share these ids, and kCanon and kR5 are also the defaults of usbCamera. The
// listing test spells them out again as text, "054c:0d1a@336592896" and "04a9:32f4@336592896", so
// a change here has to be carried over to those strings.
constexpr int64_t kCanon = 0x04A9;
constexpr int64_t kSony = 0x054C;
constexpr int64_t kR5 = 0x32F4;

// A transport camera as the bridge lists it.
Dict icc(int64_t id, int64_t vendor, int64_t product, int64_t location = 0x01100000,
         int64_t bus = 1) {
  // Neither "serial" nor "accepts_ptp" is set, so a plain entry tests what happens when those keys
  // are absent; cases add them through with. Location and bus are independent arguments, which
  // lets a case pair bus 2 with location 0.
  return Dict{{"id", id},
              {"usb_vendor", vendor},
              {"usb_product", product},
              {"usb_location", location},
              {"usb_bus", bus}};
}
// The dictionary is taken by value, so the entry passed in keeps its old content and one base
// entry can serve several rows.
Dict with(Dict dict, const char *key, HVBridgeValue value) {
  dict.set(key, std::move(value));
  return dict;
}

// Leaving out vendor and product gives a Canon R5, while passing {} for them gives a descriptor
// without USB ids. The vendor and model texts say Canon either way, so a test that must not see
// them has to overwrite them, as the brand test does.
Descriptor usbCamera(std::optional<std::string> port, std::optional<int64_t> vendor = kCanon,
                     std::optional<int64_t> product = kR5, std::optional<int64_t> bus = {},
                     std::optional<std::string> serial = {}) {
  Descriptor d;
  // The id is built while port still holds its text: the std::move three lines down leaves that
  // string in an unspecified state.
  d.id = "gphoto2:" + port.value_or("");
  d.vendor = "Canon";
  d.model = "Canon EOS R5";
  d.port = std::move(port);
  d.usbVendorID = vendor;
  d.usbProductID = product;
  d.usbBus = bus;
  d.serial = std::move(serial);
  return d;
}

// Each row feeds one detected dictionary to cameraDescriptor. Rows with gives set to false must
// yield no descriptor at all, which covers a port that is not USB, a missing port and a model of
// the wrong type. A blank model is still accepted and only leaves the vendor empty.
TEST(HVGPhotoDriverConversions, CameraDescriptorOfADetectedCamera) {
  struct Case {
    const char *what;
    Dict detected;
    bool gives;
    const char *vendor = "";
    // A row that leaves these out expects no value, not 0. That is how the row with ids of 0
    // states that both ids are dropped, and how "usb:ICC,4" is shown to carry no bus.
    std::optional<int64_t> vendorID = {}, productID = {}, bus = {};
  };
  const Case cases[] = {
      {"a known maker",
       Dict{{"model", "Canon EOS R5"},
            {"port", "usb:001,005"},
            {"usb_vendor", kCanon},
            {"usb_product", kR5}},
       true, "Canon", kCanon, kR5, 1},
      {"an unknown maker is the model's first word",
       Dict{{"model", "  USB PTP Class Camera"},
            {"port", "usb:003,002"},
            {"usb_vendor", 0x1d6b},
            {"usb_product", 0x0104}},
       true, "USB", 0x1d6b, 0x0104, 3},
      {"two ids for Ricoh",
       Dict{{"model", "GR III"}, {"port", "usb:2,9"}, {"usb_vendor", 0x05CA}},
       true,
       "Ricoh",
       0x05CA,
       {},
       2},
      {"ids of 0 are none",
       Dict{{"model", "Camera"}, {"port", "usb:ICC,4"}, {"usb_vendor", 0}, {"usb_product", 0}},
       true, "Camera"},
      {"a mistyped id counts as absent",
       Dict{{"model", "Nikon Z 6"}, {"port", "usb:001,002"}, {"usb_vendor", "1200"}},
       true,
       "Nikon",
       {},
       {},
       1},
      {"a blank model of an unknown maker",
       Dict{{"model", " "}, {"port", "usb:001,002"}},
       true,
       "",
       {},
       {},
       1},
      {"not a USB port", Dict{{"model", "PTP/IP Camera"}, {"port", "ptpip:1.2.3.4:15740"}}, false},
      {"no port", Dict{{"model", "Canon EOS R5"}}, false},
      {"a model that is no text", Dict{{"model", 5}, {"port", "usb:001,002"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Descriptor> d = HVGPhotoDriver::cameraDescriptor(c.detected);
    // A failed ASSERT leaves the whole test, so the rows after it are not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_EQ(d.has_value(), c.gives);
    // The ASSERT above has matched d with the row, so past this point the descriptor exists and
    // the row has a port text to dereference.
    if (!d) continue;
    const std::string port = *c.detected.text("port");
    EXPECT_EQ(d->id, "gphoto2:" + port);
    EXPECT_EQ(d->backend, HVTetherBackendID::gphoto2());
    EXPECT_EQ(d->vendor, c.vendor);
    // The model is compared with the dictionary's own text: taking the vendor "USB" from "  USB
    // PTP Class Camera" must not shorten the model.
    EXPECT_EQ(d->model, c.detected.text("model"));
    EXPECT_EQ(d->port, port);
    EXPECT_EQ(d->usbVendorID, c.vendorID);
    EXPECT_EQ(d->usbProductID, c.productID);
    EXPECT_EQ(d->usbBus, c.bus);
    // An optional counts as true here as soon as it holds anything, so even an
    // imageCapturePassThrough of false would fail. Detection leaves it undecided, and
    // annotatePassThrough fills it in later.
    EXPECT_FALSE(d->serial || d->networkName || d->imageCapturePassThrough);
    EXPECT_FALSE(d->isNetwork());
  }
}

// The bus is the decimal number between "usb:" and the comma, so "usb:001,005" gives 1. The comma
// is required but nothing has to follow it: "usb:003," gives 3 and "usb:12" gives none. A sign, a
// trailing letter or an upper-case prefix also gives none.
TEST(HVGPhotoDriverConversions, USBBusOfAPort) {
  const std::pair<const char *, std::optional<int64_t>> cases[] = {
      {"usb:001,005", 1},  {"usb:12,1", 12},
      {"usb:003,", 3},     {"usb:ICC,1", {}},
      {"usb:,5", {}},      {"usb:12", {}},
      {"usb:", {}},        {"usb:-1,2", {}},
      {"usb:1x,2", {}},    {"ptpip:1.2.3.4:15740", {}},
      {"USB:001,002", {}},
  };
  for (const auto &[port, bus] : cases) {
    SCOPED_TRACE(port);
    EXPECT_EQ(HVGPhotoDriver::usbBus(port), bus);
  }
}

// The USB ids choose the candidates, then bus and serial narrow them. A single candidate left
// gives its id; with several left, a "usb:ICC,n" port may still name one of them. A wrong match
// would tie the descriptor to another body, so the expected answer in doubt is none.
TEST(HVGPhotoDriverConversions, TransportCameraOfADescriptor) {
  const Dict bodyA = with(icc(1, kCanon, kR5, 0x01100000, 1), "serial", "AAA");
  const Dict bodyB = with(icc(2, kCanon, kR5, 0x02100000, 2), "serial", " BBB ");
  // This entry has the ids, bus and serial of bodyA and differs just in id and location, so
  // neither bus nor serial can separate the two. Only a pass-through port can, as "usb:ICC,3"
  // does.
  const Dict twinsA = with(icc(3, kCanon, kR5, 0x01200000, 1), "serial", "AAA");
  struct Case {
    const char *what;
    Descriptor camera;
    Devices devices;
    std::optional<int64_t> id;
  };
  // The ids stay those of a Canon R5 and the row lists a device with the same ids, so it is the
  // network transport that has to prevent the match.
  Descriptor network = usbCamera("ptpip:1.2.3.4:15740");
  network.transport = HVTetherTransport::network("1.2.3.4", 15740);
  // A narrowing step that would leave no candidate is ignored. With bus 9, neither bodyA on bus 1
  // nor bodyB on bus 2 fits, both stay, and "usb:ICC,1" picks 1. In the location 0 row, device 2
  // does report bus 2 but its bus is not used, so both stay again, and "usb:002,005" names
  // neither: the result is none, not 2.
  const Case cases[] = {
      {"a network camera matches nothing", network, {icc(1, kCanon, kR5)}, {}},
      {"one body with the same ids", usbCamera("usb:001,005"), {icc(7, kCanon, kR5)}, 7},
      {"other ids", usbCamera("usb:001,005"), {icc(7, kCanon, 0x32F5)}, {}},
      {"refusing PTP is never matched",
       usbCamera("usb:001,005"),
       {with(icc(7, kCanon, kR5), "accepts_ptp", false)},
       {}},
      {"accepting PTP, said or not",
       usbCamera("usb:001,005"),
       {with(icc(7, kCanon, kR5), "accepts_ptp", true)},
       7},
      {"no ids: the port's id when listed", usbCamera("usb:ICC,2", {}, {}), {bodyA, bodyB}, 2},
      {"no ids: a port id not listed", usbCamera("usb:ICC,9", {}, {}), {bodyA, bodyB}, {}},
      {"no ids and no pass-through port", usbCamera("usb:001,005", {}, kR5), {bodyA}, {}},
      {"two bodies told apart by bus", usbCamera("usb:002,005", kCanon, kR5, 2), {bodyA, bodyB}, 2},
      {"a bus nobody is on keeps both: then the port decides",
       usbCamera("usb:ICC,1", kCanon, kR5, 9),
       {bodyA, bodyB},
       1},
      {"a bus at location 0 does not count",
       usbCamera("usb:002,005", kCanon, kR5, 2),
       {bodyA, icc(2, kCanon, kR5, 0, 2)},
       {}},
      {"same bus, told apart by serial (trimmed)",
       usbCamera("usb:001,005", kCanon, kR5, 1, "  AAA"),
       {bodyA, with(icc(4, kCanon, kR5, 0x01300000, 1), "serial", "CCC")},
       1},
      {"a blank serial does not narrow",
       usbCamera("usb:001,005", kCanon, kR5, 1, " "),
       {bodyA, twinsA},
       {}},
      {"still two candidates and no pass-through port: none",
       usbCamera("usb:001,005", kCanon, kR5, 1, "AAA"),
       {bodyA, twinsA},
       {}},
      {"still two candidates: the port's id",
       usbCamera("usb:ICC,3", kCanon, kR5, 1, "AAA"),
       {bodyA, twinsA},
       3},
      {"one candidate without an id",
       usbCamera("usb:001,005"),
       {Dict{{"usb_vendor", kCanon}, {"usb_product", kR5}}},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The value compared is the "id" entry of the matching device, not its position in the list,
    // which is why a match without an "id" gives none.
    EXPECT_EQ(HVGPhotoDriver::iccDeviceID(c.camera, c.devices), c.id);
  }
}

TEST(HVGPhotoDriverConversions, PassThroughAnnotationMergesTwinsAndKeepsLoneEntries) {
  // The third device has location 0 and an empty serial, so it has neither a bus nor a serial to
  // hand to its descriptor. The second has both and shows the values being copied.
  const Devices devices = {
      with(icc(1, kCanon, kR5, 0x01100000, 1), "serial", "R5-ONE"),
      with(icc(2, kSony, 0x0D1C, 0x03100000, 3), "serial", "A1-TWO"),
      with(icc(3, kSony, 0x0E00, 0, 0), "serial", ""),
  };
  // Six descriptors go in and five come out. "usb:ICC,1" stands for device 1, whose ids and bus 1
  // are those of "usb:001,005", so the two become one entry on the libusb port. The libusb entries
  // come first in the result, then the remaining pass-through entries, each group in its order
  // here.
  const std::vector<Descriptor> detected = {
      usbCamera("usb:ICC,1", {}, {}),               // twin of the R5 below
      usbCamera("usb:001,005", kCanon, kR5, 1),     // the R5 on libusb
      usbCamera("usb:ICC,2", {}, {}),               // a lone pass-through body
      usbCamera("usb:ICC,3", {}, {}, {}, "KEEP"),   // at location 0, own serial
      usbCamera("usb:004,002", 0x04B0, 0x0442, 4),  // a Nikon only libusb sees
      usbCamera("usb:ICC,8", {}, {}),               // gone from the transport
  };
  const std::vector<Descriptor> result = HVGPhotoDriver::annotatePassThrough(detected, devices);
  std::vector<std::string> ports;
  for (const Descriptor &d : result)
    ports.push_back(d.port.value_or(""));
  EXPECT_THAT(ports,
              ElementsAre("usb:001,005", "usb:004,002", "usb:ICC,2", "usb:ICC,3", "usb:ICC,8"));

  EXPECT_EQ(result[0].imageCapturePassThrough, true) << "the libusb twin stands for both";
  EXPECT_EQ(result[0].serial, std::nullopt);
  // No transport device matches the Nikon, and the flag stays unset instead of becoming false.
  EXPECT_EQ(result[1].imageCapturePassThrough, std::nullopt);
  EXPECT_EQ(result[2].imageCapturePassThrough, true);
  // The descriptor came without a bus or serial; both are taken from transport device 2, found
  // through the 2 in "usb:ICC,2".
  EXPECT_EQ(result[2].usbBus, 3);
  EXPECT_EQ(result[2].serial, "A1-TWO");
  EXPECT_EQ(result[3].usbBus, std::nullopt) << "location 0 gives no bus";
  // The transport's serial for this body is empty and must not replace the one the descriptor
  // already has.
  EXPECT_EQ(result[3].serial, "KEEP");
  // The port alone is enough for the mark. Device 8 is not in the transport list, so there is
  // nothing to take a bus from.
  EXPECT_EQ(result[4].imageCapturePassThrough, true);
  EXPECT_EQ(result[4].usbBus, std::nullopt);

  EXPECT_THAT(HVGPhotoDriver::annotatePassThrough({}, devices), IsEmpty());
  // Without transport devices, "usb:ICC,1" cannot be recognised as a twin, so all six descriptors
  // remain.
  EXPECT_THAT(HVGPhotoDriver::annotatePassThrough(detected, {}), SizeIs(detected.size()));
}

TEST(HVGPhotoDriverConversions, LibraryModelAndUSBDevice) {
  const Dict full{{"model", "Canon:EOS R5"},      {"status", "production"},
                  {"ports", HVBridgeList{"usb"}}, {"capture_image", true},
                  {"capture_preview", true},      {"config", true},
                  {"usb_vendor", kCanon},         {"usb_product", kR5}};
  const auto model = HVGPhotoDriver::libraryModel(full);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->model, "Canon:EOS R5");
  EXPECT_EQ(model->status, "production");
  EXPECT_THAT(model->ports, ElementsAre("usb"));
  EXPECT_TRUE(model->captureImage && model->capturePreview && model->config);
  // Abilities the dictionary does not mention read as false.
  EXPECT_FALSE(model->triggerCapture || model->deleteFiles);
  EXPECT_EQ(model->usbVendorID, kCanon);

  // The model is the one text this row must have. A missing status becomes "unknown", missing
  // ports an empty list, and a vendor id of 0 no id.
  const auto bare = HVGPhotoDriver::libraryModel(Dict{{"model", "X"}, {"usb_vendor", 0}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, "unknown");
  EXPECT_THAT(bare->ports, IsEmpty());
  EXPECT_EQ(bare->usbVendorID, std::nullopt);
  EXPECT_FALSE(HVGPhotoDriver::libraryModel(Dict{{"model", ""}}));
  // An explicit still_camera of false rejects the row. The two rows above it that were accepted
  // lack the key, so its absence does not count against a model.
  EXPECT_FALSE(HVGPhotoDriver::libraryModel(Dict{{"model", "Scanner"}, {"still_camera", false}}));

  const auto device = HVGPhotoDriver::usbDevice(Dict{{"usb_vendor", kSony},
                                                     {"usb_product", 0x0D1A},
                                                     {"name", "ILCE-1"},
                                                     {"usb_location", 0x14100000},
                                                     {"interface_classes", HVBridgeList{6, 8}}});
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "ILCE-1");
  EXPECT_EQ(device->location, 0x14100000);
  EXPECT_EQ(device->interfaceClasses, (std::vector<int64_t>{6, 8}));
  // An empty list means the device is known to have no interface classes, and it must stay
  // distinct from no list at all.
  const auto empty = HVGPhotoDriver::usbDevice(
      Dict{{"usb_vendor", kSony}, {"usb_product", 1}, {"interface_classes", HVBridgeList{}}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->interfaceClasses, std::vector<int64_t>{});
  EXPECT_EQ(empty->name, std::nullopt);
  // One entry of the wrong type discards the whole list: {6, "x"} becomes unknown, not {6}, since
  // a partial list would pass for a complete one.
  const auto mixed = HVGPhotoDriver::usbDevice(
      Dict{{"usb_vendor", kSony}, {"usb_product", 1}, {"interface_classes", HVBridgeList{6, "x"}}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->interfaceClasses, std::nullopt);
  // Both ids are required and must be integers; the text "054c" is not parsed as hexadecimal.
  EXPECT_FALSE(HVGPhotoDriver::usbDevice(Dict{{"usb_vendor", kSony}}));
  EXPECT_FALSE(HVGPhotoDriver::usbDevice(Dict{{"usb_vendor", "054c"}, {"usb_product", 1}}));
}

// The first line that starts with the label decides, even when its value is blank: "99" on the
// second line is not used. The label matches in either case and after leading blanks, but not
// inside "Device Serial Number". The Unicode separators U+2028 and U+2029 end a line as well, so
// the serial there is "X7" without a trailing character.
TEST(HVGPhotoDriverConversions, SerialNumberOfASummary) {
  const std::pair<const char *, std::optional<std::string>> cases[] = {
      {"Model: SimCam 1\nSerial Number: SIM0001\n", "SIM0001"},
      {"\n\n  serial NUMBER:\t abC9 \r\nSerial Number: later", "abC9"},
      {"Serial Number:   \nSerial Number: 99", std::nullopt},
      {"Manufacturer: X\u2028Serial Number: X7\u2029", "X7"},
      {"Serial Number:XYZ", "XYZ"},
      {"Device Serial Number: 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[summary, serial] : cases) {
    SCOPED_TRACE(summary);
    EXPECT_EQ(HVGPhotoDriver::serialNumber(summary), serial);
  }
}

TEST(HVGPhotoDriverConversions, RAMStoresOfTheStorageList) {
  const std::vector<Dict> storages = {
      Dict{{"type", 3}, {"base", "/store_00020001/"}}, Dict{{"type", 3}, {"base", "/"}},
      Dict{{"type", 4}, {"base", "/store_00010001"}},  Dict{{"type", 3}, {"base", "/ram"}},
      Dict{{"type", "3"}, {"base", "/text-type"}},     Dict{{"type", 3}},
  };
  // Two of the six entries survive, in list order and without a trailing slash. The others fall
  // out for a base of "/", a type of 4, a type given as text and a missing base.
  EXPECT_THAT(HVGPhotoDriver::ramStores(storages), ElementsAre("/store_00020001", "/ram"));
}

TEST(HVGPhotoDriverConversions, BrandOfAnOpenedCamera) {
  struct Case {
    const char *what;
    std::optional<std::string> summary;
    Descriptor camera;
    Dict abilities;
    HVTetherBrand brand;
  };
  // The ids are passed as none and the Canon texts overwritten, because each of them would
  // otherwise answer before the later sources are reached. What remains names no maker, so this
  // descriptor alone gives generic.
  Descriptor plain = usbCamera("usb:001,002", {}, {});
  plain.vendor = "";
  plain.model = "USB PTP Class Camera";
  Descriptor fuji = plain;
  fuji.model = "Fujifilm X-T5";
  Descriptor pentaxVendor = plain;
  pentaxVendor.vendor = "Pentax";
  const Case cases[] = {
      {"the summary's vendor extension first",
       "Vendor Extension ID: 0x11 (1.0)\n",
       usbCamera("usb:001,002"),
       {},
       HVTetherBrand::sony},
      {"then the descriptor's USB vendor",
       "Model: X\n",
       usbCamera("usb:001,002"),
       {},
       HVTetherBrand::canon},
      {"then the abilities' USB vendor", std::nullopt, plain, Dict{{"usb_vendor", 0x04B0}},
       HVTetherBrand::nikon},
      {"then the model", std::nullopt, fuji, {}, HVTetherBrand::fujifilm},
      {"then the vendor", std::nullopt, pentaxVendor, {}, HVTetherBrand::pentax},
      {"else generic", std::nullopt, plain, {}, HVTetherBrand::generic},
  };
  // The rows go down the order of precedence. In the first, the summary points to Sony although
  // the descriptor has Canon's id, and Sony wins; in the second, the summary has no extension line
  // and the descriptor's id decides.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HVGPhotoDriver::brand(c.summary, c.camera, c.abilities), c.brand);
  }
}

TEST(HVGPhotoDriverConversions, ErrorsMapToTetherErrors) {
  // The domain and text are the same for each code, so differences in the result come from the
  // code alone.
  const auto bridgeError = [](int64_t code) {
    return HVDriverError::from(HVGPhotoError{HVGPhotoErrorDomain, code, "Action: text (detail)"});
  };
  const HVTetherError busy = HVGPhotoDriver::tetherError(bridgeError(-53));
  EXPECT_EQ(busy.code, HVTetherError::Code::busy);
  // The advice is put around the library's own text, which stays at the end in parentheses so that
  // the original cause is not lost.
  EXPECT_THAT(busy.message,
              StartsWith("The camera is in use by another app or by macOS (Image Capture, Photos, "
                         "the vendor's utility, ptpcamerad)."));
  EXPECT_THAT(busy.message, EndsWith(" Quit them, unplug and plug the camera in again, then "
                                     "Reconnect. (Action: text (detail))"));
  EXPECT_EQ(HVGPhotoDriver::tetherError(bridgeError(-6)),
            HVTetherError(HVTetherError::Code::notSupported, "Action: text (detail)"));
  EXPECT_EQ(HVGPhotoDriver::tetherError(bridgeError(-7)),
            HVTetherError(HVTetherError::Code::failed, "Action: text (detail)"));
  // An error that is already a HVTetherError survives the trip through HVDriverError with its code
  // and message unchanged.
  const HVTetherError own(HVTetherError::Code::invalidValue, "No port for X.");
  EXPECT_EQ(HVGPhotoDriver::tetherError(HVDriverError::from(own)), own);

  // Only libgphoto2's negative results outside the I/O class are ridden out.
  const std::pair<HVDriverError, bool> io[] = {
      {bridgeError(-7), true},
      {bridgeError(-52), true},
      {bridgeError(-53), true},
      {bridgeError(2), true},
      {bridgeError(0), true},
      {bridgeError(-110), false},
      {bridgeError(-1), false},
      {bridgeError(-10), false},
      {bridgeError(-6), false},
      {HVDriverError{"NSCocoaErrorDomain", -110, "file", {}}, true},
      {HVDriverError::from(own), true},
  };
  // The domain counts as much as the number: -110 from the bridge is ridden out, while -110 from
  // NSCocoaErrorDomain ends the session's work like an I/O error. Results of 0 and above count as
  // I/O errors too.
  for (const auto &[error, ends] : io) {
    SCOPED_TRACE(error.domain + " " + std::to_string(error.code));
    EXPECT_EQ(HVGPhotoDriver::isIOError(error), ends);
  }
}

TEST(HVGPhotoDriverConversions, PlugInFoldersFollowTheProgram) {
  EXPECT_EQ(HVGPhotoDriver::libgphoto2PluginFolders(
                "/opt/Halvo.bundle/Contents/MacOS/HalvoCameraService_gphoto2"),
            std::make_pair(std::string("/opt/Halvo.bundle/Contents/PlugIns/camlibs"),
                           std::string("/opt/Halvo.bundle/Contents/PlugIns/iolibs")));
  // A program outside a Contents/MacOS folder gets Contents/PlugIns below its own folder, whereas
  // in the bundle above PlugIns lies next to MacOS.
  EXPECT_EQ(HVGPhotoDriver::libgphoto2PluginFolders("/usr/libexec/halvo/service"),
            std::make_pair(std::string("/usr/libexec/halvo/Contents/PlugIns/camlibs"),
                           std::string("/usr/libexec/halvo/Contents/PlugIns/iolibs")));
  // Without an argument the path of the running program is used, so this check depends on the test
  // binary being placed in a tests/driver folder.
  const auto [camlibs, iolibs] = HVGPhotoDriver::libgphoto2PluginFolders();
  EXPECT_THAT(camlibs, EndsWith("/tests/driver/Contents/PlugIns/camlibs")) << "this program";
  EXPECT_THAT(iolibs, EndsWith("/tests/driver/Contents/PlugIns/iolibs"));
}

TEST(HVGPhotoDriverConversions, PingReportsTheVersions) {
  HVDriverTest::ManualDriver d;
  const HVTetherXPCEnvelope::Ping ping = d.run([&] { return d.driver->ping(); });
  EXPECT_EQ(ping.backend, HVTetherBackendID::gphoto2());
  EXPECT_TRUE(ping.sdkBuiltIn);
  // Just the start is compared, which lets another 2.5 release of the library pass.
  EXPECT_THAT(ping.libraryVersion.value_or(""), StartsWith("libgphoto2 2.5."));
  EXPECT_EQ(ping.serviceVersion, HV_PROJECT_VERSION);
  EXPECT_EQ(ping.note, std::nullopt);
}

// MARK: Wrong-mode devices of a listing

HVTetherLibraryModel libraryRow(std::string name, int64_t vendor, int64_t product) {
  // Fields not set here keep the defaults of HVTetherLibraryModel.
  HVTetherLibraryModel m;
  m.model = std::move(name);
  m.status = "production";
  m.ports = {"usb"};
  m.captureImage = true;
  m.config = true;
  m.usbVendorID = vendor;
  m.usbProductID = product;
  return m;
}

// The default is a body with a single mass-storage interface, USB class 8. The default location
// 0x14100000 is 336592896 in decimal, the number after the "@" in the expected ids.
HVTetherUSBDevice usbDevice(int64_t vendor, int64_t product, std::optional<std::string> name,
                            std::optional<std::vector<int64_t>> classes = std::vector<int64_t>{8},
                            std::optional<int64_t> location = 0x14100000) {
  return HVTetherUSBDevice{.vendorID = vendor,
                           .productID = product,
                           .name = std::move(name),
                           .location = location,
                           .interfaceClasses = std::move(classes)};
}

TEST(HVGPhotoDriverConversions, UnsupportedDevicesOfAListing) {
  // One driver and one recorder serve the whole table, so what a row has logged is remembered in
  // the rows after it. The log counts at the end depend on that.
  HVDriverTest::ManualDriver d;
  HVDriverTest::LogRecorder log;
  d.run([&] {
    // The cached Sony row has product 0x0D1C while the plugged-in body reports 0x0D1A. The two are
    // joined as control model and wrong-mode device in the log line checked below, which needs
    // this row in the cache.
    d.driver->setModelsCacheForTesting({libraryRow("Sony:ILCE-1 (Control)", kSony, 0x0D1C),
                                        libraryRow("Canon:EOS R5", kCanon, kR5)});
  });
  // The row is read from the table itself, so the case keeps testing a real entry when the table
  // changes.
  const HVTetherExtraModel tableRow = HVTetherExtraModels::table().front();
  HVTetherExtraModel provisional;
  provisional.vendorID = kSony;
  provisional.productID = 0x0F00;
  provisional.model = "Sony:ILCE-9 (PC Control, provisional)";
  provisional.cloneOf = std::string(HVTetherExtraModels::sonyTemplate);
  provisional.provisional = true;
  // This has to come before the loop: until 0x0F00 is registered, the driver has no reason to
  // leave that body out of the list.
  d.run([&] { d.driver->addProvisionalExtrasForTesting({provisional}); });

  Descriptor detectedR5 = usbCamera("usb:001,002", kCanon, kR5, 1);
  struct Case {
    const char *what;
    std::vector<HVTetherUSBDevice> usb;
    std::vector<Descriptor> detected;
    std::vector<std::string> ids;  // of the devices listed
  };
  const Case cases[] = {
      {"an α1 in mass-storage mode",
       {usbDevice(kSony, 0x0D1A, "ILCE-1")},
       {},
       {"054c:0d1a@336592896"}},
      {"not a camera maker", {usbDevice(0x05AC, 0x0D1A, "ILCE-1")}, {}, {}},
      {"a row of the extra-model table",
       {usbDevice(tableRow.vendorID, tableRow.productID, "ILCE-1")},
       {},
       {}},
      {"a registered provisional body", {usbDevice(kSony, 0x0F00, "ILCE-1")}, {}, {}},
      {"detected under its ids", {usbDevice(kCanon, kR5, "EOS R5", {{3}})}, {detectedR5}, {}},
      {"a body with no camera interface",
       {usbDevice(kCanon, kR5, "EOS R5", {{3}})},
       {},
       {"04a9:32f4@336592896"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto devices =
        d.run([&] { return d.driver->unsupportedDevicesForTesting(c.detected, c.usb); });
    std::vector<std::string> ids;
    for (const HVTetherWrongModeDevice &device : devices)
      ids.push_back(device.id());
    EXPECT_EQ(ids, c.ids);
  }

  // Each device is logged once per connection, with its profile first.
  d.run([&] { d.driver->unsupportedDevicesForTesting({}, {usbDevice(kSony, 0x0D1A, "ILCE-1")}); });
  // The α1 was listed by the first row and again just now, with the same ids and location, yet one
  // line is expected.
  const auto lines = log.matching("wrong_mode: ");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], StartsWith("[HV-MAC-154] wrong_mode: "));
  EXPECT_THAT(lines[0], EndsWith(" (control model: Sony:ILCE-1 (Control))"));
  EXPECT_THAT(log.matching("[HV-MAC-154] profile sony-ilce-1 for 054c:0d1a"), SizeIs(1));
  // This line belongs to the R5 that was listed without being detected. The wrong_mode line names
  // its control model, so the single dash counted next must come from a different line.
  EXPECT_THAT(log.matching("no_ptp_interface: "), SizeIs(1));
  EXPECT_THAT(log.matching("(control model: -)"), SizeIs(1));
}

TEST(HVGPhotoDriverConversions, ProvisionalExtrasAreRegisteredOncePerBody) {
  HVDriverTest::ManualDriver d;
  HVTetherExtraModel row;
  row.vendorID = kSony;
  row.productID = 0x0F00;
  row.model = "Sony:ILCE-9 (PC Control, provisional)";
  row.cloneOf = std::string(HVTetherExtraModels::sonyTemplate);
  row.provisional = true;
  HVTetherExtraModel again = row;
  // The ids stay the same and just the name differs, so a second entry would show that bodies are
  // told apart by name instead of by vendor and product.
  again.model = "Sony:another name";
  const std::size_t table = HVTetherExtraModels::table().size();
  // The list is fetched from the bridge on each call, so it can be compared before and after a
  // registration.
  const auto entries = [&] {
    return d.run([&] { return d.driver->bridgeForTesting().extraModels(); });
  };
  EXPECT_THAT(entries(), SizeIs(table));
  d.run([&] { d.driver->addProvisionalExtrasForTesting({row}); });
  d.run([&] { d.driver->addProvisionalExtrasForTesting({again}); });
  const auto registered = entries();
  // Two calls add one entry. It comes after the built-in table and keeps the first name, and the
  // table's own first row is still in front.
  ASSERT_THAT(registered, SizeIs(table + 1));
  EXPECT_EQ(registered.back().text("model"), row.model);
  EXPECT_EQ(registered.front(),
            HVBridgeDictionary::fromJSON(HVTetherExtraModels::table()[0].bridgeEntry()));
}

}  // namespace
