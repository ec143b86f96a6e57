/*
 * Serves clients over a listening Unix socket: it checks each newcomer's user and whether there is
 * room, then hands its calls to the object the delegate exported and sends the answers back over
 * the client's channel. One event loop accepts and reads; each connection has a delivery queue on
 * which the delegate decides first and calls then run in order, though a call that only queues
 * work may run straight on the reading thread. Until resume() calls are held, and a connection's
 * end waits behind them. Core is the state these threads share, and the channel and connection
 * callbacks reach it weakly.
 */
#include "platform/HVIPCListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCChannel.h"
#include "platform/HVIPCSocketPath.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"

namespace {
constexpr const char *kDeliveryLabel = "hv.ipc.deliver";

// The channel is held weakly because a reply may outlive its connection; the answer is then
// discarded. Of the results of send(), only tooLarge is acted on, as it leaves the channel open
// with a client still waiting.
void sendReply(const std::weak_ptr<HVIPCChannel> &weak, HVIPCMessage message) {
  auto channel = weak.lock();
  if (!channel) return;
  if (channel->send(message) != HVIPCChannel::SendResult::tooLarge) return;
  // The client would take the frame for a malformed one and drop the whole
  // connection: only this call fails.
  HVLog::tether().error(HV_LOG_TAG "ipc: the reply to request %llu is over the frame size limit",
                        static_cast<unsigned long long>(message.id));
  // The id and type stay, so the client matches the error to the same waiting call; the data goes
  // because it is what fills the frame.
  message.data.clear();
  message.error = HVIPCError{kHVIPCErrorDomain, kHVIPCMessageTooLarge,
                             "the reply is over the frame size limit"};
  channel->send(message);
}

// A client refused for want of room learns why before the close: a failed reply
// that answers no request (id 0), which the client keeps as the end's reason.
void tellRefused(int socket, const std::string &why) {
  // No channel exists for this client, so the frame is written straight to the socket, without
  // blocking the loop. Shutting down only the write side lets the client read these bytes before
  // it meets the end; the caller still owns the descriptor.
  HVIPCMessage message;
  message.type = HVIPCMessageType::reply;
  message.id = 0;
  message.error = HVIPCError{kHVIPCErrorDomain, kHVIPCConnectionInvalid, why};
  const std::string frame = HVIPCWire::encode(message);
  // A new socket's buffer takes this small frame whole; if not, the close says enough.
  (void)!::send(socket, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket, SHUT_WR);
}

HVIPCError noReplyError() {
  return {kHVIPCErrorDomain, kHVIPCNoReply, "the service dropped the request without a reply"};
}
}  // namespace

// ---- replies

HVIPCReply::HVIPCReply(HVIPCReply &&other) noexcept
    : channel_(std::move(other.channel_)),
      id_(other.id_),
      download_(other.download_),
      answered_(other.answered_),
      ticket_(std::move(other.ticket_)) {
  // The debt of one answer moves with the contents. Without this mark the emptied object's
  // destructor would try to answer as well.
  other.answered_ = true;
}

HVIPCReply &HVIPCReply::operator=(HVIPCReply &&other) noexcept {
  if (this != &other) {
    // The call being overwritten is failed first, while channel_ and id_ still name it; afterwards
    // its client could no longer be told.
    if (!answered_) fail(noReplyError());
    channel_ = std::move(other.channel_);
    id_ = other.id_;
    download_ = other.download_;
    answered_ = other.answered_;
    ticket_ = std::move(other.ticket_);
    other.answered_ = true;
  }
  return *this;
}

// A call never stays open on the client because a handler returned early, threw or forgot it: the
// last holder of the unanswered reply sends kHVIPCNoReply.
HVIPCReply::~HVIPCReply() {
  if (!answered_) fail(noReplyError());
}

void HVIPCReply::fail(HVIPCError error) {
  answer({}, std::move(error));
}

