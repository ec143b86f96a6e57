// Test support for the halvo_icc port library: a scripted transport table, PTP
// container builders, and real libgphoto2_port loading the module from a folder that
// also holds the stock port libraries. Single-threaded; one fake per process, because
// the table's functions carry no context.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>

#include "halvo_icc/halvo_icc_transport.h"

namespace halvo_icc_test {

using Bytes = std::vector<uint8_t>;

// PTP USB containers, little-endian.
Bytes container(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t> &params);
Bytes command(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params = {});
Bytes response(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params = {});
Bytes dataContainer(uint16_t code, uint32_t tid, const Bytes &payload);
Bytes dataHeader(uint16_t code, uint32_t tid, uint32_t payloadLength);
Bytes event(uint16_t code, uint32_t tid, const std::vector<uint32_t> &params = {});
Bytes sequence(size_t count, uint8_t first = 0);
uint32_t le32(const Bytes &bytes, size_t offset);
uint16_t le16(const Bytes &bytes, size_t offset);

halvo_icc_device_info camera(uint32_t id, const std::string &name, bool acceptsPTP = true,
                             uint16_t vendor = 0x04a9, uint16_t product = 0x32d4);

// One transaction as the transport saw it.
struct TransactCall {
  uint32_t id;
  Bytes command;
  std::optional<Bytes> dataOut;  // none when the port passed no data-out
  int timeout;
};

// One scripted transaction answer.
struct TransactReply {
  int result = 0;
  std::optional<Bytes> dataIn;          // handed out in a malloc'd buffer
  std::optional<uint32_t> claimedSize;  // data-in length reported instead of the real one
  Bytes response;                       // copied up to the capacity the port offers
};

struct EventReply {
  int answer;   // the table's answer: a length, 0 or a result
  Bytes bytes;  // copied up to the capacity the port offers
};

class FakeTransport {
 public:
  static FakeTransport &shared();
  void reset();

  halvo_icc_transport table{};

  std::vector<halvo_icc_device_info> cameras;
  std::optional<int> fillAnswer;  // answer of fill instead of the camera count
  int fills = 0;

  int openResult = 0;
  std::vector<std::pair<uint32_t, int>> opens;  // (id, time-out)
  std::vector<uint32_t> closes;

  std::deque<TransactReply> replies;
  std::function<TransactReply(const TransactCall &)> responder;  // when no reply is queued
  std::vector<TransactCall> calls;
  int handedOut = 0;
  int freed = 0;

  std::deque<EventReply> events;
  std::vector<std::pair<uint32_t, int>> eventPolls;  // (id, time-out)
};

// The module loaded from the test's iolibs folder, kept loaded for the process so that
// its registration survives libgphoto2's own loads and unloads. IOLIBS names the folder.
void loadModule();
void registerTransport(const halvo_icc_transport *transport);

struct ListedPort {
  std::string path;
  std::string name;
  bool operator==(const ListedPort &) const = default;
};

// The "usb:ICC," ports of a fresh port list; the result of the load in *loadResult.
std::vector<ListedPort> listICCPorts(int *loadResult = nullptr);

// A port set up by libgphoto2 on the listed path (not opened). Null when not listed.
GPPort *newPort(const std::string &path);

}  // namespace halvo_icc_test
