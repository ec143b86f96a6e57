/*
 * Connects a simulated camera to a source of simulated USB devices and translates between PTP
 * containers as bytes and the camera's own Container values. attach() hooks the camera's
 * callbacks, adds a device to the source and remembers it. From then on answer() parses a command,
 * runs it on the camera and packs data, response and events into one answer. Events from the
 * camera's sink go to the device directly. The device pointer is shared between threads under
 * mutex_, and detach() ends the connection.
 */
#include "simulator/HVSimICCResponder.h"

using namespace HVSimPTP;

namespace {

constexpr uint16_t kCommandType = 1;
constexpr uint16_t kResponseType = 3;
constexpr uint16_t kEventType = 4;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxParams = 5;

// An answer that carries an error has no response container: the transport sees a failed
// transaction, not a PTP response code.
HVICCPTPAnswer failure(long code, std::string description) {
  HVICCPTPAnswer answer;
  answer.error = HVICCError{code, std::move(description)};
  return answer;
}

}  // namespace

HVSimICCResponder::HVSimICCResponder(std::shared_ptr<HVSimCamera> camera,
                                     std::weak_ptr<HVICCSimulatedCameras> source)
    : camera_(std::move(camera)), source_(std::move(source)) {}

std::shared_ptr<HVSimICCResponder> HVSimICCResponder::attach(
    const std::shared_ptr<HVSimCamera> &camera,
    const std::shared_ptr<HVICCSimulatedCameras> &source) {
  return attach(camera, source, Options{});
}

std::shared_ptr<HVSimICCResponder> HVSimICCResponder::attach(
    const std::shared_ptr<HVSimCamera> &camera,
    const std::shared_ptr<HVICCSimulatedCameras> &source, Options options) {
  auto responder = std::make_shared<HVSimICCResponder>(camera, source);
  // The callbacks are stored in the camera, which the responder owns through camera_. A strong
  // pointer here would close a cycle and neither would be freed; with a weak one, a callback that
  // outlives the responder does nothing.
  std::weak_ptr<HVSimICCResponder> weak = responder;
  camera->onVanish = [weak] {
    if (auto self = weak.lock()) self->detach();
  };
  camera->onReleaseStalls = [weak] {
    if (auto self = weak.lock()) {
      if (auto device = self->device()) device->releaseStalled();
    }
  };
  camera->setEventSink([weak](const Container &event) {
    if (auto self = weak.lock()) {
      if (auto device = self->device()) device->pushEvent(containerBytes(kEventType, event));
    }
  });

  const HVSimCamera::Config &c = camera->config();
  HVICCSimulatedCameraConfig config;
  config.name = c.model;
  config.usbVendor = c.usbVendorID;
  config.usbProduct = c.usbProductID;
  config.usbLocation = options.usbLocation;
  config.serial = c.serial;
  config.transportType = std::string(HVICCTransportTypeUSB);
  config.answersAtOnce = options.answersAtOnce;
  // The camera is reported to the source's observers inside add(); hold the device
  // from before any traffic can reach it.
  HVMutexLock lock(responder->mutex_);
  auto device = source->add(config, responder);
  responder->device_ = device;
  return responder;
}

std::shared_ptr<HVICCSimulatedCamera> HVSimICCResponder::device() const {
  HVMutexLock lock(mutex_);
  return device_.lock();
}

void HVSimICCResponder::detach() {
  // device() releases mutex_ before the source is called, so remove() runs without this lock held.
  auto device = this->device();
  auto source = source_.lock();
  if (device && source) source->remove(device);
}

std::optional<Container> HVSimICCResponder::parseCommand(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const uint32_t length = readLE32(bytes.data());
  // The length field must match the bytes given exactly. With the size check above it, this also
  // keeps length - kHeaderSize from wrapping below zero.
  if (length != bytes.size() || readLE16(bytes.data() + 4) != kCommandType) return std::nullopt;
  // A container of 20 bytes has (20 - 12) / 4 = 2 parameters; one of 22 bytes is refused for its
  // remainder, and one of 36 because it would hold 6.
  const std::size_t params = (length - kHeaderSize) / 4;
  if ((length - kHeaderSize) % 4 != 0 || params > kMaxParams) return std::nullopt;
  Container command;
  command.code = readLE16(bytes.data() + 6);
  command.transactionID = readLE32(bytes.data() + 8);
  for (std::size_t i = 0; i < params; ++i)
    command.params.push_back(readLE32(bytes.data() + kHeaderSize + 4 * i));
  return command;
}

std::vector<uint8_t> HVSimICCResponder::containerBytes(uint16_t type, const Container &container) {
  // Two parameters give 12 + 8 = 20 bytes, and the same 20 goes into the length field.
  std::vector<uint8_t> bytes(kHeaderSize + 4 * container.params.size());
  writeLE32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  writeLE16(bytes.data() + 4, type);
  writeLE16(bytes.data() + 6, container.code);
  writeLE32(bytes.data() + 8, container.transactionID);
  for (std::size_t i = 0; i < container.params.size(); ++i)
    writeLE32(bytes.data() + kHeaderSize + 4 * i, container.params[i]);
  return bytes;
}

HVICCPTPAnswer HVSimICCResponder::answer(std::span<const uint8_t> commandBytes,
                                         std::span<const uint8_t> dataOut) {
  const std::optional<Container> command = parseCommand(commandBytes);
  if (!command) return failure(HVICCErrorCommandFailed, "Not a PTP command container");

  HVSimCamera::Result result = camera_->transact(*command, dataOut, HVSimCamera::StallMode::report);
  if (result.vanished) {
    // Gone in the middle: whatever part of the data-in had crossed is lost with the
    // transaction, as on a bus whose device disappears.
    detach();
    return failure(HVICCErrorDeviceGone, "The device is no longer connected");
  }
  HVICCPTPAnswer answer;
  // A data phase with no bytes leaves answer.dataIn empty, just as a transaction without one does.
  if (result.dataIn) {
    answer.dataIn.resize(static_cast<std::size_t>(result.dataIn->size()));
    if (!answer.dataIn.empty()) result.dataIn->read(0, answer.dataIn);
  }
  answer.response = containerBytes(kResponseType, result.response);
  for (const Container &event : result.events)
    answer.events.push_back(containerBytes(kEventType, event));
  answer.stall = result.stalled;
  return answer;
}
