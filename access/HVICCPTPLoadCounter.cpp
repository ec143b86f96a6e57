/*
 * Tallies commands per opcode slot and turns the tallies into a report line when a command arrives
 * at or after the window's end. That command is not in the report: it opens the next window, which
 * is why the count restarts at 1.
 */
#include "access/HVICCPTPLoadCounter.h"

#include <cstdio>

#include "platform/HVLog.h"

std::optional<std::string> HVICCPTPLoadCounter::count(uint16_t opcode, uint64_t nowNanoseconds) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> report;
  if (!started_) {
    started_ = true;
    windowStart_ = nowNanoseconds;
  }
  uint64_t elapsed = nowNanoseconds - windowStart_;
  if (elapsed < kWindowNanoseconds) {
    ++commands_;
  } else {
    struct Place {
      uint16_t opcode = 0;
      uint32_t count = 0;
    };
    Place top[3];
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      // Rebuilds the opcode from its slot: top bits 0x1 and index 0x007 give 0x1007.
      Place candidate{static_cast<uint16_t>(tops_[i] << 12 | i), counts_[i]};
      // Ties keep the slot found first, since the comparison is strict. With fewer than three
      // opcodes in use, the places left over print as 0x0000 with count 0.
      if (candidate.count > top[0].count) {
        top[2] = top[1];
        top[1] = top[0];
        top[0] = candidate;
      } else if (candidate.count > top[1].count) {
        top[2] = top[1];
        top[1] = candidate;
      } else if (candidate.count > top[2].count) {
        top[2] = candidate;
      }
    }
    double seconds = static_cast<double>(elapsed) / 1e9;
    char line[256];
    std::snprintf(line, sizeof line,
                  HV_LOG_TAG
                  "PTP load: %u commands in the last %.0f s (%.1f/s) \u2014 top "
                  "0x%04x \u00d7%u, 0x%04x \u00d7%u, 0x%04x \u00d7%u",
                  commands_, seconds, commands_ / seconds, top[0].opcode, top[0].count,
                  top[1].opcode, top[1].count, top[2].opcode, top[2].count);
    report = line;
    windowStart_ = nowNanoseconds;
    counts_.fill(0);
    tops_.fill(0);
    commands_ = 1;
  }
  counts_[opcode & 0x0FFF] += 1;
  tops_[opcode & 0x0FFF] = static_cast<uint8_t>(opcode >> 12);
  return report;
}

HVICCPTPLoadCounter &HVICCPTPLoadCounter::shared() {
  static HVICCPTPLoadCounter *counter = new HVICCPTPLoadCounter;
  return *counter;
}
