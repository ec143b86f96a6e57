// A region of the picture in coordinates relative to it: the whole picture is the
// unit square; (x, y) is the corner with the smallest coordinates. Thread-safe: a value.
#pragma once

#include <nlohmann/json.hpp>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double midX() const { return x + width * 0.5; }
  double midY() const { return y + height * 0.5; }
  // The region brought into the unit square: corner within 0…1, size not negative
  // and not reaching past the far edges.
  HVTetherRect clamped() const;

  // Floating-point equality: a NaN field equals nothing.
  bool operator==(const HVTetherRect &) const = default;
  std::size_t hashValue() const;

  // {"x","y","width","height"}, all required numbers.
  static HVTetherRect fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