void HVIPCReply::answer(HVIPCBytes data, std::optional<HVIPCError> error) {
  // The first answer counts and later ones do nothing. The flag is set before the send, so the
  // destructor adds no second reply.
  if (answered_) return;
  answered_ = true;
  HVIPCMessage message;
  message.type = download_ ? HVIPCMessageType::downloadReply : HVIPCMessageType::reply;
  message.id = id_;
  message.data = std::move(data);
  message.error = std::move(error);
  sendReply(channel_, std::move(message));
  // After the send: the reply's own bytes count until they are written.
  ticket_.release();
}

// ---- connection

HVIPCConnection::HVIPCConnection(Token, pid_t pid, uid_t uid) : pid_(pid), uid_(uid) {}

HVIPCConnection::~HVIPCConnection() = default;

void HVIPCConnection::setExportedObject(std::shared_ptr<HVIPCServiceInterface> object) {
  HVMutexLock lock(mutex_);
  // Once the end has run, finalized_ keeps a late object or handler from being stored. One that
  // refers back to this connection would otherwise keep it alive for good, as nothing clears these
  // fields again.
  if (!finalized_) exported_ = std::move(object);
}

// Gives the caller its own reference, so the object survives the call even when refuse() or the
// end lets go of it meanwhile. On null the reply has already been failed, and the caller just
// returns.
std::shared_ptr<HVIPCServiceInterface> HVIPCConnection::exportedObject(HVIPCReply &reply) {
  std::shared_ptr<HVIPCServiceInterface> exported;
  {
    HVMutexLock lock(mutex_);
    exported = exported_;
  }
  if (!exported) reply.fail({kHVIPCErrorDomain, kHVIPCNotSupported, "the service exports nothing"});
  return exported;
}

void HVIPCConnection::setInterruptionHandler(std::function<void()> handler) {
  HVMutexLock lock(mutex_);
  if (!finalized_) interruptionHandler_ = std::move(handler);
}

void HVIPCConnection::setInvalidationHandler(std::function<void()> handler) {
  HVMutexLock lock(mutex_);
  if (!finalized_) invalidationHandler_ = std::move(handler);
}

void HVIPCConnection::resume() {
  // Declared outside the lock, so the emptied work objects are destroyed after it is released.
  // With two calls and the end held, queued_ becomes 3 in arrival order, and a call arriving next
  // queues as the fourth.
  std::vector<HVWork> held;
  {
    HVMutexLock lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    held.swap(held_);
    // Queued under the lock, so that later deliveries cannot overtake them.
    for (HVWork &work : held)
      queueLocked(std::move(work));
  }
}

// Also counts the end of the connection when that came before resume(), since ended() keeps it in
// the same list.
std::size_t HVIPCConnection::heldCallCount() const {
  HVMutexLock lock(mutex_);
  return held_.size();
}

// Only asks for the close. The channel's close callback follows on the loop and queues the end, so
// the invalidation handler runs later on the delivery queue, without the interruption handler.
void HVIPCConnection::invalidate() {
  channel_->close(HVIPCChannel::CloseReason::local, "invalidated");
}

// True means the channel wrote or queued the event, not that the client has received it.
bool HVIPCConnection::event(HVIPCBytes data) {
  HVIPCMessage message;
  message.type = HVIPCMessageType::event;
  message.data = std::move(data);
  return channel_->send(message) == HVIPCChannel::SendResult::sent;
}

// False also when the channel dropped the frame because the client lags, so it does not by itself
// mean that the connection is over.
bool HVIPCConnection::liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info) {
  HVIPCMessage message;
  message.type = HVIPCMessageType::liveViewFrame;
  message.data = std::move(jpeg);
  message.info = std::move(info);
  return channel_->send(message) == HVIPCChannel::SendResult::sent;
}

std::uint64_t HVIPCConnection::droppedFrames() const {
  return channel_->droppedFrames();
}

