#include "platform/HVIPCChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/HVDispatchQueue.h"

namespace {
thread_local const HVIPCEventLoop *tCurrentLoop = nullptr;

// Descriptors one read may carry; a peer sends one per download frame.
constexpr std::size_t kMaxFDsPerRead = 8;
// Descriptors one frame may bring; more end the connection as malformed.
constexpr std::size_t kMaxFDsPerFrame = 16;
// Reads per wake-up, so that one busy peer does not starve the others.
constexpr int kReadsPerWakeUp = 16;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
constexpr std::size_t kKeptReadBuffer = std::size_t{1024} * 1024;
}  // namespace

// ---- HVIPCEventLoop

HVIPCEventLoop::HVIPCEventLoop(std::string name)
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_ || !wake_) throw std::runtime_error(std::string("epoll: ") + strerror(errno));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_.get();
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
  thread_ = std::thread([this, name = std::move(name)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run();
  });
  sequence_.bindToThread(thread_.get_id());
}

void HVIPCEventLoop::post(HVWork work) {
  HVMutexLock lock(mutex_);
  posted_.push_back(std::move(work));
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void HVIPCEventLoop::stop() {
  {
    HVMutexLock lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool HVIPCEventLoop::isCurrent() const {
  return tCurrentLoop == this;
}

void HVIPCEventLoop::add(int fd, std::uint32_t events, Handler handler) {
  sequence_.check();
  handlers_[fd] = std::make_shared<Handler>(std::move(handler));
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
}

void HVIPCEventLoop::remove(int fd) {
  sequence_.check();
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void HVIPCEventLoop::modify(int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
}

void HVIPCEventLoop::run() {
  sequence_.check();
  tCurrentLoop = this;
  epoll_event events[64];
  for (;;) {
    const int count = epoll_wait(epoll_.get(), events, 64, -1);
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_.get()) {
        std::uint64_t value;
        (void)!read(wake_.get(), &value, sizeof value);
        continue;
      }
      // A handler may remove itself or others; an event for a descriptor that
      // was removed (or reused) in this batch is at worst a spurious wake-up.
      auto found = handlers_.find(fd);
      if (found == handlers_.end()) continue;
      std::shared_ptr<Handler> handler = found->second;
      (*handler)(events[i].events);
    }
    std::vector<HVWork> work;
    bool stopping;
    {
      HVMutexLock lock(mutex_);
      work.swap(posted_);
      stopping = stopping_;
    }
    for (HVWork &item : work)
      item();
    work.clear();
    if (stopping) {
      HVMutexLock lock(mutex_);
      if (posted_.empty()) break;
    }
  }
  // What the handlers held (channels) goes with the loop.
  auto handlers = std::move(handlers_);
  handlers.clear();
  tCurrentLoop = nullptr;
}

// ---- HVIPCByteBudget

bool HVIPCByteBudget::takeLocked(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

bool HVIPCByteBudget::take(std::size_t bytes) {
  HVMutexLock lock(mutex_);
  return takeLocked(bytes);
}

void HVIPCByteBudget::give(std::size_t bytes) {
  held_.fetch_sub(bytes);
  std::vector<std::weak_ptr<HVIPCChannel>> woken;
  {
    HVMutexLock lock(mutex_);
    woken.swap(waiting_);
  }
  for (const auto &weak : woken) {
    if (auto channel = weak.lock()) channel->budgetFreed();
  }
}

void HVIPCByteBudget::enroll(const std::shared_ptr<HVIPCChannel> &channel) {
  HVMutexLock lock(mutex_);
  std::erase_if(members_, [](const auto &member) { return member.expired(); });
  members_.push_back(channel);
}

bool HVIPCByteBudget::takeOrWait(std::size_t bytes, HVIPCChannel &channel, bool *giveWay) {
  std::shared_ptr<HVIPCChannel> victim;
  std::size_t most = channel.bufferedBytes();
  {
    HVMutexLock lock(mutex_);
    if (takeLocked(bytes)) return true;
    // Closing a channel gives back the frame it is reading at once; the bytes of
    // calls come back only as they are answered, so they decide nothing here.
    bool reliefComing = false;
    for (const auto &weak : members_) {
      auto member = weak.lock();
      if (!member || member.get() == &channel) continue;
      const std::size_t held = member->bufferedBytes();
      if (member->isClosed()) {
        reliefComing = reliefComing || held > 0;
      } else if (held > most) {
        most = held;
        victim = std::move(member);
      }
    }
    // Otherwise the channel waits: for the victim's bytes, for calls to be
    // answered, or for a smaller channel in need to close it. Only a frame that
    // could never fit gives way by itself.
    if (!victim && !reliefComing && channel.bufferedBytes() + bytes > limit_) {
      *giveWay = true;
      return false;
    }
    waiting_.push_back(channel.weak_from_this());
  }
  if (victim) {
    victim->close(HVIPCChannel::CloseReason::overLimit,
                  "it held the most bytes of a frame still arriving (" + std::to_string(most) +
                      ") when the " + std::to_string(limit_) +
                      " bytes the service holds for its clients were taken");
  }
  return false;
}

// ---- HVIPCChannel

HVIPCChannel::HVIPCChannel(std::shared_ptr<HVIPCEventLoop> loop, HVUniqueFD socket, Role role,
                           HVIPCLimits limits, Callbacks callbacks,
                           std::shared_ptr<HVIPCByteBudget> budget)
    : loop_(std::move(loop)),
      loopSequence_(loop_->sequence()),
      fd_(socket.get()),
      role_(role),
      limits_(limits),
      budget_(std::move(budget)),
      callbacks_(std::move(callbacks)),
      socket_(std::move(socket)) {}

HVIPCChannel::~HVIPCChannel() = default;

void HVIPCChannel::start() {
  std::weak_ptr<HVIPCChannel> weak = weak_from_this();
  loop_->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    HVMutexLock lock(self->mutex_);
    if (!self->socket_) return;
    // The handler holds the channel: the loop keeps it until it is finished. A
    // send that came first may already wait for the socket to drain.
    self->interest_ = self->interestLocked();
    self->loop_->add(self->fd_, self->interest_,
                     [self](std::uint32_t events) { self->onEvents(events); });
  });
}

bool HVIPCChannel::backloggedLocked() const {
  return role_ == Role::service &&
         (pendingCalls_ >= limits_.maxPendingCalls ||
          pendingBytes_ + outBytes_ >= limits_.maxPendingBytes ||
          pendingFDs_ >= limits_.maxPendingDescriptors || waitingForBudget_);
}

void HVIPCChannel::budgetFreed() {
  HVMutexLock lock(mutex_);
  waitingForBudget_ = false;
  updateInterestLocked();
}

bool HVIPCChannel::isBacklogged() const {
  HVMutexLock lock(mutex_);
  return backloggedLocked();
}

std::uint32_t HVIPCChannel::interestLocked() const {
  std::uint32_t reading = 0;
  // While backlogged, only the peer's end is still of interest.
  if (!readerAway_) reading = backloggedLocked() ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
  return reading | (writeArmed_ ? EPOLLOUT : 0u);
}

void HVIPCChannel::updateInterestLocked() {
  if (closed_) return;
  const std::uint32_t interest = interestLocked();
  if (interest == interest_) return;
  interest_ = interest;
  loop_->modify(fd_, interest);
}

void HVIPCChannel::setReaderAway(bool away) {
  HVMutexLock lock(mutex_);
  readerAway_ = away;
  updateInterestLocked();
}

bool HVIPCChannel::readUntil(const std::function<bool()> &done, HVInstant deadline) {
  if (!readMutex_.tryLock()) return false;
  if (!finished_) {
    // The loop would only wake to find the reading taken.
    setReaderAway(true);
    while (!finished_ && !done()) {
      const HVInstant now = HVUptimeClock::now();
      if (now >= deadline) break;
      timespec wait{};
      if (deadline != HVInstant::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
      }
      pollfd socket{fd_, POLLIN | POLLRDHUP, 0};
      const int ready = ppoll(&socket, 1, deadline == HVInstant::max() ? nullptr : &wait, nullptr);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) readAvailable();
    }
    if (!finished_) setReaderAway(false);
  }
  readMutex_.unlock();
  return true;
}

