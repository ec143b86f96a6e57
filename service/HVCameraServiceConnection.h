// The service's side of one client connection: each request and download hops
// from the listener's thread onto the connection's serial queue,
// where the request is decoded, dispatched by its kind to the camera driver and
// answered; and the driver's sink, which carries events and live-view frames
// back to the client.
//
// Threading: request() and download() may be called from any thread and only
// queue work; dropQueuedWork() too. Everything else (handle, dispatch,
// performDownload, the sink) runs on the connection's queue, which the connection
// shares with its driver: a call from elsewhere aborts. No exception leaves a work
// item of this class.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/HVCameraDriver.h"
#include "kit/model/HVTetherXPCEnvelope.h"
#include "platform/HVIPCListener.h"
#include "platform/HVIPCTypes.h"
#include "platform/HVMutex.h"
#include "platform/HVSequenceChecker.h"
#include "platform/HVSerialQueue.h"
#include "platform/HVThreadAnnotations.h"

// The client's interface as the service calls it: one-way messages that never
// block. False when the message was dropped or the client has gone.
class HVCameraServiceClientProtocol {
 public:
  virtual ~HVCameraServiceClientProtocol() = default;
  // The JSON of one HVTetherEvent.
  virtual bool event(HVIPCBytes data) = 0;
  // The JPEG bytes of a frame and the JSON of its FrameInfo.
  virtual bool liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info) = 0;
};

// The remote proxy of an IPC connection, held weakly: once the connection is
// gone every message is dropped.
class HVCameraServiceIPCClient final : public HVCameraServiceClientProtocol {
 public:
  explicit HVCameraServiceIPCClient(std::weak_ptr<HVIPCConnection> connection)
      : connection_(std::move(connection)) {}
  bool event(HVIPCBytes data) override;
  bool liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info) override;

 private:
  const std::weak_ptr<HVIPCConnection> connection_;
};

class HVCameraServiceConnection final
    : public HVIPCServiceInterface,
      public HVCameraDriverSink,
      public std::enable_shared_from_this<HVCameraServiceConnection> {
 public:
  // A failed download: this domain and code, the failure's message as text.
  static constexpr const char *kErrorDomain = "HVCameraService";
  static constexpr std::int64_t kDownloadErrorCode = 1;
  // A reply that could not be written as JSON goes back failed under this domain
  // and code, with the encoder's description.
  static constexpr const char *kEncodingErrorDomain = "HVTetherEncodingError";
  static constexpr std::int64_t kEncodingErrorCode = 1;

  // The texts of the requests whose arguments are missing.
  static constexpr const char *kOpenNoCamera = "open: no camera.";
  static constexpr const char *kSetPropertyArguments =
      "setProperty: property and value are required.";
  static constexpr const char *kGetWidgetName = "getWidget: a widget name is required.";
  static constexpr const char *kSetWidgetArguments =
      "setWidget: a widget name and a value are required.";
  // A request whose frame names another kind than its payload: malformed, not run.
  static constexpr const char *kKindMismatch =
      "The request's kind differs from the kind its frame names.";
  // What every request answers when the connection has no driver (its factory failed).
  static constexpr const char *kNoDriver = "The camera driver could not be started.";

  // What a request work item produced: the reply's JSON, or an error for the
  // client's reply (only when the reply itself could not be encoded).
  struct Outcome {
    std::optional<HVIPCBytes> data;
    std::optional<HVIPCError> error;
  };

  // The client may be null (nothing is delivered). The driver is attached apart
  // (attachDriver), so that the host can list a connection before its driver
  // exists.
  HVCameraServiceConnection(std::shared_ptr<HVCameraServiceClientProtocol> client,
                            std::shared_ptr<HVSerialQueue> queue);
  HVCameraServiceConnection(std::shared_ptr<HVCameraServiceClientProtocol> client,
                            std::shared_ptr<HVCameraDriver> driver,
                            std::shared_ptr<HVSerialQueue> queue);
  ~HVCameraServiceConnection() override;

  // Once, before the connection receives its first call.
  void attachDriver(std::shared_ptr<HVCameraDriver> driver);
  std::shared_ptr<HVCameraDriver> driver() const HV_EXCLUDES(driverLock_);
  const std::shared_ptr<HVSerialQueue> &queue() const { return queue_; }

  // MARK: HVIPCServiceInterface (any thread; they only queue the work)
  void request(std::string kind, HVIPCBytes payload, HVIPCRequestReply reply) override;
  void download(std::string handle, HVUniqueFD file, bool deleteAfter,
                HVIPCDownloadReply reply) override;
  // Both only queue their work on the connection's queue.
  bool callsOnlyQueueWork() const override { return true; }
  // The client has gone: the requests and downloads still queued are dropped
  // unanswered when their turn comes (the one running finishes). For good.
  void dropQueuedWork() { dropped_.store(true); }

  // MARK: On the queue
  // Decodes, dispatches and encodes one request, with the two timing lines.
  // Never throws.
  Outcome handle(const std::string &kind, const HVIPCBytes &payload,
                 std::chrono::system_clock::time_point enqueuedAt);
  // Throws what the checks and the driver throw.
  HVTetherXPCEnvelope::Reply dispatch(const HVTetherXPCEnvelope::Request &request);
  // Nothing on success, else the error for the client. Never throws.
  std::optional<HVIPCError> performDownload(const std::string &handle, int fd, bool deleteAfter);

  // MARK: HVCameraDriverSink (on the queue)
  void sendEvent(const HVTetherEvent &event) override;
  void sendLiveViewFrame(std::vector<std::uint8_t> jpeg,
                         const HVTetherXPCEnvelope::FrameInfo &info) override;

 private:
  HVCameraDriver &requireDriver() const HV_REQUIRES(sequence_) HV_EXCLUDES(driverLock_);
  // True, with a log line, when the work item of `what` is not to run.
  bool droppedWork(const char *what, const std::string &name) const;

  // Constant after construction; the client holds its transport weakly.
  const std::shared_ptr<HVCameraServiceClientProtocol> client_;
  // Set once by attachDriver before the first call, and read on the queue and by
  // the host, which may stop the service on another thread while it attaches.
  mutable HVMutex driverLock_;
  std::shared_ptr<HVCameraDriver> driver_ HV_GUARDED_BY(driverLock_);
  const std::shared_ptr<HVSerialQueue> queue_;
  // The connection's queue: what runs on it needs no lock.
  const HVSequenceChecker sequence_;
  // Set by the host's thread, read by the work items.
  std::atomic<bool> dropped_{false};
};
