// The service socket's costs, between two processes as in the service: a child
// process serves, this one is the client.
//
// The round trip of a small request is measured three ways, interleaved in
// rounds so that a loaded machine weighs on all three alike:
// - raw: a plain Unix-socket ping-pong of the same frame sizes between two
//   processes that block in read() and write(): the floor any IPC layer stands on;
// - direct: a request through HVIPCClient and HVIPCListener, answered as soon as
//   the service side receives it;
// - service queue: the same request answered after a hop onto a serial queue of
//   its own, as the service's connection answers every request.
// The program prints each median and the ratio of the service-queue round trip
// to the raw ping-pong. Beside it, the throughput of 200 KiB live-view frames
// to a client that keeps up (listener and client in this process).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCClient.h"
#include "platform/HVIPCListener.h"
#include "platform/HVIPCWire.h"
#include "platform/HVSemaphore.h"

namespace {

constexpr const char *kPayload = R"({"kind":"ping"})";
// Request kinds the child's service tells apart.
constexpr const char *kDirect = "direct";
constexpr const char *kQueued = "queued";
constexpr std::size_t kFrameBytes = 200 * 1024;

// ---- the child process: the service side

// Answers "direct" requests at once and "queued" ones from a serial queue of its
// own. Like the service's connection, its calls only answer or queue work.
class Echo : public HVIPCServiceInterface {
 public:
  Echo() : queue_(HVDispatchQueue::create("bench.service")) {}
  void request(std::string kind, HVIPCBytes payload, HVIPCRequestReply reply) override {
    if (kind == kQueued) {
      queue_->async([payload = std::move(payload), reply = std::move(reply)]() mutable {
        reply.succeed(std::move(payload));
      });
    } else {
      reply.succeed(std::move(payload));
    }
  }
  void download(std::string, HVUniqueFD, bool, HVIPCDownloadReply reply) override {
    reply.succeed();
  }
  bool callsOnlyQueueWork() const override { return true; }

 private:
  std::shared_ptr<HVDispatchQueue> queue_;
};

class Host : public HVIPCListenerDelegate {
 public:
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    connection->setExportedObject(std::make_shared<Echo>());
    return true;
  }
};

// Serves until standard input (the parent's pipe) ends.
[[noreturn]] void serveIPC(const std::string &path, int ready) {
  std::string error;
  auto listener = HVIPCListener::listen(path, &error);
  if (!listener) {
    std::fprintf(stderr, "bench service: %s\n", error.c_str());
    _exit(1);
  }
  listener->setDelegate(std::make_shared<Host>());
  listener->resume();
  (void)!write(ready, "r", 1);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  _exit(0);
}

// The raw ping-pong's far end: reads one request frame, writes one reply frame.
[[noreturn]] void serveRaw(int socket, std::size_t requestBytes, const std::string &replyFrame) {
  std::vector<char> buffer(requestBytes);
  for (;;) {
    std::size_t have = 0;
    while (have < requestBytes) {
      const ssize_t count = read(socket, buffer.data() + have, requestBytes - have);
      if (count <= 0) _exit(0);
      have += static_cast<std::size_t>(count);
    }
    if (write(socket, replyFrame.data(), replyFrame.size()) !=
        static_cast<ssize_t>(replyFrame.size())) {
      _exit(0);
    }
  }
}

// ---- the parent: the client side

struct Child {
  pid_t pid = -1;
  int control = -1;  // its standard input: closing it ends the child
  void end() {
    if (pid <= 0) return;
    close(control);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Forks a child running `serve`, its standard input a pipe the parent holds.
template <typename Serve>
Child spawn(Serve serve) {
  int control[2];
  if (pipe(control) != 0) std::abort();
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(control[0], STDIN_FILENO);
    close(control[0]);
    close(control[1]);
    serve();
  }
  close(control[0]);
  child.control = control[1];
  return child;
}

struct Processes {
  std::string directory, path;
  Child service, raw;
  int rawSocket = -1;
  std::size_t replyBytes = 0;
  std::string requestFrame;

  bool start() {
    char pattern[] = "/tmp/hvipc-bench.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    directory = pattern;
    path = directory + "/s/camera.sock";
    int ready[2];
    if (pipe(ready) != 0) return false;
    service = spawn([&] {
      close(ready[0]);
      serveIPC(path, ready[1]);
    });
    close(ready[1]);
    char byte;
    const bool up = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!up) return false;

    // The frames the IPC round trip puts on the wire, for the raw ping-pong.
    HVIPCMessage request;
    request.type = HVIPCMessageType::request;
    request.id = 1;
    request.kind = kQueued;
    request.data = kPayload;
    requestFrame = HVIPCWire::encode(request);
    HVIPCMessage reply;
    reply.type = HVIPCMessageType::reply;
    reply.id = 1;
    reply.data = kPayload;
    const std::string replyFrame = HVIPCWire::encode(reply);
    replyBytes = replyFrame.size();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const std::size_t requestBytes = requestFrame.size();
    raw = spawn([&] {
      close(pair[0]);
      serveRaw(pair[1], requestBytes, replyFrame);
    });
    close(pair[1]);
    rawSocket = pair[0];
    return true;
  }

