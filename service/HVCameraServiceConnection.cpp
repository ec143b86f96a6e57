/*
 * Runs one client's camera requests and downloads in turn on a serial queue and carries the
 * camera's output back to that client. A request is queued with its arrival time, decoded, checked
 * against its frame, matched to a driver call by its kind, and encoded as a reply. Exceptions from
 * those steps become failed replies, and failed downloads become errors carrying the failure's
 * text. In the other direction, events and frames are encoded and handed to the client proxy. The
 * driver must be attached before the first call, and a flag set when the client leaves makes
 * waiting work items return early.
 */
#include "service/HVCameraServiceConnection.h"

#include <exception>
#include <utility>

#include "kit/model/HVTetherEncodingError.h"
#include "kit/model/HVTetherError.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"

namespace {

using Envelope = HVTetherXPCEnvelope;
using Kind = HVTetherXPCEnvelope::Kind;

// The live-view options of a "startLiveView" that names none.
constexpr std::int64_t kDefaultLiveViewFPS = 15;
constexpr std::int64_t kDefaultLiveViewLongEdge = 1024;

// Builds the error without throwing it, so call sites write `throw invalidValue(...)`.
HVTetherError invalidValue(const char *text) {
  return HVTetherError(HVTetherError::Code::invalidValue, text);
}

// Whole milliseconds from `from` to `to`, truncated.
long millisecondsBetween(std::chrono::system_clock::time_point from,
                         std::chrono::system_clock::time_point to) {
  // The cast truncates toward zero: 1999 microseconds give 1. These are wall-clock times, so a
  // clock set back between the two gives a negative number.
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The message of the exception being handled: an HVTetherError's message, any
// other exception's description.
std::string currentExceptionMessage() {
  try {
    // Rethrowing lets the catch clauses below sort the exception by type. It needs an exception in
    // flight: called outside a catch block, `throw;` ends the process.
    throw;
  } catch (const HVTetherError &error) {
    return error.message;
  } catch (const std::exception &error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

// The failed reply of the exception being handled.
Envelope::Reply failureOfCurrentException() {
  try {
    throw;
  } catch (const HVTetherError &error) {
    // A tether error goes into the reply whole, so its code survives. Other exceptions keep just
    // their text, under the code `failed`.
    return Envelope::Reply::failure(error);
  } catch (...) {
    return Envelope::Reply::failure(
        HVTetherError(HVTetherError::Code::failed, currentExceptionMessage()));
  }
}

// Copies by range rather than from a C string, so zero bytes inside a JPEG do not cut it short.
std::string bytesOf(std::vector<std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool HVCameraServiceIPCClient::event(HVIPCBytes data) {
  // The strong reference keeps the connection alive for the whole call. Once the connection has
  // expired, lock() gives null and the result is false.
  auto connection = connection_.lock();
  return connection && connection->event(std::move(data));
}

bool HVCameraServiceIPCClient::liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info) {
  auto connection = connection_.lock();
  return connection && connection->liveViewFrame(std::move(jpeg), std::move(info));
}

HVCameraServiceConnection::HVCameraServiceConnection(
    std::shared_ptr<HVCameraServiceClientProtocol> client, std::shared_ptr<HVSerialQueue> queue)
    : HVCameraServiceConnection(std::move(client), nullptr, std::move(queue)) {}

// `sequence_` is built from the member `queue_`, not from the parameter, which has been moved from
// by then. This relies on `queue_` being declared before `sequence_`.
HVCameraServiceConnection::HVCameraServiceConnection(
    std::shared_ptr<HVCameraServiceClientProtocol> client, std::shared_ptr<HVCameraDriver> driver,
    std::shared_ptr<HVSerialQueue> queue)
    : client_(std::move(client)),
      driver_(std::move(driver)),
      queue_(std::move(queue)),
      sequence_(std::weak_ptr<const HVSerialQueue>(queue_)) {}

// The driver goes before the queue it runs on.
HVCameraServiceConnection::~HVCameraServiceConnection() {
  // Declared outside the locked block, so this reference is released after the lock. Left to the
  // members' own destruction, which runs in reverse order of declaration, `queue_` would go before
  // `driver_`.
  std::shared_ptr<HVCameraDriver> driver;
  {
    HVMutexLock lock(driverLock_);
    driver = std::move(driver_);
  }
}

void HVCameraServiceConnection::attachDriver(std::shared_ptr<HVCameraDriver> driver) {
  HVMutexLock lock(driverLock_);
  driver_ = std::move(driver);
}

// Hands out a shared reference, so the host can go on using the driver from another thread after
// the lock is released.
std::shared_ptr<HVCameraDriver> HVCameraServiceConnection::driver() const {
  HVMutexLock lock(driverLock_);
  return driver_;
}

bool HVCameraServiceConnection::droppedWork(const char *what, const std::string &name) const {
  if (!dropped_.load()) return false;
  HVLog::tether().info(HV_LOG_TAG "%s %s dropped: its client has gone", what,
                       HVLog::clientText(name).c_str());
  return true;
}

// The connection holds its driver to its end: the reference stays valid.
HVCameraDriver &HVCameraServiceConnection::requireDriver() const {
  // The lock covers reading the pointer, not the driver call that follows. A long camera operation
  // therefore does not block driver() on the host's thread.
  HVMutexLock lock(driverLock_);
  if (!driver_) throw HVTetherError(HVTetherError::Code::failed, kNoDriver);
  return *driver_;
}

void HVCameraServiceConnection::request(std::string kind, HVIPCBytes payload,
                                        HVIPCRequestReply reply) {
  // Read on the caller's thread before queuing, so that handle() can tell time spent waiting from
  // time spent working.
  const auto enqueuedAt = queue_->wallNow();
  // The work item owns the connection, which outlives the host's list: a request
  // still queued when the client went is dropped at its turn (dropQueuedWork).
  queue_->async([self = shared_from_this(), kind = std::move(kind), payload = std::move(payload),
                 enqueuedAt, reply = std::move(reply)]() mutable {
    if (self->droppedWork("xpc request", kind)) return;
    try {
      Outcome outcome = self->handle(kind, payload, enqueuedAt);
      // A failed camera operation also arrives here as data, because its failure is encoded inside
      // the reply. The error branch is for a reply that could not be encoded.
      if (outcome.data) {
        reply.succeed(std::move(*outcome.data));
      } else {
        reply.fail(outcome.error.value_or(HVIPCError{kEncodingErrorDomain, kEncodingErrorCode,
                                                     "The reply could not be written."}));
      }
    } catch (...) {
      // Only memory exhaustion gets here; the dropped reply answers "no reply".
      HVLog::tether().error(HV_LOG_TAG "xpc request %s could not be answered: %s",
                            HVLog::clientText(kind).c_str(), currentExceptionMessage().c_str());
    }
  });
}

// Works in two guarded stages. Failures in decoding, checking or dispatching become an ordinary
// failed reply; a failure to encode that reply has no envelope to travel in, so it goes into the
// outcome's error. Queued at 1000 ms, started at 1250 and finished at 1900, a request logs 250 ms
// and 650 ms.
HVCameraServiceConnection::Outcome HVCameraServiceConnection::handle(
    const std::string &kind, const HVIPCBytes &payload,
    std::chrono::system_clock::time_point enqueuedAt) {
  sequence_.check();
  const auto startedAt = queue_->wallNow();
  const std::string logged = HVLog::clientText(kind);
  HVLog::tether().notice(HV_LOG_TAG "xpc request %s runs after %ld ms in the queue", logged.c_str(),
                         millisecondsBetween(enqueuedAt, startedAt));
  Envelope::Reply reply;
  try {
    Envelope::Request request = Envelope::decode<Envelope::Request>(payload);
    // The log names a request by its frame's kind: a frame that says "ping" and
    // opens the camera would be logged as something it is not.
    if (request.kind.rawValue() != kind)
      throw HVTetherError(HVTetherError::Code::invalidValue, kKindMismatch);
    reply = dispatch(request);
  } catch (...) {
    reply = failureOfCurrentException();
  }
  Outcome outcome;
  try {
    outcome.data = Envelope::encode(reply);
  } catch (const HVTetherEncodingError &error) {
    outcome.error = HVIPCError{kEncodingErrorDomain, kEncodingErrorCode, error.description()};
  } catch (...) {
    outcome.error = HVIPCError{kEncodingErrorDomain, kEncodingErrorCode, currentExceptionMessage()};
  }
  HVLog::tether().notice(HV_LOG_TAG "xpc request %s done in %ld ms", logged.c_str(),
                         millisecondsBetween(startedAt, queue_->wallNow()));
  return outcome;
}

HVTetherXPCEnvelope::Reply HVCameraServiceConnection::dispatch(
    const HVTetherXPCEnvelope::Request &request) {
  sequence_.check();
  Envelope::Reply reply;
  // Set ahead of the driver call: if the call throws, this reply is abandoned and handle() builds
  // a failed one instead, so half-filled fields do not reach the client.
  reply.ok = true;
  // There is no default case, so a new kind needs its own: without one, its reply would go back ok
  // with nothing filled in.
  switch (request.kind.value()) {
    case Kind::ping:
      reply.ping = requireDriver().ping();
      break;
    case Kind::cameras: {
      HVCameraDriver &driver = requireDriver();
      reply.cameras = driver.cameras();
      reply.unsupportedUSBDevices = driver.unsupportedUSBDevices();
      break;
    }
    case Kind::open: {
      // Arguments are checked before the driver is asked for, so a malformed request gets its own
      // message even when there is no driver.
      if (!request.camera) throw invalidValue(kOpenNoCamera);
      HVCameraDriver &driver = requireDriver();
      // The connection passes itself as the sink for events and frames, which requires that a
      // shared_ptr already owns it.
      reply.capabilities = driver.open(*request.camera, shared_from_this());
      // Here the list holds just the opened camera, as the driver now describes it, and stays
      // unset if the driver reports none.
      if (auto current = driver.currentCamera()) {
        reply.cameras = std::vector<HVTetherCameraDescriptor>{std::move(*current)};
      }
      break;
    }
    case Kind::close:
      requireDriver().close();
      break;
    case Kind::capture: {
      // Capture options may be left out: a default-constructed set then applies.
      const HVTetherCaptureOptions options = request.capture.value_or(HVTetherCaptureOptions{});
      requireDriver().capture(options.autofocus, options.bulbSeconds);
      break;
    }
    case Kind::autofocus:
      requireDriver().autofocus(request.autofocus.value_or(HVTetherAFRequest::halfPress()));
      break;
    case Kind::properties:
      reply.properties = requireDriver().properties();
      break;
    case Kind::setProperty:
      if (!request.property || !request.value) throw invalidValue(kSetPropertyArguments);
      requireDriver().setProperty(*request.property, *request.value);
      break;
    case Kind::startLiveView:
      // The defaults apply as a pair when the options are absent: 15 and 1024. Options that are
      // present are passed on unchanged.
      requireDriver().startLiveView(request.liveView.value_or(
          HVTetherLiveViewOptions(kDefaultLiveViewFPS, kDefaultLiveViewLongEdge)));
      break;
    case Kind::stopLiveView:
      requireDriver().stopLiveView();
      break;
    case Kind::models:
      reply.models = requireDriver().models();
      break;
    case Kind::widgets:
      reply.widgetTree = requireDriver().widgetTree();
      break;
    case Kind::getWidget:
      // An absent name and an empty one are refused alike. The presence test comes first because
      // the name is dereferenced right after it.
      if (!request.widgetName || request.widgetName->empty()) throw invalidValue(kGetWidgetName);
      reply.widget = requireDriver().readWidget(*request.widgetName);
      break;
    case Kind::setWidget:
      // The value only has to be present; its content is left to the driver.
      if (!request.widgetName || request.widgetName->empty() || !request.widgetValue) {
        throw invalidValue(kSetWidgetArguments);
      }
      reply.widgetWrite = requireDriver().writeWidget(*request.widgetName, *request.widgetValue);
      break;
  }
  return reply;
}

void HVCameraServiceConnection::download(std::string handle, HVUniqueFD file, bool deleteAfter,
                                         HVIPCDownloadReply reply) {
  // `file` moves into the work item, which holds it while the copy runs. performDownload() borrows
  // the bare descriptor and must not keep it after returning.
  queue_->async([self = shared_from_this(), handle = std::move(handle), file = std::move(file),
                 deleteAfter, reply = std::move(reply)]() mutable {
    if (self->droppedWork("download of", handle)) return;
    try {
      // An empty optional means success, so having a value here is the failure case.
      if (auto error = self->performDownload(handle, file.get(), deleteAfter)) {
        reply.fail(std::move(*error));
      } else {
        reply.succeed();
      }
    } catch (...) {
      HVLog::tether().error(HV_LOG_TAG "download of %s could not be answered: %s",
                            HVLog::clientText(handle).c_str(), currentExceptionMessage().c_str());
    }
  });
}

std::optional<HVIPCError> HVCameraServiceConnection::performDownload(const std::string &handle,
                                                                     int fd, bool deleteAfter) {
  sequence_.check();
  try {
    requireDriver().download(handle, fd, deleteAfter);
    return std::nullopt;
  } catch (...) {
    std::string message = currentExceptionMessage();
    // The client hears of it, but a user who finds a picture missing (a full disk)
    // reads the service's log. The cause may quote the client's path: capped too.
    HVLog::tether().notice(
        HV_LOG_TAG "download of %s into %s failed: %s", HVLog::clientText(handle).c_str(),
        HVLog::clientText(HVProcessFacilities::descriptorPath(fd).value_or("the destination file"))
            .c_str(),
        HVLog::clientText(message).c_str());
    // The message is moved last, after the log line has read it. The client receives the text as
    // it was caught, not the form made for the log.
    return HVIPCError{kErrorDomain, kDownloadErrorCode, std::move(message)};
  }
}

void HVCameraServiceConnection::sendEvent(const HVTetherEvent &event) {
  sequence_.check();
  if (!client_) return;
  std::string data;
  try {
    data = Envelope::encode(event);
  } catch (...) {
    // An event that cannot be encoded is dropped, so the exception does not reach the driver that
    // sent it.
    return;
  }
  client_->event(std::move(data));
}

void HVCameraServiceConnection::sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                                                  const HVTetherXPCEnvelope::FrameInfo &info) {
  sequence_.check();
  if (!client_) return;
  std::string infoData;
  try {
    infoData = Envelope::encode(info);
  } catch (...) {
    // Without its info the frame is not sent either, so the client does not get a JPEG it has no
    // description for.
    return;
  }
  // The result is ignored: a dropped frame is neither retried nor reported to the driver.
  client_->liveViewFrame(bytesOf(std::move(jpeg)), std::move(infoData));
}
