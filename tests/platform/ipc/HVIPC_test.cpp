// The IPC layer across two processes: this program is the client (through
// HVIPCClient, or a raw socket where a misbehaving client is needed) and
// hv_ipc_peer the service. Waits are bounded by generous limits that only a
// hang reaches.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HVIPCClient.h"
#include "platform/HVIPCListener.h"
#include "platform/HVIPCSocketPath.h"
#include "platform/HVIPCWire.h"
#include "platform/HVLog.h"
#include "platform/HVSemaphore.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVRawIPC.h"
#include "tests/support/HVTestTemporary.h"

extern char **environ;

using namespace std::chrono_literals;

namespace {

constexpr auto kHang = 20s * kHVTestSlowdown;
constexpr auto kReplyLimit = 10s * kHVTestSlowdown;

// The service process. Closing its standard input ends it.
class Peer {
 public:
  Peer(const std::string &socketPath, const std::string &logPath,
       std::vector<std::string> options = {}, std::vector<int> systemdSockets = {})
      : logPath_(logPath) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    std::vector<std::string> arguments;
    if (!systemdSockets.empty()) {
      // systemd's protocol: the sockets from descriptor 3 on, LISTEN_PID naming
      // the service itself (the shell's pid survives its exec).
      for (std::size_t i = 0; i < systemdSockets.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, systemdSockets[i], 3 + static_cast<int>(i));
      }
      const std::string exports =
          "LISTEN_PID=$$ LISTEN_FDS=" + std::to_string(systemdSockets.size()) +
          " exec \"$0\" \"$@\"";
      arguments = {"/bin/sh", "-c", exports, HV_IPC_PEER, socketPath, "--systemd"};
    } else {
      arguments = {HV_IPC_PEER, socketPath};
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(log);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Peer() { stop(); }

  // True once the service printed "ready".
  bool ready() {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (seen.find("ready") == std::string::npos) {
      pollfd entry{stdout_, POLLIN, 0};
      if (poll(&entry, 1, 100) < 0) return false;
      char buffer[64];
      if (entry.revents) {
        const ssize_t count = read(stdout_, buffer, sizeof buffer);
        if (count <= 0) return false;
        seen.append(buffer, count);
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  // Ends the service and answers its exit status (-1 when it did not exit normally).
  int stop() {
    if (pid_ <= 0) return status_;
    close(stdin_);
    close(stdout_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  void kill() {
    ::kill(pid_, SIGKILL);
    stop();
    killed_ = true;
  }
  bool killed() const { return killed_; }
  pid_t pid() const { return pid_; }

  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  bool waitForLog(const std::string &needle) const {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (log().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int status_ = -1;
  bool killed_ = false;
};

HVUniqueFD rawConnect(const std::string &path) {
  HVUniqueFD fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return {};
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count <= 0) return false;
    bytes.remove_prefix(count);
  }
  return true;
}

// True when the other side closes the socket; whatever arrives before is skipped.
bool waitForClose(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count == 0 || (count < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

class HVIPCTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = HVTestTemporary::makeFolder("hvipc.", HVTestTemporary::kSocketRoom);
    ASSERT_FALSE(directory_.empty());
    socketPath_ = directory_ + "/private/camera.sock";
  }

  void TearDown() override {
    if (peer_ && !peer_->killed()) {
      // A clean exit: no crash, and no sanitizer report in a sanitized build.
      EXPECT_EQ(peer_->stop(), 0);
    }
    if (HasFailure() && peer_) std::printf("service log:\n%s\n", peer_->log().c_str());
    peer_.reset();
    std::filesystem::remove_all(directory_);
  }

  Peer &startPeer(std::vector<std::string> options = {}) {
    // The previous service has ended (its exit reaped) before the next one looks
    // at the socket path: until then it still listens there.
    if (peer_ && !peer_->killed()) EXPECT_EQ(peer_->stop(), 0);
    peer_.reset();
    peer_ = std::make_unique<Peer>(socketPath_, directory_ + "/peer.log", std::move(options));
    EXPECT_TRUE(peer_->ready()) << peer_->log();
    return *peer_;
  }

  std::shared_ptr<HVIPCClient> connect(HVIPCClient::Handlers handlers = {}) {
    std::string error;
    auto client = HVIPCClient::connect(socketPath_, std::move(handlers), &error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  int serviceDescriptors(HVIPCClient &client) {
    auto reply = client.request("fds", "", kReplyLimit);
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? std::stoi(*reply.data) : -1;
  }

  std::string directory_;
  std::string socketPath_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace

TEST_F(HVIPCTest, RequestsGetTheirOwnRepliesOrErrors) {
  startPeer();
  auto client = connect();
  ASSERT_TRUE(client);

  struct Case {
    const char *kind;
    std::string payload;
    std::optional<std::string> data;
    std::optional<HVIPCError> error;
  };
  const std::string binary("\0\x01\xff{\"a\":1}\0", 10);
  const Case cases[] = {
      {"echo", "{\"kind\":\"ping\"}", "{\"kind\":\"ping\"}", std::nullopt},
      {"echo", "", "", std::nullopt},
      {"echo", binary, binary, std::nullopt},
      {"echo", std::string(3 << 20, 'x'), std::string(3 << 20, 'x'), std::nullopt},
      {"fail", "no camera", std::nullopt, HVIPCError{"HVTest", 7, "no camera"}},
      {"nonsense", "", std::nullopt, HVIPCError{"HVTest", 1, "unknown kind nonsense"}},
      {"drop", "", std::nullopt,
       HVIPCError{kHVIPCErrorDomain, kHVIPCNoReply,
                  "the service dropped the request without a reply"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload.substr(0, 40));
    auto reply = client->request(c.kind, c.payload, kReplyLimit);
    EXPECT_EQ(reply.data, c.data);
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST_F(HVIPCTest, AMessageOverTheFrameLimitFailsOnlyItsOwnCall) {
  Peer &peer = startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  const std::size_t limit = HVIPCLimits{}.maxFrameBytes;
  struct Case {
    const char *name;
    const char *kind;
    std::string payload;
  };
  const Case cases[] = {
      {"request over the limit", "echo", std::string(limit, 'x')},
      {"reply over the limit", "big", std::to_string(limit)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = client->request(c.kind, c.payload, kReplyLimit);
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->domain, kHVIPCErrorDomain);
    EXPECT_EQ(reply.error->code, kHVIPCMessageTooLarge);
    EXPECT_TRUE(client->isValid());
    EXPECT_EQ(client->request("echo", "still here", kReplyLimit).data, "still here");
  }
  // Frames whose body is exactly the limit go through both ways: a reply's body is
  // its 10 fixed bytes and one field (4 + data), a request's two fields.
  const std::size_t replyFits = limit - 10 - 4;
  EXPECT_EQ(client->request("big", std::to_string(replyFits), kReplyLimit).data.value_or("").size(),
            replyFits);
  const std::string requestFits(limit - 10 - 4 - 4 - 4, 'r');
  EXPECT_EQ(client->request("echo", requestFits, kReplyLimit).data.value_or("").size(),
            requestFits.size());
  EXPECT_TRUE(peer.alive());
}

TEST_F(HVIPCTest, ConcurrentRequestsAreNotMixedUp) {
  startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string payload = std::to_string(t) + "/" + std::to_string(i);
        auto reply = client->request("echo", payload, kReplyLimit);
        if (reply.data != payload) ++wrong;
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(HVIPCTest, ATimedOutRequestLeavesLaterRepliesInPlace) {
  startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  auto late = client->request("slow", "300", 20ms);
  ASSERT_TRUE(late.error.has_value());
  EXPECT_EQ(late.error->domain, kHVIPCErrorDomain);
  EXPECT_EQ(late.error->code, kHVIPCTimedOut);
  // The late answer of the first request arrives first and must not be taken for this one.
  EXPECT_EQ(client->request("echo", "second", kReplyLimit).data, "second");
}

TEST_F(HVIPCTest, DownloadsWriteThroughACopyOfTheDescriptorThatTheServiceAlwaysCloses) {
  startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  const int before = serviceDescriptors(*client);

  const std::string path = directory_ + "/download.bin";
  HVUniqueFD file(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);

  struct Case {
    std::string handle;
    std::optional<HVIPCError> error;
  };
  const Case cases[] = {
      {"ok:first ", std::nullopt},
      {"fail:Camera file not found", HVIPCError{"HVCameraService", 1, "Camera file not found"}},
      {"drop", HVIPCError{kHVIPCErrorDomain, kHVIPCNoReply,
                          "the service dropped the request without a reply"}},
      {"ok:second", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(client->download(c.handle, file.get(), false, kReplyLimit), c.error);
  }
  // The caller's descriptor is still its own and shares the file offset.
  ASSERT_EQ(write(file.get(), "!", 1), 1);
  std::ifstream written(path);
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "first second!");
  EXPECT_EQ(serviceDescriptors(*client), before);
}

TEST_F(HVIPCTest, ADownloadRunsOnlyWithTheOneDescriptorThatCameWithItsOwnFrame) {
  Peer &peer = startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  const int before = serviceDescriptors(*client);
  const std::string sparePath = directory_ + "/spare.bin", wantedPath = directory_ + "/wanted.bin";
  HVUniqueFD spare(open(sparePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  HVUniqueFD wanted(open(wantedPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(spare && wanted);

  HVUniqueFD raw = rawConnect(socketPath_);
  ASSERT_TRUE(raw);
  struct Case {
    std::string frame;
    std::vector<int> fds;
    std::optional<std::int64_t> errorCode;  // of kHVIPCErrorDomain; none: success
  };
  const Case cases[] = {
      // A spare descriptor beside a request is closed; the request is answered.
      {HVRawIPC::request(1, "echo", "ping"), {spare.get()}, std::nullopt},
      {HVRawIPC::download(2, "ok:none", false), {}, kHVIPCWrongDescriptors},
      {HVRawIPC::download(3, "ok:two", false), {wanted.get(), spare.get()}, kHVIPCWrongDescriptors},
      {HVRawIPC::download(4, "ok:own", false), {wanted.get()}, std::nullopt},
  };
  for (const Case &c : cases)
    ASSERT_TRUE(HVRawIPC::send(raw.get(), c.frame, c.fds));
  std::map<std::uint64_t, std::optional<HVIPCError>> outcomes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto reply = HVRawIPC::read(raw.get(), kHang);
    ASSERT_TRUE(reply);
    outcomes[reply->id] = reply->error;
  }
  for (std::uint64_t id = 1; id <= std::size(cases); ++id) {
    SCOPED_TRACE(id);
    const Case &c = cases[id - 1];
    ASSERT_TRUE(outcomes.count(id));
    if (c.errorCode) {
      ASSERT_TRUE(outcomes[id]);
      EXPECT_EQ(outcomes[id]->domain, kHVIPCErrorDomain);
      EXPECT_EQ(outcomes[id]->code, *c.errorCode);
    } else {
      EXPECT_EQ(outcomes[id], std::nullopt);
    }
  }
  EXPECT_TRUE(peer.waitForLog("came with 0 descriptors"));
  EXPECT_TRUE(peer.waitForLog("came with 2 descriptors"));
  EXPECT_TRUE(peer.waitForLog("closed 1 descriptors that came with request 1"));
  // Only the download with its own descriptor ran, and into that file.
  std::ifstream sparePicture(sparePath), wantedPicture(wantedPath);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(sparePicture)), {}), "");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(wantedPicture)), {}), "own");
  raw.reset();
  EXPECT_TRUE(hvEventually([&] { return serviceDescriptors(*client) == before; }));
}

TEST_F(HVIPCTest, EventsArriveInOrderAndFramesIntact) {
  startPeer();
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::pair<std::size_t, std::string>> frames;  // (size, info)
  bool framesIntact = true;
  HVSemaphore lastEvent, invalidated;
  HVIPCClient::Handlers handlers;
  handlers.event = [&](HVIPCBytes data) {
    std::lock_guard lock(mutex);
    events.push_back(data);
    if (events.size() == 500) lastEvent.signal();
  };
  handlers.invalidation = [&] { invalidated.signal(); };
  handlers.liveViewFrame = [&](HVIPCBytes jpeg, HVIPCBytes info) {
    std::lock_guard lock(mutex);
    frames.emplace_back(jpeg.size(), info);
    if (jpeg.find_first_not_of(jpeg[0]) != std::string::npos) framesIntact = false;
  };
  auto client = connect(std::move(handlers));
  ASSERT_TRUE(client);

  EXPECT_EQ(client->request("events", "500", kReplyLimit).data, "sent");
  ASSERT_TRUE(lastEvent.waitFor(kHang));
  auto framesReply = client->request("frames", "3 204800", kReplyLimit);
  ASSERT_TRUE(framesReply.ok());
  // Whatever arrived came whole and in order; a quick client misses none of three.
  client->request("echo", "", kReplyLimit);
  // Replies overtake the handlers' queue: only after the invalidation, which
  // comes last, is no frame handler left to run (and touch these locals).
  client->invalidate();
  ASSERT_TRUE(invalidated.waitFor(kHang));
  std::lock_guard lock(mutex);
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(events[i], "event-" + std::to_string(i));
  EXPECT_TRUE(framesIntact);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, 204800u);
    if (i > 0) {
      EXPECT_LT(frames[i - 1].second, frames[i].second);
    }
  }
}

TEST_F(HVIPCTest, ABadFrameClosesOnlyItsConnection) {
  Peer &peer = startPeer();
  auto client = connect();
  ASSERT_TRUE(client);

  std::string wrongDirection;
  {
    HVIPCMessage reply;
    reply.type = HVIPCMessageType::reply;
    reply.id = 1;
    wrongDirection = HVIPCWire::encode(reply);
  }
  std::string badField = HVRawIPC::request(1, "echo", "abc");
  badField[14] = '\x7f';                               // the kind's length now runs past the frame
  const std::string oversized("\x01\x00\x00\x01", 4);  // 16 MiB + 1

  struct Case {
    const char *name;
    std::string bytes;
    const char *logged;
  };
  const Case cases[] = {
      {"unknown type", std::string("\x0a\x00\x00\x00\x09", 5) + std::string(9, '\0'),
       "unknown message type"},
      {"field past the end", badField, "field longer than the frame"},
      {"over the limit", oversized, "over the 16777216-byte limit"},
      {"wrong direction", wrongDirection, "wrong direction"},
      {"too short", std::string("\x03\x00\x00\x00\x01\x00\x00", 7), "shorter than its fixed part"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HVUniqueFD raw = rawConnect(socketPath_);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(sendAll(raw.get(), c.bytes));
    EXPECT_TRUE(waitForClose(raw.get()));
    EXPECT_TRUE(peer.waitForLog(c.logged));
    EXPECT_EQ(client->request("echo", "still here", kReplyLimit).data, "still here");
  }
  EXPECT_TRUE(peer.alive());
}

TEST_F(HVIPCTest, APeerThatVanishesCostsOnlyItsConnection) {
  Peer &peer = startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  for (int round = 0; round < 3; ++round) {
    HVUniqueFD raw = rawConnect(socketPath_);
    ASSERT_TRUE(raw);
    // The service answers with 20 000 events into a socket that is gone: without
    // MSG_NOSIGNAL the first write after the close would kill it with SIGPIPE.
    ASSERT_TRUE(sendAll(raw.get(), HVRawIPC::request(1, "events", "20000")));
    raw.reset();
  }
  EXPECT_TRUE(peer.waitForLog("peer: interrupted"));
  EXPECT_EQ(client->request("echo", "alive", kReplyLimit).data, "alive");
  EXPECT_TRUE(peer.alive());
}

TEST_F(HVIPCTest, AClientThatStopsReadingDoesNotBlockTheService) {
  Peer &peer = startPeer({"--max-outgoing", std::to_string(1 << 20)});
  auto client = connect();
  ASSERT_TRUE(client);
  HVUniqueFD stalled = rawConnect(socketPath_);
  ASSERT_TRUE(stalled);
  // 300 frames of 200 KiB and 300 events of 1 KiB into a socket nobody reads:
  // the frames beyond the queue are dropped, the events pile up within the limit.
  ASSERT_TRUE(sendAll(stalled.get(), HVRawIPC::request(1, "flood", "300 204800")));

  std::string stats;
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (stats.find("flood=1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    stats = client->request("stats", "", kReplyLimit).data.value_or("");
  }
  EXPECT_NE(stats.find("flood=1"), std::string::npos) << stats;
  EXPECT_NE(stats.find("events=300"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("dropped=0 "), std::string::npos) << stats;
  EXPECT_EQ(client->request("echo", "unblocked", kReplyLimit).data, "unblocked");

  // Events are never dropped: once they alone exceed the limit the client is cut off.
  ASSERT_TRUE(sendAll(stalled.get(), HVRawIPC::request(2, "events", "100000")));
  EXPECT_TRUE(peer.waitForLog("the peer stopped reading"));
  EXPECT_TRUE(waitForClose(stalled.get()));
  EXPECT_EQ(client->request("echo", "still", kReplyLimit).data, "still");
}

TEST_F(HVIPCTest, WhenTheSharedBudgetIsFullTheConnectionHoldingTheMostGivesWay) {
  // A budget of 1 MiB stands for the 256 MiB of the service.
  constexpr std::size_t kBudget = 1u << 20;
  Peer &peer = startPeer({"--max-buffered", std::to_string(kBudget)});
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->request("echo", "session", kReplyLimit).ok());
  // A client that holds little: the first bytes of a request.
  const std::string small = HVRawIPC::request(1, "echo", "small");
  HVUniqueFD little = rawConnect(socketPath_);
  ASSERT_TRUE(little);
  ASSERT_TRUE(sendAll(little.get(), small.substr(0, 12)));
  // Another process fills the budget with two frames that never finish.
  HVUniqueFD hog = rawConnect(socketPath_), second = rawConnect(socketPath_);
  ASSERT_TRUE(hog && second);
  ASSERT_TRUE(sendAll(hog.get(), HVRawIPC::announcing(1u << 20, 600u << 10)));
  ASSERT_TRUE(sendAll(second.get(), HVRawIPC::announcing(1u << 20, 340u << 10)));
  const std::size_t filled = (600u << 10) + (340u << 10) + 2 * HVIPCWire::kHeaderBytes + 12;
  ASSERT_TRUE(hvEventually(
      [&] {
        return std::stoull(client->request("buffered", "", kReplyLimit).data.value_or("0")) >=
               filled;
      },
      kHang));

  // The next request does not fit: the hog gives way, not the client.
  const std::string payload(200u << 10, 'p');
  EXPECT_EQ(client->request("echo", payload, kReplyLimit).data, payload);
  EXPECT_TRUE(client->isValid());
  EXPECT_TRUE(waitForClose(hog.get()));
  EXPECT_TRUE(peer.waitForLog("it held the most bytes of a frame still arriving (614404)"));
  // The one that held little finishes its request.
  ASSERT_TRUE(sendAll(little.get(), small.substr(12)));
  auto answer = HVRawIPC::read(little.get(), kReplyLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, "small");
}

TEST_F(HVIPCTest, WhenUnansweredCallsFillTheSharedBudgetTheLargestReaderWaitsForTheirAnswers) {
  // One process's calls wait behind a call the service holds and fill the budget
  // but for a little. Its next frame is then the largest one still arriving, and
  // its body does not fit: closing it would give back nothing the calls hold, so
  // it waits until they are answered.
  const std::string hold = HVRawIPC::request(1, "hold", "");
  const std::string payload(32u << 10, 'p');
  constexpr std::uint64_t kCalls = 16, kFirst = 10, kLast = kFirst + kCalls;
  std::size_t calls = hold.size();
  for (std::uint64_t id = kFirst; id < kLast; ++id)
    calls += HVRawIPC::request(id, "echo", payload).size();
  const std::string last = HVRawIPC::request(kLast, "echo", payload);
  // Room for the last frame's header and the requests below, not for its body.
  constexpr std::size_t kLeft = 4u << 10;
  ASSERT_LT(kLeft, last.size() - HVIPCWire::kHeaderBytes);
  startPeer({"--max-buffered", std::to_string(calls + HVIPCWire::kHeaderBytes + kLeft)});
  auto client = connect();
  ASSERT_TRUE(client);

  HVUniqueFD caller = rawConnect(socketPath_);
  ASSERT_TRUE(caller);
  // Bytes of this socket the service has not read yet.
  const auto unread = [&] {
    int bytes = -1;
    return ioctl(caller.get(), SIOCOUTQ, &bytes) == 0 ? bytes : -1;
  };
  ASSERT_TRUE(sendAll(caller.get(), hold));
  for (std::uint64_t id = kFirst; id < kLast; ++id)
    ASSERT_TRUE(sendAll(caller.get(), HVRawIPC::request(id, "echo", payload)));
  ASSERT_TRUE(hvEventually([&] { return unread() == 0; }, kHang));
  // The service's one I/O thread read this request after it finished reading the calls.
  ASSERT_TRUE(client->request("echo", "", kReplyLimit).ok());
  // The header alone: the turn of the I/O thread that reads it goes on to take room
  // for the body, which is not there, before it reads the release.
  ASSERT_TRUE(sendAll(caller.get(), last.substr(0, HVIPCWire::kHeaderBytes)));
  ASSERT_TRUE(hvEventually([&] { return unread() == 0; }, kHang));
  EXPECT_EQ(client->request("release", "", kReplyLimit).data, "released");

  ASSERT_TRUE(sendAll(caller.get(), last.substr(HVIPCWire::kHeaderBytes)))
      << "the caller's connection ended";
  auto answer = HVRawIPC::read(caller.get(), kReplyLimit);
  ASSERT_TRUE(answer) << "the caller's connection ended";
  EXPECT_EQ(answer->id, 1u);
  for (std::uint64_t id = kFirst; id <= kLast; ++id) {
    answer = HVRawIPC::read(caller.get(), kReplyLimit);
    ASSERT_TRUE(answer) << "the caller's connection ended before the answer to " << id;
    EXPECT_EQ(answer->id, id);
    EXPECT_EQ(answer->data, payload);
  }
}

TEST_F(HVIPCTest, AFrameThatStopsArrivingPartWayEndsItsConnectionWithOneLine) {
  // A time-out of zero: the stall check finds the frame unfinished at once.
  Peer &peer = startPeer({"--partial-timeout", "0"});
  auto client = connect();
  ASSERT_TRUE(client);
  HVUniqueFD stalled = rawConnect(socketPath_);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(sendAll(stalled.get(), HVRawIPC::announcing(100, 10)));
  EXPECT_TRUE(waitForClose(stalled.get()));
  EXPECT_TRUE(peer.waitForLog("a frame stopped arriving part-way"));
  // Whole frames of a client that sends them are never cut short.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(client->request("echo", "whole", kReplyLimit).data, "whole");
  const std::string log = peer.log();
  std::size_t lines = 0;
  for (std::size_t at = log.find("stopped arriving"); at != std::string::npos;
       at = log.find("stopped arriving", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(HVIPCTest, DescriptorsHeldByQueuedDownloadsAreCappedPerConnection) {
  // The service starts with a soft limit of 512 descriptors (inherited; restored
  // here at once) and another process queues 40 downloads, each with a
  // descriptor, behind a slow call on each of 17 connections.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = std::min<rlim_t>(512, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  startPeer();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  auto client = connect();
  ASSERT_TRUE(client);
  const int before = serviceDescriptors(*client);

  constexpr int kConnections = 17, kDownloads = 40;
  const std::size_t cap = HVIPCLimits{}.maxPendingDescriptors;
  HVUniqueFD file(open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::vector<HVUniqueFD> hostile;
  for (int c = 0; c < kConnections; ++c) {
    hostile.push_back(rawConnect(socketPath_));
    ASSERT_TRUE(hostile.back());
    ASSERT_TRUE(sendAll(hostile.back().get(), HVRawIPC::request(1, "slow", "600000")));
    for (int d = 0; d < kDownloads; ++d) {
      ASSERT_TRUE(HVRawIPC::send(hostile.back().get(), HVRawIPC::download(2 + d, "ok:x", false),
                                 {file.get()}));
    }
  }
  const int capped = kConnections * static_cast<int>(cap);
  int held = 0;
  EXPECT_TRUE(hvEventually(
      [&] {
        held = std::stoi(client->request("held", "", kReplyLimit).data.value_or("0"));
        return held >= capped;
      },
      kHang));
  EXPECT_EQ(held, capped);
  const int during = serviceDescriptors(*client);
  std::printf("service descriptors: %d before, %d with %d downloads queued on %d connections\n",
              before, during, kConnections * kDownloads, kConnections);
  EXPECT_LE(during, before + kConnections * (1 + static_cast<int>(cap)));
  // A new client is served, and the service still opens files.
  auto newcomer = connect();
  ASSERT_TRUE(newcomer);
  EXPECT_GT(serviceDescriptors(*newcomer), 0);
  EXPECT_EQ(client->request("echo", "still", kReplyLimit).data, "still");
  hostile.clear();
}

TEST_F(HVIPCTest, AClientRefusedAtTheConnectionCapLearnsWhyAndSilentConnectionsGiveWay) {
  struct Case {
    const char *grace;  // how long a connection may stay without a whole frame
    bool served;
  };
  for (const Case &c : {Case{"3600000", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.grace);
    startPeer({"--max-connections", "2", "--silent-grace", c.grace});
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->request("echo", "", kReplyLimit).ok());
    HVUniqueFD silent = rawConnect(socketPath_);
    ASSERT_TRUE(silent);
    // The listener took the silent one in before the newcomer (accepts are in order).
    auto newcomer = connect();
    ASSERT_TRUE(newcomer);
    auto reply = newcomer->request("echo", "newcomer", kReplyLimit);
    if (c.served) {
      EXPECT_EQ(reply.data, "newcomer");
      EXPECT_TRUE(waitForClose(silent.get()));
      EXPECT_EQ(newcomer->refusal(), std::nullopt);
    } else {
      ASSERT_TRUE(reply.error);
      EXPECT_EQ(reply.error->code, kHVIPCConnectionInvalid);
      // The service's own reason, whether the request met the closed socket or not,
      // and that reason alone, for a client that shows it as the service's answer.
      EXPECT_EQ(reply.error->message,
                "the connection has ended: the camera service already serves 2 clients, the "
                "most it serves at once; try again when one has ended");
      EXPECT_EQ(newcomer->refusal(),
                "the camera service already serves 2 clients, the most it "
                "serves at once; try again when one has ended");
    }
    EXPECT_EQ(client->request("echo", "kept", kReplyLimit).data, "kept");
  }
}

TEST_F(HVIPCTest, AClientIsRefusedWhenItWouldLeaveFewerDescriptorsThanTheReserveAndLearnsWhy) {
  Peer &peer = startPeer();
  auto client = connect();
  ASSERT_TRUE(client);
  // The service's limit leaves room for exactly one more connection beside the
  // descriptors it keeps for cameras and files.
  const int inUse = serviceDescriptors(*client);
  ASSERT_GT(inUse, 0);
  const std::size_t reserve = HVIPCLimits{}.reservedDescriptors;
  rlimit limit{};
  ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(inUse) + reserve + 1;
  ASSERT_LE(limit.rlim_cur, limit.rlim_max);
  ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  auto fits = connect();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->request("echo", "fits", kReplyLimit).data, "fits");
  auto refused = connect();
  ASSERT_TRUE(refused);
  auto reply = refused->request("echo", "refused", kReplyLimit);
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->code, kHVIPCConnectionInvalid);
  EXPECT_EQ(reply.error->message,
            "the connection has ended: the camera service is short of file descriptors (" +
                std::to_string(inUse + 2) + " of " + std::to_string(limit.rlim_cur) +
                " open); try again when a client has ended");
  EXPECT_TRUE(peer.waitForLog("stay for cameras and files"));
  EXPECT_EQ(client->request("echo", "kept", kReplyLimit).data, "kept");
}

TEST_F(HVIPCTest, DroppingTheClientWaitsForTheHandlerThatRunsAndSkipsTheRest) {
  startPeer();
  HVSemaphore entered, release;
  std::atomic<int> started{0};
  std::atomic<bool> running{false};
  HVIPCClient::Handlers handlers;
  handlers.event = [&](HVIPCBytes) {
    running = true;
    if (++started == 1) {
      entered.signal();
      // Still running while the owner drops the client: nobody releases it.
      release.waitFor(500ms);
    }
    running = false;
  };
  auto client = connect(std::move(handlers));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->request("events", "50", kReplyLimit).data, "sent");
  ASSERT_TRUE(entered.waitFor(kHang));
  // The owner's reference is the last one: once it is gone, no handler runs and
  // none will (they may touch what the owner frees next), and the rest are skipped.
  client.reset();
  EXPECT_FALSE(running);
  EXPECT_EQ(started, 1);
}

TEST_F(HVIPCTest, HandlersRunOffTheServiceQueueAndTheIOThread) {
  Peer &peer = startPeer();
  {
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->request("echo", "", kReplyLimit).ok());
  }
  EXPECT_TRUE(peer.waitForLog("peer: interrupted pid=" + std::to_string(getpid()) +
                              " thread=hv.ipc.deliver"));
  EXPECT_TRUE(peer.waitForLog("peer: invalidated pid=" + std::to_string(getpid()) +
                              " thread=hv.ipc.deliver onServiceQueue=0"));
}

TEST_F(HVIPCTest, TheClientLearnsWhenTheServiceGoes) {
  Peer &peer = startPeer();
  HVSemaphore interrupted, invalidated;
  std::atomic<int> order{0};
  std::atomic<int> interruptedAt{0}, invalidatedAt{0};
  HVIPCClient::Handlers handlers;
  handlers.interruption = [&] {
    interruptedAt = ++order;
    interrupted.signal();
  };
  handlers.invalidation = [&] {
    invalidatedAt = ++order;
    invalidated.signal();
  };
  auto client = connect(std::move(handlers));
  ASSERT_TRUE(client);
  std::thread waiting([&] {
    auto reply = client->request("slow", "60000", kHang);
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code, kHVIPCConnectionInvalid);
  });
  // The service holds the request when it goes.
  ASSERT_TRUE(peer.waitForLog("peer: slow request for 60000 ms"));
  peer_->kill();
  waiting.join();
  ASSERT_TRUE(interrupted.waitFor(kHang));
  ASSERT_TRUE(invalidated.waitFor(kHang));
  EXPECT_LT(interruptedAt, invalidatedAt);
  EXPECT_FALSE(client->isValid());
  EXPECT_EQ(client->request("echo", "", kReplyLimit).error->code, kHVIPCConnectionInvalid);
}

TEST_F(HVIPCTest, TheServiceTakesASocketHandedOverBySystemd) {
  const std::string path = directory_ + "/activated.sock";
  std::string error;
  std::filesystem::create_directory(directory_ + "/activated");
  HVUniqueFD listening = HVIPCSocketPath::listenAt(path, &error);
  ASSERT_TRUE(listening) << error;
  // Not descriptor 3 itself: the hand-over must move it there.
  HVUniqueFD high(fcntl(listening.get(), F_DUPFD_CLOEXEC, 50));
  listening.reset();
  // A unit may hand over more than the one socket the service serves.
  HVUniqueFD second(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  peer_ = std::make_unique<Peer>("unused", directory_ + "/peer.log", std::vector<std::string>{},
                                 std::vector<int>{high.get(), second.get()});
  ASSERT_TRUE(peer_->ready()) << peer_->log();
  high.reset();
  std::string connectError;
  auto client = HVIPCClient::connect(path, {}, &connectError);
  ASSERT_TRUE(client) << connectError;
  EXPECT_EQ(client->request("echo", "activated", kReplyLimit).data, "activated");
  // None of the handed-over descriptors leaks into a child the service starts.
  EXPECT_EQ(client->request("cloexec", "3 4", kReplyLimit).data, "1 1");
}

TEST_F(HVIPCTest, TheSocketLivesInAPrivateDirectory) {
  Peer &peer = startPeer();
  struct stat status;
  ASSERT_EQ(stat((directory_ + "/private").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(socketPath_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A second service on the same path is refused; the first goes on.
  std::string error;
  EXPECT_FALSE(HVIPCListener::listen(socketPath_, &error));
  EXPECT_NE(error.find("another service already listens"), std::string::npos) << error;
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->request("echo", "", kReplyLimit).ok());

  // Once it is gone, its stale socket is replaced.
  client.reset();
  peer.kill();
  auto listener = HVIPCListener::listen(socketPath_, &error);
  EXPECT_TRUE(listener) << error;
}

TEST(HVIPCSocketPathTest, DirectoriesOthersMayEnterAreRefused) {
  const std::string base = HVTestTemporary::makeFolder("hvipc.", HVTestTemporary::kSocketRoom);
  ASSERT_FALSE(base.empty());
  struct Case {
    const char *name;
    mode_t mode;  // 0 for a symbolic link to a private directory
    const char *error;
  };
  const Case cases[] = {
      {"open", 0755, "may be entered by other users (mode 755)"},
      {"group", 0750, "may be entered by other users (mode 750)"},
      // The sticky bit of a shared folder such as /tmp is named with the rest.
      {"shared", 01777, "may be entered by other users (mode 1777)"},
      {"link", 0, "is not a directory"},
      {"private", 0700, nullptr},
  };
  std::filesystem::create_directory(base + "/target");
  chmod((base + "/target").c_str(), 0700);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = base + "/" + c.name;
    if (c.mode) {
      mkdir(directory.c_str(), c.mode);
      chmod(directory.c_str(), c.mode);
    } else {
      symlink((base + "/target").c_str(), directory.c_str());
    }
    std::string error;
    HVUniqueFD fd = HVIPCSocketPath::listenAt(directory + "/s.sock", &error);
    if (c.error) {
      EXPECT_FALSE(fd);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_TRUE(fd) << error;
    }
  }
  // Missing folders on the way are made, each one private.
  std::string error;
  EXPECT_TRUE(HVIPCSocketPath::listenAt(base + "/new/deeper/s.sock", &error)) << error;
  for (const char *made : {"/new", "/new/deeper"}) {
    SCOPED_TRACE(made);
    struct stat status;
    ASSERT_EQ(stat((base + made).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
  std::filesystem::remove_all(base);
}

TEST(HVIPCSocketPathTest, ThePathComesFromTheOptionTheEnvironmentOrTheRuntimeDirectory) {
  const char *savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime = savedRuntime ? savedRuntime : "";
  unsetenv(HVIPCSocketPath::kEnvironmentVariable);
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(HVIPCSocketPath::resolve(std::nullopt),
            "/run/user/1000/halvo-camera-service/camera-service.sock");
  EXPECT_EQ(HVIPCSocketPath::resolve(std::string("")),
            "/run/user/1000/halvo-camera-service/camera-service.sock");
  setenv(HVIPCSocketPath::kEnvironmentVariable, "/tmp/from-environment.sock", 1);
  EXPECT_EQ(HVIPCSocketPath::resolve(std::nullopt), "/tmp/from-environment.sock");
  EXPECT_EQ(HVIPCSocketPath::resolve(std::string("/tmp/option.sock")), "/tmp/option.sock");
  unsetenv(HVIPCSocketPath::kEnvironmentVariable);
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(HVIPCSocketPath::resolve(std::nullopt),
            "/tmp/halvo-camera-service-" + std::to_string(geteuid()) + "/camera-service.sock");
  if (savedRuntime) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(HVIPCPeerCredentialsTest, APeerOfAnotherUserIsRefusedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  constexpr uid_t kNobody = 65534;

  // A socket that another user can reach, so that only the uid check stands in the way.
  const std::string base = HVTestTemporary::makeFolder("hvipc.", HVTestTemporary::kSocketRoom);
  ASSERT_FALSE(base.empty());
  chmod(base.c_str(), 0755);
  const std::string path = base + "/open.sock";
  HVUniqueFD listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  chmod(path.c_str(), 0666);
  ASSERT_EQ(listen(listening.get(), 8), 0);

  std::mutex mutex;
  std::vector<std::string> lines;
  HVLog::setSink([&](const HVLogRecord &record) {
    std::lock_guard lock(mutex);
    lines.push_back(record.message);
  });
  struct Delegate : HVIPCListenerDelegate {
    std::atomic<int> asked{0};
    bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &) override {
      ++asked;
      return false;
    }
  };
  auto delegate = std::make_shared<Delegate>();
  auto listener = HVIPCListener::adopt(std::move(listening));
  listener->setDelegate(delegate);
  listener->resume();

  const std::string request = HVRawIPC::request(1, "echo", "x");
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls between fork and exit: the parent has other threads.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) _exit(4);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[64];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    _exit(count <= 0 ? 0 : 1);  // 0: closed without an answer
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(delegate->asked, 0);
  EXPECT_EQ(listener->connectionCount(), 0u);
  listener.reset();
  HVLog::setSink({});
  bool logged = false;
  for (const auto &line : lines) {
    logged |= line.find("refused a connection from uid 65534") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  std::filesystem::remove_all(base);
}

TEST(HVIPCPeerCredentialsTest, TheClientRefusesAServiceOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a service as another user";
  constexpr uid_t kNobody = 65534;

  const std::string base = HVTestTemporary::makeFolder("hvipc.", HVTestTemporary::kSocketRoom);
  ASSERT_FALSE(base.empty());
  chmod(base.c_str(), 0755);
  const std::string path = base + "/impostor.sock";
  HVUniqueFD listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The listener's credentials are those of whoever called listen().
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    if (listen(listening.get(), 8) != 0) _exit(4);
    close(ready[0]);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  // Whatever a request or a download would carry must not reach it.
  std::string error;
  auto client = HVIPCClient::connect(path, {}, &error);
  EXPECT_FALSE(client);
  EXPECT_NE(error.find("uid 65534"), std::string::npos) << error;

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(base);
}