// Includes the work running now, as the count falls only after it finishes, and the connection's
// end once that is queued.
std::size_t HVIPCConnection::queuedCallCount() const {
  HVMutexLock lock(mutex_);
  return queued_;
}

// True when accepting has stopped or there is no listener left to stop; false when a client still
// awaits its decision, in which case accepting goes on.
bool HVIPCConnection::stopListenerUnlessOthersWait() {
  return !stopListener_ || stopListener_();
}

// The count rises with the queueing, under the caller's lock, and falls only after the work has
// run. deliver() relies on this to keep a direct call from running beside or ahead of queued ones.
// The weak pointer keeps queued work from owning the connection.
void HVIPCConnection::queueLocked(HVWork work) {
  ++queued_;
  delivery_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
    work();
    // Releases what the work captured before the count falls. The end's work holds the connection
    // itself, so this may drop the last reference, and lock() then finds nothing to count down.
    work = HVWork();
    if (auto self = weak.lock()) {
      HVMutexLock lock(self->mutex_);
      --self->queued_;
    }
  });
}

void HVIPCConnection::deliver(HVWork call) {
  {
    HVMutexLock lock(mutex_);
    // The end must stay the last work of a connection, so a call that comes after it is discarded,
    // and its ticket and descriptor go with it.
    if (ended_) return;
    if (!resumed_) {
      held_.push_back(std::move(call));
      return;
    }
    // A direct call needs an empty queue, an exported object and that object's word that calls
    // only queue work. With queued_ at 1 the new call becomes the second in line instead of
    // overtaking. With nothing exported it is queued too, and exportedObject() fails it there.
    if (queued_ > 0 || !exported_ || !exported_->callsOnlyQueueWork()) {
      queueLocked(std::move(call));
      return;
    }
  }
  // On the I/O thread: the call only queues work, and nothing of this
  // connection waits before it.
  try {
    // Runs with mutex_ released, since the call takes it again in exportedObject(). An exception
    // must not unwind into the channel's reading code; an unanswered reply destroyed on the way
    // out still answers its client.
    call();
  } catch (const std::exception &error) {
    HVLog::tether().error(HV_LOG_TAG "ipc: a call of pid %d failed: %s", static_cast<int>(pid_),
                          error.what());
  } catch (...) {
    HVLog::tether().error(HV_LOG_TAG "ipc: a call of pid %d failed", static_cast<int>(pid_));
  }
}

void HVIPCConnection::ended(bool interrupted, std::function<void()> removeFromListener) {
  // The work owns the connection, so it outlives its removal from the listener until the handlers
  // are done.
  HVWork end = [self = shared_from_this(), interrupted,
                removeFromListener = std::move(removeFromListener)] {
    std::shared_ptr<HVIPCServiceInterface> exported;
    std::function<void()> interruption, invalidation;
    {
      // Everything is moved out under the lock and used after it, so a handler may call this
      // connection's methods. Emptying the members also breaks any cycle in which a handler or the
      // object holds the connection.
      HVMutexLock lock(self->mutex_);
      self->finalized_ = true;
      exported.swap(self->exported_);
      interruption.swap(self->interruptionHandler_);
      invalidation.swap(self->invalidationHandler_);
    }
    if (interrupted && interruption) interruption();
    if (invalidation) invalidation();
    // The service object is let go before the listener forgets the connection, so
    // connectionCount() falls only after this reference is gone.
    exported.reset();
    removeFromListener();
  };
  // After every call that came in before the end, resumed or not yet.
  HVMutexLock lock(mutex_);
  // Only the first end counts. From here on deliver() takes no more calls, which keeps the end
  // last.
  if (ended_) return;
  ended_ = true;
  if (resumed_) {
    queueLocked(std::move(end));
  } else {
    held_.push_back(std::move(end));
  }
}

