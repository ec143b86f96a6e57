// One live-view picture as the client rebuilds it from the JPEG bytes and the
// frame-info record of a delivery; it never travels as JSON itself.
// Thread-safe: a value.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherRect.h"

struct HVTetherLiveViewFrame {
  std::vector<uint8_t> jpeg;
  // Pixels; 0 when unknown.
  int64_t width = 0;
  int64_t height = 0;
  std::vector<HVTetherRect> focusFrames;
  // The frame's number on its connection, from 1.
  uint64_t sequence = 0;

  bool operator==(const HVTetherLiveViewFrame &) const = default;
  std::size_t hashValue() const;
};
