// The kit's other record decoders: the first byte of the input picks the record (the
// reply and the frame info that cross the socket, and the records the kit stores and
// exchanges on its own), the rest is the JSON text.
#include "kit/model/HVTetherAnnouncedCamera.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherTransport.h"
#include "kit/model/HVTetherUSBDevice.h"
#include "kit/model/HVTetherUUID.h"
#include "tests/fuzz/HVFuzzKitRoundTrip.h"

namespace {

using Envelope = HVTetherXPCEnvelope;
using Decoder = void (*)(std::string_view);

// Append only: the seeds name their record by its index here.
constexpr Decoder kDecoders[] = {
    hvFuzzKitRoundTrip<Envelope::Reply>,
    hvFuzzKitRoundTrip<Envelope::FrameInfo>,
    hvFuzzKitRoundTrip<Envelope::Ping>,
    hvFuzzKitRoundTrip<HVTetherCameraDescriptor>,
    hvFuzzKitRoundTrip<HVTetherPropertyDescriptor>,
    hvFuzzKitRoundTrip<HVTetherPropertyValue>,
    hvFuzzKitRoundTrip<HVTetherCapabilities>,
    hvFuzzKitRoundTrip<HVTetherRemoteFile>,
    hvFuzzKitRoundTrip<HVTetherWidgetTree>,
    hvFuzzKitRoundTrip<HVTetherWidgetInfo>,
    hvFuzzKitRoundTrip<HVTetherWidgetWriteResult>,
    hvFuzzKitRoundTrip<HVTetherLibraryModel>,
    hvFuzzKitRoundTrip<HVTetherWrongModeDevice>,
    hvFuzzKitRoundTrip<HVTetherAnnouncedCamera>,
    hvFuzzKitRoundTrip<HVTetherNetworkCamera>,
    hvFuzzKitRoundTrip<HVTetherUSBDevice>,
    hvFuzzKitRoundTrip<HVTetherTransport>,
    hvFuzzKitRoundTrip<HVTetherUUID>,
    hvFuzzKitRoundTrip<HVTetherError>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const Decoder decoder = kDecoders[data[0] % std::size(kDecoders)];
  decoder(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  return 0;
}
