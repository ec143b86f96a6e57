// The bridge over libgphoto2's PTP/IP port to the simulated camera, where the access
// tests leave off: the default port on a loopback address of its own, downloads that
// end early (the camera vanishes, or its chunks run short) and must fail, and
// downloads whose destination fills up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "access/HVGPhotoBridge.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/e2e/HVE2ESupport.h"

using testing::HasSubstr;

namespace {

using namespace HVE2E;

struct NetworkCamera {
  std::shared_ptr<HVSimCamera> camera = std::make_shared<HVSimCamera>();
  std::unique_ptr<HVSimPTPIPServer> server;
  std::unique_ptr<HVGPhotoBridge> bridge;

  // Serves on `address` (port 0: any free port) and opens a bridge on it.
  void open(const std::string &address = "127.0.0.1", uint16_t port = 0) {
    usePrivateHome();
    server = std::make_unique<HVSimPTPIPServer>(camera, address, port);
    std::string reason;
    ASSERT_TRUE(server->start(&reason)) << reason;
    bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
    HVGPhotoError error;
    ASSERT_TRUE(bridge->openModel("PTP/IP Camera", server->portPath(), &error))
        << error.description;
  }
  ~NetworkCamera() {
    bridge.reset();
    server.reset();
  }
};

TEST(HVE2EPTPIP, OpensOnTheDefaultPortOfALoopbackAddress) {
  NetworkCamera network;
  std::string reason;
  for (int attempt = 0; attempt < 8 && !network.server; ++attempt) {
    auto server = std::make_unique<HVSimPTPIPServer>(network.camera, loopbackAddress(attempt));
    if (server->start(&reason)) network.server = std::move(server);
  }
  ASSERT_TRUE(network.server) << reason;
  const std::string path = network.server->portPath();
  EXPECT_EQ(path, "ptpip:" + network.server->address() + ":15740");
  usePrivateHome();
  HVGPhotoBridge bridge(kCamlibs, kIolibs);
  HVGPhotoError error;
  auto abilities = bridge.openModel("PTP/IP Camera", path, &error);
  ASSERT_TRUE(abilities) << error.description;
  EXPECT_EQ(abilities->text("model"), "PTP/IP Camera");
  auto summary = bridge.summary(&error);
  ASSERT_TRUE(summary) << error.description;
  EXPECT_THAT(*summary, HasSubstr("SimCam 1"));
  EXPECT_TRUE(network.camera->sessionOpen());
  bridge.close();
  EXPECT_FALSE(network.camera->sessionOpen()) << "close ends the camera's session";
}

TEST(HVE2EPTPIP, ADownloadThatEndsEarlyFails) {
  for (const EarlyEnd &c : earlyEnds()) {
    SCOPED_TRACE(c.what);
    NetworkCamera network;
    network.open();
    const uint32_t handle = network.camera->addObject(HVSimCamera::kCardStorage, "E.ARW", c.size);
    network.camera->setFaults(c.faults);
    TempFile destination;
    HVGPhotoError error;
    EXPECT_FALSE(network.bridge->download(kCardFolder, "E.ARW", destination.fd(), &error));
    EXPECT_LT(error.code, 0);
    EXPECT_THAT(error.description, testing::StartsWith("Download of E.ARW: "));
    const std::vector<uint8_t> written = destination.bytes();
    EXPECT_LT(written.size(), c.size);
    EXPECT_EQ(firstMismatch(written, handle), written.size()) << "what came is the object's";
    EXPECT_EQ(network.camera->vanished(), c.vanishes);
    if (!c.vanishes) {
      // The camera is still there: without the fault the same bridge downloads it whole.
      network.camera->setFaults({});
      TempFile again;
      ASSERT_TRUE(network.bridge->download(kCardFolder, "E.ARW", again.fd(), &error))
          << error.description;
      EXPECT_EQ(again.size(), c.size);
    }
  }
  // The process stays sound: a new camera opens and serves a whole download.
  NetworkCamera next;
  next.open();
  const uint32_t handle = next.camera->addObject(HVSimCamera::kCardStorage, "N.ARW", 2u << 20);
  TempFile destination;
  HVGPhotoError error;
  ASSERT_TRUE(next.bridge->download(kCardFolder, "N.ARW", destination.fd(), &error))
      << error.description;
  const std::vector<uint8_t> written = destination.bytes();
  ASSERT_EQ(written.size(), 2u << 20);
  EXPECT_EQ(firstMismatch(written, handle), written.size());
}

// libgphoto2 stops reading a PTP/IP transfer whose bytes it cannot write, with the
// rest of it still on its way.
TEST(HVE2EPTPIP, AFailedWriteNamesItsCauseAndLeavesTheSessionWorking) {
  NetworkCamera network;
  network.open();
  expectAFailedWriteToLeaveTheSessionWorking(*network.bridge, *network.camera);
}

TEST(HVE2EPTPIP, ChunksThatComeShortButKeepComingGiveTheWholeFile) {
  NetworkCamera network;
  network.open();
  const uint64_t size = (2u << 20) + 999;
  const uint32_t handle = network.camera->addObject(HVSimCamera::kCardStorage, "S.ARW", size);
  HVSimCamera::Faults faults;
  faults.partialChunkLimit = 300'000;
  network.camera->setFaults(faults);
  TempFile destination;
  HVGPhotoError error;
  ASSERT_TRUE(network.bridge->download(kCardFolder, "S.ARW", destination.fd(), &error))
      << error.description;
  const std::vector<uint8_t> written = destination.bytes();
  ASSERT_EQ(written.size(), size);
  EXPECT_EQ(firstMismatch(written, handle), size);
}

}  // namespace
