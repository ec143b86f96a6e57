/*
 * Holds the two ways in which options get their values: the two-argument constructor lifts low
 * numbers to the floors set here, while decoding fills a default object member by member and so
 * passes the floors by.
 */
#include "kit/model/HVTetherLiveViewOptions.h"

#include <algorithm>

#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kMaxFPS = "maxFPS";
constexpr const char *kPreferredLongEdge = "preferredLongEdge";

constexpr int64_t kLowestFPS = 1;
constexpr int64_t kShortestLongEdge = 160;

}  // namespace

// Each value is lifted on its own: (0, 1024) becomes (1, 1024) and (30, 100) becomes (30, 160).
HVTetherLiveViewOptions::HVTetherLiveViewOptions(int64_t maxFPS, int64_t preferredLongEdge)
    : maxFPS(std::max(maxFPS, kLowestFPS)),
      preferredLongEdge(std::max(preferredLongEdge, kShortestLongEdge)) {}

std::size_t HVTetherLiveViewOptions::hashValue() const {
  return HVHasher().combine(maxFPS).combine(preferredLongEdge).finalize();
}

HVTetherLiveViewOptions HVTetherLiveViewOptions::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherLiveViewOptions options;
  options.maxFPS = reader.required<int64_t>(kMaxFPS);
  options.preferredLongEdge = reader.required<int64_t>(kPreferredLongEdge);
  return options;
}

nlohmann::json HVTetherLiveViewOptions::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kMaxFPS, maxFPS);
  hvPut(out, kPreferredLongEdge, preferredLongEdge);
  return out;
}
