// The host over a real socket, in one process: every connection gets its own
// queue and driver, a request reaches the driver on that queue, the end of a
// connection closes its driver after what was queued before it, and only the end
// of the last connection ends the process (here: calls the test's exit), a
// client still on its way to the host counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/HVIPCClient.h"
#include "platform/HVSemaphore.h"
#include "service/HVCameraServiceHost.h"
#include "tests/service/HVFakeCameraDriver.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVTestTemporary.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kHang = 10s;

class HVCameraServiceHostTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = HVTestTemporary::makeFolder("hvhost.", HVTestTemporary::kSocketRoom);
    ASSERT_FALSE(directory_.empty());
    path_ = directory_ + "/s/camera.sock";
  }
  void TearDown() override {
    // A connection's end handlers run on the listener's threads and call back into
    // this fixture: they must be done before its members go.
    if (listener_) {
      EXPECT_TRUE(eventually([&] { return listener_->connectionCount() == 0; }));
    }
    listener_.reset();
    std::filesystem::remove_all(directory_);
  }

  // `wrap` puts a delegate of the test's between the listener and the host.
  void start(
      HVCameraServiceHost::DriverFactory factory,
      std::function<std::shared_ptr<HVIPCListenerDelegate>(std::shared_ptr<HVCameraServiceHost>)>
          wrap = nullptr,
      HVCameraServiceHost::Lifetime lifetime = HVCameraServiceHost::Lifetime::onDemand) {
    host_ = std::make_shared<HVCameraServiceHost>(
        std::move(factory), watchdog_,
        [this](int status) {
          std::lock_guard lock(mutex_);
          exits_.push_back(status);
          exited_.signal();
        },
        lifetime);
    std::string error;
    listener_ = HVIPCListener::listen(path_, &error);
    ASSERT_TRUE(listener_) << error;
    if (wrap) {
      listener_->setDelegate(wrap(host_));
    } else {
      listener_->setDelegate(host_);
    }
    listener_->resume();
  }

  // A factory that keeps every driver it makes, noting the queue's label and
  // whether its calls run on that queue.
  HVCameraServiceHost::DriverFactory recordingFactory() {
    return [this](std::shared_ptr<HVSerialQueue> queue) {
      auto driver = std::make_shared<HVFakeCameraDriver>();
      std::weak_ptr<HVSerialQueue> weakQueue = queue;
      driver->during = [this, weakQueue](const std::string &call) {
        auto q = weakQueue.lock();
        if (!q || !q->isCurrent()) offQueue_ = true;
        if (call == "ping" && holdPing_) {
          inPing_.signal();
          releasePing_.wait();
        }
      };
      std::lock_guard lock(mutex_);
      labels_.push_back(queue->label());
      drivers_.push_back(driver);
      return driver;
    };
  }

  std::shared_ptr<HVIPCClient> connect() {
    std::string error;
    auto client = HVIPCClient::connect(path_, {}, &error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  static bool eventually(const std::function<bool()> &done) { return hvEventually(done, kHang); }

  // The statuses the host exited with; both end handlers of a connection (its
  // interruption and its invalidation) check for the last connection.
  std::vector<int> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // The driver's calls, with the second close of the second end handler folded.
  std::vector<std::string> calls(std::size_t i) {
    auto all = driver(i)->takeCalls();
    if (all.size() >= 2 && all.back() == "close" && all[all.size() - 2] == "close") all.pop_back();
    return all;
  }

  std::shared_ptr<HVFakeCameraDriver> driver(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < drivers_.size() ? drivers_[i] : nullptr;
  }

  std::string directory_, path_;
  HVCameraServiceWatchdog watchdog_{[](int) { FAIL() << "the watchdog fired"; }};
  std::shared_ptr<HVCameraServiceHost> host_;
  std::unique_ptr<HVIPCListener> listener_;
  std::vector<int> exits_;
  HVSemaphore exited_;
  std::mutex mutex_;
  std::vector<std::string> labels_;
  std::vector<std::shared_ptr<HVFakeCameraDriver>> drivers_;
  std::atomic<bool> offQueue_{false};
  std::atomic<bool> holdPing_{false};
  HVSemaphore inPing_, releasePing_;
};

TEST_F(HVCameraServiceHostTest, GivesEachConnectionItsQueueAndDriverAndExitsAfterTheLast) {
  start(recordingFactory());
  auto first = connect();
  ASSERT_TRUE(first);
  // The first request makes sure the first connection's driver is driver 0: two
  // connections made at once are accepted in either order.
  EXPECT_TRUE(first->request("ping", R"({"kind":"ping"})", kHang).ok());
  auto second = connect();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->request("close", R"({"kind":"close"})", kHang).ok());
  EXPECT_EQ(host_->connectionCount(), 2u);
  EXPECT_FALSE(watchdog_.isArmed());
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(labels_, (std::vector<std::string>{HVCameraServiceHost::kQueueLabel,
                                                 HVCameraServiceHost::kQueueLabel}));
  }
  EXPECT_FALSE(offQueue_);

  first->invalidate();
  EXPECT_TRUE(eventually([&] { return host_->connectionCount() == 1; }));
  EXPECT_EQ(calls(0), (std::vector<std::string>{"ping", "close"}));
  EXPECT_TRUE(exits().empty());
  // The other connection still works.
  EXPECT_TRUE(second->request("ping", R"({"kind":"ping"})", kHang).ok());

  second.reset();
  ASSERT_TRUE(exited_.waitFor(kHang));
  EXPECT_EQ(exits().front(), 0);
  EXPECT_EQ(host_->connectionCount(), 0u);
  EXPECT_EQ(calls(1), (std::vector<std::string>{"close", "ping", "close"}));
  // The host let go of its connections and they of their drivers.
  EXPECT_TRUE(eventually([&] { return driver(0).use_count() == 2 && driver(1).use_count() == 2; }));
}

