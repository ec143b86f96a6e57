// Widget reads and writes, a start that fails like a claimed USB device, and a file
// whose size the camera does not give, on a camera library of the tests (see
// HVTestCameraLibrary.cpp).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "platform/HVLog.h"
#include "tests/access/HVBridgeTestFiles.h"
#include "tests/support/HVTestTemporary.h"

using testing::ElementsAre;

namespace {

// Each test gets a new folder, which serves as the camera's "disk:" port, and a new bridge. No
// camera is open until a test opens one, so a test can also study the open itself.
class HVGPhotoBridgeWidgetsTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = HVTestTemporary::makeFolder("hvbridge-widgets-");
    bridge_ = std::make_unique<HVGPhotoBridge>(HV_TEST_CAMLIBS, kIolibs);
  }
  // The bridge goes before the folder that its port names. The error_code overload keeps a failed
  // removal from throwing.
  void TearDown() override {
    bridge_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string port() const { return "disk:" + folder_; }
  // ASSERT needs a function that returns void, and on failure it leaves this helper alone: the
  // calling test runs on with the failure recorded.
  void open() {
    HVGPhotoError error;
    ASSERT_TRUE(bridge_->openModel("Halvo Test Camera", port(), &error)) << error.description;
  }
  // A widget without a value and a read that failed give two different texts, so a failed
  // comparison shows which of them happened.
  std::string value(const char *name) {
    auto entry = bridge_->readSingleConfig(name, nullptr);
    return entry ? entry->text("value").value_or("(none)") : "(failed)";
  }

  std::string folder_;
  std::unique_ptr<HVGPhotoBridge> bridge_;
};

TEST_F(HVGPhotoBridgeWidgetsTest, ReadsTheTreeAndSingleWidgets) {
  open();
  HVGPhotoError error;
  auto entries = bridge_->readConfig(&error);
  ASSERT_TRUE(entries) << error.description;
  std::vector<std::string> names;
  for (const auto &entry : *entries)
    names.push_back(*entry.text("name"));
  EXPECT_THAT(names, ElementsAre("zoom", "stabilizer", "owner", "writes", "autofocusdrive"));

  auto zoom = bridge_->readSingleConfig("zoom", &error);
  ASSERT_TRUE(zoom) << error.description;
  // The limits and the step come as numbers, the current value as text.
  EXPECT_EQ(zoom->toJSON().dump(),
            R"({"label":"Zoom","max":4.0,"min":1.0,"name":"zoom","readonly":false,"step":0.5,)"
            R"("type":"range","value":"1.5"})");
  EXPECT_EQ(value("stabilizer"), "1");
  EXPECT_EQ(bridge_->readSingleConfig("writes", nullptr)->boolean("readonly"), true);

  // Asked for by name, a widget that the tree above leaves out gives an error made of the action,
  // a colon and libgphoto2's text for -6.
  EXPECT_FALSE(bridge_->readSingleConfig("empty", &error));
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.description, "Reading empty: Unsupported operation");
}

TEST_F(HVGPhotoBridgeWidgetsTest, WritesConvertByTheWidgetsType) {
  open();
  struct Case {
    const char *name;
    HVBridgeValue value;
    const char *readBack;
  };
  const Case cases[] = {
      {"zoom", "2.5", "2.5"},   {"zoom", 3, "3"},          {"zoom", 1.25, "1.25"},
      {"stabilizer", "0", "0"}, {"stabilizer", true, "1"}, {"owner", "night shift", "night shift"},
      {"owner", 42, "42"},
  };
  // The "writes" widget counts what reached the camera. It must read 1 after the first case and 7
  // after the last, so a value stored twice shows up even though it reads back right.
  int writes = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " := " + c.value.description());
    HVGPhotoError error;
    ASSERT_TRUE(bridge_->setConfig(c.name, c.value, &error)) << error.description;
    EXPECT_EQ(value(c.name), c.readBack);
    EXPECT_EQ(value("writes"), std::to_string(++writes));
  }
}

// libgphoto2 would store the text as the button's callback and report success.
TEST_F(HVGPhotoBridgeWidgetsTest, AButtonIsNeverWritten) {
  open();
  HVGPhotoError error;
  EXPECT_FALSE(bridge_->setConfig("autofocusdrive", "1", &error));
  EXPECT_EQ(error.code, -6);
  EXPECT_EQ(error.description, "Setting autofocusdrive to 1: Unsupported operation");
  // The count shows that nothing was stored, which the failed result alone would not.
  EXPECT_EQ(value("writes"), "0");
}

// The driver deletes the camera's copy after a successful download: a transfer that
// cannot be checked against the file's size is never reported complete.
TEST_F(HVGPhotoBridgeWidgetsTest, ADownloadWhoseSizeTheCameraDoesNotGiveFails) {
  open();
  HVGPhotoError error;
  const auto files = bridge_->filesInFolder("/", &error);
  ASSERT_TRUE(files) << error.description;
  ASSERT_THAT(*files, ElementsAre("NOSIZE.JPG"));
  // Beside the camera's folder, not in it, so the download adds no file to the camera it reads.
  // TearDown does not remove it, hence the unlink below.
  const std::string destination = folder_ + "-download";
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const bool downloaded = bridge_->download("/", "NOSIZE.JPG", fd, &error);
  struct stat written;
  // Sized through the descriptor while it is still open. Bytes in the file show that the failure
  // comes from the missing size and not from an empty transfer.
  ASSERT_EQ(fstat(fd, &written), 0);
  ::close(fd);
  ::unlink(destination.c_str());
  EXPECT_GT(written.st_size, 0) << "the bytes came";
  EXPECT_FALSE(downloaded);
  EXPECT_THAT(error.description,
              testing::HasSubstr("the camera gave no size to check the transfer against"));
}

TEST_F(HVGPhotoBridgeWidgetsTest, AClaimedCameraLogsTheClaimAndFailsTheOpen) {
  std::mutex mutex;
  std::vector<std::string> lines;
  HVLog::setSink([&](const HVLogRecord &record) {
    std::lock_guard<std::mutex> lock(mutex);
    if (record.category == "tether") lines.push_back(record.message);
  });
  HVGPhotoError error;
  // The result is kept and the sink removed before the first expectation, since the sink refers to
  // locals of this test.
  bool opened = bridge_->openModel("Halvo Claimed Camera", port(), &error).has_value();
  HVLog::setSink(nullptr);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(bridge_->isOpen());
  EXPECT_EQ(error.code, -53);
  EXPECT_TRUE(HVGPhotoBridge::isClaimFailure(error.code));
  EXPECT_EQ(error.description,
            "Opening the camera: Could not claim the USB device (the interface is held by "
            "another program)");
  EXPECT_THAT(lines,
              ElementsAre("[HV-MAC-154] claim of Halvo Claimed Camera on " + port() + " failed"));
}

}  // namespace
