// The client against the service front over a real socket, with a fake camera
// driver behind it: the session in this process (what a command reports), and the
// halvo-tether program as a user runs it (what it leaves on disk, how it ends).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HVIPCListener.h"
#include "platform/HVMutex.h"
#include "platform/HVSemaphore.h"
#include "service/HVCameraServiceHost.h"
#include "service/client/HVTetherClientSession.h"
#include "service/client/HVTetherInterrupt.h"
#include "service/client/HVTetherLocalFiles.h"
#include "tests/service/HVFakeCameraDriver.h"
#include "tests/service/client/HVSystemCallsOverride.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVTestTemporary.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

extern char **environ;

namespace {

constexpr auto kHang = 10s;

std::string contentOf(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> namesIn(const fs::path &directory) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The halvo-tether program run as a child, its output kept in files.
class ClientProcess {
 public:
  // `environment` entries ("NAME=value") replace those of this process.
  ClientProcess(const std::string &folder, const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment = {})
      : out_(folder + "/client.out"), err_(folder + "/client.err") {
    std::vector<std::string> words = {HV_CLIENT_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environment;
    for (char **variable = environ; *variable; ++variable) {
      const std::string entry = *variable;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const bool replaced = std::any_of(variables.begin(), variables.end(),
                                        [&](const std::string &v) { return v.starts_with(name); });
      if (!replaced) variables.push_back(entry);
    }
    std::vector<char *> argv, envp;
    for (auto &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto &variable : variables)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClientProcess() {
    if (!status_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, 128 + N after signal N; -1 when it did not end in time.
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return status_.value_or(-1);
  }
  std::string out() const { return contentOf(out_); }
  std::string err() const { return contentOf(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The host, and the service's end of the connection it accepted last, which a test
// may drop as a service that goes away would.
class ConnectionKeeper final : public HVIPCListenerDelegate {
 public:
  explicit ConnectionKeeper(std::shared_ptr<HVCameraServiceHost> host) : host_(std::move(host)) {}
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    {
      HVMutexLock lock(mutex_);
      last_ = connection;
    }
    return host_->shouldAcceptNewConnection(connection);
  }
  void connectionRefused(const std::function<bool()> &stopListenerUnlessOthersWait) override {
    host_->connectionRefused(stopListenerUnlessOthersWait);
  }
  void dropLast() {
    HVMutexLock lock(mutex_);
    if (auto connection = last_.lock()) connection->invalidate();
  }

 private:
  const std::shared_ptr<HVCameraServiceHost> host_;
  HVMutex mutex_;
  std::weak_ptr<HVIPCConnection> last_ HV_GUARDED_BY(mutex_);
};

class HVTetherClientSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = HVTestTemporary::makeFolder("hvclient.", HVTestTemporary::kSocketRoom);
    ASSERT_FALSE(directory_.empty());
    HVTetherCameraDescriptor camera;
    camera.id = "gphoto2:usb:ICC,1";
    camera.vendor = "Sim";
    camera.model = "Cam";
    camera.port = "usb:ICC,1";
    driver_->camerasAnswer = {camera};
    startService();
  }
  // A service on the fixture's socket, as one started by hand (it serves one client
  // program after another), replacing the one before.
  void startService(HVIPCLimits limits = {}) {
    session_.reset();
    listener_.reset();
    host_ = std::make_shared<HVCameraServiceHost>(
        [this](std::shared_ptr<HVSerialQueue>) { return driver_; }, watchdog_, [](int) {},
        HVCameraServiceHost::Lifetime::untilStopped);
    keeper_ = std::make_shared<ConnectionKeeper>(host_);
    std::string error;
    listener_ = HVIPCListener::listen(directory_ + "/s/camera.sock", &error, limits);
    ASSERT_TRUE(listener_) << error;
    listener_->setDelegate(keeper_);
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

  // Each capture announces `file`, as a camera's new picture.
  void announceOnCapture(const HVTetherRemoteFile &file) {
    driver_->during = [this, file](const std::string &call) {
      if (!call.starts_with("capture")) return;
      if (auto sink = driver_->sink.lock()) sink->sendEvent(HVTetherEvent::fileAdded(file));
    };
  }
  static HVTetherRemoteFile remoteFile(const std::string &name, std::int64_t size) {
    HVTetherRemoteFile file;
    file.handle = "/store_00010001/DCIM/100SIM/" + name;
    file.name = name;
    file.size = size;
    return file;
  }

  // A client in another process orders nothing the thread sanitizer can see: the
  // fake's mutex, which every call takes before it runs a hook, publishes the hooks
  // set so far to the service's threads.
  void publishHooks() { driver_->takeCalls(); }

  std::string directory_;
  std::shared_ptr<HVFakeCameraDriver> driver_ = std::make_shared<HVFakeCameraDriver>();
  HVCameraServiceWatchdog watchdog_{[](int) {}};
  std::shared_ptr<HVCameraServiceHost> host_;
  std::shared_ptr<ConnectionKeeper> keeper_;
  std::unique_ptr<HVIPCListener> listener_;
  std::ostringstream out_, err_;
  std::unique_ptr<HVTetherClientSession> session_;
};

// A picture the camera announces while tether opens it (one waiting in camera RAM)
// is saved like any later one.
TEST_F(HVTetherClientSessionTest, TetherSavesAFileAnnouncedDuringItsOpen) {
  driver_->opened = [this] {
    if (auto sink = driver_->sink.lock())
      sink->sendEvent(HVTetherEvent::fileAdded(remoteFile("a.jpg", 7)));
  };
  driver_->writeDownload = [](int fd) { ASSERT_EQ(::write(fd, "PICTURE", 7), 7); };
  publishHooks();
  HVTetherClientSession &session = connect();
  const fs::path pictures = directory_ + "/pictures";
  std::atomic<bool> stop{false};
  std::thread tethering([&] { session.tether(pictures, stop); });
  const bool saved = hvEventually([&] { return contentOf(pictures / "a.jpg") == "PICTURE"; });
  stop = true;
  tethering.join();
  EXPECT_TRUE(saved) << out_.str() << err_.str();
}

// What one thread writes, read by another while it still writes: the bar that tether
// mode draws as a download goes.
class SharedText final : public std::streambuf {
 public:
  std::string text() {
    HVMutexLock lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    HVMutexLock lock(mutex_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char *text, std::streamsize n) override {
    HVMutexLock lock(mutex_);
    text_.append(text, static_cast<std::size_t>(n));
    return n;
  }

 private:
  HVMutex mutex_;
  std::string text_ HV_GUARDED_BY(mutex_);
};

// A camera may list a file smaller than the bytes it then sends: the bar stays full,
// and the file is saved under its name.
TEST_F(HVTetherClientSessionTest, TetherDrawsAFullBarForAFileThatOutgrowsItsListedSize) {
  driver_->opened = [this] {
    if (auto sink = driver_->sink.lock())
      sink->sendEvent(HVTetherEvent::fileAdded(remoteFile("a.jpg", 4)));
  };
  // Shared with the fake download, which may still be returning when the test ends.
  const auto release = std::make_shared<HVSemaphore>();
  driver_->writeDownload = [release](int fd) {
    ASSERT_EQ(::write(fd, "PICTURE", 7), 7);
    // Held until the bar was drawn over the bytes that outgrew the size.
    release->waitFor(kHang);
  };
  publishHooks();
  SharedText shown;
  std::ostream out(&shown);
  std::ostringstream err;
  HVTetherClientSession::Options options;
  options.socket = directory_ + "/s/camera.sock";
  options.progressBar = true;
  std::string error;
  auto session = HVTetherClientSession::connect(options, out, err, &error);
  ASSERT_TRUE(session) << error;
  const fs::path pictures = directory_ + "/pictures";
  std::atomic<bool> stop{false}, ended{false};
  std::exception_ptr failure;
  std::thread tethering([&] {
    try {
      session->tether(pictures, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    ended = true;
  });
  const std::string full = "\r[" + std::string(30, '#');
  const bool drawn = hvEventually([&] { return shown.text().find(full) != std::string::npos; });
  release->signal();
  // What tether says once the file is named, rather than the name's appearing.
  const bool saved =
      hvEventually([&] { return shown.text().find("saved ") != std::string::npos || ended; });
  stop = true;
  tethering.join();
  session.reset();
  EXPECT_TRUE(drawn) << shown.text();
  EXPECT_TRUE(saved);
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception &escaped) {
    ADD_FAILURE() << "tether ended with " << escaped.what();
  }
  EXPECT_THAT(shown.text(), HasSubstr(full + "] "));
  EXPECT_THAT(shown.text(), Not(HasSubstr(std::string(31, '#'))));
  EXPECT_EQ(contentOf(pictures / "a.jpg"), "PICTURE") << err.str();
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre("a.jpg"));
}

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
  // The folder the frames go to cannot be made: a file stands where it would be.
  std::ofstream(directory_ + "/taken") << "MINE";
  const fs::path frames = directory_ + "/taken/frames";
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
  // the bytes must land in a file the user still has, under a name that does not
  // pass it off as complete.
  const fs::path kept = directory_ + "/.a.jpg.part";
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  std::string content;
  while (content != "PICTURE" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    content = contentOf(kept);
  }
  EXPECT_EQ(content, "PICTURE");
  EXPECT_THAT(err_.str() + out_.str(), Not(HasSubstr("saved")));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(HVTetherClientSessionTest, AConnectionLostMidDownloadLeavesTheLocalFilesAsTheyWere) {
  driver_->writeDownload = [this](int fd) {
    ASSERT_EQ(::write(fd, "PICT", 4), 4);
    // The service goes away halfway; what it does after that reaches nobody.
    keeper_->dropLast();
    ASSERT_EQ(::write(fd, "URE", 3), 3);
  };
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  std::ofstream(pictures / "a.jpg") << "MINE";
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  EXPECT_THROW(session.run({"download", {"/DCIM/a.jpg", pictures.string() + "/"}}), HVTetherError);
  // The user's file of that name is untouched, and no copy of unknown length is
  // left under any name: the picture is still on the camera.
  EXPECT_EQ(contentOf(pictures / "a.jpg"), "MINE");
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre("a.jpg"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("saved")));
}

TEST_F(HVTetherClientSessionTest, ListsEveryTetherPropertyAndMarksThoseTheCameraLacks) {
  HVTetherPropertyDescriptor iso;
  iso.id = HVTetherPropertyID::iso;
  iso.current = HVTetherPropertyValue::integer(400);
  iso.writable = true;
  driver_->propertiesAnswer = {iso};
  HVTetherClientSession &session = connect();
  session.run({"properties", {}});
  std::vector<std::string> lines;
  std::istringstream text(out_.str());
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), HVTetherPropertyID::allCases().size()) << out_.str();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HVTetherPropertyID id = HVTetherPropertyID::allCases()[i];
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with(std::string(id.rawValue()) + " "));
    EXPECT_EQ(lines[i].find("not offered") == std::string::npos, id == HVTetherPropertyID::iso);
  }
}

TEST_F(HVTetherClientSessionTest, LiveViewEndsWhenTheServiceStopsItAndSaysWhy) {
  static constexpr const char *kReason =
      "Live view stopped: the camera answers Busy to every frame";
  driver_->during = [this](const std::string &call) {
    if (!call.starts_with("startLiveView")) return;
    if (auto sink = driver_->sink.lock()) {
      HVTetherXPCEnvelope::FrameInfo info;
      info.sequence = 1;
      sink->sendLiveViewFrame({0xFF, 0xD8, 0xFF, 0xD9}, info);
      // A give-up: the stop, then its reason.
      sink->sendEvent(HVTetherEvent::liveViewStopped(std::nullopt));
      sink->sendEvent(HVTetherEvent::liveViewStopped(kReason));
    }
  };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  try {
    session.run({"liveview", {"--frames", "5", "--out", directory_ + "/frames"}});
    ADD_FAILURE() << "live view reported success";
  } catch (const HVTetherError &error) {
    EXPECT_THAT(error.message, HasSubstr("after 1 of 5 frames"));
    EXPECT_THAT(error.message, HasSubstr(kReason));
  }
}

TEST_F(HVTetherClientSessionTest, TheProgramNeverReplacesAFileAndNamesTheOneItWrote) {
  driver_->writeDownload = [](int fd) { ASSERT_EQ(::write(fd, "PICTURE", 7), 7); };
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  std::ofstream(pictures / "a.jpg") << "MINE";
  // Into the folder, then onto the taken name itself.
  publishHooks();
  ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock",
                                    "open; download /DCIM/a.jpg " + pictures.string() +
                                        "/; download /DCIM/a.jpg " + pictures.string() + "/a.jpg"});
  ASSERT_EQ(client.wait(), 0) << client.out() << client.err();
  EXPECT_THAT(client.out(), HasSubstr("saved " + pictures.string() + "/a-2.jpg"));
  EXPECT_THAT(client.out(), HasSubstr("saved " + pictures.string() + "/a-3.jpg"));
  EXPECT_EQ(contentOf(pictures / "a.jpg"), "MINE");
  EXPECT_EQ(contentOf(pictures / "a-2.jpg"), "PICTURE");
  EXPECT_EQ(contentOf(pictures / "a-3.jpg"), "PICTURE");
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre("a-2.jpg", "a-3.jpg", "a.jpg"));
}

