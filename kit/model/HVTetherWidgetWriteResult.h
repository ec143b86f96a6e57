// The outcome of writing one configuration widget: what was asked, whether it took,
// why not, and the widget as read back. A plain value; concurrent const use is safe.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kit/model/HVTetherError.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherWidgetInfo.h"

struct HVTetherWidgetWriteResult {
  std::string name;       // the widget written
  std::string requested;  // the value text the client asked for
  bool ok = false;        // the driver sets it exactly when `error` is absent
  std::optional<HVTetherError> error;
  std::optional<HVTetherWidgetInfo> after;  // the read-back, when it succeeded

  bool operator==(const HVTetherWidgetWriteResult &) const = default;
  std::size_t hashValue() const;

  static HVTetherWidgetWriteResult fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