TEST_F(HVCameraServiceHostTest, ClosesTheDriverOnlyAfterTheRequestQueuedBeforeTheEnd) {
  holdPing_ = true;
  start(recordingFactory());
  auto client = connect();
  std::thread caller([&] { client->request("ping", R"({"kind":"ping"})", kHang); });
  ASSERT_TRUE(inPing_.waitFor(kHang));
  client->invalidate();
  // The end handler waits on the queue behind the ping.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(driver(0)->takeCalls(), std::vector<std::string>{"ping"});
  releasePing_.signal();
  ASSERT_TRUE(exited_.waitFor(kHang));
  EXPECT_EQ(calls(0), std::vector<std::string>{"close"});
  caller.join();
}

// A download running when its client goes must not delete after its copy: the
// driver hears of the end while its call still runs, before the close.
TEST_F(HVCameraServiceHostTest, TellsTheDriverAtOnceThatItsClientHasGone) {
  holdPing_ = true;
  start(recordingFactory());
  auto client = connect();
  std::thread caller([&] { client->request("ping", R"({"kind":"ping"})", kHang); });
  ASSERT_TRUE(inPing_.waitFor(kHang));
  EXPECT_FALSE(driver(0)->clientGoneHeard);
  client->invalidate();
  EXPECT_TRUE(eventually([&] { return driver(0)->clientGoneHeard.load(); }));
  EXPECT_EQ(driver(0)->takeCalls(), std::vector<std::string>{"ping"}) << "still in the call";
  releasePing_.signal();
  ASSERT_TRUE(exited_.waitFor(kHang));
  caller.join();
}

TEST_F(HVCameraServiceHostTest, AConnectionWhoseDriverCannotBeMadeAnswersAndEndsAsAnyOther) {
  start([](std::shared_ptr<HVSerialQueue>) -> std::shared_ptr<HVCameraDriver> {
    throw std::runtime_error("no libgphoto2");
  });
  auto client = connect();
  const auto reply = client->request("ping", R"({"kind":"ping"})", kHang);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(
      *reply.data,
      R"({"error":{"code":"failed","message":"The camera driver could not be started."},"ok":false})");
  client.reset();
  ASSERT_TRUE(exited_.waitFor(kHang));
  EXPECT_EQ(exits().front(), 0);
}