void HVIPCConnection::refuse() {
  {
    HVMutexLock lock(mutex_);
    // Goes before the close, so calls held while the delegate decided cannot reach an object it
    // may have set before refusing.
    exported_.reset();
  }
  invalidate();
}

// ---- listener

struct HVIPCListener::Core : std::enable_shared_from_this<HVIPCListener::Core> {
  Core(HVUniqueFD socket, HVIPCLimits limits)
      : loop(std::make_shared<HVIPCEventLoop>("hv.ipc.listener")),
        limits(limits),
        budget(std::make_shared<HVIPCByteBudget>(limits.maxBufferedBytes)),
        listening(std::move(socket)) {}

  // Constant after construction.
  const std::shared_ptr<HVIPCEventLoop> loop;
  const HVIPCLimits limits;
  const std::shared_ptr<HVIPCByteBudget> budget;

  // Empty once the listener's destructor has closed it on the loop; startAccepting() checks for
  // that, as a delayed retry may come afterwards.
  HVUniqueFD listening HV_GUARDED_BY(loop->sequence());

  mutable HVMutex mutex;
  std::shared_ptr<HVIPCListenerDelegate> delegate HV_GUARDED_BY(mutex);
  // These references keep the connections alive. Each stays until its end has run its handlers and
  // calls remove(), so closed connections can still be listed for a while.
  std::vector<std::shared_ptr<HVIPCConnection>> connections HV_GUARDED_BY(mutex);
  // Clients accepted whose delegate has not decided yet (from the accept on, so
  // that no moment finds a client in neither this count nor the delegate's hands).
  std::size_t undecided HV_GUARDED_BY(mutex) = 0;
  // No more accepts: the listener is going, or the service's last client ended.
  bool stopped HV_GUARDED_BY(mutex) = false;

  void startAccepting() HV_EXCLUDES(mutex);
  void acceptAll() HV_EXCLUDES(mutex);
  void accepted(HVUniqueFD socket) HV_EXCLUDES(mutex);
  void decided() HV_EXCLUDES(mutex);
  // A client closed before the delegate saw it: decided, and the delegate told.
  void refused() HV_EXCLUDES(mutex);
  // Why one more client cannot be served now (logged), or nothing. A connection
  // that sent no whole frame within the grace gives its place up to the newcomer.
  std::optional<std::string> noRoom(pid_t pid) HV_EXCLUDES(mutex);
  bool stopUnlessOthersWait() HV_EXCLUDES(mutex);
  void remove(const HVIPCConnection *connection) HV_EXCLUDES(mutex);
};

std::unique_ptr<HVIPCListener> HVIPCListener::listen(const std::string &path, std::string *error,
                                                     HVIPCLimits limits) {
  HVUniqueFD listening = HVIPCSocketPath::listenAt(path, error);
  if (!listening) return nullptr;
  return std::unique_ptr<HVIPCListener>(new HVIPCListener(std::move(listening), path, limits));
}

// The empty path tells the destructor to leave the socket's file alone: this listener did not
// create it.
std::unique_ptr<HVIPCListener> HVIPCListener::adopt(HVUniqueFD listening, HVIPCLimits limits) {
  return std::unique_ptr<HVIPCListener>(new HVIPCListener(std::move(listening), "", limits));
}

std::unique_ptr<HVIPCListener> HVIPCListener::serviceListener(
    const std::optional<std::string> &pathOption, std::string *error, HVIPCLimits limits) {
  std::string scratch;
  if (!error) error = &scratch;
  // Three outcomes: no value means no socket was handed over, and the path is used; an invalid one
  // ends in failure, without falling back to the path; a valid one is adopted.
  if (auto handed = HVIPCSocketPath::takeSystemdSocket(error)) {
    if (!handed->valid()) return nullptr;
    return adopt(std::move(*handed), limits);
  }
  return listen(HVIPCSocketPath::resolve(pathOption), error, limits);
}

