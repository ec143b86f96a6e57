// The service socket's costs, listener and client in one process (the socket
// hop is the same as between two): the round trip of a small request, answered
// on the I/O side or after a hop onto a serial queue as the service does, and
// the throughput of 200 KiB live-view frames to a client that keeps up.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCClient.h"
#include "platform/HVIPCListener.h"
#include "platform/HVSemaphore.h"

namespace {

class Echo : public HVIPCServiceInterface {
 public:
  explicit Echo(std::shared_ptr<HVDispatchQueue> queue) : queue_(std::move(queue)) {}
  void request(std::string, HVIPCBytes payload, HVIPCRequestReply reply) override {
    if (!queue_) {
      reply.succeed(std::move(payload));
      return;
    }
    queue_->async([payload = std::move(payload), reply = std::move(reply)]() mutable {
      reply.succeed(std::move(payload));
    });
  }
  void download(std::string, HVUniqueFD, bool, HVIPCDownloadReply reply) override {
    reply.succeed();
  }

 private:
  std::shared_ptr<HVDispatchQueue> queue_;
};

class Host : public HVIPCListenerDelegate {
 public:
  explicit Host(bool hop) : hop_(hop) {}
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    connection->setExportedObject(
        std::make_shared<Echo>(hop_ ? HVDispatchQueue::create("bench.service") : nullptr));
    last = connection;
    accepted.signal();
    return true;
  }
  std::weak_ptr<HVIPCConnection> last;
  HVSemaphore accepted;

 private:
  bool hop_;
};

struct Setup {
  explicit Setup(bool hop) {
    char pattern[] = "/tmp/hvipc-bench.XXXXXX";
    directory = mkdtemp(pattern);
    path = directory + "/s/camera.sock";
    std::string error;
    listener = HVIPCListener::listen(path, &error);
    host = std::make_shared<Host>(hop);
    listener->setDelegate(host);
    listener->resume();
  }
  ~Setup() {
    client.reset();
    listener.reset();
    std::filesystem::remove_all(directory);
  }
  std::string directory, path;
  std::unique_ptr<HVIPCListener> listener;
  std::shared_ptr<Host> host;
  std::shared_ptr<HVIPCClient> client;
};

void reportLatencies(benchmark::State &state, std::vector<double> &micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_RequestRoundTrip(benchmark::State &state) {
  Setup setup(state.range(0) != 0);
  std::string error;
  setup.client = HVIPCClient::connect(setup.path, {}, &error);
  if (!setup.client) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string payload = "{\"kind\":\"ping\"}";
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = setup.client->request("ping", payload, std::chrono::seconds(10));
    const auto end = std::chrono::steady_clock::now();
    if (!reply.ok()) {
      state.SkipWithError("request failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  reportLatencies(state, micros);
}
BENCHMARK(BM_RequestRoundTrip)->ArgName("viaServiceQueue")->Arg(0)->Arg(1)->UseRealTime();

void BM_LiveViewFrames(benchmark::State &state) {
  const std::size_t frameBytes = 200 * 1024;
  Setup setup(false);
  // The service may have as many frames in flight as its queue holds: none is dropped.
  constexpr int kWindow = 2;
  HVSemaphore credits(kWindow);
  std::atomic<std::uint64_t> received{0};
  HVIPCClient::Handlers handlers;
  handlers.liveViewFrame = [&](HVIPCBytes jpeg, HVIPCBytes) {
    received += jpeg.size();
    credits.signal();
  };
  std::string error;
  setup.client = HVIPCClient::connect(setup.path, std::move(handlers), &error);
  if (!setup.client || !setup.host->accepted.waitFor(std::chrono::seconds(10))) {
    state.SkipWithError("no connection");
    return;
  }
  auto connection = setup.host->last.lock();
  const std::string jpeg(frameBytes, '\xd8');
  const std::string info = "{\"focusFrames\":[],\"height\":0,\"sequence\":1,\"width\":0}";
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
}
BENCHMARK(BM_LiveViewFrames)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
