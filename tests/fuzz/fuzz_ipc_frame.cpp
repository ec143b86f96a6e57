// The IPC frame decoder, on the body of a frame as the channel hands it over (the
// length header already taken). A body is either refused with a reason or read as a
// message whose frame is byte for byte the header and the body again: the format has
// one way to write each message, so anything the decoder accepts but would write
// differently is a body it should have refused.
#include <string>
#include <string_view>

#include "platform/HVIPCWire.h"
#include "tests/fuzz/HVFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  std::string error;
  const std::optional<HVIPCMessage> message = HVIPCWire::decode(body, &error);
  if (!message) {
    HV_FUZZ_CHECK(!error.empty(), "a frame refused without a reason");
    return 0;
  }
  const std::string frame = HVIPCWire::encode(*message);
  HV_FUZZ_CHECK(frame.size() == HVIPCWire::kHeaderBytes + body.size(),
                "the frame of the message has %zu bytes for a body of %zu", frame.size(), size);
  HV_FUZZ_CHECK(HVIPCWire::bodyLength(frame) == body.size(), "the header announces %u bytes",
                HVIPCWire::bodyLength(frame));
  HV_FUZZ_CHECK(std::string_view(frame).substr(HVIPCWire::kHeaderBytes) == body,
                "the message writes another body");
  std::string again;
  const std::optional<HVIPCMessage> reread =
      HVIPCWire::decode(std::string_view(frame).substr(HVIPCWire::kHeaderBytes), &again);
  HV_FUZZ_CHECK(reread && *reread == *message, "the written frame reads differently: %s",
                again.c_str());
  return 0;
}
