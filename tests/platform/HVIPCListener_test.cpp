// The lifecycle of service-side connections, in one process: what the delegate
// refuses, what a client's departure and the listener's end run, on which
// thread, the calls that skip the delivery thread, the listener that stops
// after the last client, and that nothing stays behind.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/HVIPCSocketPath.h"
#include "platform/HVLog.h"
#include "platform/HVSemaphore.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVTestTemporary.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kListenerHang = 10s;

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
class Recorder : public HVIPCListenerDelegate, public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(bool accept) : accept_(accept) {}

  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    std::lock_guard lock(mutex);
    connection_ = connection;
    exported_ = std::make_shared<Echo>();
    watchExported = exported_;
    connection->setExportedObject(exported_);
    exported_.reset();
    // A connection may end after the test let its recorder go: the handlers then
    // have nothing to record.
    connection->setInterruptionHandler([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->note("interrupted");
    });
    connection->setInvalidationHandler([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->note("invalidated");
        self->ended.signal();
      }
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

// Exports the given object and holds each new connection in its decision until the
// test lets it go: calls the client sends meanwhile wait for the resume.
struct HeldDelegate : HVIPCListenerDelegate {
  explicit HeldDelegate(std::shared_ptr<HVIPCServiceInterface> object)
      : exported(std::move(object)) {}
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    connection->setExportedObject(exported);
    held = connection;
    asked.signal();
    go.wait();
    return true;
  }
  const std::shared_ptr<HVIPCServiceInterface> exported;
  HVSemaphore asked, go;
  std::weak_ptr<HVIPCConnection> held;
};

class HVIPCListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = HVTestTemporary::makeFolder("hvipc.", HVTestTemporary::kSocketRoom);
    ASSERT_FALSE(directory_.empty());
    path_ = directory_ + "/s/camera.sock";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::unique_ptr<HVIPCListener> listen(std::shared_ptr<HVIPCListenerDelegate> delegate,
                                        HVIPCLimits limits = {}) {
    std::string error;
    auto listener = HVIPCListener::listen(path_, &error, limits);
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
  static bool eventually(const std::function<bool()> &done) {
    return hvEventually(done, kListenerHang);
  }
  static bool drained(const HVIPCListener &listener) {
    return eventually([&] { return listener.connectionCount() == 0; });
  }
  // The connection ended with exactly these handler calls, the listener let it go,
  // and so did the delivery thread (just after the end handler ran) and the exported
  // object's owner.
  static void expectEndedAndReleased(Recorder &recorder, const HVIPCListener &listener,
                                     const std::vector<std::string> &events) {
    ASSERT_TRUE(recorder.ended.waitFor(kListenerHang));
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
    EXPECT_EQ(client->request("echo", "hello", kListenerHang).data, "hello");
    EXPECT_EQ(listener->connectionCount(), 1u);
  }
  // The client's invalidation runs on its delivery thread, which may still be finishing
  // when the last reference goes.
  ASSERT_TRUE(clientInvalidated.waitFor(kListenerHang));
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
  auto reply = client->request("echo", "hello", kListenerHang);
  ASSERT_TRUE(reply.error.has_value());
  EXPECT_EQ(reply.error->code, kHVIPCConnectionInvalid);
  EXPECT_TRUE(clientInvalidated.waitFor(kListenerHang));
  // The service itself closed it: no interruption.
  expectEndedAndReleased(*recorder, *listener, {"invalidated on hv.ipc.deliver"});
  std::lock_guard lock(recorder->mutex);
  EXPECT_TRUE(recorder->asked);
}

TEST_F(HVIPCListenerTest, AClientBeyondTheConnectionLimitIsRefusedAndTheDelegateToldSo) {
  struct Counting : Recorder {
    Counting() : Recorder(true) {}
    void connectionRefused(const std::function<bool()> &stopListenerUnlessOthersWait) override {
      // Nobody waits for a decision: a service ending with its last client could stop.
      othersWaited = !stopListenerUnlessOthersWait();
      refused.signal();
    }
    bool othersWaited = true;
    HVSemaphore refused;
  };
  auto delegate = std::make_shared<Counting>();
  HVIPCLimits limits;
  limits.maxConnections = 1;
  auto listener = listen(delegate, limits);
  ASSERT_TRUE(listener);
  std::vector<std::string> logged;
  std::mutex logMutex;
  HVLog::setSink([&](const HVLogRecord &record) {
    std::lock_guard lock(logMutex);
    logged.push_back(record.message);
  });
  HVSemaphore firstInvalidated, secondInvalidated;
  auto first = connect(&firstInvalidated);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->request("echo", "", kListenerHang).ok());
  auto second = connect(&secondInvalidated);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request("echo", "", kListenerHang).error->code, kHVIPCConnectionInvalid);
  ASSERT_TRUE(delegate->refused.waitFor(kListenerHang));
  EXPECT_FALSE(delegate->othersWaited);
  HVLog::setSink({});
  std::lock_guard lock(logMutex);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string &line) {
                            return line.find("refused a connection from pid") !=
                                       std::string::npos &&
                                   line.find("1 connections are open") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(listener->connectionCount(), 1u);
  EXPECT_TRUE(first->request("echo", "still", kListenerHang).ok());
}

TEST_F(HVIPCListenerTest, TheListenerGoingAwayEndsItsConnectionsAndItsSocket) {
  auto recorder = std::make_shared<Recorder>(true);
  auto listener = listen(recorder);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  auto client = connect(&clientInvalidated);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->request("echo", "", kListenerHang).ok());
  auto connection = recorder->connection();
  listener.reset();
  EXPECT_TRUE(recorder->ended.waitFor(kListenerHang));
  EXPECT_TRUE(clientInvalidated.waitFor(kListenerHang));
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Its remote proxy now drops what it is given.
  if (auto alive = connection.lock()) {
    EXPECT_FALSE(alive->event("late"));
  }
}

