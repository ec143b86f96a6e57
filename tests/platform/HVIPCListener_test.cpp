// The lifecycle of service-side connections, in one process: what the delegate
// refuses, what a client's departure and the listener's end run, on which
// thread, and that nothing stays behind.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HVIPCClient.h"
#include "platform/HVIPCListener.h"
#include "platform/HVSemaphore.h"
#include "tests/support/HVEventually.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kHang = 10s;

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class Echo : public HVIPCServiceInterface {
 public:
  void request(std::string, HVIPCBytes payload, HVIPCRequestReply reply) override {
    reply.succeed(std::move(payload));
  }
  void download(std::string, HVUniqueFD, bool, HVIPCDownloadReply reply) override {
    reply.succeed();
  }
};

// Records what happens to the connections it accepts.
class Recorder : public HVIPCListenerDelegate {
 public:
  explicit Recorder(bool accept) : accept_(accept) {}

  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    std::lock_guard lock(mutex);
    connection_ = connection;
    exported_ = std::make_shared<Echo>();
    watchExported = exported_;
    connection->setExportedObject(exported_);
    exported_.reset();
    connection->setInterruptionHandler([this] { note("interrupted"); });
    connection->setInvalidationHandler([this] {
      note("invalidated");
      ended.signal();
    });
    asked = true;
    return accept_;
  }

  void note(const std::string &what) {
    std::lock_guard lock(mutex);
    events.push_back(what + " on " + threadName());
  }

  std::weak_ptr<HVIPCConnection> connection() {
    std::lock_guard lock(mutex);
    return connection_;
  }

  std::mutex mutex;
  std::vector<std::string> events;
  bool asked = false;
  std::weak_ptr<HVIPCServiceInterface> watchExported;
  HVSemaphore ended;

 private:
  bool accept_;
  std::weak_ptr<HVIPCConnection> connection_;
  std::shared_ptr<HVIPCServiceInterface> exported_;
};

class HVIPCListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hvipc.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/s/camera.sock";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::unique_ptr<HVIPCListener> listen(std::shared_ptr<HVIPCListenerDelegate> delegate) {
    std::string error;
    auto listener = HVIPCListener::listen(path_, &error);
    EXPECT_TRUE(listener) << error;
    if (listener) {
      listener->setDelegate(std::move(delegate));
      listener->resume();
    }
    return listener;
  }

  std::shared_ptr<HVIPCClient> connect(HVSemaphore *invalidated) {
    HVIPCClient::Handlers handlers;
    handlers.invalidation = [invalidated] { invalidated->signal(); };
    std::string error;
    auto client = HVIPCClient::connect(path_, std::move(handlers), &error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  // Waits until the listener let go of every connection.
  static bool eventually(const std::function<bool()> &done) { return hvEventually(done, kHang); }
  static bool drained(const HVIPCListener &listener) {
    return eventually([&] { return listener.connectionCount() == 0; });
  }
  // The connection ended with exactly these handler calls, the listener let it go,
  // and so did the delivery thread (just after the end handler ran) and the exported
  // object's owner.
  static void expectEndedAndReleased(Recorder &recorder, const HVIPCListener &listener,
                                     const std::vector<std::string> &events) {
    ASSERT_TRUE(recorder.ended.waitFor(kHang));
    ASSERT_TRUE(drained(listener));
    EXPECT_TRUE(eventually([&] { return recorder.connection().expired(); }));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.events, events);
    EXPECT_TRUE(recorder.watchExported.expired());
  }

  std::string directory_, path_;
};

}  // namespace

TEST_F(HVIPCListenerTest, AClientLeavingRunsInterruptionThenInvalidationOffTheIOThread) {
  auto recorder = std::make_shared<Recorder>(true);
  auto listener = listen(recorder);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  {
    auto client = connect(&clientInvalidated);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request("echo", "hello", kHang).data, "hello");
    EXPECT_EQ(listener->connectionCount(), 1u);
  }
  // The client's invalidation runs on its delivery thread, which may still be finishing
  // when the last reference goes.
  ASSERT_TRUE(clientInvalidated.waitFor(kHang));
  expectEndedAndReleased(*recorder, *listener,
                         {"interrupted on hv.ipc.deliver", "invalidated on hv.ipc.deliver"});
}

TEST_F(HVIPCListenerTest, ARefusedConnectionClosesAndLeavesNothingBehind) {
  auto recorder = std::make_shared<Recorder>(false);
  auto listener = listen(recorder);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  auto client = connect(&clientInvalidated);
  ASSERT_TRUE(client);
  auto reply = client->request("echo", "hello", kHang);
  ASSERT_TRUE(reply.error.has_value());
  EXPECT_EQ(reply.error->code, kHVIPCConnectionInvalid);
  EXPECT_TRUE(clientInvalidated.waitFor(kHang));
  // The service itself closed it: no interruption.
  expectEndedAndReleased(*recorder, *listener, {"invalidated on hv.ipc.deliver"});
  std::lock_guard lock(recorder->mutex);
  EXPECT_TRUE(recorder->asked);
}

TEST_F(HVIPCListenerTest, TheListenerGoingAwayEndsItsConnectionsAndItsSocket) {
  auto recorder = std::make_shared<Recorder>(true);
  auto listener = listen(recorder);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  auto client = connect(&clientInvalidated);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->request("echo", "", kHang).ok());
  auto connection = recorder->connection();
  listener.reset();
  EXPECT_TRUE(recorder->ended.waitFor(kHang));
  EXPECT_TRUE(clientInvalidated.waitFor(kHang));
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Its remote proxy now drops what it is given.
  if (auto alive = connection.lock()) {
    EXPECT_FALSE(alive->event("late"));
  }
}

TEST_F(HVIPCListenerTest, CallsWaitForResumeAndKeepTheirOrder) {
  // A delegate that resumes only after the client has sent several requests.
  struct Late : HVIPCListenerDelegate {
    HVSemaphore asked, go;
    std::weak_ptr<HVIPCConnection> held;
    bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
      connection->setExportedObject(std::make_shared<Echo>());
      held = connection;
      asked.signal();
      go.wait();
      return true;
    }
  };
  auto delegate = std::make_shared<Late>();
  auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  auto client = connect(&clientInvalidated);
  ASSERT_TRUE(client);
  ASSERT_TRUE(delegate->asked.waitFor(kHang));
  std::vector<std::thread> senders;
  std::atomic<int> right{0};
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      right += client->request("echo", std::to_string(i), kHang).data == std::to_string(i);
    });
  }
  // Every request reached the connection before it was resumed.
  auto held = delegate->held.lock();
  ASSERT_TRUE(held);
  const bool allHeld = eventually([&] { return held->heldCallCount() == 4; });
  held.reset();
  delegate->go.signal();
  for (auto &sender : senders)
    sender.join();
  EXPECT_TRUE(allHeld);
  EXPECT_EQ(right, 4);
}
