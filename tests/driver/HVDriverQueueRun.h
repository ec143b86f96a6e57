// Runs a driver call on its queue, as the service front does, and answers the
// HVTetherError it threw (none when it returned).
#pragma once

#include <optional>

#include "kit/model/HVTetherError.h"
#include "platform/HVSerialQueue.h"

template <class F>
std::optional<HVTetherError> tetherErrorThrownOn(HVSerialQueue &queue, F &&work) {
  std::optional<HVTetherError> thrown;
  queue.sync([&] {
    try {
      work();
    } catch (const HVTetherError &error) {
      thrown = error;
    }
  });
  return thrown;
}
