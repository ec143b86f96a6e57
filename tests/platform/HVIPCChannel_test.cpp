// The socket channel under the listener and the client: what it still delivers
// once its own side closed it, what the client still reads once a write met the
// service's end, the descriptors it refuses, and a waiting thread that reads in
// the loop's place.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HVIPCChannel.h"
#include "platform/HVSemaphore.h"
#include "tests/support/HVEventually.h"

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
  callbacks.message = [&](HVIPCMessage &&, std::vector<HVUniqueFD>, HVIPCCallTicket) {
    ++delivered;
  };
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

namespace {

// Sends `bytes` with the descriptors in one message.
void sendWithDescriptors(int socket, const std::string &bytes, const std::vector<int> &fds) {
  const int count = static_cast<int>(fds.size());
  std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
  iovec vector{const_cast<char *>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  cmsghdr *message = CMSG_FIRSTHDR(&header);
  message->cmsg_level = SOL_SOCKET;
  message->cmsg_type = SCM_RIGHTS;
  message->cmsg_len = CMSG_LEN(sizeof(int) * count);
  for (int i = 0; i < count; ++i)
    std::memcpy(CMSG_DATA(message) + i * sizeof(int), &fds[i], sizeof(int));
  ASSERT_EQ(sendmsg(socket, &header, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Sends `bytes` with `count` descriptors (of /dev/null) in one message.
void sendWithNullDescriptors(int socket, const std::string &bytes, int count) {
  std::vector<HVUniqueFD> owned;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    owned.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    fds.push_back(owned.back().get());
  }
  sendWithDescriptors(socket, bytes, fds);
}

// A channel over one end of a socket pair, recording what it delivers (with the
// descriptors and the tickets) and why it closed.
struct ChannelUnderTest {
  explicit ChannelUnderTest(HVIPCChannel::Role role, HVIPCLimits limits = {}) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    peer.reset(pair[1]);
    HVIPCChannel::Callbacks callbacks;
    callbacks.message = [this](HVIPCMessage &&delivered, std::vector<HVUniqueFD> fds,
                               HVIPCCallTicket ticket) {
      {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        messages.push_back(std::move(delivered));
        descriptors.push_back(std::move(fds));
        tickets.push_back(std::move(ticket));
      }
      ++this->delivered;
      message.signal();
    };
    callbacks.closed = [this](HVIPCChannel::CloseReason why, const std::string &text) {
      {
        std::lock_guard lock(mutex);
        closedOn = std::this_thread::get_id();
      }
      reason = static_cast<int>(why);
      detail = text;
      closed.signal();
    };
    channel = std::make_shared<HVIPCChannel>(loop, HVUniqueFD(pair[0]), role, limits,
                                             std::move(callbacks));
    channel->start();
  }
  ~ChannelUnderTest() { loop->stop(); }

  std::shared_ptr<HVIPCEventLoop> loop = std::make_shared<HVIPCEventLoop>("test.ipc");
  HVUniqueFD peer;
  std::shared_ptr<HVIPCChannel> channel;
  std::atomic<int> delivered{0};
  std::atomic<int> reason{-1};
  std::string detail;  // written before `closed` is signalled
  HVSemaphore message, closed;
  std::mutex mutex;
  // What each delivery brought, in order, and the threads the callbacks ran on.
  std::vector<HVIPCMessage> messages;
  std::vector<std::vector<HVUniqueFD>> descriptors;
  std::vector<HVIPCCallTicket> tickets;
  std::vector<std::thread::id> threads;
  std::thread::id closedOn;
};

std::string frameOf(HVIPCMessageType type, std::uint64_t id = 1) {
  HVIPCMessage message;
  message.type = type;
  message.id = id;
  message.kind = "echo";
  return HVIPCWire::encode(message);
}

// The identity of the file behind a descriptor.
std::pair<dev_t, ino_t> fileOf(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return {status.st_dev, status.st_ino};
}

}  // namespace

TEST(HVIPCChannelTest, TheClientSideRefusesADescriptor) {
  ChannelUnderTest client(HVIPCChannel::Role::client);
  sendWithNullDescriptors(client.peer.get(), frameOf(HVIPCMessageType::event), 1);
  ASSERT_TRUE(client.closed.waitFor(10s));
  EXPECT_EQ(client.reason, static_cast<int>(HVIPCChannel::CloseReason::malformed));
  EXPECT_EQ(client.detail, "a descriptor came to the client");
  EXPECT_EQ(client.delivered, 0);
}

TEST(HVIPCChannelTest, AFrameBringsAtMostSixteenDescriptors) {
  struct Case {
    int descriptors;
    bool closes;
  };
  for (const Case &c : {Case{16, false}, Case{17, true}}) {
    SCOPED_TRACE(c.descriptors);
    ChannelUnderTest service(HVIPCChannel::Role::service);
    // A request (which claims no descriptor), its first bytes one by one with up to
    // eight descriptors each (descriptors of separate messages arrive in separate
    // reads), then its rest.
    const std::string request = frameOf(HVIPCMessageType::request);
    std::size_t at = 0;
    for (int sent = 0; sent < c.descriptors; sent += 8, ++at)
      sendWithNullDescriptors(service.peer.get(), request.substr(at, 1),
                              std::min(8, c.descriptors - sent));
    // The seventeenth descriptor ends the channel on its own, so the rest goes only to
    // a channel that must stay open: sent after a close, it could find the socket gone.
    if (c.closes) {
      ASSERT_TRUE(service.closed.waitFor(10s));
      EXPECT_EQ(service.reason, static_cast<int>(HVIPCChannel::CloseReason::malformed));
      EXPECT_EQ(service.detail, "too many descriptors");
      EXPECT_EQ(service.delivered, 0);
    } else {
      const std::string rest = request.substr(at);
      ASSERT_EQ(send(service.peer.get(), rest.data(), rest.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(rest.size()));
      ASSERT_TRUE(service.message.waitFor(10s));
      EXPECT_FALSE(service.channel->isClosed());
      std::lock_guard lock(service.mutex);
      EXPECT_EQ(service.descriptors.at(0).size(), 16u);
    }
  }
}

TEST(HVIPCChannelTest, EachFrameGetsExactlyTheDescriptorsThatCameWithItsBytes) {
  ChannelUnderTest service(HVIPCChannel::Role::service);
  int spare[2], own[2], extra[2];
  ASSERT_EQ(pipe2(spare, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(extra, O_CLOEXEC), 0);
  std::vector<HVUniqueFD> ends;
  for (int fd : {spare[0], spare[1], own[0], own[1], extra[0], extra[1]})
    ends.emplace_back(fd);
  // Everything sits in the socket before the channel reads any of it.
  const std::string request = frameOf(HVIPCMessageType::request, 1);
  const std::string download = frameOf(HVIPCMessageType::download, 2);
  sendWithDescriptors(service.peer.get(), request, {spare[1]});
  sendWithDescriptors(service.peer.get(), download, {own[1]});
  ASSERT_EQ(send(service.peer.get(), frameOf(HVIPCMessageType::download, 3).data(), download.size(),
                 MSG_NOSIGNAL),
            static_cast<ssize_t>(download.size()));
  sendWithDescriptors(service.peer.get(), frameOf(HVIPCMessageType::download, 4),
                      {own[1], extra[1]});
  // A descriptor sent with a frame's later bytes belongs to that frame all the same.
  const std::string late = frameOf(HVIPCMessageType::download, 5);
  ASSERT_EQ(send(service.peer.get(), late.data(), 7, MSG_NOSIGNAL), 7);
  sendWithDescriptors(service.peer.get(), late.substr(7), {extra[1]});

  ASSERT_TRUE(hvEventually([&] { return service.delivered.load() == 5; })) << service.detail;
  std::lock_guard lock(service.mutex);
  struct Expected {
    std::uint64_t id;
    std::vector<int> files;
  };
  const Expected expected[] = {
      {1, {spare[1]}}, {2, {own[1]}}, {3, {}}, {4, {own[1], extra[1]}}, {5, {extra[1]}}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(service.messages[i].id, expected[i].id);
    ASSERT_EQ(service.descriptors[i].size(), expected[i].files.size());
    for (std::size_t j = 0; j < expected[i].files.size(); ++j)
      EXPECT_EQ(fileOf(service.descriptors[i][j].get()), fileOf(expected[i].files[j]));
  }
}

TEST(HVIPCChannelTest, StopsReadingWhileTooManyCallsWaitAndNoticesThePeerLeavingMeanwhile) {
  HVIPCLimits limits;
  limits.maxPendingCalls = 2;
  ChannelUnderTest service(HVIPCChannel::Role::service, limits);
  std::string five;
  for (std::uint64_t id = 1; id <= 5; ++id)
    five += frameOf(HVIPCMessageType::request, id);
  ASSERT_EQ(send(service.peer.get(), five.data(), five.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(five.size()));

  ASSERT_TRUE(hvEventually([&] { return service.channel->isBacklogged(); }));
  // The read that fills the backlog hands its frame over just after.
  ASSERT_TRUE(hvEventually([&] { return service.delivered.load() == 2; }));
  // An answer makes room for exactly one more.
  {
    std::lock_guard lock(service.mutex);
    service.tickets[0].release();
  }
  ASSERT_TRUE(hvEventually([&] { return service.delivered.load() == 3; }));
  ASSERT_TRUE(hvEventually([&] { return service.channel->isBacklogged(); }));
  EXPECT_EQ(service.delivered, 3);

  // The peer goes with two calls unread: they are never delivered.
  service.peer.reset();
  ASSERT_TRUE(service.closed.waitFor(10s));
  EXPECT_EQ(service.reason, static_cast<int>(HVIPCChannel::CloseReason::peerClosed));
  EXPECT_EQ(service.delivered, 3);
  // Tickets released after the end are harmless.
  std::lock_guard lock(service.mutex);
  service.tickets.clear();
}

TEST(HVIPCChannelTest, AWaitingReaderHandlesWhatArrivesOnItsOwnThreadAndHandsBackToTheLoop) {
  ChannelUnderTest client(HVIPCChannel::Role::client);
  const std::string event = frameOf(HVIPCMessageType::event);
  auto sendEvent = [&] {
    ASSERT_EQ(send(client.peer.get(), event.data(), event.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(event.size()));
  };
  const auto self = std::this_thread::get_id();
  const auto deadline = HVUptimeClock::now() + 10s;

  // Sent once the reader holds the socket: only the reader can take it.
  bool sent = false;
  EXPECT_TRUE(client.channel->readUntil(
      [&] {
        if (!std::exchange(sent, true)) sendEvent();
        return client.delivered.load() == 1;
      },
      deadline));
  ASSERT_EQ(client.delivered, 1);
  // Once the reader left, the loop reads again.
  sendEvent();
  ASSERT_TRUE(client.message.waitFor(10s));
  ASSERT_TRUE(client.message.waitFor(10s));
  {
    std::lock_guard lock(client.mutex);
    ASSERT_EQ(client.threads.size(), 2u);
    EXPECT_EQ(client.threads[0], self);
    EXPECT_NE(client.threads[1], self);
  }

  // The peer going away while a reader waits ends the channel on the reader's
  // thread, before the deadline, and the loop lets go of the channel.
  // The loop may still be inside its read of the event above (its handler signalled
  // first): the reader takes its turn once the loop lets go.
  sent = false;
  bool read = false;
  while (!(read = client.channel->readUntil(
               [&] {
                 if (!std::exchange(sent, true)) client.peer.reset();
                 return false;
               },
               deadline)) &&
         HVUptimeClock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(read);
  EXPECT_LT(HVUptimeClock::now(), deadline);
  ASSERT_TRUE(client.closed.waitFor(0s));
  EXPECT_EQ(client.reason, static_cast<int>(HVIPCChannel::CloseReason::peerClosed));
  {
    std::lock_guard lock(client.mutex);
    EXPECT_EQ(client.closedOn, self);
  }
  EXPECT_TRUE(client.channel->isClosed());
  std::weak_ptr<HVIPCChannel> weak = client.channel;
  client.channel.reset();
  EXPECT_TRUE(hvEventually([&] { return weak.expired(); }));
}

TEST(HVIPCChannelTest, TheClientReadsWhatTheServiceSentBeforeItsEndEvenWhenAWriteMetTheEndFirst) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  HVUniqueFD ours(pair[0]), theirs(pair[1]);
  // The service refuses the client: its reason, then its end, before the client
  // has read anything.
  HVIPCMessage refusal;
  refusal.type = HVIPCMessageType::reply;
  refusal.id = 0;
  refusal.error = HVIPCError{kHVIPCErrorDomain, kHVIPCConnectionInvalid, "the reason"};
  const std::string frame = HVIPCWire::encode(refusal);
  ASSERT_EQ(send(theirs.get(), frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  theirs.reset();

  auto loop = std::make_shared<HVIPCEventLoop>("test.ipc");
  std::mutex mutex;
  std::vector<HVIPCMessage> messages;
  std::atomic<int> reason{-1};
  HVSemaphore closed;
  HVIPCChannel::Callbacks callbacks;
  callbacks.message = [&](HVIPCMessage &&message, std::vector<HVUniqueFD>, HVIPCCallTicket) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
  };
  callbacks.closed = [&](HVIPCChannel::CloseReason why, const std::string &) {
    reason = static_cast<int>(why);
    closed.signal();
  };
  auto channel = std::make_shared<HVIPCChannel>(loop, std::move(ours), HVIPCChannel::Role::client,
                                                HVIPCLimits{}, std::move(callbacks));
  // The client's request meets the closed socket before the channel reads.
  HVIPCMessage call;
  call.type = HVIPCMessageType::request;
  call.id = 1;
  call.kind = "ping";
  EXPECT_EQ(channel->send(call), HVIPCChannel::SendResult::sent);
  EXPECT_EQ(channel->send(call), HVIPCChannel::SendResult::closed);
  channel->start();
  ASSERT_TRUE(closed.waitFor(10s));
  EXPECT_EQ(reason, static_cast<int>(HVIPCChannel::CloseReason::peerClosed));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(messages[0].error);
    EXPECT_EQ(messages[0].error->message, "the reason");
  }
  loop->stop();
}