TEST_F(HVTetherClientSessionTest, CtrlCInADownloadLeavesNoFileBehind) {
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  // Shared with the fake download, which may still be returning when the test ends.
  struct Held {
    HVSemaphore started, release;
    std::atomic<bool> finalNameSeen{false};
  };
  const auto held = std::make_shared<Held>();
  driver_->writeDownload = [held, pictures](int fd) {
    // Half the picture is in, and more is to come.
    ASSERT_EQ(::write(fd, "PICT", 4), 4);
    held->finalNameSeen = fs::exists(pictures / "a.jpg");
    held->started.signal();
    held->release.wait();
  };
  publishHooks();
  ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock",
                                    "open; download /DCIM/a.jpg " + pictures.string() + "/; ping"});
  const bool started = held->started.waitFor(kHang);
  if (started) {
    // A partial picture never stands under the picture's name.
    EXPECT_FALSE(held->finalNameSeen);
    EXPECT_EQ(kill(client.pid(), SIGINT), 0);
    EXPECT_EQ(client.wait(), 128 + SIGINT) << client.err();
  }
  held->release.signal();
  ASSERT_TRUE(started) << client.err();
  EXPECT_THAT(namesIn(pictures), testing::IsEmpty());
  EXPECT_THAT(client.err(), HasSubstr("Interrupted"));
}

