// The client's tether command end to end: the halvo-tether program, as a user runs it,
// against a service host in this process whose driver opens a simulated camera on the
// pass-through.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HVIPCListener.h"
#include "service/HVCameraServiceHost.h"
#include "service/HVCameraServiceWatchdog.h"
#include "tests/driver/HVDriverTestSupport.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVTestTemporary.h"

extern char **environ;

namespace HVTetherCommandE2ETest {

namespace fs = std::filesystem;

// Listing and opening the camera loads every camera library: on a loaded machine, under
// the sanitizers, that alone may take most of the usual hang limit.
const auto kHang = std::chrono::seconds(60) * kHVTestSlowdown;

std::string contentOf(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A private folder in the temporary folder, with room for a socket below it; removed
// with the object.
struct Scratch {
  fs::path path;
  Scratch() : path(HVTestTemporary::makeFolder("hvtether.", HVTestTemporary::kSocketRoom)) {}
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
};

// The client program as a child, its output in files; killed if the test leaves it.
class Client {
 public:
  Client(const fs::path &folder, const std::vector<std::string> &arguments)
      : out_(folder / "client.out"), err_(folder / "client.err") {
    std::vector<std::string> words = {HV_CLIENT_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Client() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  bool started() const { return pid_ > 0; }
  void interrupt() const { ::kill(pid_, SIGINT); }
  // The exit status, 128 + N after signal N.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }
  std::string out() const { return contentOf(out_); }
  std::string err() const { return contentOf(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The files in `folder` saved whole (not those still being written, under a dot name).
std::vector<fs::path> savedIn(const fs::path &folder) {
  std::vector<fs::path> saved;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    if (!entry.path().filename().string().starts_with(".")) saved.push_back(entry.path());
  }
  return saved;
}

// Without --delete, tether saves what the camera shoots and leaves the camera's copy
// on its card: only files in camera RAM are the service's own to delete.
TEST(HVTetherCommandE2E, SavesACameraSideShotAndLeavesItOnTheCard) {
  ASSERT_TRUE(HVDriverTest::passThroughReady());
  HVDriverTest::PassThroughCamera camera;
  ASSERT_FALSE(camera.port.empty()) << "the transport never listed the camera";
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  const fs::path socket = scratch.path / "run" / "camera.sock";
  const fs::path pictures = scratch.path / "pictures";

  HVCameraServiceWatchdog watchdog{[](int) {}};
  auto host = std::make_shared<HVCameraServiceHost>(
      [](std::shared_ptr<HVSerialQueue> queue) {
        return HVGPhotoDriver::create(std::move(queue), HVE2E::kCamlibs, HVE2E::kIolibs);
      },
      watchdog, [](int) {}, HVCameraServiceHost::Lifetime::untilStopped);
  std::string error;
  auto listener = HVIPCListener::listen(socket.string(), &error);
  ASSERT_TRUE(listener) << error;
  listener->setDelegate(host);
  listener->resume();

  Client client(scratch.path, {"--socket", socket.string(), "tether", "--out", pictures.string()});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(hvEventually(
      [&] {
        return client.out().find("saving new files in " + pictures.string()) != std::string::npos;
      },
      kHang))
      << client.out() << client.err();

  const std::uint32_t shot = camera.camera->releaseShutter();
  const auto object = camera.camera->object(shot);
  ASSERT_TRUE(object);
  ASSERT_EQ(object->storageID, HVSimCamera::kCardStorage);
  ASSERT_TRUE(hvEventually([&] { return !savedIn(pictures).empty(); }, kHang))
      << client.out() << client.err();
  client.interrupt();
  EXPECT_EQ(client.wait(), 0) << client.err();

  const auto saved = savedIn(pictures);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename(), object->name);
  EXPECT_EQ(fs::file_size(saved[0]), object->size);
  EXPECT_TRUE(camera.camera->object(shot)) << "the card no longer lists " << object->name;

  host->stop();
  listener.reset();
}

}  // namespace HVTetherCommandE2ETest