TEST_F(HVIPCListenerTest, CallsWaitForResumeAndKeepTheirOrder) {
  // The delegate resumes only after the client has sent several requests.
  auto delegate = std::make_shared<HeldDelegate>(std::make_shared<Echo>());
  auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  HVSemaphore clientInvalidated;
  auto client = connect(&clientInvalidated);
  ASSERT_TRUE(client);
  ASSERT_TRUE(delegate->asked.waitFor(kListenerHang));
  std::vector<std::thread> senders;
  std::atomic<int> right{0};
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      right += client->request("echo", std::to_string(i), kListenerHang).data == std::to_string(i);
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

TEST_F(HVIPCListenerTest, CallsOfAnObjectThatOnlyQueuesWorkSkipTheDeliveryThreadButNeverOvertake) {
  // Notes each call with its thread; the first call waits for the test (on the
  // delivery thread, where it went because it was held until the resume).
  struct Recording : HVIPCServiceInterface {
    explicit Recording(bool onlyQueues) : onlyQueues(onlyQueues) {}
    void request(std::string, HVIPCBytes payload, HVIPCRequestReply reply) override {
      {
        std::lock_guard lock(mutex);
        calls.push_back(payload + " on " + threadName());
      }
      if (payload == "1") {
        entered.signal();
        release.wait();
      }
      reply.succeed(std::move(payload));
    }
    void download(std::string, HVUniqueFD, bool, HVIPCDownloadReply reply) override {
      reply.succeed();
    }
    bool callsOnlyQueueWork() const override { return onlyQueues; }
    const bool onlyQueues;
    std::mutex mutex;
    std::vector<std::string> calls;
    HVSemaphore entered, release;
  };
  struct Case {
    bool onlyQueues;
    const char *thirdOn;
  };
  for (const Case &c : {Case{false, "hv.ipc.deliver"}, Case{true, "hv.ipc.listener"}}) {
    SCOPED_TRACE(c.onlyQueues);
    auto recording = std::make_shared<Recording>(c.onlyQueues);
    auto delegate = std::make_shared<HeldDelegate>(recording);
    auto listener = listen(delegate);
    ASSERT_TRUE(listener);
    HVSemaphore clientInvalidated;
    auto client = connect(&clientInvalidated);
    ASSERT_TRUE(client);
    ASSERT_TRUE(delegate->asked.waitFor(kListenerHang));
    auto connection = delegate->held.lock();
    ASSERT_TRUE(connection);

    std::thread first([&] { EXPECT_EQ(client->request("echo", "1", kListenerHang).data, "1"); });
    ASSERT_TRUE(eventually([&] { return connection->heldCallCount() == 1; }));
    delegate->go.signal();
    ASSERT_TRUE(recording->entered.waitFor(kListenerHang));
    // The second call comes while the first still runs on the delivery queue:
    // it must wait behind it, not run on the I/O thread.
    std::thread second([&] { EXPECT_EQ(client->request("echo", "2", kListenerHang).data, "2"); });
    const bool queuedBehind = eventually([&] { return connection->queuedCallCount() == 2; });
    recording->release.signal();
    first.join();
    second.join();
    EXPECT_TRUE(queuedBehind);
    // With nothing waiting on the delivery queue any more, the third call is
    // made straight from the I/O thread when the object only queues work.
    EXPECT_EQ(client->request("echo", "3", kListenerHang).data, "3");
    {
      std::lock_guard lock(recording->mutex);
      EXPECT_EQ(recording->calls,
                (std::vector<std::string>{"1 on hv.ipc.deliver", "2 on hv.ipc.deliver",
                                          std::string("3 on ") + c.thirdOn}));
    }
    connection.reset();
    client.reset();
    EXPECT_TRUE(drained(*listener));
  }
}

TEST_F(HVIPCListenerTest, AfterTheLastClientTheListenerLeavesNewcomersToTheNextListener) {
  // As under systemd: the listening socket outlives this process's listener.
  std::string error;
  HVUniqueFD listening = HVIPCSocketPath::listenAt(path_, &error);
  ASSERT_TRUE(listening) << error;
  auto recorder = std::make_shared<Recorder>(true);
  auto listener = HVIPCListener::adopt(HVUniqueFD(dup(listening.get())));
  listener->setDelegate(recorder);
  listener->resume();
  HVSemaphore firstInvalidated;
  auto first = connect(&firstInvalidated);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->request("echo", "", kListenerHang).ok());
  auto connection = recorder->connection().lock();
  ASSERT_TRUE(connection);
  // No other client waits for the delegate: the listener stops accepting.
  EXPECT_TRUE(connection->stopListenerUnlessOthersWait());
  connection.reset();

  HVSemaphore newcomerInvalidated;
  auto newcomer = connect(&newcomerInvalidated);
  ASSERT_TRUE(newcomer);
  listener.reset();
  // The first connection's handlers note into `recorder`: they have run before it goes.
  ASSERT_TRUE(recorder->ended.waitFor(kListenerHang));
  // The newcomer waited in the backlog and the next listener serves it.
  auto nextRecorder = std::make_shared<Recorder>(true);
  auto next = HVIPCListener::adopt(std::move(listening));
  next->setDelegate(nextRecorder);
  next->resume();
  EXPECT_EQ(newcomer->request("echo", "served", kListenerHang).data, "served");
  EXPECT_TRUE(newcomer->isValid());
  next.reset();
  EXPECT_TRUE(nextRecorder->ended.waitFor(kListenerHang));
}
