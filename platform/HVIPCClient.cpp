#include "platform/HVIPCClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCChannel.h"
#include "platform/HVSemaphore.h"

namespace {
HVIPCError tooLargeError() {
  return {kHVIPCErrorDomain, kHVIPCMessageTooLarge, "the request is over the frame size limit"};
}
}  // namespace

struct HVIPCClient::Pending {
  HVSemaphore done;
  Reply reply;                        // written before done is signalled
  std::atomic<bool> answered{false};  // set with the signal, for a waiter that reads
};

HVIPCClient::HVIPCClient(Token, Handlers handlers)
    : shared_(std::make_shared<Delivery>(std::move(handlers))) {}

std::shared_ptr<HVIPCClient> HVIPCClient::connect(const std::string &path, Handlers handlers,
                                                  std::string *error, HVIPCLimits limits) {
  std::string scratch;
  if (!error) error = &scratch;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "socket path is empty or too long: " + path;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  HVUniqueFD socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    *error = std::string("socket: ") + strerror(errno);
    return nullptr;
  }
  if (::connect(socket.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    *error = "cannot connect to " + path + ": " + strerror(errno);
    return nullptr;
  }
  // Requests carry the user's data and downloads a writable descriptor: only a
  // service of this user (or root, which listens for system socket units) gets them.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    *error = "cannot read the credentials of the service at " + path + ": " + strerror(errno);
    return nullptr;
  }
  if (peer.uid != geteuid() && peer.uid != 0) {
    *error = "the service at " + path + " runs as uid " + std::to_string(peer.uid) +
             ", not as this user (uid " + std::to_string(geteuid()) + ")";
    return nullptr;
  }
  fcntl(socket.get(), F_SETFL, fcntl(socket.get(), F_GETFL) | O_NONBLOCK);

  auto client = std::make_shared<HVIPCClient>(Token{}, std::move(handlers));
  client->loop_ = std::make_shared<HVIPCEventLoop>("hv.ipc.client");
  client->delivery_ = HVDispatchQueue::create("hv.ipc.client");
  client->maxFramesWaiting_ = limits.maxQueuedFrames;
  // The loop's callbacks borrow the client: its destructor stops the loop before
  // anything they use goes. Neither the loop nor the delivery work ever owns the
  // client, so unless a handler drops it, the owner's last reference runs the
  // destructor, which returns once no handler runs.
  HVIPCClient *self = client.get();

  HVIPCChannel::Callbacks callbacks;
  callbacks.message = [self](HVIPCMessage &&message, const std::vector<HVUniqueFD> &,
                             HVIPCCallTicket) {
    switch (message.type) {
      case HVIPCMessageType::reply:
      case HVIPCMessageType::downloadReply: {
        if (message.id == 0 && message.error) {
          // No request has id 0: the service says why it ends the connection.
          HVMutexLock lock(self->mutex_);
          self->endReason_ = std::move(message.error->message);
          break;
        }
        {
          HVMutexLock lock(self->mutex_);
          self->answered_ = true;
        }
        Reply reply;
        if (message.error) {
          reply.error = std::move(message.error);
        } else {
          reply.data = std::move(message.data);
        }
        self->onReply(message.id, std::move(reply));
        break;
      }
      case HVIPCMessageType::event:
        self->delivery_->async([shared = self->shared_, data = std::move(message.data)]() mutable {
          if (!shared->ending.load() && shared->handlers.event) {
            shared->handlers.event(std::move(data));
          }
        });
        break;
      case HVIPCMessageType::liveViewFrame:
        if (self->shared_->framesWaiting.load() >= self->maxFramesWaiting_) break;
        self->shared_->framesWaiting.fetch_add(1);
        self->delivery_->async([shared = self->shared_, jpeg = std::move(message.data),
                                info = std::move(message.info)]() mutable {
          shared->framesWaiting.fetch_sub(1);
          if (!shared->ending.load() && shared->handlers.liveViewFrame) {
            shared->handlers.liveViewFrame(std::move(jpeg), std::move(info));
          }
        });
        break;
      default:
        break;
    }
  };
  callbacks.closed = [self](HVIPCChannel::CloseReason reason, const std::string &) {
    self->onClosed(reason == HVIPCChannel::CloseReason::peerClosed);
  };
  client->channel_ = std::make_shared<HVIPCChannel>(
      client->loop_, std::move(socket), HVIPCChannel::Role::client, limits, std::move(callbacks));
  client->channel_->start();
  return client;
}

HVIPCClient::~HVIPCClient() {
  // The events and frames still queued are skipped: their handlers may touch what
  // the owner frees once this returns.
  shared_->ending.store(true);
  channel_->close(HVIPCChannel::CloseReason::local, "the client closed");
  // The channel's close is finished on the loop, before the loop stops.
  loop_->post([channel = channel_] {
    channel->closeOnLoop(HVIPCChannel::CloseReason::local, "the client closed");
  });
  loop_->stop();
  // Waits for the handler that runs now, runs the invalidation queued after it,
  // and ends the delivery thread (on its own when a handler dropped the client).
  delivery_.reset();
}

std::shared_ptr<HVIPCClient::Pending> HVIPCClient::expect(std::uint64_t *id) {
  auto pending = std::make_shared<Pending>();
  HVMutexLock lock(mutex_);
  *id = nextID_++;
  if (closed_) {
    pending->reply.error = endedErrorLocked();
    pending->answered.store(true, std::memory_order_release);
    pending->done.signal();
  } else {
    pending_[*id] = pending;
  }
  return pending;
}

