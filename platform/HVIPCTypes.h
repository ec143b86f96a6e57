// The vocabulary shared by both ends of the service's socket: bytes, the error
// value a reply may carry, and the limits that keep one connection from
// exhausting the process. Plain values; thread-safe to copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// Opaque message bytes (JSON text, JPEG data). std::string so that JSON passes
// through without conversion; it may hold any byte, zero included.
using HVIPCBytes = std::string;

// The error of a failed reply: domain, code and message, as the other side sent it.
struct HVIPCError {
  std::string domain;
  std::int64_t code = 0;
  std::string message;
  bool operator==(const HVIPCError &) const = default;
};

// Errors the IPC layer itself reports (domain kHVIPCErrorDomain).
inline constexpr const char *kHVIPCErrorDomain = "HVIPC";
enum HVIPCErrorCode : std::int64_t {
  // The reply did not come within the caller's time-out.
  kHVIPCTimedOut = 1,
  // The connection ended (or was never usable) before the reply came.
  kHVIPCConnectionInvalid = 2,
  // The other side dropped the request without answering it.
  kHVIPCNoReply = 3,
  // The other side exports nothing that could answer.
  kHVIPCNotSupported = 4,
  // The request or its reply is larger than the frame limit; it was not sent.
  kHVIPCMessageTooLarge = 5,
  // A download came with no descriptor or with more than one; it was not run.
  kHVIPCWrongDescriptors = 6,
};

struct HVIPCLimits {
  // The largest frame body either side accepts; a frame announcing more closes
  // the connection. Large enough for any reply or live-view JPEG.
  std::size_t maxFrameBytes = 16u << 20;
  // Bytes a connection may hold queued for a peer that does not read. Live-view
  // frames are dropped long before (see below); when replies and events alone
  // exceed this, the peer is stalled and the connection is invalidated.
  std::size_t maxOutgoingBytes = 64u << 20;
  // Live-view frames waiting to be written; a newer frame replaces the oldest
  // one not yet started, so a lagging client sees fewer, fresher frames.
  std::size_t maxQueuedFrames = 2;
  // Clients a listener serves at once; one more is told why and closed (logged).
  std::size_t maxConnections = 64;
  // Back-pressure: the service stops reading a connection while this many of its
  // calls wait for their answer, or while those calls and the bytes not yet
  // written to it hold this many bytes; it reads on once replies went out. A
  // client that never reads its replies then blocks in its own send. The byte
  // bound is passed by at most one frame, so any frame within the limit passes.
  std::size_t maxPendingCalls = 64;
  std::size_t maxPendingBytes = 32u << 20;
  // Descriptors a connection's calls hold until answered (a download holds one):
  // reading pauses at this many, so that the clients together cannot take the
  // descriptors the service needs for cameras and new clients.
  std::size_t maxPendingDescriptors = 8;
  // Bytes a listener holds for all its clients together: frames being read
  // (which grow with the bytes that arrive, not with what a header announces)
  // and calls not yet answered. When a connection's next bytes would pass it, the
  // connection holding the most bytes of a frame still arriving gives way (closed,
  // logged) and the others wait for the room; one holding little is never closed.
  std::size_t maxBufferedBytes = 256u << 20;
  // A frame that stops arriving part-way: no byte of it for this long ends its
  // connection (logged). Time spent paused by back-pressure does not count.
  std::chrono::milliseconds partialFrameTimeout{30'000};
  // A connection that has not sent one whole frame counts against
  // maxConnections only this long: a client refused at the cap takes the place
  // of the oldest such connection instead.
  std::chrono::milliseconds silentConnectionGrace{10'000};
  // Descriptors the listener leaves to the rest of the process (camera detection,
  // libraries, files): no client is accepted while the descriptors in use come
  // closer than this to the process's limit.
  std::size_t reservedDescriptors = 128;
};

// One call read from a client and not yet answered: the service's channel counts
// it (see HVIPCLimits) until the ticket is released or destroyed. Move-only; any
// thread.
class HVIPCCallTicket {
 public:
  HVIPCCallTicket() = default;
  explicit HVIPCCallTicket(std::function<void()> release) : release_(std::move(release)) {}
  HVIPCCallTicket(HVIPCCallTicket &&other) noexcept
      : release_(std::exchange(other.release_, nullptr)) {}
  HVIPCCallTicket &operator=(HVIPCCallTicket &&other) noexcept {
    if (this != &other) {
      release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ~HVIPCCallTicket() { release(); }
  void release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};
