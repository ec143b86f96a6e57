// The client's end of the service's socket: connect, send requests and
// downloads and wait for their replies with a time-out, and receive the
// service's events and live-view frames.
//
// Threads. The client has an I/O thread of its own and a delivery queue on which
// the event and frame handlers run, in the order the service sent them, and
// then, once, the interruption handler (the service went away) and the
// invalidation handler (the connection is over, always last). request() and
// download() may be called from any thread, several at a time; a handler that
// calls them holds up every later event until the reply comes. A caller waiting
// for a reply reads the socket itself while no other thread does (the messages
// it reads meanwhile go where the I/O thread would send them). Live-view frames
// that arrive while two already wait for the handler are dropped; events are
// never dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HVIPCTypes.h"
#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUptimeClock.h"

class HVIPCChannel;
class HVIPCEventLoop;
class HVDispatchQueue;
class HVSemaphore;

class HVIPCClient : public std::enable_shared_from_this<HVIPCClient> {
 public:
  struct Handlers {
    std::function<void(HVIPCBytes data)> event;
    std::function<void(HVIPCBytes jpeg, HVIPCBytes info)> liveViewFrame;
    std::function<void()> interruption;
    std::function<void()> invalidation;
  };

  // The answer to a request: data, or an error (the service's, or one of
  // kHVIPCErrorDomain: time-out, connection ended, no reply).
  struct Reply {
    std::optional<HVIPCBytes> data;
    std::optional<HVIPCError> error;
    bool ok() const { return data.has_value(); }
  };

  // Connects to the service's socket; nothing and `error` set on failure, also
  // when the process listening there runs as another user (root excepted).
  static std::shared_ptr<HVIPCClient> connect(const std::string &path, Handlers handlers,
                                              std::string *error, HVIPCLimits limits = {});
  // Ends the connection (the invalidation handler runs before this returns,
  // unless it is called from a handler) and stops the client's threads. Events
  // and frames still queued are dropped; a handler running meanwhile finishes
  // first, so that none runs once this returns.
  ~HVIPCClient();
  HVIPCClient(const HVIPCClient &) = delete;
  HVIPCClient &operator=(const HVIPCClient &) = delete;

  Reply request(std::string_view kind, HVIPCBytes payload, HVDuration timeout);
  // Sends a copy of `fd` (the caller keeps its own) and waits for the outcome:
  // nothing on success, else the error.
  std::optional<HVIPCError> download(std::string_view handle, int fd, bool deleteAfter,
                                     HVDuration timeout);
  // Ends the connection; waiting calls answer kHVIPCConnectionInvalid.
  void invalidate();
  bool isValid() const;
  // What the service said when it refused this client, which it does before it
  // reads any call: a call that ended with the connection then never ran. Nothing
  // when it did not refuse it, or when its words did not arrive.
  std::optional<std::string> refusal() const HV_EXCLUDES(mutex_);

 private:
  struct Token {};

 public:
  HVIPCClient(Token, Handlers handlers);

 private:
  struct Pending;
  std::shared_ptr<Pending> expect(std::uint64_t *id);
  Reply await(std::uint64_t id, const std::shared_ptr<Pending> &pending, HVDuration timeout);
  // Answers a call the channel refused as closed: at once when the channel has
  // ended, else at its end.
  void answerOnceEnded(std::uint64_t id) HV_EXCLUDES(mutex_);
  void onReply(std::uint64_t id, Reply reply);
  void onClosed(bool interrupted);
  // kHVIPCConnectionInvalid, with the reason the service gave for the end, if any.
  HVIPCError endedError() const HV_EXCLUDES(mutex_);
  HVIPCError endedErrorLocked() const HV_REQUIRES(mutex_);

  // What the delivery work uses. Shared with that work rather than reached through
  // the client: a handler may drop the last reference to the client while later
  // work is queued, and that work then finds `ending` set.
  struct Delivery {
    explicit Delivery(Handlers handlers) : handlers(std::move(handlers)) {}
    const Handlers handlers;
    std::atomic<bool> ending{false};  // set first thing by the destructor
    std::atomic<std::size_t> framesWaiting{0};
  };
  const std::shared_ptr<Delivery> shared_;
  std::shared_ptr<HVIPCEventLoop> loop_;
  std::shared_ptr<HVIPCChannel> channel_;
  std::shared_ptr<HVDispatchQueue> delivery_;
  std::size_t maxFramesWaiting_ = 2;

  mutable HVMutex mutex_;
  std::uint64_t nextID_ HV_GUARDED_BY(mutex_) = 1;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_ HV_GUARDED_BY(mutex_);
  bool closed_ HV_GUARDED_BY(mutex_) = false;
  // What the service said when it refused this client (see HVIPCListener).
  std::string endReason_ HV_GUARDED_BY(mutex_);
  // Whether the service answered any call on this connection.
  bool answered_ HV_GUARDED_BY(mutex_) = false;
  // Whether the service ended the connection (not this side).
  bool endedByService_ HV_GUARDED_BY(mutex_) = false;
};