bool HVIPCChannel::closeRequested() const {
  HVMutexLock lock(mutex_);
  return closeReason_.has_value();
}

bool HVIPCChannel::isClosed() const {
  HVMutexLock lock(mutex_);
  return closed_ || closeReason_.has_value();
}

void HVIPCChannel::close(CloseReason reason, const std::string &detail) {
  HVMutexLock lock(mutex_);
  shutdownLocked(reason, detail);
}

void HVIPCChannel::shutdownLocked(CloseReason reason, const std::string &detail) {
  if (closed_ || closeReason_) return;
  closeReason_.emplace(reason, detail);
  // The loop sees the hang-up and finishes the channel on its own thread.
  ::shutdown(fd_, SHUT_RDWR);
}

HVIPCChannel::SendResult HVIPCChannel::send(const HVIPCMessage &message, int passFD) {
  Outgoing item;
  item.bytes = HVIPCWire::encode(message);
  // The header holds 32 bits: a longer body could not even be described.
  const std::size_t maxBody =
      std::min<std::size_t>(limits_.maxFrameBytes, std::numeric_limits<std::uint32_t>::max());
  if (item.bytes.size() - HVIPCWire::kHeaderBytes > maxBody) return SendResult::tooLarge;
  item.liveViewFrame = message.type == HVIPCMessageType::liveViewFrame;
  if (passFD >= 0) {
    item.fd.reset(fcntl(passFD, F_DUPFD_CLOEXEC, 0));
    if (!item.fd) return SendResult::dropped;
  }

  HVMutexLock lock(mutex_);
  if (closed_ || closeReason_ || writeFailed_) return SendResult::closed;
  if (item.liveViewFrame) {
    // Keep the newest frames: drop the oldest that has not started to go out.
    std::size_t waiting = 0;
    for (const Outgoing &queued : out_)
      waiting += queued.liveViewFrame && queued.offset == 0;
    const std::size_t keep = limits_.maxQueuedFrames;
    for (auto it = out_.begin(); waiting >= keep && it != out_.end();) {
      if (it->liveViewFrame && it->offset == 0) {
        outBytes_ -= it->bytes.size();
        it = out_.erase(it);
        --waiting;
        droppedFrames_.fetch_add(1);
      } else {
        ++it;
      }
    }
    if (keep == 0) {
      droppedFrames_.fetch_add(1);
      return SendResult::dropped;
    }
  }
  if (outBytes_ + item.bytes.size() > limits_.maxOutgoingBytes) {
    if (item.liveViewFrame) {
      droppedFrames_.fetch_add(1);
      return SendResult::dropped;
    }
    shutdownLocked(CloseReason::stalled,
                   "the peer stopped reading (" + std::to_string(outBytes_) + " bytes queued)");
    return SendResult::closed;
  }
  outBytes_ += item.bytes.size();
  out_.push_back(std::move(item));
  if (!writeArmed_) flushLocked();
  updateInterestLocked();
  return SendResult::sent;
}

