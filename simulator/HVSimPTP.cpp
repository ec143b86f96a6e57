/*
 * Converts between integers, strings and arrays and the little-endian bytes of PTP. Packer appends
 * to a growing buffer and returns itself so that calls chain; Unpacker moves a position through
 * bytes it does not own and reports a short input by returning false. The free read and write
 * functions work on raw pointers, without a length to check.
 */
#include "simulator/HVSimPTP.h"

namespace HVSimPTP {

// The caller must have checked that two bytes are there.
uint16_t readLE16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t readLE32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void writeLE16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void writeLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Packer &Packer::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
Packer &Packer::u16(uint16_t v) {
  for (int i = 0; i < 2; ++i)
    data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
Packer &Packer::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i)
    data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
Packer &Packer::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i)
    data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Packer &Packer::string(std::string_view utf8) {
  // The simulator's own texts are ASCII; anything else is written as '?' so the
  // dataset stays well-formed.
  if (utf8.empty()) return u8(0);
  // The length byte counts the terminating NUL too, so 254 characters are the most that fit: 254 +
  // 1 = 255. Longer texts are cut. "AB" becomes the count 3 and three 16-bit units, 7 bytes in
  // all.
  const std::size_t n = std::min<std::size_t>(utf8.size(), 254);
  u8(static_cast<uint8_t>(n + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Works byte by byte, so a character of two UTF-8 bytes becomes two question marks.
    u16(c < 0x80 ? c : '?');
  }
  return u16(0);
}

Packer &Packer::u16Array(std::span<const uint16_t> values) {
  u32(static_cast<uint32_t>(values.size()));
  for (uint16_t v : values)
    u16(v);
  return *this;
}
Packer &Packer::u32Array(std::span<const uint32_t> values) {
  u32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values)
    u32(v);
  return *this;
}
Packer &Packer::bytes(std::span<const uint8_t> data) {
  data_.insert(data_.end(), data.begin(), data.end());
  return *this;
}

bool Unpacker::u8(uint8_t &v) {
  if (remaining() < 1) return false;
  v = data_[pos_++];
  return true;
}
bool Unpacker::u16(uint16_t &v) {
  if (remaining() < 2) return false;
  v = readLE16(data_.data() + pos_);
  pos_ += 2;
  return true;
}
bool Unpacker::u32(uint32_t &v) {
  if (remaining() < 4) return false;
  v = readLE32(data_.data() + pos_);
  pos_ += 4;
  return true;
}
bool Unpacker::u64(uint64_t &v) {
  uint32_t lo, hi;
  // Checking for all 8 bytes first means that a failed read consumes nothing, instead of stopping
  // between the halves.
  if (remaining() < 8 || !u32(lo) || !u32(hi)) return false;
  v = (static_cast<uint64_t>(hi) << 32) | lo;
  return true;
}
bool Unpacker::string(std::string &utf8) {
  uint8_t n;
  if (!u8(n)) return false;
  utf8.clear();
  for (uint8_t i = 0; i < n; ++i) {
    uint16_t c;
    // A string cut short fails with the characters read so far left in utf8 and the position moved
    // on.
    if (!u16(c)) return false;
    // Drops the terminator, and any other zero unit, so the result holds no NUL.
    if (c == 0) continue;
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For example 0x00E9 becomes the two bytes 0xC3 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace HVSimPTP
