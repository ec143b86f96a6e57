/*
 * Tests how HVGPhotoBridge finds USB cameras, from a folder tree laid out like sysfs and through
 * the ImageCaptureCore pass-through plug-in. The first test writes a small device tree and
 * compares the dictionaries read from it. The second takes one shared transport through two
 * start-ups that fail and one that succeeds, checking the log line and the readiness after each,
 * and the camera lists before and after the success. Its steps rely on their order, because the
 * transport and the device source are process-wide.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "platform/HVLog.h"
#include "simulator/HVICCSimulatedCameras.h"

namespace fs = std::filesystem;

namespace {

fs::path scratchFolder(const std::string &name) {
  // The process id keeps test processes running at the same time out of each other's folders; a
  // leftover under the same name is deleted first, so the folder starts empty.
  fs::path folder = fs::temp_directory_path() /
                    ("hv-bridge-transport-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void write(const fs::path &file, const std::string &text) {
  std::ofstream(file) << text << "\n";
}

// The lines of the "tether" category logged while it lives.
class TetherLines {
 public:
  // The sink captures this object's address, so the destructor has to unset it before the members
  // go. Lines may be logged from another thread, hence the mutex around both the append and the
  // copy that lines() hands out.
  TetherLines() {
    HVLog::setSink([this](const HVLogRecord &record) {
      if (record.category != HVLog::kCategoryTether) return;
      std::lock_guard lock(mutex_);
      lines_.push_back({record.level, record.message});
    });
  }
  ~TetherLines() { HVLog::setSink(nullptr); }
  std::vector<std::pair<HVLogLevel, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<HVLogLevel, std::string>> lines_;
};

TEST(HVGPhotoBridgeTransport, UsbDevicesAsDictionaries) {
  fs::path root = scratchFolder("sysfs");
  // A null productName writes no product file, while "" writes one holding only a newline. In both
  // cases the expected dictionary has no name key.
  auto device = [&](const std::string &name, const char *vendor, const char *product,
                    const char *productName) {
    fs::path dir = root / name;
    fs::create_directories(dir);
    write(dir / "idVendor", vendor);
    write(dir / "idProduct", product);
    if (productName) write(dir / "product", productName);
    return dir;
  };
  auto interface = [&](const fs::path &dir, const std::string &name, const char *cls) {
    fs::create_directories(dir / name);
    write(dir / name / "bInterfaceClass", cls);
  };
  interface(device("1-1", "05e3", "0610", "USB2.0 Hub"), "1-1:1.0", "09");
  interface(device("1-1.4", "04b0", "0442", "NIKON DSC Z 6"), "1-1.4:1.0", "06");
  interface(device("2-2", "0781", "5581", ""), "2-2:1.0", "08");
  device("2-3", "054c", "0994", nullptr);  // no interfaces: powered but not configured

  // The attribute files hold hexadecimal text, so "0610" reads as 0x0610. The location has the bus
  // number in its top byte and then one hex digit for each port on the path: 1-1.4 is bus 1, ports
  // 1 and 4, which gives 0x01140000, and 2-2 gives 0x02200000. The loop below compares by index,
  // so the order of the devices counts as well.
  std::vector<HVBridgeDictionary> devices = HVGPhotoBridge::usbDevices(root.string());
  ASSERT_EQ(devices.size(), 4u);
  const HVBridgeDictionary expected[] = {
      {{"usb_vendor", 0x05e3},
       {"usb_product", 0x0610},
       {"usb_location", 0x01100000},
       {"name", "USB2.0 Hub"},
       {"interface_classes", HVBridgeList{9}}},
      {{"usb_vendor", 0x04b0},
       {"usb_product", 0x0442},
       {"usb_location", 0x01140000},
       {"name", "NIKON DSC Z 6"},
       {"interface_classes", HVBridgeList{6}}},
      {{"usb_vendor", 0x0781},
       {"usb_product", 0x5581},
       {"usb_location", 0x02200000},
       {"interface_classes", HVBridgeList{8}}},
      {{"usb_vendor", 0x054c},
       {"usb_product", 0x0994},
       {"usb_location", 0x02300000},
       {"interface_classes", HVBridgeList{}}},
  };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i], expected[i]) << devices[i].toJSON().dump();
  }
  fs::remove_all(root);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(HVGPhotoBridge::usbDevices(root.string()).empty());
}

// The ports libgphoto2 detects cameras on, through a bridge on folders of links to the
// bundle's PTP camera library and its pass-through and PTP/IP port libraries: libusb's
// port library stays out (it would list the machine's own devices).
fs::path linkedPlugIns() {
  fs::path root = scratchFolder("plugins");
  fs::path bundle(HV_PLUGINS_DIR);
  fs::create_directories(root / "camlibs");
  fs::create_directories(root / "iolibs");
  // A relative link target would be looked up from the link's own folder, so the path is made
  // absolute first. The canonical call throws when the library is not there.
  fs::create_symlink(fs::canonical(bundle / "camlibs" / "ptp2.so"), root / "camlibs" / "ptp2.so");
  for (const char *name : {"halvo_icc.so", "ptpip.so"}) {
    fs::create_symlink(fs::canonical(bundle / "iolibs" / name), root / "iolibs" / name);
  }
  return root;
}

std::vector<std::string> detectedPorts(const fs::path &folders) {
  HVGPhotoBridge bridge((folders / "camlibs").string(), (folders / "iolibs").string());
  HVGPhotoError error;
  std::vector<std::string> ports;
  // A detection that fails gives an empty list, the same as one that finds no camera.
  if (auto cameras = bridge.detectCameras(&error)) {
    for (const HVBridgeDictionary &camera : *cameras) {
      if (auto port = camera.text("port")) ports.push_back(*port);
    }
  }
  return ports;
}

bool listsPassThroughPort(const std::vector<std::string> &ports) {
  for (const std::string &port : ports) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (port.rfind("usb:ICC,", 0) == 0) return true;
  }
  return false;
}

// The start-up writes process-wide state once: its cases run in order in one test.
TEST(HVGPhotoBridgeTransport, StartUpRegistersThePlugInAndGatesTheCameraList) {
  auto cameras = std::make_shared<HVICCSimulatedCameras>();
  HVICCSimulatedCameraConfig config;
  config.name = "Sim";
  config.serial = "SIM-1";
  config.usbLocation = 0x14200000;
  auto camera = cameras->add(config, HVICCFunctionResponder::alwaysOK());
  // The source has to be in place before the first start-up below, since that call starts the
  // shared transport even though it returns false.
  HVICCDeviceSource::setProcessSource(cameras);

  fs::path empty = scratchFolder("iolibs");
  fs::path plugins = linkedPlugIns();
  {
    // Each start-up gets a collector of its own, so the count of one covers the lines of that
    // attempt alone.
    TetherLines log;
    EXPECT_FALSE(HVGPhotoBridge::startImageCaptureTransportWithIolibs(empty.string()));
    EXPECT_TRUE(HVICCPTPTransport::shared().isStarted()) << "the transport runs either way";
    std::string path = (empty / "halvo_icc.so").string();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::make_pair(HVLogLevel::error,
                                             "[HV-MAC-154] " + path +
                                                 " is missing: USB cameras only through libusb"));
  }
  EXPECT_FALSE(HVGPhotoBridge::isImageCaptureTransportReady());
  std::vector<HVBridgeDictionary> none;
  // The call has to return at once although it is allowed a wait of 600; the join makes sure the
  // result is stored before it is read.
  std::thread([&] { none = HVGPhotoBridge::imageCaptureDevicesWaiting(600); }).join();
  EXPECT_TRUE(none.empty()) << "no camera list without pass-through (and no wait)";
  // The transport itself does see the camera, which shows that the empty list above comes from the
  // missing pass-through and not from a missing camera.
  std::thread([] { HVICCPTPTransport::shared().waitForInitialDevices(5); }).join();
  ASSERT_EQ(HVICCPTPTransport::shared().devices().size(), 1u);
  // The plug-in in the bundle would find the table by name and list the camera; while
  // the pass-through is not ready, libgphoto2 must not load it at all.
  EXPECT_FALSE(listsPassThroughPort(detectedPorts(plugins)));

  {
    TetherLines log;
    // A failed start-up can be repeated with another folder, and the message now says "NOT
    // registered" instead of "is missing".
    EXPECT_FALSE(HVGPhotoBridge::startImageCaptureTransportWithIolibs(HV_FIXTURE_NO_ENTRY_IOLIBS));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second, "[HV-MAC-154] ImageCaptureCore pass-through NOT registered (" +
                                         std::string(HV_FIXTURE_NO_ENTRY_IOLIBS) +
                                         "/halvo_icc.so)");
  }
  EXPECT_FALSE(HVGPhotoBridge::isImageCaptureTransportReady());

  {
    TetherLines log;
    // The two failures before do not stick: the same process becomes ready once the plug-in
    // registers.
    EXPECT_TRUE(HVGPhotoBridge::startImageCaptureTransportWithIolibs(HV_FIXTURE_IOLIBS));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              std::make_pair(HVLogLevel::defaultLevel,
                             "[HV-MAC-154] ImageCaptureCore pass-through ready (" +
                                 std::string(HV_FIXTURE_IOLIBS) + "/halvo_icc.so)"));
  }
  EXPECT_TRUE(HVGPhotoBridge::isImageCaptureTransportReady());
  std::vector<HVBridgeDictionary> listed;
  std::thread([&] { listed = HVGPhotoBridge::imageCaptureDevicesWaiting(5); }).join();
  ASSERT_EQ(listed.size(), 1u);
  // The bus is the top byte of the location: 0x14200000 shifted right by 24 bits is 0x14. Vendor
  // and product were not set above, so they are the simulated camera's defaults.
  HVBridgeDictionary expected{
      {"id", 1},
      {"name", "Sim"},
      {"usb_vendor", 0x04A9},
      {"usb_product", 0x32B4},
      {"usb_location", 0x14200000},
      {"usb_bus", 0x14},
      {"accepts_ptp", true},
      {"session_open", false},
      {"serial", "SIM-1"},
  };
  EXPECT_EQ(listed[0], expected) << listed[0].toJSON().dump();
  // These are the same linked folders that gave no pass-through port earlier; the 1 in "usb:ICC,1"
  // matches the id in the dictionary above.
  std::vector<std::string> ports = detectedPorts(plugins);
  EXPECT_NE(std::find(ports.begin(), ports.end(), "usb:ICC,1"), ports.end())
      << "once ready, the plug-in lists the transport's camera";

  cameras->remove(camera);  // leave the shared transport without cameras
  // The source is process-wide and would otherwise outlast this test.
  HVICCDeviceSource::setProcessSource(nullptr);
  fs::remove_all(empty);
  fs::remove_all(plugins);
}

}  // namespace
