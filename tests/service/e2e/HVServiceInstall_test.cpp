// The program where it is installed and as systemd starts it: `cmake --install`
// into a temporary prefix lays out the bundle with real copies of the plug-in
// libraries, the installed program finds them from its own path, the systemd user
// units pass systemd's check, and a socket-activated program answers on the handed
// socket and ends when its client leaves.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/model/HVTetherXPCEnvelope.h"
#include "tests/service/e2e/HVServiceProcess.h"
#include "tests/support/HVEventually.h"

using testing::HasSubstr;

namespace {

using namespace HVServiceE2E;
namespace fs = std::filesystem;
using Envelope = HVTetherXPCEnvelope;

constexpr const char *kBundle = "lib/halvo/HalvoCameraService_gphoto2.bundle";

// A command line run with `home` as the home folder and systemd's default folders.
std::vector<std::string> withHome(const std::string &home, std::vector<std::string> command) {
  std::vector<std::string> line = {"env",           "-u", "XDG_DATA_HOME",   "-u",
                                   "XDG_DATA_DIRS", "-u", "XDG_CONFIG_HOME", "HOME=" + home};
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

// The build installed once per test program, as a user does, into the ~/.local of a
// home folder of its own, removed when the program ends.
const std::string &installedHome() {
  static const TempFolder folder;
  static const std::string home = [] {
    const std::string home = folder.path() + "/home";
    std::string output;
    const int status = run(
        withHome(home, {HV_CMAKE_COMMAND, "--install", HV_BUILD_DIR, "--prefix", home + "/.local"}),
        &output);
    EXPECT_EQ(status, 0) << output;
    return home;
  }();
  return home;
}

const std::string installedPrefix() {
  return installedHome() + "/.local";
}

// The folders systemd's user manager reads units from, for a user whose home is `home`.
std::vector<std::string> userUnitPaths(const std::string &home) {
  std::string output;
  if (run(withHome(home, {"systemd-analyze", "--user", "unit-paths"}), &output) != 0) return {};
  std::vector<std::string> paths;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    paths.push_back(line);
  return paths;
}

std::string cameraListing(ServiceProcess &service) {
  auto client = service.connect();
  if (!client) return {};
  auto reply = client->request("cameras", R"({"kind":"cameras"})", kHang);
  return reply.data.value_or(reply.error ? reply.error->message : "");
}

TEST(HVServiceInstallTest, InstallsTheBundleWithRealPlugInsAndRunsFromAnyPrefix) {
  const fs::path prefix = installedPrefix();
  const fs::path bundle = prefix / kBundle;
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/MacOS/HalvoCameraService_gphoto2"));
  for (const char *library :
       {"Contents/PlugIns/camlibs/ptp2.so", "Contents/PlugIns/iolibs/ptpip.so",
        "Contents/PlugIns/iolibs/halvo_icc.so"}) {
    SCOPED_TRACE(library);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(bundle / library)));
  }
  EXPECT_TRUE(fs::exists(prefix / "bin/HalvoCameraService_gphoto2"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/halvo-tether"));

  // Started through the link in bin/, the program finds its bundle's plug-ins: the
  // pass-through plug-in lists the simulated USB camera.
  Launch launch;
  launch.program = (prefix / "bin/HalvoCameraService_gphoto2").string();
  ServiceProcess service({"--simulated-camera", "usb"}, launch);
  const std::string listing = cameraListing(service);
  EXPECT_THAT(listing, HasSubstr(R"("port":"usb:ICC,)")) << service.log();

  // Stopped as a user stops it, the service takes its home and its plug-in views
  // with it.
  const std::string pid = std::to_string(service.pid());
  const auto foldersOfTheService = [&] {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(fs::temp_directory_path())) {
      const std::string name = entry.path().filename().string();
      for (const std::string prefix : {"halvo-camera-service-home-", "halvo-iolibs-"}) {
        if (name.starts_with(prefix + pid + "-")) found.push_back(name);
      }
    }
    return found;
  };
  EXPECT_THAT(foldersOfTheService(), testing::SizeIs(testing::Ge(2u)));
  EXPECT_EQ(service.stop(SIGTERM), 0) << service.log();
  EXPECT_THAT(foldersOfTheService(), testing::IsEmpty());
}

// `systemctl --user enable` finds the units only in a folder the user manager reads:
// installed into a home prefix or a system one (under DESTDIR, as a package build does),
// they land in one.
TEST(HVServiceInstallTest, InstallsTheUnitsWhereTheUserManagerLooks) {
  if (!onPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string home = installedHome();
  TempFolder staging;
  std::string output;
  ASSERT_EQ(run(withHome(home, {"env", "DESTDIR=" + staging.path(), HV_CMAKE_COMMAND, "--install",
                                HV_BUILD_DIR, "--prefix", "/usr/local"}),
                &output),
            0)
      << output;
  const std::vector<std::string> paths = userUnitPaths(home);
  ASSERT_FALSE(paths.empty()) << "systemd-analyze --user unit-paths listed nothing";
  struct Case {
    std::string root;    // where the installation was written
    std::string prefix;  // the prefix it was given
  };
  for (const Case &c : {Case{"", installedPrefix()}, Case{staging.path(), "/usr/local"}}) {
    SCOPED_TRACE(c.prefix);
    const auto folder = std::find_if(paths.begin(), paths.end(), [&](const std::string &path) {
      return path.starts_with(c.prefix + "/") &&
             fs::is_regular_file(c.root + path + "/halvo-camera-service.socket");
    });
    ASSERT_NE(folder, paths.end())
        << "no unit path holds the units: " << testing::PrintToString(paths);
    EXPECT_TRUE(fs::is_regular_file(c.root + *folder + "/halvo-camera-service.service"));
  }
}

TEST(HVServiceInstallTest, InstallsUnitsThatSystemdAccepts) {
  const fs::path units = fs::path(installedPrefix()) / "share/systemd/user";
  const fs::path service = units / "halvo-camera-service.service";
  ASSERT_TRUE(fs::is_regular_file(units / "halvo-camera-service.socket"));
  ASSERT_TRUE(fs::is_regular_file(service));
  if (!onPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // The user manager's check needs a runtime folder of its own.
  TempFolder runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  std::string output;
  const int status =
      run({"env", "XDG_RUNTIME_DIR=" + runtime.path(), "systemd-analyze", "verify", "--man=no",
           "--user", (units / "halvo-camera-service.socket").string(), service.string()},
          &output);
  if (status != 0 && output.find("Failed to initialize manager") != std::string::npos) {
    GTEST_SKIP() << "systemd-analyze cannot run in this sandbox: " << output;
  }
  EXPECT_EQ(status, 0) << output;
}

// What the program wrote to its log file; empty before it wrote anything.
std::string programLog(const std::string &path) {
  std::ifstream log(path);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// A command run through the shell, which says its process id before it execs the
// command: a test that stops before the process ended ends it, as an activator that
// never had a client waits for one for ever.
class Child {
 public:
  explicit Child(const std::string &command)
      : process_(popen(("echo $$; exec " + command).c_str(), "r")) {
    if (process_ && std::fscanf(process_, "%d", &pid_) != 1) pid_ = -1;
  }
  ~Child() {
    if (!process_) return;
    // Not yet waited for, so the id is still the child's. The program ends on SIGTERM
    // as a user stops it, taking its temporary folders with it.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pclose(process_);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool started() const { return process_ && pid_ > 0; }
  // Waits for the end; answers the wait status.
  int wait() {
    const int status = pclose(process_);
    process_ = nullptr;
    return status;
  }

 private:
  FILE *process_;
  pid_t pid_ = -1;
};

TEST(HVServiceInstallTest, ServesTheSocketSystemdHandsOverAndEndsWithItsClient) {
  if (!onPath("systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate is missing";
  TempFolder folder;
  const std::string socket = folder.path() + "/run/camera.sock";
  fs::create_directories(folder.path() + "/run");
  fs::permissions(folder.path() + "/run", fs::perms::owner_all);
  // systemd-socket-activate listens, then runs the program with the socket as
  // descriptor 3 once a client connects.
  Child activator("systemd-socket-activate -l '" + socket + "' '" + HV_SERVICE_PROGRAM + "' 2>'" +
                  folder.path() + "/log'");
  ASSERT_TRUE(activator.started());
  {
    // The activator makes the socket's file when it binds and listens only after that:
    // until then a connection finds no file or is refused, and is tried again. The
    // activator starts the program on the first connection it sees, and the program
    // ends with that client: the connection tried again is the test's own, as a
    // separate probe would start the program and end it on leaving.
    std::string error;
    std::shared_ptr<HVIPCClient> client;
    hvEventually(
        [&] {
          client = HVIPCClient::connect(socket, {}, &error);
          const auto failedWith = [&](int code) {
            return error.ends_with(std::string(": ") + std::strerror(code));
          };
          return client || !(failedWith(ENOENT) || failedWith(ECONNREFUSED));
        },
        kHang);
    ASSERT_TRUE(client) << error << "\n" << programLog(folder.path() + "/log");
    auto reply = client->request("ping", R"({"kind":"ping"})", kHang);
    // Seen once beside a loaded machine: the connection ended at once; what the client
    // and the program said then tells why.
    ASSERT_TRUE(reply.ok()) << (reply.error ? reply.error->message : "") << "\n"
                            << client->refusal().value_or("") << "\n"
                            << programLog(folder.path() + "/log");
    EXPECT_TRUE(Envelope::decode<Envelope::Reply>(*reply.data).ping);
  }
  // The client left: the program (which the activator became) ends with status 0.
  const int status = activator.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(programLog(folder.path() + "/log"),
              HasSubstr("listening on the socket systemd handed over"));
}

}  // namespace
