// PTP vocabulary of the camera simulator: operation and response codes (the shared
// list of platform/HVPTPCodes.h), event, property and data-type codes, the containers exchanged
// with a responder, and a little-endian packer for PTP datasets. Used by the simulator and its
// tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HVPTPCodes.h"

namespace HVSimPTP {

// Operations and responses, as HVSimPTP::kGetObject and HVSimPTP::kOK.
using namespace HVPTPOperation;
using namespace HVPTPResponse;

// Events.
inline constexpr uint16_t kObjectAdded = 0x4002;
inline constexpr uint16_t kObjectRemoved = 0x4003;
inline constexpr uint16_t kDevicePropChanged = 0x4006;
inline constexpr uint16_t kStoreFull = 0x400A;
inline constexpr uint16_t kCaptureComplete = 0x400D;

// Device properties the simulator offers.
inline constexpr uint16_t kBatteryLevel = 0x5001;
inline constexpr uint16_t kImageSize = 0x5003;
inline constexpr uint16_t kCompressionSetting = 0x5004;
inline constexpr uint16_t kWhiteBalance = 0x5005;
inline constexpr uint16_t kFNumber = 0x5007;
inline constexpr uint16_t kFocalLength = 0x5008;  // 1/100 mm
inline constexpr uint16_t kFocusMode = 0x500A;
inline constexpr uint16_t kExposureMeteringMode = 0x500B;
inline constexpr uint16_t kExposureTime = 0x500D;
inline constexpr uint16_t kExposureProgramMode = 0x500E;
inline constexpr uint16_t kExposureIndex = 0x500F;
inline constexpr uint16_t kExposureBiasCompensation = 0x5010;
inline constexpr uint16_t kStillCaptureMode = 0x5013;
inline constexpr uint16_t kSupportedStreams = 0x5020;  // bit 0: video
inline constexpr uint16_t kEnabledStreams = 0x5021;

// Data types.
inline constexpr uint16_t kInt8 = 0x0001;
inline constexpr uint16_t kUInt8 = 0x0002;
inline constexpr uint16_t kInt16 = 0x0003;
inline constexpr uint16_t kUInt16 = 0x0004;
inline constexpr uint16_t kInt32 = 0x0005;
inline constexpr uint16_t kUInt32 = 0x0006;
inline constexpr uint16_t kString = 0xFFFF;

// Object formats and storage types.
inline constexpr uint16_t kFormatAssociation = 0x3001;
inline constexpr uint16_t kFormatUndefined = 0x3000;
inline constexpr uint16_t kFormatEXIFJPEG = 0x3801;
inline constexpr uint16_t kStorageFixedRAM = 0x0003;
inline constexpr uint16_t kStorageRemovableRAM = 0x0004;

// The handle Sony cameras serve their live-view picture under.
inline constexpr uint32_t kSonyLiveViewHandle = 0xFFFFC002;
inline constexpr uint16_t kVendorSony = 0x0011;

// One command, response or event container, without its byte framing.
struct Container {
  uint16_t code = 0;
  uint32_t transactionID = 0;
  std::vector<uint32_t> params;
};

// Writes PTP datasets: little-endian integers, arrays with a 32-bit count, and
// strings as a length byte (characters including the terminating NUL) and UCS-2LE.
class Packer {
 public:
  Packer &u8(uint8_t v);
  Packer &u16(uint16_t v);
  Packer &u32(uint32_t v);
  Packer &u64(uint64_t v);
  Packer &string(std::string_view utf8);
  Packer &u16Array(std::span<const uint16_t> values);
  Packer &u32Array(std::span<const uint32_t> values);
  Packer &bytes(std::span<const uint8_t> data);
  const std::vector<uint8_t> &data() const { return data_; }
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  std::vector<uint8_t> data_;
};

// Reads the same forms; every read past the end fails (returns false) instead of
// touching memory it was not given.
class Unpacker {
 public:
  explicit Unpacker(std::span<const uint8_t> data) : data_(data) {}
  bool u8(uint8_t &v);
  bool u16(uint16_t &v);
  bool u32(uint32_t &v);
  bool u64(uint64_t &v);
  bool string(std::string &utf8);
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

uint16_t readLE16(const uint8_t *p);
uint32_t readLE32(const uint8_t *p);
void writeLE16(uint8_t *p, uint16_t v);
void writeLE32(uint8_t *p, uint32_t v);

}  // namespace HVSimPTP
