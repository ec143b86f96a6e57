// The service's end of the socket: a listener that accepts the connections of
// clients of the same user, and per connection the calls the client makes (the
// exported object) and the one-way messages the service sends it (the remote
// proxy).
//
// Threads. One I/O thread per listener reads and writes every socket. Each
// connection has a delivery queue of its own, on which, in order, the delegate
// decides on the connection, the exported object's request() and download() are
// called, and finally the interruption and invalidation handlers run. No
// handler ever runs on the I/O thread or on a queue of the caller's, so a
// handler may wait synchronously for the service's own queue. The one exception
// is an exported object whose calls only queue work (callsOnlyQueueWork()):
// while nothing of its connection waits on the delivery queue, its calls are
// made straight from the I/O thread, which saves a thread hop per call; their
// order, and the end's place after them, are the same. The remote proxy
// (event(), liveViewFrame()) and the replies may be used from any thread and
// never block: a reply is written from the thread that gives it.
//
// Security. Only peers whose effective uid (SO_PEERCRED) equals the service's
// are accepted; any other is closed at once and logged, before a byte is read.
// A frame that is malformed, truncated or over the size limit ends that
// connection (logged); other connections go on. What clients may cost is bounded
// by HVIPCLimits: the connections served at once, the bytes held for them, and
// the calls of each waiting for an answer (back-pressure); every refusal is
// logged. A client refused for want of room (connections, descriptors) first gets
// a failed reply with id 0 that says why; HVIPCClient shows it as the end's reason.
//
// Descriptors. A descriptor belongs to the frame whose bytes it came with. A
// download runs only with exactly one; with none or more it fails at once
// (kHVIPCWrongDescriptors) and is never delivered. Descriptors that came with
// any other frame are closed at once and the frame is handled as usual.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HVIPCTypes.h"
#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUniqueFD.h"
#include "platform/HVWork.h"

class HVIPCChannel;
class HVIPCEventLoop;
class HVDispatchQueue;
class HVIPCListener;

// The answer to one request or download: succeed() or fail() once, from any thread.
// A reply dropped unanswered answers the client with kHVIPCNoReply, so a client
// never waits for a call the service forgot. After the connection ended a reply
// goes nowhere.
class HVIPCReply {
 public:
  HVIPCReply(HVIPCReply &&other) noexcept;
  HVIPCReply &operator=(HVIPCReply &&other) noexcept;
  ~HVIPCReply();

  void fail(HVIPCError error);

 protected:
  // The ticket counts the call as waiting until it is answered.
  HVIPCReply(std::weak_ptr<HVIPCChannel> channel, std::uint64_t id, bool download,
             HVIPCCallTicket ticket)
      : channel_(std::move(channel)), id_(id), download_(download), ticket_(std::move(ticket)) {}
  void answer(HVIPCBytes data, std::optional<HVIPCError> error);

 private:
  std::weak_ptr<HVIPCChannel> channel_;
  std::uint64_t id_ = 0;
  bool download_ = false;
  bool answered_ = false;
  HVIPCCallTicket ticket_;
};

class HVIPCRequestReply : public HVIPCReply {
 public:
  HVIPCRequestReply(std::weak_ptr<HVIPCChannel> channel, std::uint64_t id,
                    HVIPCCallTicket ticket = {})
      : HVIPCReply(std::move(channel), id, false, std::move(ticket)) {}
  void succeed(HVIPCBytes data) { answer(std::move(data), std::nullopt); }
};

class HVIPCDownloadReply : public HVIPCReply {
 public:
  HVIPCDownloadReply(std::weak_ptr<HVIPCChannel> channel, std::uint64_t id,
                     HVIPCCallTicket ticket = {})
      : HVIPCReply(std::move(channel), id, true, std::move(ticket)) {}
  void succeed() { answer({}, std::nullopt); }
};

// What the service exports to each client. Called on the connection's delivery
// queue, one call at a time, in the order the client sent them.
class HVIPCServiceInterface {
 public:
  virtual ~HVIPCServiceInterface() = default;
  virtual void request(std::string kind, HVIPCBytes payload, HVIPCRequestReply reply) = 0;
  // `file` is the service's own copy of the client's descriptor (close-on-exec):
  // it is closed when the last owner lets it go, on every path.
  virtual void download(std::string handle, HVUniqueFD file, bool deleteAfter,
                        HVIPCDownloadReply reply) = 0;
  // True when request() and download() never block and never wait for anything
  // of this connection (they answer at once or hand the call to a queue of
  // their own): they may then be called on the listener's I/O thread.
  virtual bool callsOnlyQueueWork() const { return false; }
};

// One accepted client. The listener keeps it alive until its invalidation
// handler has run; others should hold it weakly. Every member may be called
// from any thread.
class HVIPCConnection : public std::enable_shared_from_this<HVIPCConnection> {
 public:
  ~HVIPCConnection();

  // The peer's credentials, read when it connected.
  pid_t processIdentifier() const { return pid_; }
  uid_t effectiveUserIdentifier() const { return uid_; }

