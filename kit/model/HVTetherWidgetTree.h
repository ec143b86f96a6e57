// Every configuration widget of the open camera, with the camera's brand and model,
// as the debug widget tools report it. A plain value; concurrent const use is safe.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherWidgetInfo.h"

struct HVTetherWidgetTree {
  HVTetherBrand brand;  // as the driver decided it
  std::string model;
  std::vector<HVTetherWidgetInfo> widgets;  // in the driver's order

  // One line per widget, in widget order, without a header (see
  // HVTetherWidgetInfo::logLine); an empty tree gives no lines.
  std::vector<std::string> logLines() const;

  bool operator==(const HVTetherWidgetTree &) const = default;
  std::size_t hashValue() const;

  static HVTetherWidgetTree fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