HVIPCClient::Reply HVIPCClient::await(std::uint64_t id, const std::shared_ptr<Pending> &pending,
                                      HVDuration timeout) {
  const HVInstant deadline = hvInstantAfter(HVUptimeClock::now(), timeout);
  // Unless another caller already does, this thread reads the socket itself
  // while it waits: the reply wakes it directly, not through the I/O thread.
  channel_->readUntil([&] { return pending->answered.load(std::memory_order_acquire); }, deadline);
  if (deadline == HVInstant::max()) {
    pending->done.wait();
    return std::move(pending->reply);
  }
  if (pending->done.waitUntil(deadline)) return std::move(pending->reply);
  {
    HVMutexLock lock(mutex_);
    pending_.erase(id);
  }
  // The reply may have come between the time-out and the erase.
  if (pending->done.waitFor(HVDuration::zero())) return std::move(pending->reply);
  Reply reply;
  reply.error = HVIPCError{kHVIPCErrorDomain, kHVIPCTimedOut, "the service did not answer in time"};
  return reply;
}

HVIPCClient::Reply HVIPCClient::request(std::string_view kind, HVIPCBytes payload,
                                        HVDuration timeout) {
  std::uint64_t id;
  auto pending = expect(&id);
  HVIPCMessage message;
  message.type = HVIPCMessageType::request;
  message.id = id;
  message.kind = kind;
  message.data = std::move(payload);
  switch (channel_->send(message)) {
    case HVIPCChannel::SendResult::sent:
      break;
    case HVIPCChannel::SendResult::tooLarge:
      onReply(id, Reply{std::nullopt, tooLargeError()});
      break;
    case HVIPCChannel::SendResult::dropped:
      onReply(id, Reply{std::nullopt, endedError()});
      break;
    case HVIPCChannel::SendResult::closed:
      answerOnceEnded(id);
      break;
  }
  return await(id, pending, timeout);
}

std::optional<HVIPCError> HVIPCClient::download(std::string_view handle, int fd, bool deleteAfter,
                                                HVDuration timeout) {
  std::uint64_t id;
  auto pending = expect(&id);
  HVIPCMessage message;
  message.type = HVIPCMessageType::download;
  message.id = id;
  message.handle = handle;
  message.deleteAfter = deleteAfter;
  switch (channel_->send(message, fd)) {
    case HVIPCChannel::SendResult::sent:
      break;
    case HVIPCChannel::SendResult::dropped:
      onReply(id, Reply{std::nullopt, HVIPCError{kHVIPCErrorDomain, kHVIPCConnectionInvalid,
                                                 "the file descriptor cannot be passed on"}});
      break;
    case HVIPCChannel::SendResult::closed:
      answerOnceEnded(id);
      break;
    case HVIPCChannel::SendResult::tooLarge:
      onReply(id, Reply{std::nullopt, tooLargeError()});
      break;
  }
  Reply reply = await(id, pending, timeout);
  return reply.error;
}

HVIPCError HVIPCClient::endedErrorLocked() const {
  std::string text = "the connection has ended";
  if (!endReason_.empty()) {
    text += ": " + endReason_;
  } else if (endedByService_ && !answered_) {
    // Its reason may not have reached this side; at the cap, that is the likely one.
    text +=
        " before the service answered anything: it may already serve as many clients "
        "as it can; try again when one has ended";
  }
  return HVIPCError{kHVIPCErrorDomain, kHVIPCConnectionInvalid, std::move(text)};
}

HVIPCError HVIPCClient::endedError() const {
  HVMutexLock lock(mutex_);
  return endedErrorLocked();
}

void HVIPCClient::invalidate() {
  channel_->close(HVIPCChannel::CloseReason::local, "the client closed");
}

bool HVIPCClient::isValid() const {
  HVMutexLock lock(mutex_);
  return !closed_;
}

std::optional<std::string> HVIPCClient::refusal() const {
  HVMutexLock lock(mutex_);
  if (endReason_.empty()) return std::nullopt;
  return endReason_;
}

void HVIPCClient::answerOnceEnded(std::uint64_t id) {
  {
    HVMutexLock lock(mutex_);
    // The channel's end answers the call, once what the service sent before it left
    // (the reason it gives, say) has been read: a write may meet the closed socket
    // before the reader has come to that.
    if (!closed_) return;
  }
  onReply(id, Reply{std::nullopt, endedError()});
}

void HVIPCClient::onReply(std::uint64_t id, Reply reply) {
  std::shared_ptr<Pending> pending;
  {
    HVMutexLock lock(mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;  // timed out already
    pending = std::move(found->second);
    pending_.erase(found);
  }
  pending->reply = std::move(reply);
  pending->answered.store(true, std::memory_order_release);
  pending->done.signal();
}

void HVIPCClient::onClosed(bool interrupted) {
  std::map<std::uint64_t, std::shared_ptr<Pending>> waiting;
  HVIPCError ended;
  {
    HVMutexLock lock(mutex_);
    closed_ = true;
    endedByService_ = interrupted;
    waiting.swap(pending_);
    ended = endedErrorLocked();
  }
  for (auto &[id, pending] : waiting) {
    pending->reply.error = ended;
    pending->answered.store(true, std::memory_order_release);
    pending->done.signal();
  }
  // The handlers are taken by value: the client may already be going away.
  delivery_->async([interruption = shared_->handlers.interruption,
                    invalidation = shared_->handlers.invalidation, interrupted] {
    if (interrupted && interruption) interruption();
    if (invalidation) invalidation();
  });
}
