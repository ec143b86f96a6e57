/*
 * Serves a simulated camera over PTP/IP on a loopback TCP port. One thread accepts connections and
 * gives each its own thread, whose first packet decides whether it carries commands or events. A
 * command connection runs one transaction after another: request, optional data from the host, the
 * camera's transact(), data to the host, response. Events, from transactions or from the camera's
 * sink, go out on the current event connection. mutex_ guards the set of sockets, the threads and
 * the event socket, and stop() must finish before the object goes away.
 */
#include "simulator/HVSimPTPIPServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "simulator/HVSimCamera.h"

using namespace HVSimPTP;

namespace {

constexpr uint32_t kInitCommandRequest = 1;
constexpr uint32_t kInitCommandAck = 2;
constexpr uint32_t kInitEventRequest = 3;
constexpr uint32_t kInitEventAck = 4;
constexpr uint32_t kCommandRequest = 6;
constexpr uint32_t kCommandResponse = 7;
constexpr uint32_t kEvent = 8;
constexpr uint32_t kStartData = 9;
constexpr uint32_t kData = 10;
constexpr uint32_t kEndData = 12;
constexpr uint32_t kPing = 13;
constexpr uint32_t kPong = 14;

// No packet of a host is larger than a data packet of this many bytes.
constexpr uint32_t kMaxPacket = 16u << 20;
// The most picture or dataset bytes put into one data packet to the host.
constexpr std::size_t kChunk = 1u << 20;

struct Packet {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

// Reads exactly n bytes, waking every 100 ms to see whether to give up.
template <class GiveUp>
bool readFull(int fd, uint8_t *out, std::size_t n, GiveUp giveUp) {
  // giveUp is asked after each poll, even when bytes are waiting, so a stopped server or vanished
  // camera reads no further. A host that closes early makes recv return 0, which counts as failure
  // because n bytes never came.
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (giveUp()) return false;
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool writeFull(int fd, const uint8_t *data, std::size_t n) {
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection closed
    // by the host an ordinary error instead of a SIGPIPE that would end the process.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

template <class GiveUp>
bool readPacket(int fd, Packet &packet, GiveUp giveUp) {
  uint8_t header[8];
  if (!readFull(fd, header, 8, giveUp)) return false;
  const uint32_t length = readLE32(header);
  // The length counts its own 8-byte header, so a smaller value would wrap in the subtraction
  // below, and the upper bound limits what a bad length can make resize() allocate.
  if (length < 8 || length > kMaxPacket) return false;
  packet.type = readLE32(header + 4);
  packet.payload.resize(length - 8);
  return packet.payload.empty() ||
         readFull(fd, packet.payload.data(), packet.payload.size(), giveUp);
}

std::vector<uint8_t> packet(uint32_t type, const std::vector<uint8_t> &payload) {
  Packer p;
  // A pong with no payload is thus a packet of length 8.
  p.u32(static_cast<uint32_t>(payload.size() + 8)).u32(type).bytes(payload);
  return p.take();
}

std::vector<uint8_t> containerPayload(const Container &c, std::size_t maxParams) {
  Packer p;
  p.u16(c.code).u32(c.transactionID);
  // Parameters beyond maxParams are dropped. Events are sent with up to 3 and responses with up to
  // 5; an event with 3 has a payload of 2 + 4 + 12 = 18 bytes.
  for (std::size_t i = 0; i < c.params.size() && i < maxParams; ++i)
    p.u32(c.params[i]);
  return p.take();
}

}  // namespace

HVSimPTPIPServer::HVSimPTPIPServer(std::shared_ptr<HVSimCamera> camera, std::string address,
                                   uint16_t port, int maxConnections)
    : camera_(std::move(camera)),
      address_(std::move(address)),
      port_(port),
      maxConnections_(maxConnections) {}

HVSimPTPIPServer::~HVSimPTPIPServer() {
  stop();
}

std::string HVSimPTPIPServer::portPath() const {
  // libgphoto2 opens the event connection on 15740 unless the path names another port.
  std::string path = "ptpip:" + address_ + ":" + std::to_string(port_);
  if (port_ != kDefaultPort) path += ":" + std::to_string(port_);
  return path;
}

bool HVSimPTPIPServer::start(std::string *error) {
  auto failWith = [&](const std::string &why) {
    if (error) *error = why;
    if (listenFD_ >= 0) ::close(listenFD_);
    listenFD_ = -1;
    return false;
  };
  in_addr addr{};
  // Accepts the whole 127 block by its top byte, in host order, so the simulator cannot be reached
  // from another machine.
  if (::inet_pton(AF_INET, address_.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127)
    return failWith(address_ + " is not a loopback address");
  listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFD_ < 0) return failWith(std::strerror(errno));
  const int one = 1;
  ::setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port_);
  if (::bind(listenFD_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(listenFD_, 8) != 0)
    return failWith("cannot listen on " + address_ + ":" + std::to_string(port_) + ": " +
                    std::strerror(errno));
  // Binding port 0 lets the system choose one; reading it back gives portPath() the real port.
  socklen_t len = sizeof sa;
  ::getsockname(listenFD_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // The sink holds a bare this, so stop() has to clear it before the server is destroyed.
  camera_->setEventSink(
      [this](const Container &event) { sendEvent(packet(kEvent, containerPayload(event, 3))); });
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void HVSimPTPIPServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop().
  if (stopping_.exchange(true)) return;
  if (listenFD_ >= 0) ::shutdown(listenFD_, SHUT_RDWR);
  // The accept thread has to end first: after that no new connection can be added to openFDs_ or
  // threads_ while they are being wound up.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    HVMutexLock lock(mutex_);
    // Shutting a socket down wakes a thread blocked on it; the descriptor is still closed by its
    // own serve().
    for (int fd : openFDs_)
      ::shutdown(fd, SHUT_RDWR);
    // The threads are taken out and joined without the lock, because each serve() needs mutex_ to
    // finish and joining under it would deadlock.
    threads.swap(threads_);
  }
  for (std::thread &t : threads)
    t.join();
  camera_->setEventSink(nullptr);
  if (listenFD_ >= 0) ::close(listenFD_);
  listenFD_ = -1;
}

void HVSimPTPIPServer::acceptLoop() {
  while (!stopping()) {
    pollfd p{listenFD_, POLLIN, 0};
    // The timeout lets the loop look at stopping() about ten times a second even when no host
    // connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HVMutexLock lock(mutex_);
    // Counting, inserting and starting the thread happen under one lock, so serve() cannot remove
    // a descriptor before it has been entered. A host over the limit has its connection accepted
    // and closed at once.
    if (liveConnections() >= maxConnections_ || stopping()) {
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    openFDs_.insert(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

int HVSimPTPIPServer::liveConnections() {
  // A connection the host has closed is gone for the camera as soon as the host's
  // close arrives, not when its thread next runs: a host that reconnects at once
  // (a new session tried again) must not find a slot its own closed connection holds.
  int live = 0;
  // Reads openFDs_, so the caller must hold mutex_.
  for (const int fd : openFDs_) {
    pollfd p{fd, POLLRDHUP, 0};
    // A poll with no timeout returns 0 for a quiet open connection, which counts as live, as does
    // one that has only data waiting.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP)) == 0) ++live;
  }
  return live;
}

bool HVSimPTPIPServer::eventsDelivered() {
  HVMutexLock lock(mutex_);
  if (eventFD_ < 0) return true;
  int unacknowledged = 0;
  // SIOCOUTQ gives the bytes in the send queue that the host's TCP has not acknowledged. Zero
  // means they reached its system, not that the program has read them. Without an event connection
  // nothing is waited for.
  return ::ioctl(eventFD_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

void HVSimPTPIPServer::sendEvent(const std::vector<uint8_t> &bytes) {
  HVMutexLock lock(mutex_);
  // Command threads, the event thread and the camera's sink may all send here; the lock keeps
  // their packets from mixing. With no event connection the event is dropped.
  if (eventFD_ >= 0) writeFull(eventFD_, bytes.data(), bytes.size());
}

void HVSimPTPIPServer::serve(int fd) {
  ++served_;
  auto giveUp = [this] { return stopping() || camera_->vanished(); };
  Packet first;
  if (readPacket(fd, first, giveUp)) {
    // The least a valid request can hold: a 16-byte GUID, the terminator of an empty name and a
    // 4-byte version.
    if (first.type == kInitCommandRequest && first.payload.size() >= 16 + 2 + 4) {
      uint32_t number;
      {
        HVMutexLock lock(mutex_);
        number = nextConnection_++;
      }
      Packer ack;
      ack.u32(number);
      for (int i = 0; i < 16; ++i)
        ack.u8(static_cast<uint8_t>(0xA0 + i));
      // The model name goes out as 16-bit units, ended by the zero below. The cast to an unsigned
      // byte stops a negative char from being sign-extended.
      for (char c : camera_->config().model)
        ack.u16(static_cast<uint8_t>(c));
      ack.u16(0).u32(0x00010000);
      const auto bytes = packet(kInitCommandAck, ack.take());
      if (writeFull(fd, bytes.data(), bytes.size())) serveCommands(fd, number);
    } else if (first.type == kInitEventRequest && first.payload.size() >= 4) {
      const auto bytes = packet(kInitEventAck, {});
      if (writeFull(fd, bytes.data(), bytes.size())) {
        {
          // Set only after the acknowledgement is written, so that no event can reach the host
          // ahead of it.
          HVMutexLock lock(mutex_);
          eventFD_ = fd;
        }
        // The host never writes on the event connection except pings; hold it until
        // it closes or the camera goes.
        Packet p;
        while (readPacket(fd, p, giveUp)) {
          if (p.type == kPing) sendEvent(packet(kPong, {}));
        }
        HVMutexLock lock(mutex_);
        // A newer event connection may have taken over eventFD_ meanwhile; this one must not clear
        // it.
        if (eventFD_ == fd) eventFD_ = -1;
      }
    }
  }
  HVMutexLock lock(mutex_);
  // Erased and closed under the same lock: once closed, the number can be reused for another
  // socket, and stop() or the connection count would otherwise act on the wrong one.
  openFDs_.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void HVSimPTPIPServer::serveCommands(int fd, uint32_t) {
  auto giveUp = [this] { return stopping() || camera_->vanished(); };
  Packet request;
  // One data-in packet buffer for the connection: a download of GetPartialObject
  // chunks reuses it instead of taking (and zeroing) fresh memory per transaction.
  std::vector<uint8_t> chunk;
  // Every return in this loop ends the connection, since serve() closes the socket afterwards.
  // That is also how a malformed packet is answered.
  while (readPacket(fd, request, giveUp)) {
    if (request.type == kPing) {
      const auto pong = packet(kPong, {});
      if (!writeFull(fd, pong.data(), pong.size())) return;
      continue;
    }
    // Data phase, operation code and transaction id take 4 + 2 + 4 = 10 bytes, so the three reads
    // below cannot fail.
    if (request.type != kCommandRequest || request.payload.size() < 10) return;
    Unpacker u(request.payload);
    uint32_t dataPhase;
    Container command;
    u.u32(dataPhase);
    u.u16(command.code);
    u.u32(command.transactionID);
    uint32_t value;
    // The number of parameters is not sent; it follows from the payload. A payload of 18 bytes
    // leaves 8 after the fixed part, which makes 2.
    while (command.params.size() < 5 && u.u32(value))
      command.params.push_back(value);

    std::vector<uint8_t> dataOut;
    // Phase 2 announces data from the host: a start packet with the total size, then data packets
    // up to an end packet.
    if (dataPhase == 2) {
      Packet start;
      if (!readPacket(fd, start, giveUp) || start.type != kStartData || start.payload.size() < 12)
        return;
      const uint64_t total = readLE32(start.payload.data() + 4) |
                             (static_cast<uint64_t>(readLE32(start.payload.data() + 8)) << 32);
      // The total is a 64-bit number chosen by the host, so it is bounded before any data is
      // collected.
      if (total > kMaxPacket) return;
      while (dataOut.size() < total) {
        Packet data;
        // Each data packet repeats the transaction id in its first 4 bytes, which are not data and
        // are left out of the sum. A packet that would go past the announced total ends the
        // connection.
        if (!readPacket(fd, data, giveUp) || (data.type != kData && data.type != kEndData) ||
            data.payload.size() < 4 || dataOut.size() + data.payload.size() - 4 > total)
          return;
        dataOut.insert(dataOut.end(), data.payload.begin() + 4, data.payload.end());
        if (data.type == kEndData) break;
      }
    }

    HVSimCamera::Result result = camera_->transact(command, dataOut);
    // A camera that vanishes without a byte count goes silently: the host sees the connection
    // close with neither data nor response.
    if (result.vanished && !result.vanishAfterBytes) return;
    if (result.dataIn) {
      const uint64_t size = result.dataIn->size();
      Packer start;
      start.u32(command.transactionID).u64(size);
      auto bytes = packet(kStartData, start.take());
      if (!writeFull(fd, bytes.data(), bytes.size())) return;
      const uint64_t limit =
          result.vanishAfterBytes ? std::min(*result.vanishAfterBytes, size) : size;
      uint64_t sent = 0;
      // Runs at least once, so an empty dataset still gets its end packet of 12 bytes. With 2.5
      // MiB the host receives two data packets of 1 MiB and an end packet with the remaining half.
      do {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, size - sent));
        const bool last = sent + n == size;
        // sent never passes limit, because the loop returns as soon as a packet is cut short. With
        // a limit of 1.25 MiB the first packet goes out whole and the second stops after its
        // header and 0.25 MiB, while its length field still promises 1 MiB.
        const std::size_t allowed = static_cast<std::size_t>(std::min<uint64_t>(n, limit - sent));
        chunk.resize(12 + n);
        writeLE32(chunk.data(), static_cast<uint32_t>(12 + n));
        writeLE32(chunk.data() + 4, last ? kEndData : kData);
        writeLE32(chunk.data() + 8, command.transactionID);
        if (n) result.dataIn->read(sent, std::span<uint8_t>(chunk.data() + 12, n));
        // A camera that vanishes mid-transfer stops inside a packet.
        if (!writeFull(fd, chunk.data(), allowed < n ? 12 + allowed : chunk.size())) return;
        if (allowed < n) return;
        sent += n;
      } while (sent < size);
    }
    // Reached when the vanishing point lies at or beyond the end of the data: the host has all the
    // bytes but never gets the response.
    if (result.vanished) return;
    const auto response = packet(kCommandResponse, containerPayload(result.response, 5));
    if (!writeFull(fd, response.data(), response.size())) return;
    // The transaction's events are written after its response, though on another connection, so
    // the host may still read them in either order.
    for (const Container &event : result.events)
      sendEvent(packet(kEvent, containerPayload(event, 3)));
  }
}
