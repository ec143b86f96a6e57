// How fast and how large live view should be. Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherLiveViewOptions {
  // Frames per second at most, and the wanted length of the longer edge in pixels.
  int64_t maxFPS = 1;
  int64_t preferredLongEdge = 160;

  HVTetherLiveViewOptions() = default;
  // Raises maxFPS to at least 1 and preferredLongEdge to at least 160; no upper bound.
  HVTetherLiveViewOptions(int64_t maxFPS, int64_t preferredLongEdge);

  bool operator==(const HVTetherLiveViewOptions &) const = default;
  std::size_t hashValue() const;

  // Both keys required; read as they stand, without the constructor's clamping.
  static HVTetherLiveViewOptions fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
