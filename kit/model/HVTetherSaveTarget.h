// Where the camera stores a capture: on the computer, on the card or both. Its raw
// value ("host", "camera", "both") is its JSON form and the option text of the
// save-target property. Thread-safe: a value.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherRawValueEnum.h"

class HVTetherSaveTarget : public HVTetherRawValueEnum<HVTetherSaveTarget, 3> {
 public:
  // Declaration order is allCases order.
  enum Case : uint8_t { host, camera, both };

  // Implicit both ways so that targets switch and compare like their cases.
  constexpr HVTetherSaveTarget(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  static constexpr std::string_view kTypeName = "HVTetherSaveTarget";
  static constexpr std::array<std::string_view, 3> kRawValues = {"host", "camera", "both"};

  // "Computer", "Camera Card", "Computer and Card".
  std::string_view title() const;

 private:
  friend class HVTetherRawValueEnum<HVTetherSaveTarget, 3>;
  Case value_;
};
