// A universally unique identifier (RFC 4122), as records carry it: 16 bytes,
// written as the 36-character hyphenated hexadecimal text in upper case.
// Thread-safe: a value; random() may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

class HVTetherUUID {
 public:
  // The nil UUID (all zero bytes).
  HVTetherUUID() = default;
  explicit HVTetherUUID(const std::array<uint8_t, 16> &bytes) : bytes_(bytes) {}

  // A new random (version 4) UUID.
  static HVTetherUUID random();
  // Reads the hyphenated 36-character text, hexadecimal digits in either case.
  static std::optional<HVTetherUUID> fromString(std::string_view text);

  const std::array<uint8_t, 16> &bytes() const { return bytes_; }
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;

  bool operator==(const HVTetherUUID &) const = default;
  std::size_t hashValue() const;

  // JSON: the text form; any other string fails.
  static HVTetherUUID fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const { return uuidString(); }

 private:
  std::array<uint8_t, 16> bytes_{};
};
