// Polling for a state another thread reaches on its own (a socket's end, a
// transport thread's work): for tests that have no signal to wait on.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How many times slower than a plain build this build runs (ThreadSanitizer's
// instrumentation, set by the build): limits that only a hang should reach are
// multiplied by it.
#ifndef HV_TEST_SLOWDOWN
#define HV_TEST_SLOWDOWN 1
#endif
inline constexpr int kHVTestSlowdown = HV_TEST_SLOWDOWN;

// True as soon as `done` holds; false when it still does not after `limit`.
inline bool hvEventually(const std::function<bool()> &done,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(10) *
                                                                     kHVTestSlowdown) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