HVIPCListener::HVIPCListener(HVUniqueFD listening, std::string path, HVIPCLimits limits)
    : path_(std::move(path)), core_(std::make_shared<Core>(std::move(listening), limits)) {}

HVIPCListener::~HVIPCListener() {
  {
    HVMutexLock lock(core_->mutex);
    // Set before the loop is asked to stop, so an accept round already under way ends at its next
    // check instead of taking more clients.
    core_->stopped = true;
  }
  std::shared_ptr<Core> core = core_;
  // The work owns Core, because stop() does not join when the destructor runs on the loop's own
  // thread, and Core must last until the work is done.
  core->loop->post([core] {
    core->loop->sequence().check();
    if (core->listening) {
      core->loop->remove(core->listening.get());
      core->listening.reset();
    }
    std::vector<std::shared_ptr<HVIPCConnection>> connections;
    {
      HVMutexLock lock(core->mutex);
      // Copied so that no channel is closed with the mutex held.
      connections = core->connections;
    }
    for (auto &connection : connections) {
      connection->channel_->closeOnLoop(HVIPCChannel::CloseReason::local, "the listener closed");
    }
  });
  // Runs the work posted above before the loop ends. The delivery queues are not waited for here:
  // each end owns its connection, and its removal is skipped when Core has gone.
  core->loop->stop();
  if (!path_.empty()) unlink(path_.c_str());
}

// Applies to clients accepted later, as accepted() copies the delegate once for each client. While
// none is set, connections are refused.
void HVIPCListener::setDelegate(std::shared_ptr<HVIPCListenerDelegate> delegate) {
  HVMutexLock lock(core_->mutex);
  core_->delegate = std::move(delegate);
}

void HVIPCListener::resume() {
  std::weak_ptr<Core> weak = core_;
  // Posted because the loop's handlers may be changed only on its own thread.
  core_->loop->post([weak] {
    if (auto core = weak.lock()) core->startAccepting();
  });
}

void HVIPCListener::Core::startAccepting() {
  loop->sequence().check();
  if (!listening) return;
  {
    HVMutexLock lock(mutex);
    if (stopped) return;
  }
  // Core owns the loop and the loop keeps this handler, so a strong pointer here would keep both
  // alive for good.
  std::weak_ptr<Core> weak = weak_from_this();
  loop->add(listening.get(), EPOLLIN, [weak](std::uint32_t) {
    if (auto core = weak.lock()) core->acceptAll();
  });
}

std::size_t HVIPCListener::connectionCount() const {
  HVMutexLock lock(core_->mutex);
  return core_->connections.size();
}

std::size_t HVIPCListener::bufferedBytes() const {
  return core_->budget->held();
}

void HVIPCListener::Core::acceptAll() {
  loop->sequence().check();
  for (;;) {
    int fd;
    {
      // The accept and the count are one step for stopUnlessOthersWait().
      HVMutexLock lock(mutex);
      if (stopped) {
        // Clients still in the backlog stay there, for whoever listens next.
        loop->remove(listening.get());
        return;
      }
      fd = accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Each count is taken back once: by decided(), by refused(), or in accepted() when the
      // listener has stopped. A path that missed it would keep stopUnlessOthersWait() answering
      // false for ever.
      if (fd >= 0) ++undecided;
    }
    if (fd < 0) {
      // Only this attempt failed, by a signal or a client that left before it was accepted; the
      // next in the backlog may be fine.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: the pending connection stays pending, and
      // the socket would wake the loop at once again. Pause accepting briefly.
      HVLog::tether().error(HV_LOG_TAG "ipc: accept failed: %s; accepting again in 100 ms",
                            strerror(errno));
      loop->remove(listening.get());
      std::weak_ptr<Core> weak = weak_from_this();
      // The timer runs off the loop, so it posts back before touching the handlers. Both steps
      // hold Core weakly, as the listener may go within the pause, and startAccepting() checks
      // again whether it was stopped.
      HVGlobalQueue::asyncAfter(std::chrono::milliseconds(100), [weak] {
        auto core = weak.lock();
        if (!core) return;
        core->loop->post([weak] {
          if (auto core = weak.lock()) core->startAccepting();
        });
      });
      return;
    }
    accepted(HVUniqueFD(fd));
  }
}