// A Ctrl-C where the program itself, not the end of the connection, ends the download:
// right after its temporary file is made and before the download is asked for (the
// folder is flushed then, as the service may delete the camera's copy), and once
// the service answered, while the file is flushed. The program's handlers are
// installed in a child process that ends as the program ends a failed command, so
// that this one is never interrupted; a child the signal ends fails the test.
TEST_F(HVTetherClientSessionTest,
       CtrlCBeforeTheRequestOrAfterTheAnswerEndsTheDownloadAsInterrupted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path pictures = directory_ + "/pictures";
  struct Case {
    const char *name;
    bool beforeRequest;       // the signal comes at the folder's flush, else at the file's
    bool partTakenMeanwhile;  // a file of the user's took the temporary file's name first
    std::string said;         // the pictures' folder written as DIR
    std::string left;         // an empty temporary file marked so
    bool asked;               // the service was asked for the file
  };
  const Case cases[] = {
      {"the temporary file just made", true, false, "Interrupted: a.jpg was not saved.", "", false},
      {"the temporary name taken meanwhile", true, true, "Interrupted: a.jpg was not saved.",
       ".a.jpg.part", false},
      {"the service answered", false, false, "Interrupted after a.jpg was saved as DIR/a.jpg.",
       "a.jpg", true},
  };
  HVSystemCallsOverride systemCalls;
  const HVTetherLocalFiles::SystemCalls &real = systemCalls.real();
  driver_->writeDownload = [](int fd) { ASSERT_EQ(::write(fd, "PICTURE", 7), 7); };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    systemCalls.calls().folder = [&](int fd) {
      if (c.partTakenMeanwhile) {
        fs::remove(pictures / ".a.jpg.part");
        std::ofstream(pictures / ".a.jpg.part") << "MINE";
      }
      if (c.beforeRequest) std::raise(SIGINT);
      return real.folder(fd);
    };
    systemCalls.calls().file = [&](int fd) {
      if (!c.beforeRequest) std::raise(SIGINT);
      return real.file(fd);
    };
    const std::string expected =
        "said: " + c.said + "\nleft: " + c.left + "\nasked: " + (c.asked ? "1" : "0") + "\n";
    EXPECT_EXIT(
        {
          HVTetherInterrupt::install();
          std::string said = "(no failure)";
          try {
            session.run({"download", {"/DCIM/a.jpg", pictures.string() + "/", "--delete"}});
          } catch (const HVTetherError &error) {
            said = error.message;
          }
          for (std::size_t at; (at = said.find(pictures.string())) != std::string::npos;)
            said.replace(at, pictures.string().size(), "DIR");
          std::string left;
          for (const std::string &name : namesIn(pictures)) {
            left += (left.empty() ? "" : " ") + name;
            if (fs::file_size(pictures / name) == 0) left += " (empty)";
          }
          const auto calls = driver_->takeCalls();
          const bool asked = std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
            return call.starts_with("download");
          });
          std::cerr << "said: " << said << "\nleft: " << left << "\nasked: " << asked << std::endl;
          fs::remove_all(directory_);
          std::_Exit(HVTetherInterrupt::requested() ? 128 + HVTetherInterrupt::signalNumber() : 1);
        },
        testing::ExitedWithCode(128 + SIGINT), HasSubstr(expected));
  }
}

