// The process-wide PTP load counter: counts the commands sent through the transport
// in windows of 10 s and, at the first command after a window ends, reports the count,
// the rate and the three busiest opcodes. One clock read and one increment per
// command; the report scans 4096 counters once per window at most. Thread-safe: one
// lock, held only for the counting and the report.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class HVICCPTPLoadCounter {
 public:
  static constexpr uint64_t kWindowNanoseconds = 10'000'000'000ull;

  // Counts one command at `nowNanoseconds` of the uptime clock; answers the report
  // line to log when this command closed a window.
  std::optional<std::string> count(uint16_t opcode, uint64_t nowNanoseconds);

  static HVICCPTPLoadCounter &shared();

 private:
  std::mutex mutex_;
  bool started_ = false;      // guarded by mutex_
  uint64_t windowStart_ = 0;  // guarded by mutex_
  uint32_t commands_ = 0;     // guarded by mutex_
  // Indexed by the opcode's low 12 bits; each slot keeps the opcode's top 4 bits.
  std::array<uint32_t, 4096> counts_{};  // guarded by mutex_
  std::array<uint8_t, 4096> tops_{};     // guarded by mutex_
};