TEST_F(HVCameraServiceHostTest, AClientAcceptedButNotYetHandedToTheHostKeepsTheProcess) {
  // Hands the second client to the host only when the test says so, as a
  // delivery thread that has not run yet would.
  struct Holding : HVIPCListenerDelegate {
    std::shared_ptr<HVCameraServiceHost> host;
    std::atomic<int> asked{0};
    HVSemaphore secondAsked, release;
    bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
      if (asked++ == 1) {
        secondAsked.signal();
        release.wait();
      }
      return host->shouldAcceptNewConnection(connection);
    }
  };
  auto holding = std::make_shared<Holding>();
  start(recordingFactory(), [&](std::shared_ptr<HVCameraServiceHost> host) {
    holding->host = std::move(host);
    return holding;
  });
  auto first = connect();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->request("ping", R"({"kind":"ping"})", kHang).ok());
  auto second = connect();
  ASSERT_TRUE(second);
  ASSERT_TRUE(holding->secondAsked.waitFor(kHang));

  // The first client leaves while the second is accepted but not yet the host's.
  first->invalidate();
  // The listener lets a connection go only after its end handlers ran.
  ASSERT_TRUE(eventually([&] { return listener_->connectionCount() == 1; }));
  EXPECT_EQ(host_->connectionCount(), 0u);
  EXPECT_TRUE(exits().empty());

  // The second is served, and its own end ends the process.
  holding->release.signal();
  EXPECT_TRUE(second->request("ping", R"({"kind":"ping"})", kHang).ok());
  EXPECT_TRUE(exits().empty());
  second.reset();
  ASSERT_TRUE(exited_.waitFor(kHang));
  EXPECT_EQ(exits().front(), 0);
}

TEST_F(HVCameraServiceHostTest, ServesUntilStoppedWhenNothingWouldStartItAgain) {
  start(recordingFactory(), nullptr, HVCameraServiceHost::Lifetime::untilStopped);
  auto first = connect();
  ASSERT_TRUE(first->request("ping", R"({"kind":"ping"})", kHang).ok());
  first.reset();
  EXPECT_TRUE(eventually([&] { return host_->connectionCount() == 0; }));
  EXPECT_EQ(calls(0), (std::vector<std::string>{"ping", "close"}));
  // Still listening: the next client is served.
  auto second = connect();
  ASSERT_TRUE(second->request("ping", R"({"kind":"ping"})", kHang).ok());
  // Stopped, the host closes the camera of every connection it serves.
  host_->stop();
  EXPECT_EQ(calls(1), (std::vector<std::string>{"ping", "close"}));
  second.reset();
  EXPECT_TRUE(eventually([&] { return host_->connectionCount() == 0; }));
  EXPECT_TRUE(exits().empty());
}

TEST_F(HVCameraServiceHostTest, OnDemandARefusedClientAlsoAsksWhetherTheLastOneHasGone) {
  start(recordingFactory());
  bool othersWait = true;
  host_->connectionRefused([&] { return !othersWait; });
  EXPECT_TRUE(exits().empty());
  auto client = connect();
  ASSERT_TRUE(client->request("ping", R"({"kind":"ping"})", kHang).ok());
  othersWait = false;
  host_->connectionRefused([&] { return !othersWait; });
  EXPECT_TRUE(exits().empty());  // a client is still served
  client.reset();
  ASSERT_TRUE(exited_.waitFor(kHang));
  // Both end handlers of the connection have run once the listener let it go.
  ASSERT_TRUE(eventually([&] { return listener_->connectionCount() == 0; }));
  const std::size_t before = exits().size();
  // Nobody left and nobody waiting: a refusal alone ends the process.
  host_->connectionRefused([] { return true; });
  EXPECT_EQ(exits().size(), before + 1);
}

TEST(HVCameraServiceWatchdogTest, ExitsWithZeroOnlyWhileArmed) {
  std::atomic<int> fired{0};
  HVSemaphore done;
  HVCameraServiceWatchdog armed([&](int status) {
    EXPECT_EQ(status, 0);
    ++fired;
    done.signal();
  });
  EXPECT_TRUE(armed.isArmed());
  armed.arm(0.01);
  ASSERT_TRUE(done.waitFor(kHang));
  EXPECT_EQ(fired, 1);

  armed.disarm();
  armed.fire();
  EXPECT_EQ(fired, 1);
}

}  // namespace