TEST_F(HVTetherClientSessionTest, LiveViewFramesNeverReplaceAFileNorFollowALink) {
  const fs::path frames = directory_ + "/frames";
  // A live view that brings no frame leaves no folder behind.
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  driver_->fail = [] { throw HVTetherError(HVTetherError::Code::notSupported, "No live view."); };
  EXPECT_THROW(session.run({"liveview", {"--frames", "2", "--out", frames.string()}}),
               HVTetherError);
  EXPECT_FALSE(fs::exists(frames));

  driver_->during = [this](const std::string &call) {
    if (!call.starts_with("startLiveView")) return;
    HVTetherXPCEnvelope::FrameInfo info;
    for (info.sequence = 1; info.sequence <= 2; ++info.sequence) {
      if (auto sink = driver_->sink.lock()) sink->sendLiveViewFrame({0xFF, 0xD8, 0xFF, 0xD9}, info);
    }
  };
  // The names of the first two frames: a file of the user's, and a link to another.
  fs::create_directories(frames);
  std::ofstream(frames / "liveview-0001.jpg") << "MINE";
  std::ofstream(directory_ + "/elsewhere.txt") << "OTHER";
  fs::create_symlink(directory_ + "/elsewhere.txt", frames / "liveview-0002.jpg");
  session.run({"liveview", {"--frames", "2", "--out", frames.string()}});
  EXPECT_EQ(contentOf(frames / "liveview-0001.jpg"), "MINE");
  EXPECT_EQ(contentOf(directory_ + "/elsewhere.txt"), "OTHER");
  EXPECT_TRUE(fs::is_symlink(frames / "liveview-0002.jpg"));
  EXPECT_EQ(contentOf(frames / "liveview-0003.jpg"), "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(contentOf(frames / "liveview-0004.jpg"), "\xFF\xD8\xFF\xD9");
  EXPECT_THAT(namesIn(frames), testing::ElementsAre("liveview-0001.jpg", "liveview-0002.jpg",
                                                    "liveview-0003.jpg", "liveview-0004.jpg"));
}

TEST_F(HVTetherClientSessionTest, ACaptureEndsWhenTheServiceFinishesItAndSaysWhyNoFileCame) {
  static constexpr const char *kFull =
      "The camera's memory card (or its internal memory) is full. Free some space on it, then "
      "capture again.";
  using Events = std::vector<HVTetherEvent>;
  struct Case {
    const char *name;
    Events events;
    const char *error;  // nothing: the capture names its file
  };
  const Case cases[] = {
      {"store full",
       {HVTetherEvent::captureStarted(), HVTetherEvent::message(kFull),
        HVTetherEvent::captureFinished()},
       kFull},
      // A camera that reports the end of its capture before the file.
      {"file after the end",
       {HVTetherEvent::captureStarted(), HVTetherEvent::captureFinished(),
        HVTetherEvent::fileAdded(remoteFile("IMG_0001.JPG", 7))},
       nullptr},
  };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    err_.str("");
    driver_->during = [this, &c](const std::string &call) {
      if (!call.starts_with("capture")) return;
      if (auto sink = driver_->sink.lock()) {
        for (const HVTetherEvent &event : c.events)
          sink->sendEvent(event);
      }
    };
    if (!c.error) {
      session.run({"capture", {}});
      EXPECT_THAT(out_.str(), HasSubstr("captured /store_00010001/DCIM/100SIM/IMG_0001.JPG"));
      continue;
    }
    try {
      session.run({"capture", {}});
      ADD_FAILURE() << "the capture reported a file";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.message, c.error);
    }
    // The reason is told once, as the capture's.
    EXPECT_THAT(err_.str(), Not(HasSubstr(c.error)));
  }
}

