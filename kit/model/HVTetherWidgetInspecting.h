// A session that can show the camera's raw configuration widgets. Implemented by
// the application's back ends; nothing in the service implements or calls it.
// A failure is an HVTetherError stored in the future.
#pragma once

#include <future>

#include "kit/model/HVTetherWidgetTree.h"

class HVTetherWidgetInspecting {
 public:
  virtual ~HVTetherWidgetInspecting() = default;
  HVTetherWidgetInspecting(const HVTetherWidgetInspecting &) = delete;
  HVTetherWidgetInspecting &operator=(const HVTetherWidgetInspecting &) = delete;

  virtual std::future<HVTetherWidgetTree> widgetTree() = 0;

 protected:
  HVTetherWidgetInspecting() = default;
};
