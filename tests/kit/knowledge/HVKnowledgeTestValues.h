// Values and views the camera knowledge's tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/knowledge/HVTetherSetupStep.h"

// The USB vendor of the brand whose cameras the wrong-mode rules know best.
inline constexpr std::int64_t kSony = 0x054C;
// A USB location on bus 0x14.
inline constexpr std::int64_t kBus20 = 0x14100000;

inline std::vector<std::string> titles(const std::vector<HVTetherSetupStep> &steps) {
  std::vector<std::string> out;
  for (const HVTetherSetupStep &s : steps)
    out.push_back(s.title);
  return out;
}