TEST_F(HVTetherClientSessionTest, ADownloadWhoseCameraCopyMayBeGoneKeepsWhatArrived) {
  // The service goes away after the transfer, where it deletes the camera's copy
  // (asked to, or since the file it announced may lie in camera RAM), before it
  // answers.
  struct Case {
    const char *name;
    bool announced, deleteAfter;
    std::string bytes;
    std::vector<std::string> left;
    std::string said;
  };
  const std::string pictures = directory_ + "/pictures";
  const Case cases[] = {
      {"whole, delete after", true, true, "PICTURE", {"a.jpg"}, "saved as " + pictures + "/a.jpg"},
      {"whole, camera RAM", true, false, "PICTURE", {"a.jpg"}, "saved as " + pictures + "/a.jpg"},
      {"cut short, delete after",
       true,
       true,
       "PICT",
       {".a.jpg.part"},
       "kept as " + pictures + "/.a.jpg.part"},
      // The camera keeps a file it never announced unless asked to delete it.
      {"cut short, card", false, false, "PICT", {}, "connection"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    // A driver of its own: the last case's service closes its driver on a thread of
    // its own, after this one has begun.
    const auto cameras = driver_->camerasAnswer;
    driver_ = std::make_shared<HVFakeCameraDriver>();
    driver_->camerasAnswer = cameras;
    startService();
    announceOnCapture(remoteFile("a.jpg", 7));
    driver_->writeDownload = [this, &c](int fd) {
      ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      keeper_->dropLast();
    };
    HVTetherClientSession &session = connect();
    session.run({"open", {}});
    std::string handle = "/DCIM/a.jpg";
    if (c.announced) {
      session.run({"capture", {}});
      handle = "last";
    }
    std::vector<std::string> arguments = {handle, pictures + "/"};
    if (c.deleteAfter) arguments.push_back("--delete");
    try {
      session.run({"download", arguments});
      ADD_FAILURE() << "the download reported success";
    } catch (const HVTetherError &error) {
      EXPECT_THAT(error.message, HasSubstr(c.said));
    }
    EXPECT_EQ(namesIn(pictures), c.left);
    if (!c.left.empty()) EXPECT_EQ(contentOf(pictures + "/" + c.left.front()), c.bytes);
  }
}

// The service answers that a download whose camera copy may be gone failed: what
// arrived stays, and an empty temporary file, which holds nothing to lose, goes;
// never a file that took its name meanwhile.
TEST_F(HVTetherClientSessionTest, AFailedDownloadKeepsWhatArrivedAndLeavesNoEmptyFile) {
  const std::string pictures = directory_ + "/pictures";
  const std::string part = pictures + "/.GPH_0099.JPG.part";
  const std::string full =
      "Download of GPH_0099.JPG: " + part + " cannot be written: No space left on device";
  struct Case {
    const char *name;
    bool savedBefore;         // a first download saved the picture and deleted the camera's copy
    std::string bytes;        // what the service wrote before it failed
    bool partTakenMeanwhile;  // a file of the user's took the temporary file's name
    std::string failure;
    std::vector<std::string> left;
    std::string content;  // of the first file left
    std::string said;
  };
  const Case cases[] = {
      {"a full disk", false, "", false, full, {}, "", full + ": nothing of GPH_0099.JPG arrived."},
      // A cause that ends its sentence is followed by a new one.
      {"a camera closed meanwhile",
       false,
       "",
       false,
       "No camera is open.",
       {},
       "",
       "No camera is open. Nothing of GPH_0099.JPG arrived."},
      {"a second download of a file the camera no longer has",
       true,
       "",
       false,
       "File not found",
       {"GPH_0099.JPG"},
       "PICTURE",
       "File not found: nothing of GPH_0099.JPG arrived."},
      {"a disk full midway",
       false,
       "PICT",
       false,
       full,
       {".GPH_0099.JPG.part"},
       "PICT",
       full + ": GPH_0099.JPG did not arrive whole; what arrived is kept as " + part + "."},
      {"the temporary name taken meanwhile",
       false,
       "",
       true,
       full,
       {".GPH_0099.JPG.part"},
       "MINE",
       full + ": nothing of GPH_0099.JPG arrived."},
  };
  announceOnCapture(remoteFile("GPH_0099.JPG", 7));
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  session.run({"capture", {}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    if (c.savedBefore) {
      driver_->writeDownload = [](int fd) { ASSERT_EQ(::write(fd, "PICTURE", 7), 7); };
      publishHooks();
      session.run({"download", {"last", pictures + "/", "--delete"}});
    }
    driver_->writeDownload = [&](int fd) {
      ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      if (c.partTakenMeanwhile) {
        fs::remove(part);
        std::ofstream(part) << "MINE";
      }
      throw HVTetherError(HVTetherError::Code::failed, c.failure);
    };
    publishHooks();
    try {
      session.run({"download", {"last", pictures + "/", "--delete"}});
      ADD_FAILURE() << "the download reported success";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.message, c.said);
    }
    EXPECT_EQ(namesIn(pictures), c.left);
    if (!c.left.empty()) EXPECT_EQ(contentOf(pictures + "/" + c.left.front()), c.content);
  }
}

// Without the service's answer the file may still fill: the service goes on with a
// download whose connection ended, then deletes the camera's copy.
TEST_F(HVTetherClientSessionTest, AnEmptyFileStaysWhenTheConnectionEndsBeforeTheServiceAnswers) {
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  // Shared with the fake download, which may still be running when the test ends.
  struct Held {
    HVSemaphore release;
  };
  const auto held = std::make_shared<Held>();
  announceOnCapture(remoteFile("a.jpg", 7));
  driver_->writeDownload = [this, held](int fd) {
    keeper_->dropLast();
    held->release.wait();
    ASSERT_EQ(::write(fd, "PICTURE", 7), 7);
  };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  session.run({"capture", {}});
  try {
    session.run({"download", {"last", pictures.string() + "/", "--delete"}});
    ADD_FAILURE() << "the download reported success";
  } catch (const HVTetherError &error) {
    EXPECT_THAT(error.message, HasSubstr("kept as " + (pictures / ".a.jpg.part").string()));
  }
  held->release.signal();
  EXPECT_TRUE(hvEventually([&] { return contentOf(pictures / ".a.jpg.part") == "PICTURE"; }));
}

// A download's bytes are on the disk before it is named, and its name after. When
// the service may delete the camera's copy (asked to, or since a file it announced
// may lie in camera RAM), the temporary file's name is on the disk before the
// download is asked for, since the delete may come before any later flush.
TEST_F(HVTetherClientSessionTest, ADownloadIsOnTheDiskBeforeItIsNamedAndItsNameAfter) {
  const fs::path pictures = directory_ + "/pictures";
  HVMutex mutex;
  std::vector<std::string> seen;
  const auto record = [&](const std::string &what) {
    HVMutexLock lock(mutex);
    seen.push_back(what);
  };
  const auto takeSeen = [&] {
    HVMutexLock lock(mutex);
    return std::exchange(seen, {});
  };
  std::optional<int> failFile, failFolder;
  HVSystemCallsOverride systemCalls;
  auto &calls = systemCalls.calls();
  const HVTetherLocalFiles::SystemCalls &real = systemCalls.real();
  const auto state = [&] {
    std::string names;
    if (fs::exists(pictures / ".a.jpg.part")) names += " part";
    if (fs::exists(pictures / "a.jpg")) names += " named";
    return names;
  };
  calls.file = [&](int fd) {
    record("file" + state());
    if (failFile) {
      errno = *failFile;
      return -1;
    }
    return real.file(fd);
  };
  calls.folder = [&](int fd) {
    record("folder" + state());
    if (failFolder) {
      errno = *failFolder;
      return -1;
    }
    return real.folder(fd);
  };
  announceOnCapture(remoteFile("a.jpg", 7));
  driver_->writeDownload = [&](int fd) {
    record("download");
    ASSERT_EQ(::write(fd, "PICTURE", 7), 7);
  };
  HVTetherClientSession &session = connect();
  session.run({"open", {}});
  session.run({"capture", {}});

  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::vector<std::string> seen;
  };
  const std::string folder = pictures.string() + "/";
  const Case cases[] = {
      {"card", {"/DCIM/a.jpg", folder}, {"download", "file part", "folder named"}},
      {"card, delete after",
       {"/DCIM/a.jpg", folder, "--delete"},
       {"folder part", "download", "file part", "folder named"}},
      {"announced, so maybe in camera RAM",
       {"last", folder},
       {"folder part", "download", "file part", "folder named"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    takeSeen();
    session.run({"download", c.arguments});
    EXPECT_EQ(takeSeen(), c.seen);
    EXPECT_EQ(contentOf(pictures / "a.jpg"), "PICTURE");
  }

  // A folder that cannot be flushed first fails the download before it is asked for:
  // the camera keeps its copy, and no file is left.
  fs::remove(pictures / "a.jpg");
  failFolder = EIO;
  try {
    session.run({"download", {"/DCIM/a.jpg", folder, "--delete"}});
    ADD_FAILURE() << "the download reported success";
  } catch (const HVTetherError &error) {
    EXPECT_THAT(error.message, HasSubstr("Input/output error"));
  }
  EXPECT_EQ(takeSeen(), std::vector<std::string>{"folder part"});
  EXPECT_TRUE(namesIn(pictures).empty());

  // A file flush that fails is a failed download: nothing takes the picture's name.
  failFolder.reset();
  failFile = EIO;
  try {
    session.run({"download", {"/DCIM/a.jpg", folder, "--delete"}});
    ADD_FAILURE() << "the download reported success";
  } catch (const HVTetherError &error) {
    EXPECT_THAT(error.message, HasSubstr("Input/output error"));
  }
  // Asked to delete the camera's copy, the service may have: the bytes stay.
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre(".a.jpg.part"));
}

TEST_F(HVTetherClientSessionTest, CtrlCWhileTheServiceDeletesTheCameraCopyKeepsThePicture) {
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  struct Held {
    HVSemaphore deleted, release;
  };
  const auto held = std::make_shared<Held>();
  announceOnCapture(remoteFile("a.jpg", 7));
  driver_->writeDownload = [held](int fd) {
    ASSERT_EQ(::write(fd, "PICTURE", 7), 7);
    // The transfer is whole and the camera's copy deleted; the answer waits.
    held->deleted.signal();
    held->release.wait();
  };
  publishHooks();
  ClientProcess client(directory_,
                       {"--socket", directory_ + "/s/camera.sock",
                        "open; capture; download last " + pictures.string() + "/ --delete"});
  const bool deleted = held->deleted.waitFor(kHang);
  if (deleted) {
    EXPECT_EQ(kill(client.pid(), SIGINT), 0);
    EXPECT_EQ(client.wait(), 128 + SIGINT) << client.err();
  }
  held->release.signal();
  ASSERT_TRUE(deleted) << client.err();
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre("a.jpg"));
  EXPECT_EQ(contentOf(pictures / "a.jpg"), "PICTURE");
  EXPECT_THAT(client.err(), HasSubstr("saved as " + pictures.string() + "/a.jpg"));
}

