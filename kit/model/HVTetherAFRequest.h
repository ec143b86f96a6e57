// What the autofocus should do: half-press, release, focus on a point, or move the
// focus by a number of manual steps. Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherRect.h"

class HVJSONReader;

class HVTetherAFRequest {
 public:
  // Declaration order is the case position used in hashing.
  enum class Kind { halfPress, release, point, manualStep };

  static HVTetherAFRequest halfPress() { return HVTetherAFRequest(Kind::halfPress, {}, 0); }
  static HVTetherAFRequest release() { return HVTetherAFRequest(Kind::release, {}, 0); }
  static HVTetherAFRequest point(const HVTetherRect &rect) {
    return HVTetherAFRequest(Kind::point, rect, 0);
  }
  static HVTetherAFRequest manualStep(int64_t steps) {
    return HVTetherAFRequest(Kind::manualStep, {}, steps);
  }

  Kind kind() const { return kind_; }
  // The payload of `point` (a zero rectangle otherwise).
  const HVTetherRect &rect() const { return rect_; }
  // The payload of `manualStep` (0 otherwise).
  int64_t steps() const { return steps_; }

  bool operator==(const HVTetherAFRequest &) const = default;
  std::size_t hashValue() const;

  // {"halfPress":{}}, {"release":{}}, {"point":{"_0":rect}}, {"manualStep":{"_0":n}};
  // exactly one of the four keys.
  static HVTetherAFRequest fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;

 private:
  HVTetherAFRequest(Kind kind, const HVTetherRect &rect, int64_t steps)
      : kind_(kind), rect_(rect), steps_(steps) {}

  Kind kind_;
  HVTetherRect rect_;
  int64_t steps_;
};
