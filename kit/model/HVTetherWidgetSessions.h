// The two widget interfaces of a session: showing the camera's raw configuration
// widgets (HVTetherWidgetInspecting) and reading or writing one widget by name
// (HVTetherWidgetWriting). Implemented by the application's back ends; nothing in
// the service implements or calls them. A failure is an HVTetherError stored in the
// future; a write the camera refuses is reported in the result instead.
#pragma once

#include <future>
#include <string>

#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"
#include "kit/model/HVTetherWidgetWriteResult.h"

class HVTetherWidgetInspecting {
 public:
  virtual ~HVTetherWidgetInspecting() = default;
  HVTetherWidgetInspecting(const HVTetherWidgetInspecting &) = delete;
  HVTetherWidgetInspecting &operator=(const HVTetherWidgetInspecting &) = delete;

  virtual std::future<HVTetherWidgetTree> widgetTree() = 0;

 protected:
  HVTetherWidgetInspecting() = default;
};

class HVTetherWidgetWriting {
 public:
  virtual ~HVTetherWidgetWriting() = default;
  HVTetherWidgetWriting(const HVTetherWidgetWriting &) = delete;
  HVTetherWidgetWriting &operator=(const HVTetherWidgetWriting &) = delete;

  virtual std::future<HVTetherWidgetInfo> readWidget(const std::string &name) = 0;
  virtual std::future<HVTetherWidgetWriteResult> writeWidget(const std::string &name,
                                                             const std::string &value) = 0;

 protected:
  HVTetherWidgetWriting() = default;
};
