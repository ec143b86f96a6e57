// How the halvo_icc module finds its transport table: a registered table wins, a table
// of another version is refused, and without a registration the module looks up the
// table this program exports under halvo_icc_transport_v1, as the service does.
#include <gtest/gtest.h>

#include <vector>

#include <gphoto2/gphoto2-port-result.h>

#include "tests/plugin/HalvoICCTestSupport.h"

namespace halvo_icc_test {
namespace {

template <uint32_t id>
int fillOne(halvo_icc_device_info *records, int capacity) {
  if (records != nullptr && capacity >= 1) {
    records[0] = camera(id, "Camera " + std::to_string(id));
  }
  return 1;
}

std::vector<uint32_t> exportedOpens;

int exportedOpen(uint32_t id, int) {
  exportedOpens.push_back(id);
  return 0;
}

void closeNothing(uint32_t) {}

const halvo_icc_transport kExported = {1,       0,       fillOne<3>, exportedOpen, closeNothing,
                                       nullptr, nullptr, nullptr};
const halvo_icc_transport kRegistered = {1,       0,       fillOne<4>, nullptr,
                                         nullptr, nullptr, nullptr,    nullptr};
const halvo_icc_transport kVersion2 = {2,       0,       fillOne<5>, nullptr,
                                       nullptr, nullptr, nullptr,    nullptr};

// What this program exports; a test may swap it for another table.
const halvo_icc_transport kExportedLater = {1,       0,       fillOne<6>, nullptr,
                                            nullptr, nullptr, nullptr,    nullptr};
const halvo_icc_transport *gExported = &kExported;

const std::vector<ListedPort> kExportedPorts = {{"usb:ICC,3", "Camera 3"}};
const std::vector<ListedPort> kRegisteredPorts = {{"usb:ICC,4", "Camera 4"}};

TEST(HalvoICCLookupTest, WithoutRegistrationTheExportedTableIsUsed) {
  registerTransport(nullptr);
  EXPECT_EQ(listICCPorts(), kExportedPorts);

  exportedOpens.clear();
  GPPort *port = newPort("usb:ICC,3");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(gp_port_open(port), GP_OK);
  EXPECT_EQ(exportedOpens, std::vector<uint32_t>{3});
  gp_port_free(port);
}

TEST(HalvoICCLookupTest, ARegisteredTableWinsUntilCleared) {
  registerTransport(&kRegistered);
  EXPECT_EQ(listICCPorts(), kRegisteredPorts);

  // Another version is refused and the registration stays.
  registerTransport(&kVersion2);
  EXPECT_EQ(listICCPorts(), kRegisteredPorts);

  registerTransport(nullptr);
  EXPECT_EQ(listICCPorts(), kExportedPorts);

  registerTransport(&kVersion2);
  EXPECT_EQ(listICCPorts(), kExportedPorts);

  registerTransport(&kRegistered);
  EXPECT_EQ(listICCPorts(), kRegisteredPorts);
  registerTransport(nullptr);
}

TEST(HalvoICCLookupTest, RegisteringNothingForgetsTheTableFoundByName) {
  registerTransport(nullptr);
  EXPECT_EQ(listICCPorts(), kExportedPorts);  // found by name, and kept
  gExported = &kExportedLater;
  EXPECT_EQ(listICCPorts(), kExportedPorts);
  registerTransport(nullptr);
  EXPECT_EQ(listICCPorts(), (std::vector<ListedPort>{{"usb:ICC,6", "Camera 6"}}));
  gExported = &kExported;
  registerTransport(nullptr);
}

}  // namespace
}  // namespace halvo_icc_test

extern "C" const halvo_icc_transport *halvo_icc_transport_v1(void) {
  return halvo_icc_test::gExported;
}
