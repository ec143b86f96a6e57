// The client's session against the service front over a real socket, with a fake
// camera driver behind it: what a command reports when saving fails, and what it
// leaves on disk when the outcome of a download is unknown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/HVIPCListener.h"
#include "platform/HVSemaphore.h"
#include "service/HVCameraServiceHost.h"
#include "service/client/HVTetherClientSession.h"
#include "tests/service/HVFakeCameraDriver.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kHang = 10s;

class HVTetherClientSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hvclient.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    HVTetherCameraDescriptor camera;
    camera.id = "gphoto2:usb:ICC,1";
    camera.vendor = "Sim";
    camera.model = "Cam";
    camera.port = "usb:ICC,1";
    driver_->camerasAnswer = {camera};
    host_ = std::make_shared<HVCameraServiceHost>(
        [this](std::shared_ptr<HVSerialQueue>) { return driver_; }, watchdog_, [](int) {});
    std::string error;
    listener_ = HVIPCListener::listen(directory_ + "/s/camera.sock", &error);
    ASSERT_TRUE(listener_) << error;
    listener_->setDelegate(host_);
    listener_->resume();
  }
  void TearDown() override {
    session_.reset();
    listener_.reset();
    fs::remove_all(directory_);
  }

  HVTetherClientSession &connect(HVTetherClientSession::Options options = {}) {
    options.socket = directory_ + "/s/camera.sock";
    std::string error;
    session_ = HVTetherClientSession::connect(options, out_, err_, &error);
    EXPECT_TRUE(session_) << error;
    return *session_;
  }

  std::string directory_;
  std::shared_ptr<HVFakeCameraDriver> driver_ = std::make_shared<HVFakeCameraDriver>();
  HVCameraServiceWatchdog watchdog_{[](int) {}};
  std::shared_ptr<HVCameraServiceHost> host_;
  std::unique_ptr<HVIPCListener> listener_;
  std::ostringstream out_, err_;
  std::unique_ptr<HVTetherClientSession> session_;
};

TEST_F(HVTetherClientSessionTest, LiveViewFailsWhenAFrameCannotBeSaved) {
  driver_->during = [this](const std::string &call) {
    if (!call.starts_with("startLiveView")) return;
    HVTetherXPCEnvelope::FrameInfo info;
    for (info.sequence = 1; info.sequence <= 2; ++info.sequence) {
      if (auto sink = driver_->sink.lock()) sink->sendLiveViewFrame({0xFF, 0xD8, 0xFF, 0xD9}, info);
    }
  };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  // The first frame's file name is taken by a folder: it cannot be written.
  const fs::path frames = directory_ + "/frames";
  fs::create_directories(frames / "liveview-0001.jpg");
  EXPECT_THROW(session.run({"liveview", {"--frames", "2", "--out", frames.string()}}),
               HVTetherError);
  EXPECT_EQ(out_.str().find("live-view frames"), std::string::npos) << out_.str();
}

TEST_F(HVTetherClientSessionTest, KeepsTheFileOfADownloadThatTimedOutForTheServiceToFinish) {
  HVSemaphore release;
  driver_->writeDownload = [&](int fd) {
    // A slow camera: the bytes come after the client stopped waiting.
    release.wait();
    ASSERT_EQ(::write(fd, "PICTURE", 7), 7);
  };
  HVTetherClientSession::Options options;
  options.downloadTimeout = 1s;
  HVTetherClientSession &session = connect(options);
  session.run({"open", {}});
  const fs::path path = directory_ + "/a.jpg";
  EXPECT_THROW(session.run({"download", {"/DCIM/a.jpg", path.string(), "--delete"}}),
               HVTetherError);
  release.signal();
  // The service finishes the transfer (and would then delete the camera's copy):
  // the bytes must land in a file the user still has.
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  std::string content;
  while (content != "PICTURE" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    std::ifstream file(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_EQ(content, "PICTURE");
}

}  // namespace
