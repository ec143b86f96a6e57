// A camera back end as the host application drives it: what it is, whether it can
// run here, and the cameras it finds. Implemented by the application's back ends;
// nothing in the service implements or calls it. Implementations say their own
// threading; results of the asynchronous members arrive through futures, and a
// failure is an HVTetherError stored in the future.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kit/model/HVTetherBackendID.h"
#include "kit/model/HVTetherCameraDescriptor.h"

class HVTetherSession;

class HVTetherBackend {
 public:
  virtual ~HVTetherBackend() = default;
  HVTetherBackend(const HVTetherBackend &) = delete;
  HVTetherBackend &operator=(const HVTetherBackend &) = delete;

  virtual HVTetherBackendID id() const = 0;
  virtual std::string displayName() const = 0;
  // The back end's library is part of this build.
  virtual bool isBuiltIn() const = 0;
  // The back end can run now (its library loaded, its service reachable).
  virtual bool isAvailable() const = 0;
  // A session for one of the cameras this back end listed, not yet open. Shared:
  // the application's views and the back end's bookkeeping both hold it.
  virtual std::shared_ptr<HVTetherSession> makeSession(const HVTetherCameraDescriptor &camera) = 0;
  virtual std::future<std::vector<HVTetherCameraDescriptor>> cameras() = 0;

 protected:
  HVTetherBackend() = default;
};
