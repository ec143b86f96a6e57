/*
 * Creates, parses, prints and hashes 16-byte identifiers. The parser takes either letter case
 * while the printer writes upper case, so text that went through both may differ in case from its
 * source. JSON reading uses the same parser and turns its empty result into a decoding failure.
 */
#include "kit/model/HVTetherUUID.h"

#include <random>

#include "kit/model/HVTetherJSON.h"

namespace {

constexpr std::size_t kTextLength = 36;

bool isHyphenAt(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HVTetherUUID HVTetherUUID::random() {
  // random_device draws from the kernel; one per call keeps this thread-safe.
  std::random_device device;
  std::array<uint8_t, 16> bytes{};
  // Four 32-bit draws fill the 16 bytes, lowest byte of each word first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j)
      bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  // Only the high half changes: 0xB7 becomes 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return HVTetherUUID(bytes);
}

std::optional<HVTetherUUID> HVTetherUUID::fromString(std::string_view text) {
  // The exact length is checked first because the loop indexes the text without further bounds
  // tests.
  if (text.size() != kTextLength) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < kTextLength;) {
    if (isHyphenAt(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // Digit groups between hyphens have even lengths, so a pair never straddles a hyphen or passes
    // the end, and the 32 digits fill exactly 16 bytes.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return HVTetherUUID(bytes);
}

std::string HVTetherUUID::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, where the parser
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

std::size_t HVTetherUUID::hashValue() const {
  HVHasher hasher;
  for (uint8_t b : bytes_)
    hasher.combine(b);
  return hasher.finalize();
}

HVTetherUUID HVTetherUUID::fromJSON(const HVJSONReader &reader) {
  const std::string text = reader.as<std::string>();
  std::optional<HVTetherUUID> uuid = fromString(text);
  // This call must not return, since the next line dereferences the optional.
  if (!uuid) reader.failDataCorrupted("Attempted to decode UUID from invalid UUID string.");
  return *uuid;
}
