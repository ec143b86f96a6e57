// The port list, open and close, device lookup and the other port operations of the
// halvo_icc module, driven through real libgphoto2_port with a fake transport table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <gphoto2/gphoto2-port-result.h>

#include "tests/plugin/HalvoICCTestSupport.h"

namespace halvo_icc_test {
namespace {

// Each test gets the process-wide fake wiped, two cameras that accept PTP and the table
// registered, and leaves no registration behind. Tests that make a port per case free it and set
// port back to null, because TearDown frees whatever port still holds.
class HalvoICCPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    // Camera 1 keeps camera()'s default ids 0x04a9 and 0x32d4 and camera 7 has its own, so a
    // lookup that matched the wrong record would show.
    fake.cameras = {camera(1, "Camera One"), camera(7, "Camera Seven", true, 0x054c, 0x0ccc)};
    registerTransport(&fake.table);
  }

  void TearDown() override {
    // The port goes first, while the table it was set up with is still registered.
    if (port != nullptr) gp_port_free(port);
    registerTransport(nullptr);
  }

  // Sets up the port of the listed path "usb:ICC,1", then points it at path.
  void makePort(const std::string &path = "usb:ICC,1") {
    // A port can only be set up on a listed path, so malformed and unknown paths are written into
    // the settings afterwards. The module reads the path from there when it opens or looks for the
    // device.
    port = newPort("usb:ICC,1");
    ASSERT_NE(port, nullptr);
    // Strictly less, because strcpy also writes the terminating zero.
    ASSERT_LT(path.size(), sizeof port->settings.usb.port);
    std::strcpy(port->settings.usb.port, path.c_str());
  }

  std::string error() const { return gp_port_get_error(port); }

  FakeTransport &fake = FakeTransport::shared();
  GPPort *port = nullptr;
};

// Record 3 refuses PTP but still uses up one of the sixteen places: ids 1 to 16 without 3 give 15
// ports, and camera 17 does not move up to fill the gap.
TEST_F(HalvoICCPortTest, ListsOnePortPerPTPCameraAmongTheFirstSixteenRecords) {
  fake.cameras.clear();
  for (uint32_t id = 1; id <= 18; ++id) {
    fake.cameras.push_back(camera(id, "Camera " + std::to_string(id), id != 3));
  }
  std::vector<ListedPort> expected;
  for (uint32_t id = 1; id <= 16; ++id) {
    if (id != 3)
      expected.push_back({"usb:ICC," + std::to_string(id), "Camera " + std::to_string(id)});
  }
  // The list would also come back empty if the load itself failed, so the load result is checked
  // separately.
  int loaded = 0;
  EXPECT_EQ(listICCPorts(&loaded), expected);
  EXPECT_EQ(loaded, GP_OK);
}

TEST_F(HalvoICCPortTest, NamesPortsFromTheRecordWithinItsField) {
  halvo_icc_device_info unterminated = camera(9, "");
  // Fills the whole field and leaves no terminating zero, so the module has to stop by the field's
  // size. The expected name is 127 characters long.
  std::memset(unterminated.name, 'x', sizeof unterminated.name);
  // An empty name falls back to a fixed text, the largest 32-bit id must print unsigned, and the
  // two UTF-8 bytes of the last name must pass through unchanged.
  fake.cameras = {camera(2, ""), unterminated, camera(4294967295u, "Last \xC3\xA9")};
  EXPECT_EQ(listICCPorts(), (std::vector<ListedPort>{
                                {"usb:ICC,2", "Camera (ImageCaptureCore)"},
                                {"usb:ICC,9", std::string(127, 'x')},
                                {"usb:ICC,4294967295", "Last \xC3\xA9"},
                            }));
}