void HVIPCChannel::flushLocked() {
  while (!out_.empty() && socket_) {
    Outgoing &item = out_.front();
    iovec vector{item.bytes.data() + item.offset, item.bytes.size() - item.offset};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (item.offset == 0 && item.fd) {
      std::memset(control, 0, sizeof control);
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr *message = CMSG_FIRSTHDR(&header);
      message->cmsg_level = SOL_SOCKET;
      message->cmsg_type = SCM_RIGHTS;
      message->cmsg_len = CMSG_LEN(sizeof(int));
      const int fd = item.fd.get();
      std::memcpy(CMSG_DATA(message), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL: a peer that vanished must cost an error, never the process.
    const ssize_t written = sendmsg(fd_, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writeArmed_ = true;
        updateInterestLocked();
        return;
      }
      // EPIPE, ECONNRESET: the peer is gone.
      if (role_ == Role::client) {
        // What the service wrote before it went (the reason it gives for the end)
        // may still wait in the socket: only the read side, having read it, ends
        // the channel. Nothing more is sent.
        writeFailed_ = true;
        out_.clear();
        outBytes_ = 0;
        writeArmed_ = false;
        updateInterestLocked();
        return;
      }
      shutdownLocked(CloseReason::peerClosed, strerror(errno));
      return;
    }
    item.fd.reset();
    item.offset += static_cast<std::size_t>(written);
    if (item.offset == item.bytes.size()) {
      outBytes_ -= item.bytes.size();
      out_.pop_front();
    }
  }
  writeArmed_ = false;
  updateInterestLocked();
}

void HVIPCChannel::onEvents(std::uint32_t events) {
  loopSequence_.check();
  // Writing needs no part of the reading: a thread in readUntil() may wait for
  // the reply to a request whose tail only the loop can write.
  if (events & EPOLLOUT) {
    HVMutexLock lock(mutex_);
    if (!closed_) flushLocked();
  }
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    HVMutexLock read(readMutex_);
    if (finished_) return;
    if (!(events & EPOLLIN) && isBacklogged()) {
      // The peer left while its calls waited: what it sent and was not read yet
      // will never be answered, so it is not read at all.
      finish(CloseReason::peerClosed, "the peer left with calls waiting");
      return;
    }
    readAvailable();
  }
}

