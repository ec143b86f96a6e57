// Polling for a state another thread reaches on its own (a socket's end, a
// transport thread's work): for tests that have no signal to wait on.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `done` holds; false when it still does not after `limit`.
inline bool hvEventually(const std::function<bool()> &done,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