  // Held strongly until the connection ends, then released.
  void setExportedObject(std::shared_ptr<HVIPCServiceInterface> object);
  // Run on the delivery queue when the peer went away (interruption), and
  // always once as the last thing the connection does (invalidation).
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);
  // Calls from the client are held until the connection is resumed; a
  // connection the delegate accepted is resumed when the delegate returns.
  void resume();
  // Ends the connection; the invalidation handler follows on the delivery queue.
  // Calls not yet read from the socket are never delivered.
  void invalidate();
  // Calls read from the client and held until resume().
  std::size_t heldCallCount() const;
  // Work of this connection on the delivery queue (calls, the end), the one
  // running included.
  std::size_t queuedCallCount() const;

  // For a service that ends with its last client, asked from an end handler
  // once the service holds no other connection: true when no other client of
  // this listener is still accepted and waiting for the delegate's decision; the
  // listener then stops accepting for good, so that a client arriving later
  // waits in the socket's backlog (for the next instance, when systemd holds
  // the socket) instead of being accepted by a process about to end. False while
  // one waits: its own end will ask again. True when the listener is gone.
  bool stopListenerUnlessOthersWait();

  // The remote proxy: one-way messages to the client. They never block; false
  // when the message was dropped (a live-view frame while the client lags, or a
  // message over the frame limit) or the connection has ended. A client that lets replies and
  // events pile up beyond the outgoing limit is invalidated.
  bool event(HVIPCBytes data);
  bool liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info);
  std::uint64_t droppedFrames() const;

 private:
  friend class HVIPCListener;
  struct Token {};

 public:
  HVIPCConnection(Token, pid_t pid, uid_t uid);

 private:
  void deliver(HVWork call) HV_EXCLUDES(mutex_);
  // The object that answers this client's calls; nothing while none is exported,
  // and then `reply` has been failed.
  std::shared_ptr<HVIPCServiceInterface> exportedObject(HVIPCReply &reply) HV_EXCLUDES(mutex_);
  void queueLocked(HVWork work) HV_REQUIRES(mutex_);
  void ended(bool interrupted, std::function<void()> removeFromListener);
  void refuse();

  const pid_t pid_;
  const uid_t uid_;
  std::shared_ptr<HVIPCChannel> channel_;      // set once, before the connection is shared
  std::shared_ptr<HVDispatchQueue> delivery_;  // likewise
  std::function<bool()> stopListener_;         // likewise

  mutable HVMutex mutex_;
  std::shared_ptr<HVIPCServiceInterface> exported_ HV_GUARDED_BY(mutex_);
  std::function<void()> interruptionHandler_ HV_GUARDED_BY(mutex_);
  std::function<void()> invalidationHandler_ HV_GUARDED_BY(mutex_);
  bool resumed_ HV_GUARDED_BY(mutex_) = false;
  bool ended_ HV_GUARDED_BY(mutex_) = false;      // the socket closed; the end is queued
  bool finalized_ HV_GUARDED_BY(mutex_) = false;  // the end ran; handlers set now would never run
  std::vector<HVWork> held_ HV_GUARDED_BY(mutex_);
  // Work of this connection queued on the delivery queue and not yet run: a call
  // made on the I/O thread meanwhile would overtake it.
  std::size_t queued_ HV_GUARDED_BY(mutex_) = 0;
};

// Decides on each new connection, on that connection's delivery queue: set the
// exported object and handlers and answer true (the connection is then resumed);
// false closes it.
class HVIPCListenerDelegate {
 public:
  virtual ~HVIPCListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) = 0;
  // A client the listener closed without asking the delegate (another user, no
  // credentials, too many connections), on the listener's I/O thread: it must not
  // block. For a service that
  // ends with its last client, whose end check may have waited for this one:
  // `stopListenerUnlessOthersWait` is HVIPCConnection::stopListenerUnlessOthersWait.
  virtual void connectionRefused(const std::function<bool()> &stopListenerUnlessOthersWait) {
    (void)stopListenerUnlessOthersWait;
  }
};

class HVIPCListener {
 public:
  // Listens at `path` (see HVIPCSocketPath::listenAt); nothing and `error` set on failure.
  static std::unique_ptr<HVIPCListener> listen(const std::string &path, std::string *error,
                                               HVIPCLimits limits = {});
  // Serves a socket that already listens (handed over by systemd, or made by a test).
  static std::unique_ptr<HVIPCListener> adopt(HVUniqueFD listening, HVIPCLimits limits = {});
  // The service's listener: the socket systemd handed over when the process was
  // socket-activated, else a new one at HVIPCSocketPath::resolve(pathOption).
  // Call it at start-up, before other threads read the environment.
  static std::unique_ptr<HVIPCListener> serviceListener(
      const std::optional<std::string> &pathOption, std::string *error, HVIPCLimits limits = {});

  // Stops accepting, ends every connection and removes the socket file it created.
  ~HVIPCListener();
  HVIPCListener(const HVIPCListener &) = delete;
  HVIPCListener &operator=(const HVIPCListener &) = delete;

  // Held strongly. Set it before resume().
  void setDelegate(std::shared_ptr<HVIPCListenerDelegate> delegate);
  // Starts accepting; returns at once.
  void resume();
  // The socket path, empty for an adopted socket.
  const std::string &path() const { return path_; }
  // Connections accepted and not yet ended.
  std::size_t connectionCount() const;
  // Bytes held for the clients together (see HVIPCLimits::maxBufferedBytes).
  std::size_t bufferedBytes() const;

 private:
  struct Core;
  HVIPCListener(HVUniqueFD listening, std::string path, HVIPCLimits limits);

  const std::string path_;
  std::shared_ptr<Core> core_;
};
