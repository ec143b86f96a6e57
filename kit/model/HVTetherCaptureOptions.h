// How to capture: focus first or not, and the length of a bulb exposure.
// Thread-safe: a value.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherCaptureOptions {
  bool autofocus = false;
  // Seconds of a bulb exposure; absent for an ordinary capture.
  std::optional<double> bulbSeconds;

  bool operator==(const HVTetherCaptureOptions &) const = default;
  std::size_t hashValue() const;

  // "autofocus" required, "bulbSeconds" optional.
  static HVTetherCaptureOptions fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