std::size_t HVIPCChannel::readRoom() const {
  if (role_ == Role::client) return kReadChunk;
  const std::size_t buffered = inEnd_ - inBegin_;
  if (buffered < HVIPCWire::kHeaderBytes) return HVIPCWire::kHeaderBytes - buffered;
  const std::size_t frame = HVIPCWire::kHeaderBytes + HVIPCWire::bodyLength(std::string_view(
                                                          in_.data() + inBegin_, buffered));
  return std::min(kReadChunk, frame - buffered);
}

HVIPCCallTicket HVIPCChannel::takeCall(std::size_t bytes, std::size_t fds) {
  // The frame's bytes pass from the reading to the call.
  heldInput_ -= std::min(heldInput_, bytes);
  bufferedBytes_.store(heldInput_);
  delivered_.store(true);
  {
    HVMutexLock lock(mutex_);
    ++pendingCalls_;
    pendingBytes_ += bytes;
    pendingFDs_ += fds;
    updateInterestLocked();
  }
  return HVIPCCallTicket([weak = weak_from_this(), budget = budget_, bytes, fds] {
    if (budget) budget->give(bytes);
    if (auto self = weak.lock()) self->callAnswered(bytes, fds);
  });
}

void HVIPCChannel::callAnswered(std::size_t bytes, std::size_t fds) {
  HVMutexLock lock(mutex_);
  pendingCalls_ -= std::min<std::size_t>(pendingCalls_, 1);
  pendingBytes_ -= std::min(pendingBytes_, bytes);
  const std::size_t released = std::min(pendingFDs_, fds);
  pendingFDs_ -= released;
  heldDescriptors_.fetch_sub(released);
  updateInterestLocked();
}

void HVIPCChannel::armStallCheck() {
  if (stallCheckArmed_ || role_ != Role::service) return;
  stallCheckArmed_ = true;
  const HVInstant due = hvInstantAfter(lastByteAt_, limits_.partialFrameTimeout);
  const HVDuration delay = std::max(HVDuration::zero(), due - HVUptimeClock::now());
  HVGlobalQueue::asyncAfter(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->loop_->post([weak] {
      if (auto self = weak.lock()) self->checkStall();
    });
  });
}

