// The frame format: every message survives a round trip, and a body that does
// not add up is refused with a reason instead of being half read.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/HVIPCWire.h"

namespace {
HVIPCMessage make(HVIPCMessageType type) {
  HVIPCMessage message;
  message.type = type;
  return message;
}
}  // namespace

TEST(HVIPCWireTest, EveryMessageSurvivesARoundTrip) {
  std::vector<HVIPCMessage> messages;
  auto request = make(HVIPCMessageType::request);
  // The largest 64-bit value, so an id that lost bits on the way would not compare equal.
  request.id = std::numeric_limits<std::uint64_t>::max();
  request.kind = "open";
  // The explicit length, 15 characters of JSON plus two bytes, keeps the zero byte and the 0xff;
  // without it the string would end before the zero.
  request.data = std::string("{\"kind\":\"open\"}\0\xff", 17);
  messages.push_back(request);
  auto download = make(HVIPCMessageType::download);
  download.id = 7;
  download.handle = "/store_00010001/DCIM/100/IMG_0001.JPG";
  download.deleteAfter = true;
  messages.push_back(download);
  auto reply = make(HVIPCMessageType::reply);
  reply.id = 7;
  reply.data = "";
  messages.push_back(reply);
  auto failed = make(HVIPCMessageType::reply);
  failed.id = 8;
  failed.error = HVIPCError{"HVCameraService", -1, "Camera busy"};
  messages.push_back(failed);
  auto downloaded = make(HVIPCMessageType::downloadReply);
  downloaded.id = 9;
  messages.push_back(downloaded);
  auto downloadFailed = make(HVIPCMessageType::downloadReply);
  downloadFailed.id = 10;
  // Even with an empty message this must come back as a failure, unlike the reply with id 9, which
  // has no error.
  downloadFailed.error = HVIPCError{"HVCameraService", 1, ""};
  messages.push_back(downloadFailed);
  auto event = make(HVIPCMessageType::event);
  event.data = "{\"type\":\"opened\"}";
  messages.push_back(event);
  auto frame = make(HVIPCMessageType::liveViewFrame);
  // 200 KiB is more than a 16-bit length can express.
  frame.data = std::string(204800, '\xd8');
  frame.info = "{\"sequence\":1}";
  messages.push_back(frame);

  for (const HVIPCMessage &message : messages) {
    SCOPED_TRACE(static_cast<int>(message.type));
    const std::string bytes = HVIPCWire::encode(message);
    ASSERT_EQ(HVIPCWire::bodyLength(bytes), bytes.size() - HVIPCWire::kHeaderBytes);
    std::string error;
    auto decoded =
        HVIPCWire::decode(std::string_view(bytes).substr(HVIPCWire::kHeaderBytes), &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, message);
  }
}

TEST(HVIPCWireTest, BodiesThatDoNotAddUpAreRefused) {
  auto body = [](const HVIPCMessage &message) {
    return HVIPCWire::encode(message).substr(HVIPCWire::kHeaderBytes);
  };
  auto request = make(HVIPCMessageType::request);
  request.kind = "ping";
  const std::string good = body(request);
  auto event = make(HVIPCMessageType::event);
  auto failed = make(HVIPCMessageType::reply);
  failed.error = HVIPCError{"d", 1, "m"};
  std::string shortCode = body(failed);
  shortCode.pop_back();
  // The body now ends with the code's four length bytes and the seven code bytes left, so the low
  // length byte sits 11 from the end. Length and content agree again, and the refusal is about the
  // code's size, not a truncated field.
  shortCode[shortCode.size() - 11] = 7;  // the code field now claims 7 bytes

  struct Case {
    const char *name;
    std::string body;
    const char *error;
  };
  // Byte 0 is the type, byte 9 the flags, and the fields follow from byte 10, each after a 4-byte
  // length, low byte first. `good` ends with an empty field, so cutting two bytes leaves half a
  // length. Four added zero bytes form a valid but third field, and the event cut to ten bytes has
  // none.
  const Case cases[] = {
      {"empty", "", "frame shorter than its fixed part"},
      {"type 0", std::string(1, '\0') + good.substr(1), "unknown message type"},
      {"type 7", std::string(1, '\7') + good.substr(1), "unknown message type"},
      {"flag on a request", good.substr(0, 9) + '\1' + good.substr(10), "unknown flags"},
      {"flag 2", good.substr(0, 9) + '\2' + good.substr(10), "unknown flags"},
      {"cut inside a length", good.substr(0, good.size() - 2), "truncated field length"},
      {"a field too long", good + std::string("\x05\x00\x00\x00", 4) + "ab",
       "field longer than the frame"},
      {"a field too many", good + std::string(4, '\0'), "a request has two fields"},
      {"a field too few", body(event).substr(0, 10), "an event has one field"},
      {"a code of 7 bytes", shortCode, "a failed reply has the wrong fields"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(HVIPCWire::decode(c.body, &error));
    EXPECT_EQ(error, c.error);
  }
}
