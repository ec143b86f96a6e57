// The socket channel under the listener and the client: what it still delivers
// once its own side closed it.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/HVIPCChannel.h"
#include "platform/HVSemaphore.h"

using namespace std::chrono_literals;

TEST(HVIPCChannelTest, AClosedChannelDeliversNothingMoreNotEvenFramesAlreadyInItsSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  HVUniqueFD ours(pair[0]), theirs(pair[1]);
  // A request (a capture, a download that deletes) that the peer sent before the
  // close and that the channel has not read yet: the peer will be told the
  // connection ended, so it must not run either.
  HVIPCMessage request;
  request.type = HVIPCMessageType::request;
  request.id = 1;
  request.kind = "capture";
  const std::string frame = HVIPCWire::encode(request);
  ASSERT_EQ(send(theirs.get(), frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));

  auto loop = std::make_shared<HVIPCEventLoop>("test.ipc");
  std::atomic<int> delivered{0};
  std::atomic<int> reason{-1};
  HVSemaphore closed;
  HVIPCChannel::Callbacks callbacks;
  callbacks.message = [&](HVIPCMessage &&, HVUniqueFD) { ++delivered; };
  callbacks.closed = [&](HVIPCChannel::CloseReason why, const std::string &) {
    reason = static_cast<int>(why);
    closed.signal();
  };
  auto channel = std::make_shared<HVIPCChannel>(loop, std::move(ours), HVIPCChannel::Role::service,
                                                HVIPCLimits{}, std::move(callbacks));
  channel->close(HVIPCChannel::CloseReason::local, "invalidated");
  channel->start();
  ASSERT_TRUE(closed.waitFor(10s));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(reason, static_cast<int>(HVIPCChannel::CloseReason::local));
  loop->stop();
}