void HVIPCChannel::checkStall() {
  loopSequence_.check();
  HVMutexLock read(readMutex_);
  stallCheckArmed_ = false;
  if (finished_ || inEnd_ == inBegin_) return;
  const HVInstant now = HVUptimeClock::now();
  // Paused by back-pressure, this side does not read: the peer is not late.
  if (isBacklogged()) lastByteAt_ = now;
  if (now - lastByteAt_ < limits_.partialFrameTimeout) {
    armStallCheck();
    return;
  }
  const std::size_t buffered = inEnd_ - inBegin_;
  std::string expected = "more";
  if (buffered >= HVIPCWire::kHeaderBytes) {
    expected = std::to_string(HVIPCWire::kHeaderBytes + HVIPCWire::bodyLength(std::string_view(
                                                            in_.data() + inBegin_, buffered)));
  }
  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByteAt_);
  finish(CloseReason::stalled, "a frame stopped arriving part-way: no byte for " +
                                   std::to_string(silent.count()) + " ms, " +
                                   std::to_string(buffered) + " of " + expected + " bytes came");
}

void HVIPCChannel::readAvailable() {
  for (int round = 0; round < kReadsPerWakeUp && !finished_; ++round) {
    // Back-pressure: the rest waits in the socket (the interest already says so).
    if (isBacklogged()) return;
    // The buffer grows with the bytes that arrive, never with what a header
    // announces: a peer that announces a large frame and stalls costs only what
    // it sent.
    const std::size_t room = readRoom();
    if (in_.size() - inEnd_ < room) {
      if (inBegin_ > 0) std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
      if (in_.size() - inEnd_ < room) in_.resize(inEnd_ + room);
    }

    if (budget_) {
      // The room is taken before the read, so that nothing is read that the
      // budget cannot hold; what the read does not fill goes back at once.
      {
        HVMutexLock lock(mutex_);
        waitingForBudget_ = true;
      }
      bool giveWay = false;
      const bool taken = budget_->takeOrWait(room, *this, &giveWay);
      {
        HVMutexLock lock(mutex_);
        if (taken || giveWay) waitingForBudget_ = false;
        updateInterestLocked();
      }
      if (giveWay) {
        finish(CloseReason::overLimit,
               "its frame (" + std::to_string(heldInput_) + " bytes so far) cannot fit in the " +
                   std::to_string(budget_->limit()) + " bytes the service holds for its clients");
        return;
      }
      if (!taken) return;  // woken by budgetFreed()
    }

    iovec vector{in_.data() + inEnd_, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFDsPerRead)];
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC: a received descriptor never leaks into a child process.
    const ssize_t count = recvmsg(fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (budget_) {
      const std::size_t got = count > 0 ? static_cast<std::size_t>(count) : 0;
      if (room > got) budget_->give(room - got);
      heldInput_ += got;
      bufferedBytes_.store(heldInput_);
    }
    if (count > 0) lastByteAt_ = HVUptimeClock::now();
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      finish(CloseReason::peerClosed, strerror(errno));
      return;
    }
    const bool truncated = (header.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr *message = CMSG_FIRSTHDR(&header); message;
         message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level != SOL_SOCKET || message->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t fds = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < fds; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(message) + i * sizeof(int), sizeof fd);
        frameFDs_.emplace_back(fd);
        heldDescriptors_.fetch_add(1);
      }
    }
    if (truncated) {
      finish(CloseReason::malformed, "descriptors were cut off");
      return;
    }
    if (role_ == Role::client && !frameFDs_.empty()) {
      finish(CloseReason::malformed, "a descriptor came to the client");
      return;
    }
    if (frameFDs_.size() > kMaxFDsPerFrame) {
      finish(CloseReason::malformed, "too many descriptors");
      return;
    }
    if (count == 0) {
      finish(CloseReason::peerClosed, "end of stream");
      return;
    }
    const auto bytes = static_cast<std::size_t>(count);
    inEnd_ += bytes;
    const bool drained = bytes < vector.iov_len;
    if (!parseFrames()) return;
    if (inEnd_ > inBegin_) armStallCheck();
    // A large frame grew the buffer; an idle connection gives the memory back.
    if (inBegin_ == inEnd_ && in_.size() > kKeptReadBuffer) {
      in_.resize(kReadChunk);
      in_.shrink_to_fit();
    }
    // A short read took all there was: asking again would only hear EAGAIN.
    if (drained) return;
  }
}

