// The uptime clock that every schedule of the service is expressed in: pump
// wake-ups, event polls, frame dues, semaphore deadlines. It is the system's
// monotonic clock (CLOCK_MONOTONIC through std::chrono::steady_clock): it never
// goes back, is not moved by changes of the wall clock, and has nanosecond
// resolution. Thread-safe: now() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

using HVUptimeClock = std::chrono::steady_clock;

// One instant of the uptime clock.
using HVInstant = HVUptimeClock::time_point;
// A span of the uptime clock, nanosecond resolution.
using HVDuration = std::chrono::nanoseconds;

// Nanoseconds since the clock's (unspecified) origin; only differences mean anything.
inline std::uint64_t hvUptimeNanoseconds(HVInstant instant) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count());
}

// `start` + `delay`, held at the clock's last instant when the sum would pass
// it: a delay too long for the clock must mean "never", not wrap into the past.
inline HVInstant hvInstantAfter(HVInstant start, HVDuration delay) {
  if (delay > HVDuration::zero() && delay > HVInstant::max() - start) return HVInstant::max();
  return start + delay;
}
