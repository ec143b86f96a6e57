#include "kit/model/HVTetherSaveTarget.h"

#include "kit/model/HVTetherJSON.h"

namespace {

struct Names {
  std::string_view rawValue;
  std::string_view title;
};

// Indexed by the case.
constexpr Names kNames[] = {
    {"host", "Computer"},
    {"camera", "Camera Card"},
    {"both", "Computer and Card"},
};

}  // namespace

std::optional<HVTetherSaveTarget> HVTetherSaveTarget::fromRawValue(std::string_view rawValue) {
  for (HVTetherSaveTarget target : allCases())
    if (target.rawValue() == rawValue) return target;
  return std::nullopt;
}

std::string_view HVTetherSaveTarget::rawValue() const {
  return kNames[value_].rawValue;
}

std::string_view HVTetherSaveTarget::title() const {
  return kNames[value_].title;
}

HVTetherSaveTarget HVTetherSaveTarget::fromJSON(const HVJSONReader &reader) {
  return hvDecodeRawValue(reader, "HVTetherSaveTarget", fromRawValue);
}
