// The halvo-tether program against the service program, both as a user runs them.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/service/e2e/HVServiceProcess.h"

namespace {

using namespace HVServiceE2E;
namespace fs = std::filesystem;

constexpr const char *kClient = HV_BUILD_DIR "/bin/halvo-tether";

// The size of the one file in the folder, once it has any bytes.
std::uintmax_t bytesIn(const fs::path &folder) {
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    const auto size = fs::file_size(entry.path(), ignored);
    // On failure file_size returns the largest uintmax_t, which would pass for a size, so the
    // error is checked first. A file that vanished after the listing is skipped.
    if (!ignored && size > 0) return size;
  }
  return 0;
}

TEST(HVClientBlackBoxTest, AServiceThatDiesInADownloadLeavesNoFileBehind) {
  ServiceProcess service({"--simulated-camera", "usb"});
  TempFolder scratch;
  const fs::path pictures = scratch.path() + "/pictures";
  fs::create_directories(pictures);
  // With exec the client replaces the shell that popen starts, so pclose reports the client's own
  // status. The single quotes keep the ";" from the shell.
  const std::string command = std::string("exec '") + kClient + "' --socket '" + service.socket() +
                              "' 'open; download " + kClipHandle + " " + pictures.string() +
                              "/' 2>&1";
  FILE *client = popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  // Once bytes flow, the service goes.
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  // The loop also ends at the deadline, so the size is asserted again before the kill.
  while (bytesIn(pictures) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(bytesIn(pictures), 0u) << service.log();
  // SIGKILL cannot be caught: the service sends no last reply, and the client has only the broken
  // connection to go by.
  ASSERT_EQ(::kill(service.pid(), SIGKILL), 0);
  std::string output;
  char buffer[4096];
  // Reading to the end of the output before pclose keeps the client from blocking on a full pipe.
  while (std::size_t count = fread(buffer, 1, sizeof buffer, client))
    output.append(buffer, count);
  const int status = pclose(client);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
  EXPECT_TRUE(fs::is_empty(pictures)) << output;
}

// The client's exit status and everything it wrote, run with the shell words given.
std::pair<int, std::string> runClient(const std::string &words) {
  FILE *client = popen((std::string("exec '") + kClient + "' " + words + " 2>&1").c_str(), "r");
  if (!client) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (std::size_t count = fread(buffer, 1, sizeof buffer, client))
    output.append(buffer, count);
  const int status = pclose(client);
  // A client ended by a signal has no exit status; -1 stands for that and for a failed popen,
  // since real statuses run from 0 to 255.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The cases share one service but each starts a new client. The second, "properties" alone,
// follows a run that opened the camera and still fails with 1, so an open camera does not carry
// over.
TEST(HVClientBlackBoxTest, EachRunOpensItsCameraByIdAndSaysWhatItCouldNotDo) {
  ServiceProcess service({"--simulated-camera", "usb"});
  struct Case {
    const char *commands;
    int status;
    const char *output;
  };
  // The simulated camera: a generic PTP camera, without autofocus, its battery level
  // read-only.
  const Case cases[] = {
      {"open gphoto2:usb:ICC,1", 0, "opened USB PTP Class Camera"},
      {"properties", 1, "Each halvo-tether run is its own session"},
      {"open; set batteryLevel 10", 1, "set: batteryLevel is read-only on this camera.\n"},
      {"open; capture --autofocus", 0, "autofocus skipped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.commands);
    // The commands travel as one single-quoted shell word, so they must hold no single quote
    // themselves.
    const auto [status, output] =
        runClient("--socket '" + service.socket() + "' '" + c.commands + "'");
    EXPECT_EQ(status, c.status) << output << service.log();
    EXPECT_THAT(output, testing::HasSubstr(c.output));
  }
}

TEST(HVClientBlackBoxTest, TheSimulatedCameraShowsNoCodeLibgphoto2CannotWord) {
  ServiceProcess service({"--simulated-camera", "usb"});
  const auto [status, output] = runClient("--socket '" + service.socket() + "' 'open; properties'");
  EXPECT_EQ(status, 0) << output << service.log();
  // This shows that the properties were really printed; without it, empty output would satisfy the
  // next check.
  EXPECT_THAT(output, testing::HasSubstr("imageQuality"));
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("Unknown value")));
}

}  // namespace