void HVIPCListener::Core::decided() {
  HVMutexLock lock(mutex);
  --undecided;
}

void HVIPCListener::Core::refused() {
  std::shared_ptr<HVIPCListenerDelegate> current;
  {
    HVMutexLock lock(mutex);
    // Counted down before the delegate is told, so that it can stop the service at once: if this
    // was the only undecided client, 1 becomes 0 and the function passed below succeeds; with
    // another waiting, 2 becomes 1 and it answers false. The delegate is called without the mutex,
    // which that function takes.
    --undecided;
    current = delegate;
  }
  if (!current) return;
  current->connectionRefused([weak = weak_from_this()] {
    auto core = weak.lock();
    return !core || core->stopUnlessOthersWait();
  });
}

// The check and the stop share one lock with the accept and its count, so no client can slip in
// between. Only the flag is set here; the loop removes the socket when it next wakes for a client.
bool HVIPCListener::Core::stopUnlessOthersWait() {
  HVMutexLock lock(mutex);
  if (undecided > 0) return false;
  stopped = true;
  return true;
}

void HVIPCListener::Core::accepted(HVUniqueFD socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    HVLog::tether().error(HV_LOG_TAG "ipc: refused a connection: no peer credentials (%s)",
                          strerror(errno));
    refused();
    return;
  }
  // The match is exact: a service running as uid 1000 turns away root as well. A client refused
  // here is closed without a word; only one refused for want of room is told why.
  if (peer.uid != geteuid()) {
    HVLog::tether().error(
        HV_LOG_TAG "ipc: refused a connection from uid %u (pid %d): the service runs as uid %u",
        static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid),
        static_cast<unsigned>(geteuid()));
    refused();
    return;
  }
  if (auto why = noRoom(peer.pid)) {
    tellRefused(socket.get(), *why);
    refused();
    return;
  }

  auto connection = std::make_shared<HVIPCConnection>(HVIPCConnection::Token{}, peer.pid, peer.uid);
  connection->delivery_ = HVDispatchQueue::create(kDeliveryLabel);
  std::weak_ptr<HVIPCConnection> weakConnection = connection;
  std::weak_ptr<Core> weakCore = weak_from_this();
  const pid_t pid = peer.pid;

  HVIPCChannel::Callbacks callbacks;
  // The connection owns the channel, which owns these callbacks, so they hold the connection
  // weakly to avoid a cycle.
  callbacks.message = [weakConnection, pid](HVIPCMessage &&message, std::vector<HVUniqueFD> fds,
                                            HVIPCCallTicket ticket) {
    auto connection = weakConnection.lock();
    if (!connection) return;
    std::weak_ptr<HVIPCChannel> channel = connection->channel_;
    if (message.type == HVIPCMessageType::request) {
      if (!fds.empty()) {
        // Only a download takes a descriptor; these go back at once.
        HVLog::tether().notice(
            HV_LOG_TAG "ipc: closed %zu descriptors that came with request %llu of pid %d",
            fds.size(), static_cast<unsigned long long>(message.id), static_cast<int>(pid));
        fds.clear();
      }
      // The work may wait in the connection's own held_ list, so it too holds the connection
      // weakly. The reply is built first, so that each early return below still answers through
      // its destructor.
      connection->deliver([weakConnection, channel, message = std::move(message),
                           ticket = std::move(ticket)]() mutable {
        HVIPCRequestReply reply(channel, message.id, std::move(ticket));
        auto connection = weakConnection.lock();
        if (!connection) return;
        std::shared_ptr<HVIPCServiceInterface> exported = connection->exportedObject(reply);
        if (!exported) return;
        exported->request(std::move(message.kind), std::move(message.data), std::move(reply));
      });
      return;
    }
    // Answered here on the reading thread, not through deliver(), so this failure can overtake
    // calls that are still queued. The descriptors close when the vector goes.
    if (fds.size() != 1) {
      // Which file was meant cannot be told: the download fails before it starts.
      HVLog::tether().error(HV_LOG_TAG
                            "ipc: refused download %llu of pid %d: it came with %zu descriptors, "
                            "not one",
                            static_cast<unsigned long long>(message.id), static_cast<int>(pid),
                            fds.size());
      HVIPCDownloadReply(channel, message.id, std::move(ticket))
          .fail({kHVIPCErrorDomain, kHVIPCWrongDescriptors,
                 "a download needs exactly one file descriptor, and " + std::to_string(fds.size()) +
                     " came with it"});
      return;
    }
    // The work owns the descriptor, so it is closed even when the call is dropped without running.
    connection->deliver([weakConnection, channel, message = std::move(message),
                         fd = std::move(fds.front()), ticket = std::move(ticket)]() mutable {
      HVIPCDownloadReply reply(channel, message.id, std::move(ticket));
      auto connection = weakConnection.lock();
      if (!connection) return;
      std::shared_ptr<HVIPCServiceInterface> exported = connection->exportedObject(reply);
      if (!exported) return;
      exported->download(std::move(message.handle), std::move(fd), message.deleteAfter,
                         std::move(reply));
    });
  };
  callbacks.closed = [weakConnection, weakCore, pid](HVIPCChannel::CloseReason reason,
                                                     const std::string &detail) {
    switch (reason) {
      case HVIPCChannel::CloseReason::malformed:
        HVLog::tether().error(HV_LOG_TAG "ipc: closed the connection of pid %d: bad frame: %s",
                              static_cast<int>(pid), detail.c_str());
        break;
      case HVIPCChannel::CloseReason::stalled:
      case HVIPCChannel::CloseReason::overLimit:
        HVLog::tether().error(HV_LOG_TAG "ipc: closed the connection of pid %d: %s",
                              static_cast<int>(pid), detail.c_str());
        break;
      case HVIPCChannel::CloseReason::peerClosed:
      case HVIPCChannel::CloseReason::local:
        HVLog::tether().info(HV_LOG_TAG "ipc: the connection of pid %d ended: %s",
                             static_cast<int>(pid), detail.c_str());
        break;
    }
    auto connection = weakConnection.lock();
    if (!connection) return;
    // Used only to compare addresses. The end's work owns the connection until remove() has run,
    // so no other connection can have the same address by then.
    const HVIPCConnection *key = connection.get();
    connection->ended(reason == HVIPCChannel::CloseReason::peerClosed, [weakCore, key] {
      if (auto core = weakCore.lock()) core->remove(key);
    });
  };
  connection->channel_ = std::make_shared<HVIPCChannel>(
      loop, std::move(socket), HVIPCChannel::Role::service, limits, std::move(callbacks), budget);
  // Enrolled before start(), so the budget knows the channel before its first bytes arrive.
  budget->enroll(connection->channel_);
  connection->stopListener_ = [weakCore] {
    auto core = weakCore.lock();
    return !core || core->stopUnlessOthersWait();
  };

  std::shared_ptr<HVIPCListenerDelegate> currentDelegate;
  {
    HVMutexLock lock(mutex);
    // This client is still counted in undecided, so stopUnlessOthersWait() cannot have set the
    // flag; only the listener's destructor can. The connection was neither listed nor started, and
    // its socket closes with it. The count is lowered directly because decided() would take the
    // mutex again.
    if (stopped) {
      --undecided;
      return;
    }
    // Listed before the channel starts, so that even an immediate end finds its entry to remove.
    connections.push_back(connection);
    currentDelegate = delegate;
  }
  connection->channel_->start();
  // Calls may already arrive while the delegate decides; deliver() holds them until the resume()
  // below. Deciding on the delivery queue keeps a slow delegate from holding up the loop and the
  // other clients.
  connection->delivery_->async([connection, currentDelegate, weakCore] {
    const bool accepted = currentDelegate && currentDelegate->shouldAcceptNewConnection(connection);
    // A refused connection still runs its end, after the calls that came in
    // (they find nothing exported, and their answers go nowhere).
    if (!accepted) connection->refuse();
    // Has no effect when the delegate already resumed the connection itself.
    connection->resume();
    // Only now: the delegate holds the connection, or it is refused.
    if (auto core = weakCore.lock()) core->decided();
  });
}