TEST_F(HVTetherClientSessionTest, TheProgramRefusesAFileNameFromTheServiceThatIsNoPlainName) {
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  // Cut at its NUL, every numbered name of it is the same taken one.
  std::ofstream(pictures / ".a") << "MINE";
  announceOnCapture(remoteFile(std::string("a\0.jpg", 6), 7));
  driver_->writeDownload = [](int fd) { ASSERT_EQ(::write(fd, "PICTURE", 7), 7); };
  publishHooks();
  ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock",
                                    "open; capture; download last " + pictures.string() + "/"});
  EXPECT_EQ(client.wait(), 1) << client.err();
  EXPECT_THAT(client.err(), HasSubstr("“a\\x00.jpg” cannot be saved under its name"));
  EXPECT_THAT(namesIn(pictures), testing::ElementsAre(".a"));
}

TEST_F(HVTetherClientSessionTest, TheProgramSaysWhatToDoWhereTheServiceNamesADesktopMenu) {
  constexpr const char *kText =
      "“cam.local” cannot be found on the network (no such host). Check the camera's network "
      "settings and the host in Tethered Capture Settings ▸ Network Cameras….";
  driver_->during = [&](const std::string &call) {
    if (call.starts_with("open")) throw HVTetherError(HVTetherError::Code::notAvailable, kText);
  };
  publishHooks();
  ClientProcess client(directory_,
                       {"--socket", directory_ + "/s/camera.sock", "open", "cam.local"});
  EXPECT_EQ(client.wait(), 1);
  // The service's text as it stands, then the client's own step.
  EXPECT_THAT(client.err(), HasSubstr(kText));
  EXPECT_THAT(client.err(), HasSubstr("“open HOST[:PORT]”"));
}

