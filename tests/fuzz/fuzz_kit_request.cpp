// The service's request decoder: the JSON payload of every request a client sends.
#include "tests/fuzz/HVFuzzKitRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  hvFuzzKitRoundTrip<HVTetherXPCEnvelope::Request>(
      std::string_view(reinterpret_cast<const char *>(data), size));
  return 0;
}
