// Internal to platform/: the socket machinery under HVIPCListener and
// HVIPCClient.
//
// HVIPCEventLoop is one thread waiting on epoll for the sockets it was given and
// running their handlers; work can be posted to it from any thread.
//
// HVIPCChannel is one connected, non-blocking Unix stream socket that carries
// HVIPCWire frames. Its reads, its frame parsing and its message and close
// callbacks run on the loop's thread, or on a thread waiting in readUntil()
// (one reader at a time, so messages are handled in order either way). send()
// may be called from any thread and never blocks: it writes what the socket
// takes at once and queues the rest, which the loop writes when the socket drains. Outgoing memory
// is bounded by HVIPCLimits: live-view frames are dropped first; when replies and events alone
// exceed the limit, the peer is stalled and the channel closes.
//
// Incoming memory: a frame's buffer grows with the bytes that arrive. On the
// service's side a read never goes past the end of the frame being read, so
// that the descriptors a read brings belong to that frame (the bytes they came
// with); each call is counted until its reply is given, and reading pauses while
// too many calls, too many of their bytes and of the unsent replies, or too many
// of the descriptors they brought wait, or while the listener's shared budget has
// no room (back-pressure; the end of the peer is still noticed meanwhile). A
// frame that stops arriving part-way ends the channel after a while.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/HVIPCTypes.h"
#include "platform/HVIPCWire.h"
#include "platform/HVMutex.h"
#include "platform/HVSequenceChecker.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUniqueFD.h"
#include "platform/HVUptimeClock.h"
#include "platform/HVWork.h"

class HVIPCEventLoop {
 public:
  using Handler = std::function<void(std::uint32_t events)>;

  explicit HVIPCEventLoop(std::string name);
  ~HVIPCEventLoop() { stop(); }
  HVIPCEventLoop(const HVIPCEventLoop &) = delete;
  HVIPCEventLoop &operator=(const HVIPCEventLoop &) = delete;

  // Runs the work on the loop's thread. Work posted before stop() still runs.
  void post(HVWork work) HV_EXCLUDES(mutex_);
  // Ends the loop after the work already posted; joins unless called on the loop.
  void stop() HV_EXCLUDES(mutex_);
  bool isCurrent() const;
  // Passes on the loop's thread only; what belongs to the loop is guarded by it.
  const HVSequenceChecker &sequence() const { return sequence_; }

  // On the loop's thread only (checked).
  void add(int fd, std::uint32_t events, Handler handler);
  void remove(int fd);
  // Any thread.
  void modify(int fd, std::uint32_t events);

 private:
  void run();

  // Constant after construction.
  HVUniqueFD epoll_;
  HVUniqueFD wake_;
  HVSequenceChecker sequence_;  // bound to the loop's thread

  HVMutex mutex_;
  std::vector<HVWork> posted_ HV_GUARDED_BY(mutex_);
  bool stopping_ HV_GUARDED_BY(mutex_) = false;

  std::unordered_map<int, std::shared_ptr<Handler>> handlers_ HV_GUARDED_BY(sequence_);
  std::thread thread_;
};

class HVIPCChannel;

// The bytes that the channels of one listener hold for their peers together.
// Thread-safe.
class HVIPCByteBudget {
 public:
  explicit HVIPCByteBudget(std::size_t limit) : limit_(limit) {}
  // Takes the bytes, or nothing and false when they would pass the limit.
  bool take(std::size_t bytes) HV_EXCLUDES(mutex_);
  // Gives bytes back and wakes the channels that wait for room.
  void give(std::size_t bytes) HV_EXCLUDES(mutex_);
  std::size_t held() const { return held_.load(); }
  std::size_t limit() const { return limit_; }

  // A channel whose bytes count here (the choice of who gives way looks at them).
  void enroll(const std::shared_ptr<HVIPCChannel> &channel) HV_EXCLUDES(mutex_);
  // Takes the bytes for `channel`; when they do not fit, notes the channel to be
  // woken (HVIPCChannel::budgetFreed) once bytes come back, closes the channel
  // that holds the most bytes of a frame still arriving when that is another
  // one holding more than `channel`, and answers false. Answers false without
  // noting anything, `*giveWay` set, when `channel`'s frame could never fit.
  bool takeOrWait(std::size_t bytes, HVIPCChannel &channel, bool *giveWay) HV_EXCLUDES(mutex_);