TEST_F(HVTetherClientSessionTest, HelpAndUsageNeedNoServiceAndAMissingServiceSaysHowToStartIt) {
  const std::string runtime = directory_ + "/runtime";
  fs::create_directories(runtime);
  const std::string absent = runtime + "/halvo-camera-service/camera-service.sock";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // standard output, then standard error
  };
  const std::vector<Case> cases = {
      {{"help"}, 0, "  cameras "},
      {{"--help"}, 0, "Exit status"},
      {{"cameras", "--help"}, 0, "Exit status"},
      {{"bogus"}, 2, "unknown command “bogus”"},
      {{"open 1 2"}, 2, "usage: open"},
      {{"set", "loudness", "11"}, 2, "no property “loudness”"},
      {{"liveview", "--frames", "0", "--out", "x"}, 2, "usage: liveview"},
      {{"--socket"}, 2, "--socket needs a path"},
      {{"--timeout", "soon", "ping"}, 2, "--timeout needs a whole number"},
      {{"--timeout", "5s", "ping"}, 2, "--timeout needs a whole number"},
      {{"ping"},
       3,
       "no camera service answers at " + absent +
           " (No such file or directory).\nStart it with `systemctl --user start "
           "halvo-camera-service.socket`"},
      {{"--socket", directory_ + "/elsewhere.sock", "cameras"},
       3,
       "Start it with `HalvoCameraService_gphoto2 --socket " + directory_ + "/elsewhere.sock`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ClientProcess client(directory_, c.arguments,
                         {"XDG_RUNTIME_DIR=" + runtime, "HALVO_CAMERA_SERVICE_SOCKET="});
    EXPECT_EQ(client.wait(), c.status);
    EXPECT_THAT(client.out() + client.err(), HasSubstr(c.output));
  }
}

TEST_F(HVTetherClientSessionTest, AMissingServiceInAFolderOthersMayEnterGetsAPathThatWorks) {
  const std::string shared = directory_ + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  ClientProcess client(directory_, {"--socket", shared + "/x.sock", "cameras"});
  EXPECT_EQ(client.wait(), 3);
  EXPECT_THAT(client.err(), HasSubstr(shared + " may be entered by other users (mode 755)"));
  const std::string start = "Start it with `HalvoCameraService_gphoto2 --socket ";
  const auto at = client.err().find(start);
  ASSERT_NE(at, std::string::npos) << client.err();
  const std::string offered = client.err()
                                  .substr(at + start.size())
                                  .substr(0, client.err().substr(at + start.size()).find('`'));
  EXPECT_NE(offered, shared + "/x.sock");
  // The service listens where the hint says.
  std::string error;
  EXPECT_TRUE(HVIPCListener::listen(offered, &error)) << offered << ": " << error;
}

