// One raw libgphoto2 configuration widget as the debug widget tools show it to the
// host application. A plain value; concurrent const use is safe.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"

struct HVTetherWidgetInfo {
  std::string name;   // libgphoto2's widget name, the key of single-widget reads and writes
  std::string label;  // libgphoto2's human-readable label
  std::string type;   // "text", "range", "toggle", "radio", "menu", "button" or "date"
  bool readonly = false;
  std::optional<std::string> value;                 // the current value as text
  std::optional<std::vector<std::string>> choices;  // radio and menu widgets, camera order
  std::optional<double> min;                        // range widgets
  std::optional<double> max;
  std::optional<double> step;

  // One line for logs: name (type[, read-only])[ = value][ [a | b]][ range min…max[ step s]].
  std::string logLine() const;

  // Doubles compare by value: a NaN equals nothing.
  bool operator==(const HVTetherWidgetInfo &) const = default;
  std::size_t hashValue() const;

  static HVTetherWidgetInfo fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
