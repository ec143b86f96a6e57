// The object the download benchmarks fetch: bytes prepared once in memory, so that
// serving them costs the simulator a copy and the figures are the paths' own.
#pragma once

#include <cstdint>
#include <vector>

namespace HVBenchObject {

inline constexpr const char *kCardFolder = "/store_00010001/DCIM/100HVSIM";
inline constexpr const char *kName = "BENCH.ARW";

// A pattern that neither repeats within a block nor compresses.
inline std::vector<uint8_t> preparedBytes(uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

}  // namespace HVBenchObject
