/*
 * Lets tests drive a gphoto2 port module without hardware, by giving it a table of fake transport
 * functions. Those functions all work on one shared object: they log what the module asked for and
 * answer from what the test stored there. A test resets that object, which also fills the table,
 * registers the table with the loaded module, then lists or opens ports through libgphoto2.
 * Further helpers build and read the little-endian containers that serve as commands, replies and
 * expected values.
 */
#include "tests/plugin/HalvoICCTestSupport.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace halvo_icc_test {

namespace {

// Low byte first, whatever the host's byte order: 0x1234 is appended as 34 12.
void put16(Bytes &bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(Bytes &bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts these 12 bytes (4 + 2 + 2 + 4) as well as whatever the caller appends.
Bytes header(uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
  Bytes bytes;
  put32(bytes, length);
  put16(bytes, type);
  put16(bytes, code);
  put32(bytes, tid);
  return bytes;
}

// The answer does not depend on the capacity or on a null array: with three cameras and room for
// two, two records are written and 3 is returned. fillAnswer replaces that count, for instance
// with an error.
int fakeFill(halvo_icc_device_info *records, int capacity) {
  FakeTransport &fake = FakeTransport::shared();
  fake.fills++;
  if (records != nullptr) {
    for (int i = 0; i < capacity && i < static_cast<int>(fake.cameras.size()); ++i) {
      records[i] = fake.cameras[i];
    }
  }
  return fake.fillAnswer.value_or(static_cast<int>(fake.cameras.size()));
}

int fakeOpen(uint32_t id, int timeout) {
  FakeTransport &fake = FakeTransport::shared();
  // Logged before the result is known, so refused opens are counted too.
  fake.opens.emplace_back(id, timeout);
  return fake.openResult;
}

void fakeClose(uint32_t id) {
  FakeTransport::shared().closes.push_back(id);
}

int fakeTransact(uint32_t id, const uint8_t *command, uint32_t commandLength,
                 const uint8_t *dataOut, uint32_t dataOutLength, uint8_t **dataIn,
                 uint32_t *dataInLength, uint8_t *response, uint32_t responseCapacity,
                 uint32_t *responseLength, int timeout) {
  FakeTransport &fake = FakeTransport::shared();
  TransactCall call{id, Bytes(command, command + commandLength), std::nullopt, timeout};
  if (dataOut != nullptr) call.dataOut = Bytes(dataOut, dataOut + dataOutLength);
  // Recorded before a reply is chosen, so a failing call still shows up in the log.
  fake.calls.push_back(call);
  TransactReply reply;
  // Queued replies are used up first, in order; the responder is asked only when the queue is
  // empty. With neither, the call fails.
  if (!fake.replies.empty()) {
    reply = fake.replies.front();
    fake.replies.pop_front();
  } else if (fake.responder) {
    reply = fake.responder(call);
  } else {
    reply.result = HALVO_ICC_FAILED;
  }
  // A failure leaves every output parameter as the caller had it.
  if (reply.result < 0) return reply.result;
  *dataIn = nullptr;
  *dataInLength = 0;
  if (reply.dataIn) {
    // The extra byte keeps the request above zero, so an empty data phase still hands out a real
    // buffer, distinct from no data phase (null).
    auto *buffer = static_cast<uint8_t *>(std::malloc(reply.dataIn->size() + 1));
    if (!reply.dataIn->empty()) std::memcpy(buffer, reply.dataIn->data(), reply.dataIn->size());
    *dataIn = buffer;
    *dataInLength = reply.claimedSize.value_or(static_cast<uint32_t>(reply.dataIn->size()));
    // Counted here and in fakeFree, so a test can compare the two to find buffers the module kept.
    fake.handedOut++;
  }
  // A response of 20 bytes with room for 12 is cut, and 12 is the length reported.
  uint32_t copied = std::min<uint32_t>(responseCapacity, reply.response.size());
  if (copied > 0) std::memcpy(response, reply.response.data(), copied);
  *responseLength = copied;
  return reply.result;
}

int fakeNextEvent(uint32_t id, uint8_t *buffer, uint32_t capacity, int timeout) {
  FakeTransport &fake = FakeTransport::shared();
  fake.eventPolls.emplace_back(id, timeout);
  // An empty queue answers 0 at once; the timeout is logged but not waited for.
  if (fake.events.empty()) return 0;
  EventReply reply = fake.events.front();
  fake.events.pop_front();
  uint32_t copied = std::min<uint32_t>(capacity, reply.bytes.size());
  if (copied > 0) std::memcpy(buffer, reply.bytes.data(), copied);
  // The scripted answer is independent of the bytes copied, so it can be an error or a differing
  // length.
  return reply.answer;
}

void fakeFree(void *buffer) {
  FakeTransport::shared().freed++;
  std::free(buffer);
}

void *moduleHandle = nullptr;
halvo_icc_register_transport_fn registerFunction = nullptr;

}  // namespace

// Two parameters give a length of 12 + 4 * 2 = 20.
Bytes container(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t> &params) {
  Bytes bytes = header(static_cast<uint32_t>(12 + 4 * params.size()), type, code, tid);
  for (uint32_t param : params)
    put32(bytes, param);
  return bytes;
}

Bytes command(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params) {
  return container(1, code, tid, params);
}

Bytes response(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params) {
  return container(3, code, tid, params);
}

Bytes event(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params) {
  return container(4, code, tid, params);
}

// Announces a payload without appending it, so a test can send the header and the data separately.
Bytes dataHeader(uint16_t code, uint32_t tid, uint32_t payloadLength) {
  return header(12 + payloadLength, 2, code, tid);
}

Bytes dataContainer(uint16_t code, uint32_t tid, const Bytes &payload) {
  Bytes bytes = dataHeader(code, tid, static_cast<uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Values wrap after 255: a count of 4 from 254 gives 254, 255, 0, 1.
Bytes sequence(size_t count, uint8_t first) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// at() throws when fewer than four bytes remain. The top byte is widened to unsigned first, as
// shifting it as an int could reach the sign bit.
uint32_t le32(const Bytes &bytes, size_t offset) {
  return bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
         (static_cast<uint32_t>(bytes.at(offset + 3)) << 24);
}

uint16_t le16(const Bytes &bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

halvo_icc_device_info camera(uint32_t id, const std::string &name, bool acceptsPTP, uint16_t vendor,
                             uint16_t product) {
  halvo_icc_device_info record{};
  record.id = id;
  record.vendor = vendor;
  record.product = product;
  record.accepts_ptp = acceptsPTP ? 1 : 0;
  std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
  return record;
}

FakeTransport &FakeTransport::shared() {
  static FakeTransport fake;
  return fake;
}

// The assignment clears the table as well, so the entries must be set after it. The shared object
// stays at the same address.
void FakeTransport::reset() {
  *this = FakeTransport();
  table.version = HALVO_ICC_TRANSPORT_VERSION;
  table.fill = fakeFill;
  table.open = fakeOpen;
  table.close = fakeClose;
  table.transact = fakeTransact;
  table.next_event = fakeNextEvent;
  table.free = fakeFree;
}

void loadModule() {
  if (moduleHandle != nullptr) return;
  // Must come before any port list is loaded, since libgphoto2 reads this variable to find its
  // port modules.
  setenv("IOLIBS", HALVO_ICC_TEST_IOLIBS, 1);
  // Kept loaded so that the leak report can name libusb (see below).
  dlopen(HALVO_ICC_TEST_IOLIBS "/usb1.so", RTLD_NOW | RTLD_LOCAL);
  // Opening the same file again yields this same instance, so the transport registered here is the
  // one libgphoto2's calls reach.
  moduleHandle = dlopen(HALVO_ICC_TEST_IOLIBS "/halvo_icc.so", RTLD_NOW | RTLD_LOCAL);
  if (moduleHandle == nullptr) throw std::runtime_error(dlerror());
  void *symbol = dlsym(moduleHandle, HALVO_ICC_REGISTER_SYMBOL);
  if (symbol == nullptr) throw std::runtime_error("no registration entry point");
  registerFunction = reinterpret_cast<halvo_icc_register_transport_fn>(symbol);
}

void registerTransport(const halvo_icc_transport *transport) {
  loadModule();
  registerFunction(transport);
}

std::vector<ListedPort> listICCPorts(int *loadResult) {
  loadModule();
  GPPortInfoList *list = nullptr;
  gp_port_info_list_new(&list);
  int result = gp_port_info_list_load(list);
  if (loadResult != nullptr) *loadResult = result;
  std::vector<ListedPort> ports;
  int count = gp_port_info_list_count(list);
  for (int i = 0; i < count; ++i) {
    GPPortInfo info;
    gp_port_info_list_get_info(list, i, &info);
    char *path = nullptr;
    char *name = nullptr;
    gp_port_info_get_path(info, &path);
    gp_port_info_get_name(info, &name);
    // Path and name are copied into strings here, before the list that owns them is freed.
    if (std::strncmp(path, "usb:ICC,", 8) == 0) ports.push_back({path, name});
  }
  gp_port_info_list_free(list);
  return ports;
}

// Returns null when the path is not listed or the port refuses its info; otherwise the caller owns
// the port and must free it.
GPPort *newPort(const std::string &path) {
  loadModule();
  GPPortInfoList *list = nullptr;
  gp_port_info_list_new(&list);
  gp_port_info_list_load(list);
  int index = gp_port_info_list_lookup_path(list, path.c_str());
  GPPort *port = nullptr;
  if (index >= 0) {
    GPPortInfo info;
    gp_port_info_list_get_info(list, index, &info);
    gp_port_new(&port);
    if (gp_port_set_info(port, info) < GP_OK) {
      gp_port_free(port);
      port = nullptr;
    }
  }
  gp_port_info_list_free(list);
  return port;
}

}  // namespace halvo_icc_test