TEST_F(HalvoICCPortTest, ListsNoPortWithoutCamerasOrTable) {
  // The stock libraries still load, so the list as a whole loads.
  struct Case {
    const char *name;
    // None lets fill answer with the camera count, which would be 2 here.
    std::optional<int> fillAnswer;
    bool registered;
  };
  const Case cases[] = {
      {"fill answers 0", 0, true},
      {"fill answers an error", HALVO_ICC_FAILED, true},
      {"no table in the process", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake.fillAnswer = c.fillAnswer;
    // The unregistered case needs a program that does not export halvo_icc_transport_v1. Linked
    // together with such an export, the module would find that table by name and list its camera.
    registerTransport(c.registered ? &fake.table : nullptr);
    int loaded = 0;
    EXPECT_TRUE(listICCPorts(&loaded).empty());
    EXPECT_EQ(loaded, GP_OK);
  }
}

// Opening checks the form of the path, not the camera list: 4294967295 opens although no record
// has that id. A refused path never reaches the table.
TEST_F(HalvoICCPortTest, OpenAcceptsOnlyDecimalIdsOfThirtyTwoBits) {
  struct Case {
    const char *path;
    std::optional<uint32_t> id;  // none: refused
  };
  // The refused forms include those a lenient number parser would take: a sign, a leading blank,
  // trailing text. 4294967296 is 2^32 and would wrap to 0 in 32 bits; 18446744073709551623 is 2^64
  // + 7 and would wrap to the valid id 7.
  const Case cases[] = {
      {"usb:ICC,7", 7u},
      {"usb:ICC,4294967295", 4294967295u},
      {"usb:ICC,007", 7u},
      {"usb:ICC,7x", std::nullopt},
      {"usb:ICC,-7", std::nullopt},
      {"usb:ICC,+7", std::nullopt},
      {"usb:ICC, 7", std::nullopt},
      {"usb:ICC,7 ", std::nullopt},
      {"usb:ICC,", std::nullopt},
      {"usb:ICC,0x7", std::nullopt},
      {"usb:ICC,4294967296", std::nullopt},
      {"usb:ICC,18446744073709551623", std::nullopt},
      {"usb:ICC;7", std::nullopt},
      {"usb:001,007", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    fake.opens.clear();
    makePort(c.path);
    if (c.id) {
      EXPECT_EQ(gp_port_open(port), GP_OK);
      ASSERT_EQ(fake.opens.size(), 1u);
      EXPECT_EQ(fake.opens[0].first, *c.id);
    } else {
      EXPECT_EQ(gp_port_open(port), GP_ERROR_BAD_PARAMETERS);
      EXPECT_TRUE(fake.opens.empty());
      EXPECT_EQ(error(), std::string("halvo_icc: ") + c.path + " is not an ImageCaptureCore port");
    }
    gp_port_free(port);
    port = nullptr;
  }
}

// Zero and negative port time-outs both become 10000 ms; a positive one passes as it is, even
// above that default.
TEST_F(HalvoICCPortTest, OpenPassesThePortTimeOutOrTenSeconds) {
  const std::pair<int, int> cases[] = {{5000, 5000}, {0, 10000}, {-1, 10000}, {20000, 20000}};
  for (auto [portTimeout, passed] : cases) {
    SCOPED_TRACE(portTimeout);
    fake.opens.clear();
    makePort();
    gp_port_set_timeout(port, portTimeout);
    ASSERT_EQ(gp_port_open(port), GP_OK);
    ASSERT_EQ(fake.opens.size(), 1u);
    EXPECT_EQ(fake.opens[0].second, passed);
    gp_port_free(port);
    port = nullptr;
  }
}

// Table results and what libgphoto2 sees of them, after the action text.
struct MappedError {
  int tableResult;
  int gphotoResult;
  const char *text;
};
// Results with a meaning of their own get their own text and libgphoto2 code. The others, here -4,
// -9 and -100000, share GP_ERROR_IO and keep the number in the text, so that it is not lost to the
// user.
const MappedError kMappedErrors[] = {
    {-1, GP_ERROR_TIMEOUT, "the camera did not answer in time (ImageCaptureCore)"},
    {-2, GP_ERROR_IO_USB_FIND, "the camera is gone"},
    {-3, GP_ERROR_IO_USB_CLAIM, "Halvo may not control cameras (Settings \u25b8 Privacy)"},
    {-4, GP_ERROR_IO, "ImageCaptureCore returned an error (-4)"},
    {-5, GP_ERROR_BAD_PARAMETERS, "called on the main thread"},
    {-6, GP_ERROR_NOT_SUPPORTED, "the device does not accept PTP commands"},
    {-9, GP_ERROR_IO, "ImageCaptureCore returned an error (-9)"},
    {-100000, GP_ERROR_IO, "ImageCaptureCore returned an error (-100000)"},
};

TEST_F(HalvoICCPortTest, FailedOpenMapsTheTableResult) {
  for (const MappedError &e : kMappedErrors) {
    SCOPED_TRACE(e.tableResult);
    fake.openResult = e.tableResult;
    makePort();
    EXPECT_EQ(gp_port_open(port), e.gphotoResult);
    // The part before the colon names the action; the mapped text after it is the same one that
    // failed transactions and event polls report.
    EXPECT_EQ(error(), std::string("Opening the camera: ") + e.text);
    // The port did not open: the stream refuses.
    EXPECT_EQ(gp_port_read(port, nullptr, 0), GP_ERROR_IO_READ);
    gp_port_free(port);
    port = nullptr;
  }
}

// The port is opened for camera 7 and again for camera 1 without a close between them, then closed
// twice.
TEST_F(HalvoICCPortTest, CloseClosesTheSessionOnceAndReopenStartsClean) {
  makePort("usb:ICC,7");
  ASSERT_EQ(gp_port_open(port), GP_OK);
  Bytes getDeviceInfo = command(0x1001, 1);
  ASSERT_EQ(gp_port_write(port, reinterpret_cast<const char *>(getDeviceInfo.data()), 12), 12);

  // A second open without close forgets the pending command and takes the new id.
  std::strcpy(port->settings.usb.port, "usb:ICC,1");
  ASSERT_EQ(gp_port_open(port), GP_OK);
  char buffer[64];
  // A time-out means open with nothing pending, whereas a closed port answers GP_ERROR_IO_READ. No
  // transaction shows that the command written before the second open is gone.
  EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_TIMEOUT);
  EXPECT_TRUE(fake.calls.empty());

  EXPECT_EQ(gp_port_close(port), GP_OK);
  EXPECT_EQ(gp_port_close(port), GP_OK);
  // Both closes answer GP_OK but one reaches the table, with the id of the latest open.
  EXPECT_EQ(fake.closes, std::vector<uint32_t>{1});
  EXPECT_EQ(gp_port_write(port, reinterpret_cast<const char *>(getDeviceInfo.data()), 12),
            GP_ERROR_IO_WRITE);
  EXPECT_EQ(gp_port_read(port, buffer, sizeof buffer), GP_ERROR_IO_READ);
  EXPECT_EQ(gp_port_check_int(port, buffer, 24), GP_ERROR_IO_READ);
  EXPECT_TRUE(fake.eventPolls.empty());

  ASSERT_EQ(gp_port_open(port), GP_OK);
  // The opens were for camera 7, camera 1 and, after the close, camera 1 again.
  EXPECT_EQ(fake.opens.size(), 3u);
}

// Vendor and product must both equal those of the record whose id stands in the path. Zero is no
// wildcard, and a malformed path counts as not found here, whereas opening it gives
// GP_ERROR_BAD_PARAMETERS.
TEST_F(HalvoICCPortTest, FindDeviceMatchesThePortsCameraRecord) {
  struct Case {
    const char *name;
    const char *path;
    int vendor, product;
    int result;
  };
  const Case cases[] = {
      {"same ids", "usb:ICC,7", 0x054c, 0x0ccc, GP_OK},
      {"other product", "usb:ICC,7", 0x054c, 0x0ccd, GP_ERROR_IO_USB_FIND},
      {"other vendor", "usb:ICC,7", 0x04a9, 0x0ccc, GP_ERROR_IO_USB_FIND},
      {"unknown camera", "usb:ICC,8", 0x054c, 0x0ccc, GP_ERROR_IO_USB_FIND},
      {"bad path", "usb:ICC,7z", 0x054c, 0x0ccc, GP_ERROR_IO_USB_FIND},
      {"zero ids", "usb:ICC,7", 0, 0, GP_ERROR_IO_USB_FIND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    makePort(c.path);
    EXPECT_EQ(gp_port_usb_find_device(port, c.vendor, c.product), c.result);
    if (c.result == GP_OK) {
      const GPPortSettingsUSB &usb = port->settings.usb;
      // In a USB endpoint address the bit 0x80 marks the direction towards the host, so 0x81 and
      // 0x83 are read from and 0x02 is written to.
      EXPECT_EQ(usb.inep, 0x81);
      EXPECT_EQ(usb.outep, 0x02);
      EXPECT_EQ(usb.intep, 0x83);
      EXPECT_EQ(usb.config, 1);
      EXPECT_EQ(usb.interface, 0);
      EXPECT_EQ(usb.altsetting, 0);
      EXPECT_EQ(usb.maxpacketsize, 512);
    }
    gp_port_free(port);
    port = nullptr;
  }
}

// The limit matches that of the port list, so a camera that is not listed cannot be found through
// a path written by hand either.
TEST_F(HalvoICCPortTest, FindDeviceLooksOnlyAtTheFirstSixteenRecords) {
  fake.cameras.clear();
  for (uint32_t id = 1; id <= 17; ++id)
    fake.cameras.push_back(camera(id, "Camera"));
  makePort("usb:ICC,16");
  EXPECT_EQ(gp_port_usb_find_device_by_class(port, 6, 1, 1), GP_OK);
  // The same port is pointed at another camera, which works because each lookup reads the path
  // anew.
  std::strcpy(port->settings.usb.port, "usb:ICC,17");
  EXPECT_EQ(gp_port_usb_find_device_by_class(port, 6, 1, 1), GP_ERROR_IO_USB_FIND);
}

// The class must be 6. Subclass and protocol must be 1 or the wildcard -1; 0 is an ordinary value
// and does not match.
TEST_F(HalvoICCPortTest, FindDeviceByClassWantsAStillImageCameraThatAcceptsPTP) {
  fake.cameras.push_back(camera(3, "No PTP", false));
  struct Case {
    const char *path;
    int cls, subclass, protocol;
    int result;
  };
  const Case cases[] = {
      {"usb:ICC,7", 6, 1, 1, GP_OK},
      {"usb:ICC,7", 6, -1, -1, GP_OK},
      {"usb:ICC,7", 6, 1, -1, GP_OK},
      {"usb:ICC,7", 8, -1, -1, GP_ERROR_IO_USB_FIND},
      {"usb:ICC,7", 6, 2, 1, GP_ERROR_IO_USB_FIND},
      {"usb:ICC,7", 6, 1, 0, GP_ERROR_IO_USB_FIND},
      {"usb:ICC,3", 6, 1, 1, GP_ERROR_IO_USB_FIND},
      {"usb:ICC,5", 6, 1, 1, GP_ERROR_IO_USB_FIND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.path << " " << c.cls << "/" << c.subclass << "/" << c.protocol);
    makePort(c.path);
    EXPECT_EQ(gp_port_usb_find_device_by_class(port, c.cls, c.subclass, c.protocol), c.result);
    if (c.result == GP_OK) {
      EXPECT_EQ(port->settings.usb.inep, 0x81);
    }
    gp_port_free(port);
    port = nullptr;
  }
}

TEST_F(HalvoICCPortTest, ControlMessagesAndOtherPortKindsAreNotSupported) {
  makePort();
  ASSERT_EQ(gp_port_open(port), GP_OK);
  char bytes[8] = {};
  using Message = int (*)(GPPort *, int, int, int, char *, int);
  const Message messages[] = {gp_port_usb_msg_write,           gp_port_usb_msg_read,
                              gp_port_usb_msg_interface_write, gp_port_usb_msg_interface_read,
                              gp_port_usb_msg_class_write,     gp_port_usb_msg_class_read};
  // Each call gets its own request number, 0x64 to 0x69, so an error text left over from the call
  // before would not match.
  int request = 0x64;
  for (Message message : messages) {
    SCOPED_TRACE(request);
    EXPECT_EQ(message(port, request, 0, 0, bytes, sizeof bytes), GP_ERROR_NOT_SUPPORTED);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "halvo_icc: USB control request 0x%x is not available through ImageCaptureCore",
                  request);
    EXPECT_EQ(error(), expected);
    request++;
  }
  // Unlike control messages, clearing a halt and resetting succeed.
  EXPECT_EQ(gp_port_usb_clear_halt(port, GP_PORT_USB_ENDPOINT_IN), GP_OK);
  EXPECT_EQ(gp_port_reset(port), GP_OK);

  // The serial and disk slots stay empty, which libgphoto2 answers itself.
  GPLevel level;
  EXPECT_EQ(gp_port_get_pin(port, GP_PIN_RTS, &level), GP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(gp_port_set_pin(port, GP_PIN_RTS, GP_LEVEL_HIGH), GP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(gp_port_send_break(port, 1), GP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(gp_port_flush(port, 0), GP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(gp_port_seek(port, 0, 0), GP_ERROR_NOT_SUPPORTED);
  char sense[8];
  EXPECT_EQ(gp_port_send_scsi_cmd(port, 0, bytes, 6, sense, 8, bytes, 8), GP_ERROR_NOT_SUPPORTED);
}

// The order matters: the port info is fetched while a table is registered, the port is set up
// while none is, and the table returns before the port is used.
TEST_F(HalvoICCPortTest, WithoutATableTheCameraCannotBeOpenedOrFound) {
  makePort();
  gp_port_free(port);
  port = nullptr;
  // A port set up while nothing is registered keeps no table, even if one comes later.
  GPPortInfoList *list = nullptr;
  gp_port_info_list_new(&list);
  gp_port_info_list_load(list);
  GPPortInfo info;
  ASSERT_EQ(
      gp_port_info_list_get_info(list, gp_port_info_list_lookup_path(list, "usb:ICC,1"), &info),
      GP_OK);
  registerTransport(nullptr);
  gp_port_new(&port);
  ASSERT_EQ(gp_port_set_info(port, info), GP_OK);
  // The info belongs to the list, so the list may be freed only after gp_port_set_info has used
  // it.
  gp_port_info_list_free(list);
  registerTransport(&fake.table);

  EXPECT_EQ(gp_port_usb_find_device(port, 0x04a9, 0x32d4), GP_ERROR_IO_USB_FIND);
  EXPECT_EQ(gp_port_usb_find_device_by_class(port, 6, 1, 1), GP_ERROR_IO_USB_FIND);
  // The missing table looks like a missing camera to the two lookups, but open names the real
  // cause.
  EXPECT_EQ(gp_port_open(port), GP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(error(), "halvo_icc: no ImageCaptureCore transport in this process");
  EXPECT_TRUE(fake.opens.empty());
}

}  // namespace
}  // namespace halvo_icc_test