  ~Processes() {
    if (rawSocket >= 0) close(rawSocket);
    raw.end();
    service.end();
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  // One raw ping-pong; false when the far end is gone.
  bool rawRoundTrip(std::vector<char> &buffer) {
    if (write(rawSocket, requestFrame.data(), requestFrame.size()) !=
        static_cast<ssize_t>(requestFrame.size())) {
      return false;
    }
    std::size_t have = 0;
    while (have < replyBytes) {
      const ssize_t count = read(rawSocket, buffer.data() + have, replyBytes - have);
      if (count <= 0) return false;
      have += static_cast<std::size_t>(count);
    }
    return true;
  }
};

Processes *gProcesses = nullptr;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct RoundTrips {
  std::size_t perKind = 0;
  double raw = 0, direct = 0, queued = 0;
};
std::optional<RoundTrips> gRoundTrips;

// Rounds of each kind in turn, so that the three see the same machine.
void BM_RoundTrips(benchmark::State &state) {
  std::string error;
  auto client = HVIPCClient::connect(gProcesses->path, {}, &error);
  if (!client) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int kRounds = 20;
  constexpr int kPerRound = 500;
  constexpr int kWarmUp = 200;
  std::vector<double> raw, direct, queued;
  std::vector<char> buffer(gProcesses->replyBytes);
  using Clock = std::chrono::steady_clock;
  auto micros = [](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  bool failed = false;
  auto request = [&](const char *kind, std::vector<double> *into) {
    const auto start = Clock::now();
    const auto reply = client->request(kind, kPayload, std::chrono::seconds(10));
    if (!reply.ok()) failed = true;
    if (into) into->push_back(micros(start));
  };
  auto ping = [&](std::vector<double> *into) {
    const auto start = Clock::now();
    if (!gProcesses->rawRoundTrip(buffer)) failed = true;
    if (into) into->push_back(micros(start));
  };
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i) {
      ping(nullptr);
      request(kDirect, nullptr);
      request(kQueued, nullptr);
    }
    for (int round = 0; round < kRounds && !failed; ++round) {
      for (int i = 0; i < kPerRound; ++i)
        ping(&raw);
      for (int i = 0; i < kPerRound; ++i)
        request(kDirect, &direct);
      for (int i = 0; i < kPerRound; ++i)
        request(kQueued, &queued);
    }
  }
  if (failed) {
    state.SkipWithError("a round trip failed");
    return;
  }
  RoundTrips result{raw.size(), median(raw), median(direct), median(queued)};
  state.counters["raw_us"] = result.raw;
  state.counters["direct_us"] = result.direct;
  state.counters["queue_us"] = result.queued;
  state.counters["queue_per_raw"] = result.queued / result.raw;
  gRoundTrips = result;
}
BENCHMARK(BM_RoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In one process: the listener sends frames under the client's credit, so that
// none is dropped.
class FrameHost : public HVIPCListenerDelegate {
 public:
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    last = connection;
    accepted.signal();
    return true;
  }
  std::weak_ptr<HVIPCConnection> last;
  HVSemaphore accepted;
};

void BM_LiveViewFrames(benchmark::State &state) {
  const std::string path = gProcesses->directory + "/frames.sock";
  std::string error;
  auto listener = HVIPCListener::listen(path, &error);
  if (!listener) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto host = std::make_shared<FrameHost>();
  listener->setDelegate(host);
  listener->resume();
  // The service may have as many frames in flight as its queue holds: none is dropped.
  constexpr int kWindow = 2;
  HVSemaphore credits(kWindow);
  std::atomic<std::uint64_t> received{0};
  HVIPCClient::Handlers handlers;
  handlers.liveViewFrame = [&](HVIPCBytes jpeg, HVIPCBytes) {
    received += jpeg.size();
    credits.signal();
  };
  auto client = HVIPCClient::connect(path, std::move(handlers), &error);
  if (!client || !host->accepted.waitFor(std::chrono::seconds(10))) {
    state.SkipWithError("no connection");
    return;
  }
  auto connection = host->last.lock();
  const std::string jpeg(kFrameBytes, '\xd8');
  const std::string info = R"({"focusFrames":[],"height":0,"sequence":1,"width":0})";
  for (auto _ : state) {
    credits.wait();
    if (!connection->liveViewFrame(jpeg, info)) {
      state.SkipWithError("frame dropped");
      break;
    }
  }
  for (int i = 0; i < kWindow; ++i)
    credits.wait();
  state.SetBytesProcessed(static_cast<std::int64_t>(received.load()));
  state.counters["dropped"] = static_cast<double>(connection->droppedFrames());
  client.reset();
}
BENCHMARK(BM_LiveViewFrames)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // The children are forked before this process has a second thread.
  Processes processes;
  if (!processes.start()) {
    std::fprintf(stderr, "the benchmark's service process did not start\n");
    return 1;
  }
  gProcesses = &processes;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gRoundTrips) {
    const RoundTrips &r = *gRoundTrips;
    std::printf("IPC round trip, median of %zu each:\n", r.perKind);
    std::printf("  raw Unix-socket ping-pong    %8.1f us\n", r.raw);
    std::printf("  request, answered directly   %8.1f us  (%.2fx raw)\n", r.direct,
                r.direct / r.raw);
    std::printf("  request via a service queue  %8.1f us  (%.2fx raw, goal <= 2x)\n", r.queued,
                r.queued / r.raw);
  }
  return 0;
}
