// The application's widget bundle. It declares no widgets: the extension exists so
// that the application has a widget extension, and only starts and stays idle.
#pragma once

#include <vector>

#include "platform/HVWidgetKit.h"

inline constexpr const char *kHalvoActivitiesBundleName = "HalvoActivitiesBundle";

struct HalvoActivitiesBundle final : HVWidgetBundle {
  std::vector<HVWidget> body() const override { return {}; }
};