bool HVIPCChannel::parseFrames() {
  while (!finished_ && inEnd_ - inBegin_ >= HVIPCWire::kHeaderBytes) {
    const std::string_view available(in_.data() + inBegin_, inEnd_ - inBegin_);
    const std::size_t body = HVIPCWire::bodyLength(available);
    if (body > limits_.maxFrameBytes) {
      finish(CloseReason::malformed, "a frame of " + std::to_string(body) + " bytes is over the " +
                                         std::to_string(limits_.maxFrameBytes) + "-byte limit");
      return false;
    }
    if (available.size() < HVIPCWire::kHeaderBytes + body) break;
    std::string why;
    auto message = HVIPCWire::decode(available.substr(HVIPCWire::kHeaderBytes, body), &why);
    inBegin_ += HVIPCWire::kHeaderBytes + body;
    if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
    if (!message) {
      finish(CloseReason::malformed, why);
      return false;
    }
    const bool request =
        message->type == HVIPCMessageType::request || message->type == HVIPCMessageType::download;
    if (request != (role_ == Role::service)) {
      finish(CloseReason::malformed, "a message of the wrong direction");
      return false;
    }
    if (closeRequested()) {
      // This side ended the channel and the peer will hear so: what it sent
      // last must not run behind its back. The reason recorded wins in finish().
      finish(CloseReason::local, "closed");
      return false;
    }
    // On the service's side no read went past this frame: every descriptor
    // received since the previous frame came with this one's bytes.
    std::vector<HVUniqueFD> fds = std::move(frameFDs_);
    frameFDs_.clear();
    HVIPCCallTicket ticket;
    if (role_ == Role::service) ticket = takeCall(HVIPCWire::kHeaderBytes + body, fds.size());
    callbacks_.message(std::move(*message), std::move(fds), std::move(ticket));
  }
  return !finished_;
}

void HVIPCChannel::finish(CloseReason reason, const std::string &detail) {
  if (finished_) return;
  finished_ = true;
  CloseReason finalReason = reason;
  std::string finalDetail = detail;
  auto self = shared_from_this();  // the loop's handler may hold the last reference
  HVUniqueFD socket;
  {
    HVMutexLock lock(mutex_);
    // A close asked for locally names the cause better than the hang-up it caused.
    if (closeReason_) {
      finalReason = closeReason_->first;
      finalDetail = closeReason_->second;
    }
    closed_ = true;
    out_.clear();
    outBytes_ = 0;
    socket = std::move(socket_);
  }
  if (loop_->isCurrent()) {
    loop_->remove(fd_);
    socket.reset();
  } else {
    // Finished by a reader: the loop owns its registrations, and the descriptor
    // is closed only once the loop let go of it (its number cannot be reused
    // under the loop meanwhile).
    loop_->post([self, socket = std::move(socket)]() mutable {
      self->loop_->remove(self->fd_);
      socket.reset();
    });
  }
  heldDescriptors_.fetch_sub(frameFDs_.size());
  frameFDs_.clear();
  if (budget_) budget_->give(heldInput_);
  heldInput_ = 0;
  bufferedBytes_.store(0);
  in_.clear();
  in_.shrink_to_fit();
  if (callbacks_.closed) callbacks_.closed(finalReason, finalDetail);
  callbacks_ = {};
}
