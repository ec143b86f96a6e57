// The camera framework's device objects, as the pass-through transport uses them:
// a device with a name, a type and a transport, session open and close requests,
// and a camera device that adds its USB identity, capabilities, a PTP event handler
// and PTP command pass-through. Linux has no such framework; the devices come from a
// device source (HVICCDeviceSource.h), such as the simulated cameras.
//
// Threading: every completion and delegate call of a device runs through the
// executor of the browser that reported it (the thread the browser was started on),
// never inline inside the request. Requests may be made from any thread; the
// transport makes them all on its own thread. Getters are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Runs a task later on one thread (the thread's run loop); never waits.
using HVICCExecutor = std::function<void(std::function<void()>)>;

// An error reported by the framework: a code and a text for the log.
struct HVICCError {
  long code = 0;
  std::string description;
};

// Device types and locations, as browsed with a device-type mask.
inline constexpr uint32_t HVICCDeviceTypeCamera = 0x00000001;
inline constexpr uint32_t HVICCDeviceTypeScanner = 0x00000002;
inline constexpr uint32_t HVICCDeviceTypeMask = 0x000000FF;
inline constexpr uint32_t HVICCDeviceLocationTypeLocal = 0x00000100;
inline constexpr uint32_t HVICCDeviceLocationTypeShared = 0x00000200;
inline constexpr uint32_t HVICCDeviceLocationTypeMask = 0x0000FF00;

// Transport types, as the framework names them.
inline constexpr std::string_view HVICCTransportTypeUSB = "ICTransportTypeUSB";
inline constexpr std::string_view HVICCTransportTypeTCPIP = "ICTransportTypeTCPIP";
inline constexpr std::string_view HVICCTransportTypeMassStorage = "ICTransportTypeMassStorage";

// The capability of a camera that takes PTP command containers through the framework.
inline constexpr std::string_view HVICCCameraDeviceCanAcceptPTPCommands =
    "ICCameraDeviceCanAcceptPTPCommands";

// Error codes the stand-in reports.
inline constexpr long HVICCErrorDeviceGone = -9950;
inline constexpr long HVICCErrorSessionNotOpen = -9951;
inline constexpr long HVICCErrorCommandFailed = -9952;

class HVICCDevice;
class HVICCCameraDevice;

// What a device tells its delegate. Calls arrive on the browser's thread.
class HVICCDeviceDelegate {
 public:
  virtual ~HVICCDeviceDelegate() = default;
  virtual void didRemoveDevice(HVICCDevice &device) = 0;
  virtual void deviceDidOpenSession(HVICCDevice &device,
                                    const std::optional<HVICCError> &error) = 0;
  virtual void deviceDidCloseSession(HVICCDevice &device,
                                     const std::optional<HVICCError> &error) = 0;
  // A PTP event container, when the camera has no session with an event handler.
  virtual void cameraDeviceDidReceivePTPEvent(HVICCCameraDevice &camera,
                                              const std::vector<uint8_t> &event) = 0;
};

using HVICCSessionCompletion = std::function<void(std::optional<HVICCError> error)>;
// data-in bytes, the PTP response container, and the framework's error if any.
using HVICCPTPCompletion = std::function<void(
    std::vector<uint8_t> dataIn, std::vector<uint8_t> response, std::optional<HVICCError> error)>;
using HVICCPTPEventHandler = std::function<void(const std::vector<uint8_t> &event)>;

class HVICCDevice {
 public:
  virtual ~HVICCDevice() = default;

  virtual uint32_t type() const = 0;          // one of HVICCDeviceType*
  virtual uint32_t locationType() const = 0;  // one of HVICCDeviceLocationType*
  virtual std::string name() const = 0;       // may be empty
  virtual std::string transportType() const = 0;

  // Held weakly; a delegate that is gone is not called.
  virtual void setDelegate(std::weak_ptr<HVICCDeviceDelegate> delegate) = 0;
  virtual void requestOpenSession(HVICCSessionCompletion completion) = 0;
  virtual void requestCloseSession(HVICCSessionCompletion completion) = 0;
  virtual bool hasOpenSession() const = 0;

  // Set by the browser that reports the device: where completions and delegate
  // calls run. Not part of the framework's surface; the browser's plumbing.
  virtual void bindExecutor(HVICCExecutor executor) = 0;
};

class HVICCCameraDevice : public HVICCDevice {
 public:
  virtual uint16_t usbVendorID() const = 0;
  virtual uint16_t usbProductID() const = 0;
  virtual uint32_t usbLocationID() const = 0;  // bus number in the top 8 bits
  virtual std::string serialNumberString() const = 0;
  virtual std::vector<std::string> capabilities() const = 0;

  // Called with each PTP event while a session is open; an empty function removes it.
  virtual void setPTPEventHandler(HVICCPTPEventHandler handler) = 0;
  // Sends one command container with an optional data-out payload.
  virtual void requestSendPTPCommand(std::vector<uint8_t> command, std::vector<uint8_t> dataOut,
                                     HVICCPTPCompletion completion) = 0;
};