 private:
  bool takeLocked(std::size_t bytes) HV_REQUIRES(mutex_);

  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
  HVMutex mutex_;
  std::vector<std::weak_ptr<HVIPCChannel>> members_ HV_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<HVIPCChannel>> waiting_ HV_GUARDED_BY(mutex_);
};

class HVIPCChannel : public std::enable_shared_from_this<HVIPCChannel> {
 public:
  // overLimit: the peer's bytes would pass the budget shared with other channels.
  enum class CloseReason { peerClosed, malformed, stalled, local, overLimit };
  // Which messages this end accepts: the service's requests and downloads, or
  // the client's replies, events and frames. A message of the other kind is malformed.
  enum class Role { service, client };
  struct Callbacks {
    // A complete message, the descriptors that came with its bytes (only ever on
    // the service's side), and on the service's side the ticket that counts the
    // call until it is answered.
    std::function<void(HVIPCMessage &&message, std::vector<HVUniqueFD> fds, HVIPCCallTicket ticket)>
        message;
    // Once, after the socket is closed.
    std::function<void(CloseReason reason, const std::string &detail)> closed;
  };
  // tooLarge: the message is over the frame limit, so the peer would refuse it;
  // it was not sent and the channel stays open.
  enum class SendResult { sent, dropped, closed, tooLarge };

  // `budget` (service side, may be null): shared by the channels of one listener.
  HVIPCChannel(std::shared_ptr<HVIPCEventLoop> loop, HVUniqueFD socket, Role role,
               HVIPCLimits limits, Callbacks callbacks,
               std::shared_ptr<HVIPCByteBudget> budget = nullptr);
  ~HVIPCChannel();

  // Registers the socket with the loop; messages flow from then on.
  void start();
  // Reads and handles what arrives on the calling thread instead of the loop's,
  // until `done()` holds, `deadline` passes or the channel closes, so that a
  // thread waiting for a reply is woken by the socket itself rather than by the
  // loop's thread. Returns at once, false, when another thread is reading (the
  // caller then waits for its answer as it would otherwise). Messages and the
  // close are handled exactly as on the loop. `done` is first asked once the
  // loop no longer reads, with nothing locked but the reading; it must not block.
  bool readUntil(const std::function<bool()> &done, HVInstant deadline)
      HV_EXCLUDES(readMutex_, mutex_);
  // Queues the message (with a copy of `passFD` when it is not -1) and writes
  // what the socket takes now. Never blocks. `sent` means queued or written. On
  // the client's side a write that meets the service's end leaves the channel to
  // its reader, which first reads what the service sent before it went.
  SendResult send(const HVIPCMessage &message, int passFD = -1) HV_EXCLUDES(mutex_);
  // Closes the channel from any thread; the close callback follows on the loop.
  // No message is delivered after it, not even one already in the socket.
  void close(CloseReason reason, const std::string &detail) HV_EXCLUDES(mutex_);
  // As close(), at once: on the loop's thread only (for a loop about to stop).
  void closeOnLoop(CloseReason reason, const std::string &detail) HV_EXCLUDES(readMutex_) {
    loopSequence_.check();
    HVMutexLock read(readMutex_);
    finish(reason, detail);
  }
  bool isClosed() const HV_EXCLUDES(mutex_);
  // Live-view frames dropped so far because the peer lagged.
  std::uint64_t droppedFrames() const { return droppedFrames_.load(); }
  // Whether the channel stopped reading until replies go out (back-pressure).
  bool isBacklogged() const HV_EXCLUDES(mutex_);
  // Bytes of a frame still arriving, held from the budget (any thread).
  std::size_t bufferedBytes() const { return bufferedBytes_.load(); }
  // Whether a whole frame came from the peer yet, and when the channel was made.
  bool hasDeliveredAFrame() const { return delivered_.load(); }
  HVInstant createdAt() const { return createdAt_; }
  // Descriptors the peer sent that this channel or its unanswered calls hold.
  std::size_t heldDescriptors() const { return heldDescriptors_.load(); }
  // The budget has room again: reading resumes (any thread).
  void budgetFreed() HV_EXCLUDES(mutex_);

