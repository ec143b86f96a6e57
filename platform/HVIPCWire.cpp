/*
 * Turns a message into one length-prefixed frame, and a received body back into a message.
 * encode() collects views of the fields that the type calls for, adds up their sizes and writes
 * everything into a single buffer. On the receiving side bodyLength() tells how many bytes to
 * gather after the header, and decode() then takes that body without the header, splits it into
 * fields and checks them against the type. The size limits of HVIPCLimits are not applied here, so
 * they are up to the caller.
 */
#include "platform/HVIPCWire.h"

#include <vector>

namespace {

// Shifting fixes the byte order on the wire whatever the machine uses: 0x0102 goes out as 02 01 00
// 00.
void putU32(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putU64(std::string &out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putField(std::string &out, std::string_view field) {
  putU32(out, static_cast<std::uint32_t>(field.size()));
  out.append(field);
}

// Accepts at most eight bytes, since a ninth would shift by 64, which is undefined. The step
// through unsigned char keeps a byte such as 0xff from spreading its sign over the higher ones.
// The bytes 2c 01 00 00 give 300.
std::uint64_t readLE(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

// The code travels as an ordinary field of eight bytes. A negative one goes out in two's
// complement, so -1 becomes eight 0xff bytes, and decode() casts it back.
std::string codeField(std::int64_t code) {
  std::string out;
  putU64(out, static_cast<std::uint64_t>(code));
  return out;
}

bool isReply(HVIPCMessageType type) {
  return type == HVIPCMessageType::reply || type == HVIPCMessageType::downloadReply;
}

}  // namespace

namespace HVIPCWire {

std::string encode(const HVIPCMessage &message) {
  std::vector<std::string_view> fields;
  // Declared outside the switch because fields holds only views: this string and the message must
  // stay unchanged until the last loop has copied them.
  std::string code;
  std::uint8_t flags = 0;
  switch (message.type) {
    case HVIPCMessageType::request:
      fields = {message.kind, message.data};
      break;
    case HVIPCMessageType::download:
      fields = {message.handle};
      flags = message.deleteAfter ? 1 : 0;
      break;
    case HVIPCMessageType::reply:
    case HVIPCMessageType::downloadReply:
      if (message.error) {
        code = codeField(message.error->code);
        fields = {message.error->domain, message.error->message, code};
      } else {
        flags = 1;
        if (message.type == HVIPCMessageType::reply) fields = {message.data};
      }
      break;
    case HVIPCMessageType::event:
      fields = {message.data};
      break;
    case HVIPCMessageType::liveViewFrame:
      fields = {message.data, message.info};
      break;
  }
  // Type, id and flags take 10 bytes, and each field adds 4 for its length. An event with 5 bytes
  // of data has size 19 and makes a frame of 23 bytes, since the header does not count itself.
  std::size_t size = 1 + 8 + 1;
  for (std::string_view field : fields)
    size += 4 + field.size();
  std::string out;
  out.reserve(kHeaderBytes + size);
  putU32(out, static_cast<std::uint32_t>(size));
  out.push_back(static_cast<char>(message.type));
  putU64(out, message.id);
  out.push_back(static_cast<char>(flags));
  for (std::string_view field : fields)
    putField(out, field);
  return out;
}

std::uint32_t bodyLength(std::string_view header) {
  // The header may be followed by body bytes, which are ignored, but it must hold at least four
  // bytes: a shorter one would be read as if complete.
  return static_cast<std::uint32_t>(readLE(header.substr(0, kHeaderBytes)));
}

std::optional<HVIPCMessage> decode(std::string_view body, std::string *error) {
  auto fail = [&](const char *why) -> std::optional<HVIPCMessage> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (body.size() < 10) return fail("frame shorter than its fixed part");
  const auto type = static_cast<std::uint8_t>(body[0]);
  if (type < 1 || type > 6) return fail("unknown message type");
  HVIPCMessage message;
  message.type = static_cast<HVIPCMessageType>(type);
  message.id = readLE(body.substr(1, 8));
  const auto flags = static_cast<std::uint8_t>(body[9]);
  if (flags > 1) return fail("unknown flags");
  if (flags && message.type != HVIPCMessageType::download && !isReply(message.type)) {
    return fail("unknown flags");
  }

  std::vector<std::string_view> fields;
  std::string_view rest = body.substr(10);
  while (!rest.empty()) {
    if (rest.size() < 4) return fail("truncated field length");
    const std::uint64_t length = readLE(rest.substr(0, 4));
    // The check above guarantees four bytes, so the subtraction cannot wrap. Passing this test
    // also means that remove_prefix() below stays inside the body.
    if (length > rest.size() - 4) return fail("field longer than the frame");
    // These are views into body; the text is copied only when it is assigned to the message, so
    // the result does not depend on the caller's buffer.
    fields.push_back(rest.substr(4, length));
    rest.remove_prefix(4 + length);
  }

  auto expect = [&](std::size_t count) { return fields.size() == count; };
  switch (message.type) {
    case HVIPCMessageType::request:
      if (!expect(2)) return fail("a request has two fields");
      message.kind = fields[0];
      message.data = fields[1];
      break;
    case HVIPCMessageType::download:
      if (!expect(1)) return fail("a download has one field");
      message.handle = fields[0];
      message.deleteAfter = flags == 1;
      break;
    case HVIPCMessageType::reply:
    case HVIPCMessageType::downloadReply:
      if (flags == 1) {
        // Success with empty data still carries one field of length zero, whereas a successful
        // download reply carries no field at all.
        const std::size_t count = message.type == HVIPCMessageType::reply ? 1 : 0;
        if (!expect(count)) return fail("a successful reply has the wrong fields");
        if (count) message.data = fields[0];
      } else {
        // The size check keeps readLE() to exactly the eight bytes of a code. The code is last on
        // the wire but second in HVIPCError, hence the order 0, 2, 1 below.
        if (!expect(3) || fields[2].size() != 8) return fail("a failed reply has the wrong fields");
        message.error =
            HVIPCError{std::string(fields[0]), static_cast<std::int64_t>(readLE(fields[2])),
                       std::string(fields[1])};
      }
      break;
    case HVIPCMessageType::event:
      if (!expect(1)) return fail("an event has one field");
      message.data = fields[0];
      break;
    case HVIPCMessageType::liveViewFrame:
      if (!expect(2)) return fail("a live-view frame has two fields");
      message.data = fields[0];
      message.info = fields[1];
      break;
  }
  return message;
}

}  // namespace HVIPCWire
