// Reading a bridge's camera events until what a test waits for has come, for tests
// that drive a camera bridge directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "access/HVCameraBridge.h"
#include "tests/support/HVEventually.h"

// Hands each camera event, polled `pollMilliseconds` at a time, to `take` until it
// answers true; false when it never did before the hang limit, or a poll failed (a
// test failure of its own).
inline bool hvReadEventsUntil(HVCameraBridge &bridge, std::int32_t pollMilliseconds,
                              const std::function<bool(const HVBridgeDictionary &)> &take) {
  bool taken = false;
  hvEventually([&] {
    HVGPhotoError error;
    const auto event = bridge.waitForEvent(pollMilliseconds, &error);
    if (!event) {
      ADD_FAILURE() << error.description;
      return true;
    }
    taken = take(*event);
    return taken;
  });
  return taken;
}
