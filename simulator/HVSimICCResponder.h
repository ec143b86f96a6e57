// The simulator's way in through the pass-through layer: an HVSimCamera attached to a
// source of simulated cameras appears as a USB camera with its USB ids, model name
// and serial, and answers the PTP traffic the transport sends it. Each command
// container is parsed and run through HVSimCamera::transact; the answer carries the
// data-in, the response container and the transaction's events. The stall fault
// becomes the stand-in's stall (the answer is held, never the thread), released with
// HVSimCamera::releaseStalls. A camera that vanishes, also in the middle of a
// transaction, is removed from the source, and that transaction fails as the
// framework fails one on a device that is gone. Events that arise outside a
// transaction (HVSimCamera::turnDial, pushEvent) go to the device.
//
// Thread-safety: answer() runs where the stand-in calls it (see
// HVICCSimulatedCameras.h); every member may be called from any thread. The camera's
// unsolicited events go to the last way in attached or started on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"

class HVSimICCResponder final : public HVICCPTPResponder,
                                public std::enable_shared_from_this<HVSimICCResponder> {
 public:
  struct Options {
    uint32_t usbLocation = 0x01100000;
    // Answer on the transport's thread instead of the camera's worker: two thread
    // switches fewer per transaction. The delay fault then holds the transport's
    // thread, so a camera with delays answers on its worker.
    bool answersAtOnce = false;
  };

  // Adds the camera to `source`; it stays until detach() or until it vanishes.
  static std::shared_ptr<HVSimICCResponder> attach(
      const std::shared_ptr<HVSimCamera> &camera,
      const std::shared_ptr<HVICCSimulatedCameras> &source, Options options);
  static std::shared_ptr<HVSimICCResponder> attach(
      const std::shared_ptr<HVSimCamera> &camera,
      const std::shared_ptr<HVICCSimulatedCameras> &source);

  // Removes the device from the source, as a camera unplugged; the simulated camera
  // itself stays as it is. Does nothing once removed.
  void detach();
  std::shared_ptr<HVICCSimulatedCamera> device() const;
  const std::shared_ptr<HVSimCamera> &camera() const { return camera_; }

  HVICCPTPAnswer answer(std::span<const uint8_t> command,
                        std::span<const uint8_t> dataOut) override;

  // A command container (length, type 1, code, transaction id, up to five
  // parameters); nothing when the bytes are not one.
  static std::optional<HVSimPTP::Container> parseCommand(std::span<const uint8_t> bytes);
  // The container's bytes with the given container type (3 response, 4 event).
  static std::vector<uint8_t> containerBytes(uint16_t type, const HVSimPTP::Container &container);

  // Use attach().
  HVSimICCResponder(std::shared_ptr<HVSimCamera> camera,
                    std::weak_ptr<HVICCSimulatedCameras> source);

 private:
  const std::shared_ptr<HVSimCamera> camera_;
  const std::weak_ptr<HVICCSimulatedCameras> source_;

  mutable HVMutex mutex_;
  // Weak: the device holds this responder.
  std::weak_ptr<HVICCSimulatedCamera> device_ HV_GUARDED_BY(mutex_);
};
