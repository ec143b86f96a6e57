// The client's tether command end to end: the halvo-tether program, as a user runs it
// (and the client's library, as a photo application sends requests), against a service
// host in this process whose driver opens a simulated camera on the pass-through.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/model/HVTetherXPCEnvelope.h"
#include "platform/HVIPCClient.h"
#include "platform/HVIPCListener.h"
#include "service/HVCameraServiceHost.h"
#include "service/HVCameraServiceWatchdog.h"
#include "tests/driver/HVDriverSimSession.h"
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

// The service as a host in this process, listening on `socket`, whose drivers are made
// by `prepare` from the drivers the service makes.
struct Service {
  HVCameraServiceWatchdog watchdog{[](int) {}};
  std::shared_ptr<HVCameraServiceHost> host;
  std::unique_ptr<HVIPCListener> listener;
  std::string error;

  explicit Service(
      const fs::path &socket,
      std::function<void(HVGPhotoDriver &)> prepare = [](HVGPhotoDriver &) {}) {
    host = std::make_shared<HVCameraServiceHost>(
        [prepare = std::move(prepare)](std::shared_ptr<HVSerialQueue> queue) {
          auto driver = HVGPhotoDriver::create(std::move(queue), HVE2E::kCamlibs, HVE2E::kIolibs);
          prepare(*driver);
          return driver;
        },
        watchdog, [](int) {}, HVCameraServiceHost::Lifetime::untilStopped);
    listener = HVIPCListener::listen(socket.string(), &error);
    if (!listener) return;
    listener->setDelegate(host);
    listener->resume();
  }
  ~Service() {
    host->stop();
    listener.reset();
  }
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;
};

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
  Service service(socket);
  ASSERT_TRUE(service.listener) << service.error;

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
}

// The capture-related events the client was told, in order, from its verbose log.
std::vector<std::string> captureEventsIn(const std::string &log) {
  static const std::regex kType(
      R"re("type":"(captureStarted|fileAdded|captureFinished|message)")re");
  std::vector<std::string> kinds;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.starts_with("event ") && std::regex_search(line, match, kType))
      kinds.push_back(match[1]);
  }
  return kinds;
}

// A camera that triggers and whose CaptureComplete reaches the host only after the next
// trigger, driven by a service host in this process on a socket of a scratch folder.
struct LateCompletionService {
  static HVSimCamera::Config lateCompletion() {
    HVSimCamera::Config config;
    config.captureCompleteLate = true;
    return config;
  }
  HVDriverTest::PassThroughCamera camera{lateCompletion()};
  Scratch scratch;
  fs::path socket = scratch.path / "run" / "camera.sock";
  Service service{socket, [this](HVGPhotoDriver &driver) {
                    HVDriverTest::addTriggerModel(driver, camera.camera->config());
                  }};
};

// Shots taken back to back from a camera whose CaptureComplete reaches the host only
// after the next trigger: each capture ends on its own file, and the shot that fills
// the card fails with the reason the camera's StoreFull gives.
TEST(HVTetherCommandE2E, ShotsBackToBackEachEndOnTheirOwnFileOrTheFullCard) {
  ASSERT_TRUE(HVDriverTest::passThroughReady());
  LateCompletionService served;
  ASSERT_FALSE(served.camera.port.empty()) << "the transport never listed the camera";
  ASSERT_TRUE(served.service.listener) << served.service.error;
  HVSimCamera::Faults faults;
  faults.roomForPictures = 2;
  served.camera.camera->setFaults(faults);
  const Scratch &scratch = served.scratch;
  const fs::path &socket = served.socket;

  Client client(scratch.path,
                {"--socket", socket.string(), "--verbose", "open; capture; capture; capture"});
  ASSERT_TRUE(client.started());
  EXPECT_EQ(client.wait(), 1) << client.out() << client.err();
  const std::string out = client.out();
  const std::string err = client.err();
  EXPECT_THAT(out, testing::HasSubstr("opened Halvo SimCam Trigger")) << "a triggered capture";
  std::size_t captured = 0;
  for (std::size_t at = out.find("captured "); at != std::string::npos;
       at = out.find("captured ", at + 1))
    ++captured;
  EXPECT_EQ(captured, 2u) << out;
  EXPECT_THAT(err, testing::HasSubstr("The camera's memory card (or its internal memory) is "
                                      "full. Free some space on it, then capture again."));
  EXPECT_THAT(captureEventsIn(err),
              testing::ElementsAre("captureStarted", "fileAdded", "captureFinished",
                                   "captureStarted", "fileAdded", "captureFinished",
                                   "captureStarted", "message", "captureFinished"))
      << err;
}