 private:
  struct Outgoing {
    std::string bytes;
    std::size_t offset = 0;
    bool liveViewFrame = false;
    HVUniqueFD fd;  // sent with the first byte, then closed here
  };
  bool closeRequested() const HV_EXCLUDES(mutex_);
  void onEvents(std::uint32_t events) HV_EXCLUDES(readMutex_, mutex_);
  void readAvailable() HV_REQUIRES(readMutex_);
  bool parseFrames() HV_REQUIRES(readMutex_);
  // The bytes the next read may take: on the service's side, no more than the
  // rest of the frame being read.
  std::size_t readRoom() const HV_REQUIRES(readMutex_);
  HVIPCCallTicket takeCall(std::size_t bytes, std::size_t fds) HV_REQUIRES(readMutex_)
      HV_EXCLUDES(mutex_);
  void callAnswered(std::size_t bytes, std::size_t fds) HV_EXCLUDES(mutex_);
  // Ends the channel when the frame being read has had no byte for too long.
  void armStallCheck() HV_REQUIRES(readMutex_);
  void checkStall() HV_EXCLUDES(readMutex_, mutex_);
  void flushLocked() HV_REQUIRES(mutex_);
  bool backloggedLocked() const HV_REQUIRES(mutex_);
  // What the loop waits for on the socket.
  std::uint32_t interestLocked() const HV_REQUIRES(mutex_);
  // Tells the loop when what it should wait for changed.
  void updateInterestLocked() HV_REQUIRES(mutex_);
  void setReaderAway(bool away) HV_EXCLUDES(mutex_);
  void shutdownLocked(CloseReason reason, const std::string &detail) HV_REQUIRES(mutex_);
  void finish(CloseReason reason, const std::string &detail) HV_REQUIRES(readMutex_)
      HV_EXCLUDES(mutex_);

  // Constant after construction:
  const std::shared_ptr<HVIPCEventLoop> loop_;
  const HVSequenceChecker &loopSequence_;  // the loop's, which outlives this channel
  const int fd_;
  const Role role_;
  const HVIPCLimits limits_;
  const std::shared_ptr<HVIPCByteBudget> budget_;
  const HVInstant createdAt_ = HVUptimeClock::now();

  // The reading side, held by whoever reads: the loop, or a thread in
  // readUntil(). Taken before mutex_, never after.
  HVMutex readMutex_;
  Callbacks callbacks_ HV_GUARDED_BY(readMutex_);
  std::vector<char> in_ HV_GUARDED_BY(readMutex_);
  std::size_t inBegin_ HV_GUARDED_BY(readMutex_) = 0;
  std::size_t inEnd_ HV_GUARDED_BY(readMutex_) = 0;
  // The descriptors that came with the bytes of the frame being read.
  std::vector<HVUniqueFD> frameFDs_ HV_GUARDED_BY(readMutex_);
  // Bytes of frames not yet delivered, taken from the budget.
  std::size_t heldInput_ HV_GUARDED_BY(readMutex_) = 0;
  bool finished_ HV_GUARDED_BY(readMutex_) = false;
  // When the last byte came, and whether a stall check is scheduled.
  HVInstant lastByteAt_ HV_GUARDED_BY(readMutex_);
  bool stallCheckArmed_ HV_GUARDED_BY(readMutex_) = false;

  mutable HVMutex mutex_;
  HVUniqueFD socket_ HV_GUARDED_BY(mutex_);
  bool closed_ HV_GUARDED_BY(mutex_) = false;
  bool writeArmed_ HV_GUARDED_BY(mutex_) = false;
  // The client's write met the service's end; the read side ends the channel.
  bool writeFailed_ HV_GUARDED_BY(mutex_) = false;
  // A thread in readUntil() reads: the loop does not wait for input meanwhile.
  bool readerAway_ HV_GUARDED_BY(mutex_) = false;
  std::deque<Outgoing> out_ HV_GUARDED_BY(mutex_);
  std::size_t outBytes_ HV_GUARDED_BY(mutex_) = 0;
  // Calls delivered and not yet answered, and the bytes of their frames.
  std::size_t pendingCalls_ HV_GUARDED_BY(mutex_) = 0;
  std::size_t pendingBytes_ HV_GUARDED_BY(mutex_) = 0;
  std::size_t pendingFDs_ HV_GUARDED_BY(mutex_) = 0;
  // The listener's budget was full: reading waits until bytes come back.
  bool waitingForBudget_ HV_GUARDED_BY(mutex_) = false;
  // What the loop was last told to wait for.
  std::uint32_t interest_ HV_GUARDED_BY(mutex_) = 0;
  std::optional<std::pair<CloseReason, std::string>> closeReason_ HV_GUARDED_BY(mutex_);

  std::atomic<std::uint64_t> droppedFrames_{0};
  std::atomic<std::size_t> bufferedBytes_{0};
  std::atomic<std::size_t> heldDescriptors_{0};
  std::atomic<bool> delivered_{false};
};
