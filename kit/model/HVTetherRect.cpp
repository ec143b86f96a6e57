/*
 * Brings a region into the unit square, hashes it and converts it to and from JSON. The four key
 * names are shared by reader and writer, so both sides change together. Hashing first normalizes
 * zeros to stay in step with the defaulted equality.
 */
#include "kit/model/HVTetherRect.h"

#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kX = "x";
constexpr const char *kY = "y";
constexpr const char *kWidth = "width";
constexpr const char *kHeight = "height";

// 0.0 and -0.0 are equal, so they must hash alike.
double hashable(double v) {
  return v == 0 ? 0.0 : v;
}

// A NaN is not greater than 0, so it becomes 0 like any other non-positive value.
double positiveOrZero(double v) {
  return v > 0 ? v : 0;
}

}  // namespace

HVTetherRect HVTetherRect::clamped() const {
  double cx = positiveOrZero(x);
  // The corner is settled first because the size limits below are measured from it.
  if (cx > 1) cx = 1;
  double cy = positiveOrZero(y);
  if (cy > 1) cy = 1;
  double w = positiveOrZero(width);
  // Only the room right of the corner is left: x 0.75 and width 0.5 give 0.25.
  if (1 - cx < w) w = 1 - cx;
  double h = positiveOrZero(height);
  if (1 - cy < h) h = 1 - cy;
  return HVTetherRect{cx, cy, w, h};
}

std::size_t HVTetherRect::hashValue() const {
  return HVHasher()
      .combine(hashable(x))
      .combine(hashable(y))
      .combine(hashable(width))
      .combine(hashable(height))
      .finalize();
}

HVTetherRect HVTetherRect::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  return HVTetherRect{reader.required<double>(kX), reader.required<double>(kY),
                      reader.required<double>(kWidth), reader.required<double>(kHeight)};
}

nlohmann::json HVTetherRect::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kX, x);
  hvPut(out, kY, y);
  hvPut(out, kWidth, width);
  hvPut(out, kHeight, height);
  return out;
}
