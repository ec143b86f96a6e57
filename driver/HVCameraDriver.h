// The two interfaces between the service front and a camera driver: the driver's
// operations, one per request kind (HVCameraDriver), and the way back from the
// driver to its client (HVCameraDriverSink). The front depends on these; the
// driver never depends on the front.
//
// Threading: every member of both interfaces is called on the connection's serial
// queue, which the front and the driver share; neither is thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherAFRequest.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherEvent.h"
#include "kit/model/HVTetherLibraryModel.h"
#include "kit/model/HVTetherLiveViewOptions.h"
#include "kit/model/HVTetherPropertyDescriptor.h"
#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherPropertyValue.h"
#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"
#include "kit/model/HVTetherWidgetWriteResult.h"
#include "kit/model/HVTetherWrongModeDevice.h"
#include "kit/model/HVTetherXPCEnvelope.h"

// Where a driver sends what the camera tells: events and live-view frames. The
// driver holds its sink weakly; a sink that is gone drops what it would have sent.
class HVCameraDriverSink {
 public:
  virtual ~HVCameraDriverSink() = default;
  // Encodes the event and sends it to the client; drops it when either fails.
  virtual void sendEvent(const HVTetherEvent &event) = 0;
  // Sends one frame's JPEG bytes beside its frame info; drops it when either fails.
  virtual void sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                                 const HVTetherXPCEnvelope::FrameInfo &info) = 0;
};

// A camera driver: one client connection's camera session. Operations that throw
// throw HVTetherError; the front turns any throw into a failed reply.
class HVCameraDriver {
 public:
  virtual ~HVCameraDriver() = default;

  virtual HVTetherXPCEnvelope::Ping ping() = 0;
  virtual std::vector<HVTetherCameraDescriptor> cameras() = 0;
  // The devices in a USB mode that cannot be controlled, of the last listing.
  virtual std::vector<HVTetherWrongModeDevice> unsupportedUSBDevices() const = 0;
  // The sink is held weakly from a successful open on.
  virtual HVTetherCapabilities open(const HVTetherCameraDescriptor &camera,
                                    const std::shared_ptr<HVCameraDriverSink> &sink) = 0;
  // Never fails.
  virtual void close() = 0;
  virtual void capture(bool autofocus, std::optional<double> bulbSeconds) = 0;
  virtual void autofocus(const HVTetherAFRequest &request) = 0;
  virtual std::vector<HVTetherPropertyDescriptor> properties() = 0;
  virtual std::optional<HVTetherCameraDescriptor> currentCamera() const = 0;
  virtual void setProperty(HVTetherPropertyID property, const HVTetherPropertyValue &value) = 0;
  virtual void startLiveView(const HVTetherLiveViewOptions &options) = 0;
  virtual void stopLiveView() = 0;
  virtual std::vector<HVTetherLibraryModel> models() = 0;
  virtual HVTetherWidgetTree widgetTree() = 0;
  virtual HVTetherWidgetInfo readWidget(const std::string &name) = 0;
  virtual HVTetherWidgetWriteResult writeWidget(const std::string &name,
                                                const std::string &value) = 0;
  // Writes the camera file into `fd` (the client's descriptor; the caller keeps
  // and closes it).
  virtual void download(const std::string &handle, int fd, bool deleteAfter) = 0;
  // The client this driver serves has gone. The one member that may be called on
  // any thread, also while an operation runs on the queue: a download whose copy has
  // not ended deletes no camera file afterwards, since nobody learns whether the
  // copy is whole. Lasts for the driver's life.
  virtual void clientGone() noexcept = 0;
};
