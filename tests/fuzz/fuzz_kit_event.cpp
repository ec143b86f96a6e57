// The client's event decoder: the JSON body of every event the service sends.
#include "kit/model/HVTetherEvent.h"
#include "tests/fuzz/HVFuzzKitRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  hvFuzzKitRoundTrip<HVTetherEvent>(std::string_view(reinterpret_cast<const char *>(data), size));
  return 0;
}
