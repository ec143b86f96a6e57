// One titled instruction of a setup guide or a camera profile. A plain value;
// thread-safe to copy and read from anywhere.
#pragma once

#include <string>

#include "kit/model/HVTetherJSON.h"

struct HVTetherSetupStep {
  std::string title;
  std::string text;

  HVTetherSetupStep() = default;
  HVTetherSetupStep(std::string title, std::string text)
      : title(std::move(title)), text(std::move(text)) {}

  bool operator==(const HVTetherSetupStep &) const = default;
  std::size_t hashValue() const;

  // JSON: {"title": …, "text": …}, both required.
  static HVTetherSetupStep fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
