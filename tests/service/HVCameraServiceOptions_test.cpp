// The service program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/HVCameraServiceOptions.h"

namespace {

using Options = HVCameraServiceOptions;
using Kind = Options::SimulatedCamera::Kind;

TEST(HVCameraServiceOptionsTest, ReadsTheOptionsItKnows) {
  struct Case {
    std::vector<std::string> arguments;
    Options expected;
  };
  Options socket;
  socket.socket = "/tmp/x.sock";
  Options cameras;
  cameras.simulatedCameras = {
      {Kind::usb, "127.0.0.1"}, {Kind::ptpip, "127.0.0.1"}, {Kind::ptpip, "127.0.0.7"}};
  Options flags;
  flags.help = true;
  flags.version = true;
  const std::vector<Case> cases = {
      {{}, Options{}},
      {{"--socket", "/tmp/x.sock"}, socket},
      {{"--socket=/tmp/x.sock"}, socket},
      {{"--simulated-camera", "usb", "--simulated-camera=ptpip", "--simulated-camera",
        "ptpip:127.0.0.7"},
       cameras},
      {{"--help", "--version"}, flags},
  };
  for (const Case &c : cases) {
    auto parsed = Options::parse(c.arguments);
    // The message is evaluated only when the assertion fails, so std::get finds the error string
    // there and does not throw.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    // Whole structs are compared, so an option that also changed a field it does not own would
    // fail here.
    EXPECT_EQ(std::get<Options>(parsed), c.expected);
  }
}

TEST(HVCameraServiceOptionsTest, RefusesUnknownOptionsAndBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"camera"},
      {"--socket"},
      {"--socket="},
      {"--simulated-camera"},
      {"--simulated-camera", "firewire"},
      {"--simulated-camera", "ptpip:192.168.1.5"},
      {"--simulated-camera", "ptpip:127.0.0"},
      {"--simulated-camera", "USB"},
  };
  for (const auto &arguments : cases) {
    // back() on an empty vector is undefined, hence the check before it.
    SCOPED_TRACE(arguments.empty() ? "" : arguments.back());
    auto parsed = Options::parse(arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
  EXPECT_NE(Options::usage("prog").find("usage: prog "), std::string::npos);
}

TEST(HVCameraServiceOptionsTest, TheHelpSaysHowEachKindOfStartEndsAndWhatASocketFolderMustBe) {
  const std::string usage = Options::usage("prog");
  // Each phrase must appear unbroken in the usage text, so rewrapping the help with a line break
  // inside one fails this test.
  for (const char *words : {"handed over by systemd, the service exits when its last client",
                            "On a socket of its own it serves until SIGINT",
                            "folder must be private to you (mode 700)"}) {
    SCOPED_TRACE(words);
    EXPECT_NE(usage.find(words), std::string::npos) << usage;
  }
}

}  // namespace
