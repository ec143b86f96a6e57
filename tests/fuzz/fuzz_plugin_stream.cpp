// The port library's PTP byte stream (write, read, check_int), compiled into the
// target, driven by a script: each step of the input is a write (raw bytes, a command
// container or a data phase), a read or an event poll of any size, an answer queued
// for the fake transport table (any result, data-in, response or event bytes), or a
// close and reopen of the port, in any order. The stream may refuse anything but must
// never touch memory it does not own, answer more bytes than were asked for, or keep a
// buffer the transport handed out.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

extern "C" {
#include "plugin/halvo_icc_port.h"
}
#include "tests/fuzz/HVFuzzCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the script; past its end every read answers zeros. Every read is a statement
// of its own: the order in which a call's arguments are evaluated differs between
// compilers, and a script must mean the same under gcc and clang.
class Script {
 public:
  Script(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return offset_ >= size_; }
  std::uint8_t u8() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::uint16_t u16() {
    const std::uint8_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint16_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  Bytes bytes(std::size_t count) {
    const std::size_t take = std::min(count, size_ - std::min(offset_, size_));
    Bytes out(data_ + offset_, data_ + offset_ + take);
    offset_ += take;
    out.resize(count, 0);
    return out;
  }
  // A size as the driver asks them: mostly small, sometimes a whole block or odd.
  int size() {
    switch (u8() % 4) {
      case 0:
        return u8();
      case 1:
        return 512;
      case 2:
        return u16() % 8192;
      default:
        return static_cast<int>(static_cast<std::int16_t>(u16()));  // may be 0 or negative
    }
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

void put16(Bytes &bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes &bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes header(std::uint32_t length, std::uint16_t type, std::uint16_t code, std::uint32_t tid) {
  Bytes out(12);
  put32(out, 0, length);
  put16(out, 4, type);
  put16(out, 6, code);
  put32(out, 8, tid);
  return out;
}

struct TransactAnswer {
  int result = 0;
  std::optional<Bytes> dataIn;
  Bytes response;
  std::uint32_t responseLength = 0;  // as the table reports it, whatever it wrote
};

struct EventAnswer {
  int result = 0;
  Bytes bytes;
};

// The fake table's state; the table's functions carry no context.
struct Fake {
  std::deque<TransactAnswer> transacts;
  std::deque<EventAnswer> events;
  int handedOut = 0;
  int freed = 0;
};
Fake fake;

int fakeFill(halvo_icc_device_info *, int) {
  return 1;
}
int fakeOpen(std::uint32_t, int) {
  return 0;
}
void fakeClose(std::uint32_t) {}

int fakeTransact(std::uint32_t, const std::uint8_t *command, std::uint32_t commandLength,
                 const std::uint8_t *dataOut, std::uint32_t dataOutLength, std::uint8_t **dataIn,
                 std::uint32_t *dataInLength, std::uint8_t *response,
                 std::uint32_t responseCapacity, std::uint32_t *responseLength, int) {
  HV_FUZZ_CHECK(commandLength >= 12 && commandLength <= 32, "a command of %u bytes", commandLength);
  HV_FUZZ_CHECK(dataOut != nullptr || dataOutLength == 0, "a data-out length without bytes");
  // Touch every byte the port claims to hand over, so that the sanitizer sees a lie.
  volatile std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < commandLength; ++i)
    sum = sum + command[i];
  for (std::uint32_t i = 0; i < dataOutLength; ++i)
    sum = sum + dataOut[i];
  (void)sum;

  TransactAnswer answer;
  if (!fake.transacts.empty()) {
    answer = std::move(fake.transacts.front());
    fake.transacts.pop_front();
  } else {
    answer.response = header(12, 3, 0x2001, 0);
    answer.responseLength = 12;
  }
  if (answer.result < 0) return answer.result;
  const std::size_t written = std::min<std::size_t>(answer.response.size(), responseCapacity);
  std::memcpy(response, answer.response.data(), written);
  *responseLength = answer.responseLength;
  if (answer.dataIn) {
    auto *buffer =
        static_cast<std::uint8_t *>(std::malloc(std::max<std::size_t>(answer.dataIn->size(), 1)));
    if (!answer.dataIn->empty()) std::memcpy(buffer, answer.dataIn->data(), answer.dataIn->size());
    *dataIn = buffer;
    *dataInLength = static_cast<std::uint32_t>(answer.dataIn->size());
    ++fake.handedOut;
  }
  return 0;
}

int fakeNextEvent(std::uint32_t, std::uint8_t *buffer, std::uint32_t capacity, int) {
  if (fake.events.empty()) return 0;
  EventAnswer answer = std::move(fake.events.front());
  fake.events.pop_front();
  std::memcpy(buffer, answer.bytes.data(), std::min<std::size_t>(answer.bytes.size(), capacity));
  return answer.result;
}

void fakeFree(void *buffer) {
  ++fake.freed;
  std::free(buffer);
}

const halvo_icc_transport kTable = {HALVO_ICC_TRANSPORT_VERSION,
                                    0,
                                    fakeFill,
                                    fakeOpen,
                                    fakeClose,
                                    fakeTransact,
                                    fakeNextEvent,
                                    fakeFree};

// The table's results and a few libgphoto2 would never see.
constexpr int kResults[] = {0,
                            0,
                            0,
                            HALVO_ICC_TIMEOUT,
                            HALVO_ICC_GONE,
                            HALVO_ICC_NOT_AUTHORIZED,
                            HALVO_ICC_FAILED,
                            HALVO_ICC_NOT_STARTED,
                            HALVO_ICC_NO_PTP,
                            -77};

// The codes the stream treats apart, and any other.
std::uint16_t opcode(Script &script) {
  constexpr std::uint16_t kCodes[] = {0x1002, 0x1003, 0x1018, 0x101C, 0x9205, 0x9207, 0x1009};
  const std::uint8_t pick = script.u8();
  return pick < std::size(kCodes) * 16 ? kCodes[pick % std::size(kCodes)] : script.u16();
}

// A response or event container with `params` parameters from the script, whose
// length field the script sometimes replaces.
Bytes withParameters(Script &script, std::uint8_t params, std::uint16_t type, std::uint16_t code,
                     std::uint32_t tid) {
  Bytes container = header(12 + 4u * params, type, code, tid);
  for (std::uint8_t i = 0; i < params; ++i) {
    const Bytes param = script.bytes(4);
    container.insert(container.end(), param.begin(), param.end());
  }
  if (script.u8() % 4 == 0) put32(container, 0, script.u32());
  return container;
}

void queueTransact(Script &script) {
  TransactAnswer answer;
  answer.result = kResults[script.u8() % std::size(kResults)];
  const std::uint16_t code = opcode(script);
  const std::uint32_t tid = script.u32();
  switch (script.u8() % 4) {
    case 0:
      break;
    case 1:
      answer.dataIn = script.bytes(script.u16() % 2048);
      break;
    case 2: {  // a whole data container of the transaction
      Bytes payload = script.bytes(script.u16() % 2048);
      Bytes container = header(static_cast<std::uint32_t>(12 + payload.size()), 2, code, tid);
      container.insert(container.end(), payload.begin(), payload.end());
      answer.dataIn = container;
      break;
    }
    default:
      answer.dataIn = Bytes();
      break;
  }
  const std::uint8_t params = script.u8() % 8;
  const std::uint16_t type = script.u8() % 5 == 0 ? script.u16() : 3;
  const std::uint16_t result = script.u8() % 2 ? 0x2001 : script.u16();
  const std::uint32_t responseTID = script.u32();
  answer.response = withParameters(script, params, type, result, responseTID);
  answer.responseLength =
      script.u8() % 4 == 0 ? script.u8() : static_cast<std::uint32_t>(answer.response.size());
  fake.transacts.push_back(std::move(answer));
}

void queueEvent(Script &script) {
  EventAnswer answer;
  const std::uint8_t params = script.u8() % 8;
  const std::uint16_t type = script.u8() % 5 == 0 ? script.u16() : 4;
  const std::uint16_t code = script.u16();
  const std::uint32_t tid = script.u32();
  answer.bytes = withParameters(script, params, type, code, tid);
  switch (script.u8() % 4) {
    case 0:
      answer.result = kResults[script.u8() % std::size(kResults)];
      break;
    case 1:
      answer.result = script.u8();
      break;
    default:
      answer.result = static_cast<int>(answer.bytes.size());
      break;
  }
  fake.events.push_back(std::move(answer));
}

class Port {
 public:
  Port() {
    HV_FUZZ_CHECK(gp_port_new(&port_) == GP_OK, "no port");
    ops_ = gp_port_library_operations();
    std::snprintf(port_->settings.usb.port, sizeof port_->settings.usb.port, "usb:ICC,1");
    HV_FUZZ_CHECK(ops_->init(port_) == GP_OK, "init failed");
    open();
  }
  ~Port() {
    ops_->close(port_);
    ops_->exit(port_);
    std::free(ops_);
    gp_port_free(port_);
  }
  void open() { HV_FUZZ_CHECK(ops_->open(port_) == GP_OK, "open failed"); }
  void close() { ops_->close(port_); }

  void write(const Bytes &bytes) {
    const int size = static_cast<int>(bytes.size());
    const int r = ops_->write(port_, reinterpret_cast<const char *>(bytes.data()), size);
    HV_FUZZ_CHECK(r < 0 || r == size, "a write of %d bytes answered %d", size, r);
  }
  void read(int size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::max(size, 0)));
    const int r = ops_->read(port_, buffer.data(), size);
    HV_FUZZ_CHECK(r <= std::max(size, 0), "a read of %d bytes answered %d", size, r);
  }
  void checkInt(int size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::max(size, 0)));
    const int r = ops_->check_int(port_, buffer.data(), size, 0);
    HV_FUZZ_CHECK(r <= std::max(size, 0), "an event poll of %d bytes answered %d", size, r);
  }

 private:
  GPPort *port_ = nullptr;
  halvo_icc_port_operations *ops_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fake = Fake();
  halvo_icc_register_transport(&kTable);
  {
    Script script(data, size);
    Port port;
    while (!script.done()) {
      switch (script.u8() % 9) {
        case 0:  // raw bytes
          port.write(script.bytes(script.size() & 0xfff));
          break;
        case 1: {  // a command container
          const std::uint8_t params = script.u8() % 7;
          const std::uint16_t code = opcode(script);
          const std::uint32_t tid = script.u32();
          Bytes command = header(12 + 4u * params, 1, code, tid);
          for (std::uint8_t i = 0; i < params; ++i) {
            const Bytes param = script.bytes(4);
            command.insert(command.end(), param.begin(), param.end());
          }
          port.write(command);
          break;
        }
        case 2: {  // a data phase: its header with any length, then the payload in pieces
          const Bytes payload = script.bytes(script.u16() % 4096);
          const std::uint32_t length =
              script.u8() % 2 ? static_cast<std::uint32_t>(12 + payload.size()) : script.u32();
          const std::uint16_t code = opcode(script);
          const std::uint32_t tid = script.u32();
          Bytes first = header(length, 2, code, tid);
          const std::size_t split = payload.empty() ? 0 : script.u16() % (payload.size() + 1);
          first.insert(first.end(), payload.begin(), payload.begin() + static_cast<long>(split));
          port.write(first);
          if (split < payload.size())
            port.write(Bytes(payload.begin() + static_cast<long>(split), payload.end()));
          break;
        }
        case 3:
        case 4:
          port.read(script.size());
          break;
        case 5:
          port.checkInt(script.size());
          break;
        case 6:
          queueTransact(script);
          break;
        case 7:
          queueEvent(script);
          break;
        default:
          port.close();
          if (script.u8() % 2) port.open();
          break;
      }
    }
  }
  HV_FUZZ_CHECK(fake.freed == fake.handedOut, "%d data-in buffers handed out, %d freed",
                fake.handedOut, fake.freed);
  halvo_icc_register_transport(nullptr);
  return 0;
}
