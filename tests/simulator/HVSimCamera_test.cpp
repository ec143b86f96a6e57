#include "simulator/HVSimCamera.h"

#include <gtest/gtest.h>

#include "simulator/HVSimJPEG.h"

namespace {

using namespace HVSimPTP;

class HVSimCameraTest : public ::testing::Test {
 protected:
  HVSimCamera::Result run(uint16_t code, std::vector<uint32_t> params = {},
                          std::vector<uint8_t> dataOut = {}) {
    return camera.transact(Container{code, ++tid, std::move(params)}, dataOut);
  }
  void open() { ASSERT_EQ(run(kOpenSession, {1}).response.code, kOK); }

  HVSimCamera camera;
  uint32_t tid = 0;
};

TEST_F(HVSimCameraTest, RefusesWorkOutsideASessionAndEchoesTransactionIDs) {
  EXPECT_EQ(run(kGetStorageIDs).response.code, kSessionNotOpen);
  EXPECT_EQ(run(kGetDeviceInfo).response.code, kOK);
  open();
  const auto r = run(kGetStorageIDs);
  EXPECT_EQ(r.response.code, kOK);
  EXPECT_EQ(r.response.transactionID, tid);
  EXPECT_EQ(run(kOpenSession, {1}).response.code, kSessionAlreadyOpen);
  EXPECT_EQ(run(0x9999).response.code, kOperationNotSupported);
}

TEST_F(HVSimCameraTest, ObjectContentIsDerivedAndPartialReadsMatchIt) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "BIG.JPG", 5ull << 30);
  const auto r = run(kGetPartialObject, {h, 0xFFFF0000u, 4096});
  ASSERT_EQ(r.response.code, kOK);
  ASSERT_EQ(r.dataIn->size(), 4096u);
  ASSERT_EQ(r.response.params, std::vector<uint32_t>{4096});
  const auto bytes = r.dataIn->readAll();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], HVSimCamera::derivedByte(h, 0xFFFF0000ull + i));
}

TEST_F(HVSimCameraTest, CaptureAddsAnObjectWithEventsAfterTheResponse) {
  open();
  const auto before = camera.objects().size();
  const auto r = run(kInitiateCapture, {0, 0});
  EXPECT_EQ(r.response.code, kOK);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].code, kObjectAdded);
  EXPECT_EQ(r.events[1].code, kCaptureComplete);
  EXPECT_EQ(r.events[1].transactionID, tid);
  EXPECT_EQ(camera.objects().size(), before + 1);
  const auto captured = camera.object(r.events[0].params.at(0));
  ASSERT_TRUE(captured);
  EXPECT_TRUE(HVSimJPEG::decodes(captured->content->readAll()));
}

TEST_F(HVSimCameraTest, PropertyWritesAreCheckedAgainstTheirChoices) {
  open();
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x20, 0x03}).response.code, kOK);  // 800
  EXPECT_EQ(std::get<int64_t>(*camera.propertyValue(kExposureIndex)), 800);
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x21, 0x03}).response.code,
            kInvalidDevicePropValue);
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x20}).response.code,
            kInvalidDevicePropValue);
  EXPECT_EQ(run(kSetDevicePropValue, {kBatteryLevel}, {10}).response.code, kAccessDenied);
  EXPECT_EQ(std::get<int64_t>(*camera.propertyValue(kExposureIndex)), 800);
}

TEST_F(HVSimCameraTest, FaultsOnDemand) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "A.JPG", 10000);
  HVSimCamera::Faults faults;
  faults.respond[kGetObjectInfo] = kDeviceBusy;
  faults.partialChunkLimit = 100;
  faults.vanishAfterObjectBytes = 150;
  camera.setFaults(faults);
  EXPECT_EQ(run(kGetObjectInfo, {h}).response.code, kDeviceBusy);
  EXPECT_EQ(run(kGetPartialObject, {h, 0, 1000}).dataIn->size(), 100u);
  const auto r = run(kGetPartialObject, {h, 100, 1000});
  EXPECT_TRUE(r.vanished);
  EXPECT_EQ(r.vanishAfterBytes, 50u);
  EXPECT_TRUE(camera.vanished());
  EXPECT_TRUE(run(kGetDeviceInfo).vanished);
}

TEST_F(HVSimCameraTest, SonyLiveViewServesFreshJPEGFrames) {
  HVSimCamera::Config config;
  config.vendorExtensionID = kVendorSony;
  HVSimCamera sony(config);
  ASSERT_EQ(sony.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const auto a = sony.transact(Container{kGetObject, 2, {kSonyLiveViewHandle}}, {});
  const auto b = sony.transact(Container{kGetObject, 3, {kSonyLiveViewHandle}}, {});
  int w = 0, h = 0;
  ASSERT_TRUE(HVSimJPEG::decodes(a.dataIn->readAll(), &w, &h));
  EXPECT_EQ(w, config.liveViewWidth);
  EXPECT_EQ(h, config.liveViewHeight);
  EXPECT_NE(a.dataIn->readAll(), b.dataIn->readAll());
  EXPECT_EQ(sony.liveViewFramesServed(), 2u);
}

}  // namespace
