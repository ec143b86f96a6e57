// One camera session as the host application drives it. Implemented by the
// application's back ends; nothing in the service implements or calls it.
// Implementations say their own threading; results of the asynchronous members
// arrive through futures, and a failure is an HVTetherError stored in the future.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherAFRequest.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherCaptureOptions.h"
#include "kit/model/HVTetherLiveViewOptions.h"
#include "kit/model/HVTetherPropertyDescriptor.h"
#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherPropertyValue.h"

class HVTetherSession {
 public:
  virtual ~HVTetherSession() = default;
  HVTetherSession(const HVTetherSession &) = delete;
  HVTetherSession &operator=(const HVTetherSession &) = delete;

  virtual HVTetherCameraDescriptor camera() const = 0;
  // What the open camera can do; asks the camera when it is not known yet.
  virtual std::future<HVTetherCapabilities> capabilities() = 0;
  virtual bool isOpen() const = 0;
  virtual std::future<void> open() = 0;
  virtual std::future<void> capture(const HVTetherCaptureOptions &options) = 0;
  virtual std::future<void> autofocus(const HVTetherAFRequest &request) = 0;
  virtual std::future<std::vector<HVTetherPropertyDescriptor>> properties() = 0;
  virtual std::future<void> setProperty(HVTetherPropertyID id,
                                        const HVTetherPropertyValue &value) = 0;
  virtual std::future<void> startLiveView(const HVTetherLiveViewOptions &options) = 0;
  virtual std::future<void> stopLiveView() = 0;
  virtual std::future<void> close() = 0;
  virtual bool isLiveViewRunning() const = 0;

  // A plain shot: no autofocus, no bulb time. (A session that overrides
  // capture(options) brings this one back with `using HVTetherSession::capture;`.)
  std::future<void> capture();
  // The libgphoto2 port the session opened; no session of this kind reports one.
  std::optional<std::string> openedPort() const { return std::nullopt; }

 protected:
  HVTetherSession() = default;
};
