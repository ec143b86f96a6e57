// The frames that travel over the service's socket, independent of what the
// payloads mean. A frame is a 4-byte little-endian body length, then the body:
//   u8 type | u64 id (little-endian) | u8 flags | fields
// where each field is a u32 little-endian length and that many bytes, and the
// fields of each type are:
//   request        (1)  kind, payload                      id names the request
//   download       (2)  handle; flag bit 0 = deleteAfter   one descriptor rides along (SCM_RIGHTS)
//   reply          (3)  ok: data; failed: domain, message, code (8 bytes)
//   downloadReply  (4)  ok: none; failed: domain, message, code
//   event          (5)  data                               id 0
//   liveViewFrame  (6)  jpeg, info                         id 0
// Replies carry flag bit 0 = ok and the id of their request. Anything else (an
// unknown type, a field count or length that does not add up to the body, flag
// bits that mean nothing) is malformed. Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HVIPCTypes.h"

enum class HVIPCMessageType : std::uint8_t {
  request = 1,
  download = 2,
  reply = 3,
  downloadReply = 4,
  event = 5,
  liveViewFrame = 6,
};

struct HVIPCMessage {
  HVIPCMessageType type = HVIPCMessageType::event;
  std::uint64_t id = 0;
  std::string kind;                 // request
  std::string handle;               // download
  bool deleteAfter = false;         // download
  HVIPCBytes data;                  // request payload, reply data, event data, frame JPEG
  HVIPCBytes info;                  // frame info
  std::optional<HVIPCError> error;  // a failed reply or download reply

  bool operator==(const HVIPCMessage &) const = default;
};

namespace HVIPCWire {
inline constexpr std::size_t kHeaderBytes = 4;

// The whole frame (header and body) of a message.
std::string encode(const HVIPCMessage &message);
// The body length a header announces (the first four bytes of `header`).
std::uint32_t bodyLength(std::string_view header);
// Reads one body; on malformed input answers nothing and says why in `error`.
std::optional<HVIPCMessage> decode(std::string_view body, std::string *error);
}  // namespace HVIPCWire