TEST_F(HVTetherClientSessionTest, RuntimeFailuresEndWithOneAndSayWhatToDo) {
  HVTetherPropertyDescriptor battery;
  battery.id = HVTetherPropertyID::batteryLevel;
  battery.current = HVTetherPropertyValue::integer(50);
  battery.writable = false;
  driver_->propertiesAnswer = {battery};
  // A camera without autofocus, that the driver knows open until the end (as the
  // camera driver answers before the first open).
  driver_->capabilitiesAnswer = HVTetherCapabilities::liveView;
  const auto opened = std::make_shared<std::atomic<bool>>(false);
  driver_->during = [this, opened](const std::string &call) {
    if (call.starts_with("open(")) *opened = true;
    if (call == "properties" && !*opened)
      throw HVTetherError(HVTetherError::Code::disconnected, "No camera is open.");
    // As the camera driver refuses a value of a widget that offers none; any other
    // value fails in the camera.
    if (call == R"(setProperty(batteryLevel,{"integer":10}))") {
      throw HVTetherError(HVTetherError::Code::invalidValue,
                          "Battery Level is read-only on this camera.");
    }
    if (call == R"(setProperty(batteryLevel,{"integer":20}))")
      throw HVTetherError(HVTetherError::Code::busy, "PTP Device Busy");
    if (call.starts_with("setProperty"))
      throw HVTetherError(HVTetherError::Code::notSupported, "Unsupported operation");
    if (call.starts_with("capture")) {
      HVTetherRemoteFile file;
      file.handle = "/DCIM/a.jpg";
      file.name = "a.jpg";
      if (auto sink = driver_->sink.lock()) sink->sendEvent(HVTetherEvent::fileAdded(file));
    }
  };
  struct Case {
    std::string commands;
    int status;
    std::string error;  // standard error holds it
  };
  // In this order: "properties" comes before any open.
  const std::vector<Case> cases = {
      {"properties", 1, "Each halvo-tether run is its own session"},
      {"download last " + directory_ + "/", 1, "download: no file was announced yet"},
      {"open 2", 1, "open: there is no camera 2 (1 listed)"},
      // A refused value says only that; a failure of the camera keeps its words.
      {"open; set batteryLevel 10", 1, "set: batteryLevel is read-only on this camera.\n"},
      {"open; set batteryLevel 100", 1,
       "set: batteryLevel is read-only on this camera. Unsupported operation\n"},
      // A busy camera is not hidden behind "read-only": it may take the value later.
      {"open; set batteryLevel 20", 1,
       "set: batteryLevel is read-only on this camera. PTP Device Busy\n"},
      // Taken all the same, unfocused.
      {"open; capture --autofocus", 0, "autofocus skipped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.commands);
    publishHooks();
    ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock", c.commands});
    EXPECT_EQ(client.wait(), c.status) << client.err();
    EXPECT_THAT(client.err(), HasSubstr(c.error));
  }
}

// A service that refuses the program (it serves as many clients as it can) did
// answer: its reason alone follows the command's name. One that ends the connection
// without a word did not.
TEST_F(HVTetherClientSessionTest, TheServicesRefusalIsShownAsItsAnswer) {
  HVIPCLimits limits;
  limits.maxConnections = 2;
  startService(limits);
  const fs::path pictures = directory_ + "/pictures";
  fs::create_directories(pictures);
  driver_->during = [this](const std::string &call) {
    if (call == "cameras") keeper_->dropLast();
  };
  publishHooks();
  {
    ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock", "ping; cameras"});
    EXPECT_EQ(client.wait(), 1);
    EXPECT_EQ(client.err(),
              "halvo-tether: cameras: The camera service did not answer: the connection has "
              "ended\n");
  }
  // Two clients, served: the next is refused.
  connect().run({"ping", {}});
  std::ostringstream out, err;
  HVTetherClientSession::Options options;
  options.socket = directory_ + "/s/camera.sock";
  std::string error;
  const auto second = HVTetherClientSession::connect(options, out, err, &error);
  ASSERT_TRUE(second) << error;
  second->run({"ping", {}});
  const std::string why =
      "the camera service already serves 2 clients, the most it serves at once; try again "
      "when one has ended";
  struct Case {
    std::string commands;
    std::string err;
  };
  const Case cases[] = {
      {"cameras", "halvo-tether: cameras: " + why + "\n"},
      // The refused download never ran: its empty file goes.
      {"download /DCIM/a.jpg " + pictures.string() + "/ --delete",
       "halvo-tether: download: " + why + ": nothing of a.jpg arrived.\n"},
      // The camera keeps a file it never announced unless asked to delete it: the
      // refusal is the whole story.
      {"download /DCIM/a.jpg " + pictures.string() + "/", "halvo-tether: download: " + why + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.commands);
    ClientProcess client(directory_, {"--socket", directory_ + "/s/camera.sock", c.commands});
    EXPECT_EQ(client.wait(), 1);
    EXPECT_EQ(client.err(), c.err);
    EXPECT_THAT(namesIn(pictures), testing::IsEmpty());
  }
}

TEST_F(HVTetherClientSessionTest, OpensACameraByItsIdWithoutAListingFirst) {
  publishHooks();
  ClientProcess client(directory_,
                       {"--socket", directory_ + "/s/camera.sock", "open gphoto2:usb:ICC,1"});
  EXPECT_EQ(client.wait(), 0) << client.err();
  EXPECT_THAT(client.out(), HasSubstr("opened Sim Cam"));
  EXPECT_THAT(driver_->takeCalls(), testing::Contains("open(gphoto2:usb:ICC,1)"));
}

}  // namespace
