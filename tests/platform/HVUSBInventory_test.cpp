/*
 * Checks HVUSBInventory against a fake sysfs tree in the temporary folder, so no real USB device
 * is needed. FixtureTree writes device and interface folders and links them into one bus folder,
 * which HVUSBInventory::devices then scans; its list is compared entry by entry, order included.
 * The packing of bus and port numbers into a location is checked separately on a table.
 */
#include "platform/HVUSBInventory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class FixtureTree {
 public:
  FixtureTree() {
    // current_test_info() is null outside a running test, so build a FixtureTree only inside a
    // test body.
    root_ = fs::temp_directory_path() /
            ("hv-usb-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path, and creating a link that already exists
    // throws, so leftovers must go first.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FixtureTree() { fs::remove_all(root_); }

  const fs::path &root() const { return root_; }

  // As sysfs does: the device lives in the controller's tree and the bus folder links to it.
  fs::path device(const std::string &name, const char *vendor, const char *product,
                  const char *productName) {
    fs::path dir = root_ / "devices" / name;
    fs::create_directories(dir);
    write(dir / "idVendor", vendor);
    write(dir / "idProduct", product);
    // Null leaves the file out, while "" writes just a newline; the inventory must report no
    // product name for either.
    if (productName) write(dir / "product", productName);
    fs::create_directories(root_ / "bus");
    fs::create_directory_symlink(dir, root_ / "bus" / name);
    return dir;
  }
  void interface(const fs::path &deviceDir, const std::string &name, const char *cls) {
    fs::path dir = deviceDir / name;
    fs::create_directories(dir);
    if (cls) write(dir / "bInterfaceClass", cls);
    // sysfs also lists every interface beside the devices.
    fs::create_directory_symlink(dir, root_ / "bus" / name);
  }
  static void write(const fs::path &file, const std::string &text) {
    std::ofstream(file) << text << "\n";
  }

 private:
  fs::path root_;
};

TEST(HVUSBInventory, ReadsHubCameraAndMassStorageFromSysfs) {
  FixtureTree tree;
  tree.device("usb1", "1d6b", "0002", "EHCI Host Controller");  // root hub: left out
  fs::path hub = tree.device("1-1", "05e3", "0610", "USB2.0 Hub");
  tree.interface(hub, "1-1:1.0", "09");
  fs::path camera = tree.device("1-1.2", "04a9", "32b4", "Canon Digital Camera");
  tree.interface(camera, "1-1.2:1.1", "ff");
  tree.interface(camera, "1-1.2:1.0", "06");
  tree.interface(camera, "1-1.2:1.2", nullptr);  // class unreadable: skipped
  fs::path disk = tree.device("2-3", "0781", "5581", "");
  tree.interface(disk, "2-3:1.0", "08");
  tree.device("1-1.3", "054c", "0994", nullptr);  // unconfigured: no interfaces
  tree.device("1-1.4", "zz", "0001", "Broken");   // no numeric vendor: skipped
  tree.device("1-1.16", "04b0", "0442", "Far port");

  std::vector<HVUSBHostDevice> devices = HVUSBInventory::devices(tree.root() / "bus");

  // Ports sort as numbers: 1-1.16 follows 1-1.3, though as text it would precede 1-1.2. Class 06
  // comes before ff although ff was written first.
  std::vector<HVUSBHostDevice> expected = {
      {0x05e3, 0x0610, 0x01100000, "USB2.0 Hub", std::vector<uint8_t>{0x09}},
      {0x04a9, 0x32b4, 0x01120000, "Canon Digital Camera", std::vector<uint8_t>{0x06, 0xff}},
      {0x054c, 0x0994, 0x01130000, std::nullopt, std::vector<uint8_t>{}},
      {0x04b0, 0x0442, std::nullopt, "Far port", std::vector<uint8_t>{}},
      {0x0781, 0x5581, 0x02300000, std::nullopt, std::vector<uint8_t>{0x08}},
  };
  // Must stop on a size mismatch, since the loop indexes devices up to expected.size().
  ASSERT_EQ(devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i], expected[i]);
  }
}

TEST(HVUSBInventory, MissingRootGivesAnEmptyInventory) {
  EXPECT_TRUE(HVUSBInventory::devices("/nonexistent/usb/devices").empty());
}

TEST(HVUSBInventory, LocationIDPacksBusAndPortNibbles) {
  struct Case {
    unsigned bus;
    const char *ports;
    std::optional<uint32_t> location;
  };
  // The bus fills the top byte and each port one nibble from bit 23 down: bus 20 is 0x14 and port
  // 15 is F, giving 0x14F00000. Six ports use up the 24 bits, so a seventh has no place, nor does
  // port 16 or bus 256.
  const Case cases[] = {
      {1, "3.2", 0x01320000},
      {1, "1", 0x01100000},
      {2, "1.2.3.4.5.6", 0x02123456},
      {20, "15", 0x14F00000},
      {1, "1.2.3.4.5.6.7", std::nullopt},
      {1, "16", std::nullopt},
      {256, "1", std::nullopt},
      {3, "", std::nullopt},
      {3, "1..2", std::nullopt},
      {3, "x", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bus) + "-" + c.ports);
    EXPECT_EQ(HVUSBInventory::locationID(c.bus, c.ports), c.location);
  }
}

}  // namespace