// A client that sends the second capture on the first one's reply, to a camera still
// busy with the first shot, which buffers the second trigger and whose CaptureComplete
// reaches the host only after the next trigger: each capture ends once, after its own
// file, and the capture after them is in step. Sent over the socket by the client's
// library itself, as a photo application does; the tether command waits for each
// capture's file.
TEST(HVTetherCommandE2E, TwoCapturesSentAtOnceEachEndOnceAfterTheirOwnFile) {
  ASSERT_TRUE(HVDriverTest::passThroughReady());
  LateCompletionService served;
  ASSERT_FALSE(served.camera.port.empty()) << "the transport never listed the camera";
  ASSERT_TRUE(served.service.listener) << served.service.error;
  HVDriverTest::PassThroughCamera &camera = served.camera;
  const fs::path &socket = served.socket;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> told;  // the capture-related events' types, in order
  HVIPCClient::Handlers handlers;
  handlers.event = [&](HVIPCBytes data) {
    const std::string type = nlohmann::json::parse(data).value("type", "");
    if (type != "captureStarted" && type != "fileAdded" && type != "captureFinished" &&
        type != "message")
      return;
    std::lock_guard lock(mutex);
    told.push_back(type);
    changed.notify_all();
  };
  std::string error;
  const auto client = HVIPCClient::connect(socket.string(), handlers, &error);
  ASSERT_TRUE(client) << error;
  using Envelope = HVTetherXPCEnvelope;
  const auto call = [&](const std::string &kind, const nlohmann::json &payload) {
    const auto reply = client->request(kind, payload.dump(), kHang);
    EXPECT_TRUE(reply.ok()) << kind << ": " << (reply.error ? reply.error->message : "");
    return Envelope::decode<Envelope::Reply>(reply.data.value_or("{}"));
  };
  const auto toldSoFar = [&] {
    std::lock_guard lock(mutex);
    return testing::PrintToString(told);
  };
  const auto finished = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kHang, [&] {
      return std::count(told.begin(), told.end(), "captureFinished") >=
             static_cast<std::ptrdiff_t>(count);
    });
  };

  const auto listing = call("cameras", {{"kind", "cameras"}});
  ASSERT_TRUE(listing.cameras);
  const auto listed = std::find_if(listing.cameras->begin(), listing.cameras->end(),
                                   [&](const auto &c) { return c.port == camera.port; });
  ASSERT_NE(listed, listing.cameras->end());
  ASSERT_TRUE(call("open", {{"kind", "open"}, {"camera", listed->toJSON()}}).ok);

  HVSimCamera::Faults busy;
  busy.holdShots = true;
  camera.camera->setFaults(busy);
  EXPECT_TRUE(call("capture", {{"kind", "capture"}}).ok);
  EXPECT_TRUE(call("capture", {{"kind", "capture"}}).ok);
  camera.camera->setFaults({});
  EXPECT_EQ(camera.camera->releaseShots(), 2u);
  ASSERT_TRUE(finished(2)) << toldSoFar();
  EXPECT_TRUE(call("capture", {{"kind", "capture"}}).ok);
  ASSERT_TRUE(finished(3)) << toldSoFar();

  std::lock_guard lock(mutex);
  EXPECT_THAT(told, testing::ElementsAre("captureStarted", "captureStarted", "fileAdded",
                                         "captureFinished", "fileAdded", "captureFinished",
                                         "captureStarted", "fileAdded", "captureFinished"));
}

}  // namespace HVTetherCommandE2ETest