std::optional<std::string> HVIPCListener::Core::noRoom(pid_t pid) {
  std::vector<std::shared_ptr<HVIPCConnection>> current;
  {
    HVMutexLock lock(mutex);
    // Copied so that the channels, which have locks of their own, are asked without the listener's
    // mutex held.
    current = connections;
  }
  const HVInstant now = HVUptimeClock::now();
  std::size_t open = 0;
  std::shared_ptr<HVIPCConnection> silent;
  for (const auto &connection : current) {
    const HVIPCChannel &channel = *connection->channel_;
    if (channel.isClosed()) continue;  // going; its place is free
    ++open;
    if (channel.hasDeliveredAFrame() || now - channel.createdAt() < limits.silentConnectionGrace) {
      continue;
    }
    // Of the connections silent past the grace, the oldest is the one to give way.
    if (!silent || channel.createdAt() < silent->channel_->createdAt()) silent = connection;
  }
  // With a maximum of 4 and 4 open, the newcomer is refused if each has sent a frame or is within
  // its grace; otherwise the oldest silent one is closed and the newcomer goes on to the
  // descriptor check, which can still refuse it.
  if (open >= limits.maxConnections) {
    if (!silent) {
      HVLog::tether().error(HV_LOG_TAG
                            "ipc: refused a connection from pid %d: %zu connections are open, "
                            "the most the service serves at once",
                            static_cast<int>(pid), open);
      return "the camera service already serves " + std::to_string(open) +
             " clients, the most it serves at once; try again when one has ended";
    }
    const auto grace =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits.silentConnectionGrace);
    silent->channel_->close(HVIPCChannel::CloseReason::local,
                            "it sent no whole request within " + std::to_string(grace.count()) +
                                " ms, and pid " + std::to_string(pid) + " needed its place");
  }
  const std::uint64_t limit = HVProcessFacilities::descriptorLimit();
  const std::uint64_t used = HVProcessFacilities::openDescriptorCount();
  // With a limit of 1024 and 200 reserved, 824 open descriptors still pass and 825 do not. The
  // newcomer's socket is already open at this point, so it is part of the count.
  if (used + limits.reservedDescriptors > limit) {
    HVLog::tether().error(HV_LOG_TAG
                          "ipc: refused a connection from pid %d: %llu of the process's %llu "
                          "descriptors are open, and %zu stay for cameras and files",
                          static_cast<int>(pid), static_cast<unsigned long long>(used),
                          static_cast<unsigned long long>(limit), limits.reservedDescriptors);
    return "the camera service is short of file descriptors (" + std::to_string(used) + " of " +
           std::to_string(limit) + " open); try again when a client has ended";
  }
  return std::nullopt;
}

void HVIPCListener::Core::remove(const HVIPCConnection *connection) {
  std::shared_ptr<HVIPCConnection> dropped;  // released outside the lock
  HVMutexLock lock(mutex);
  auto found = std::find_if(connections.begin(), connections.end(),
                            [&](const auto &entry) { return entry.get() == connection; });
  // Nothing to do for a connection that is no longer listed.
  if (found == connections.end()) return;
  dropped = std::move(*found);
  connections.erase(found);
}
