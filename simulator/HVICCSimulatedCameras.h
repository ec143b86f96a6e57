// Simulated cameras: the device source that stands in for cameras on the bus. Each
// simulated camera is a camera device whose PTP transactions are answered by a
// responder object (the tests' scripted answers, or the PTP camera simulator).
// Cameras are added and removed at run time; a camera can delay or fail its session
// open, fail or stall a transaction, push events, and vanish mid-transaction.
//
// How a simulated camera behaves like the framework's camera:
// - Opening a session first sends OpenSession (0x1002, transaction id 0, session id 1)
//   to the responder; an answer other than OK (0x2001) or SessionAlreadyOpen (0x201E)
//   fails the open with the framework's error. Closing sends CloseSession (0x1003).
//   Commands sent without an open session fail without reaching the responder.
// - The framework numbers transactions itself: unless told otherwise, each command's
//   transaction id (bytes 8-11) is replaced by the camera's own counter (1, 2, ...)
//   before the responder sees it.
// - An event is delivered once: to the session's event handler while a session is
//   open and a handler is set, to the device delegate otherwise.
// - Removal makes the camera gone at once: held (stalled) transactions complete with
//   HVICCErrorDeviceGone after the removal is reported, and so do later requests.
//
// Threading: HVICCPTPResponder::answer runs on the camera's own worker thread, one
// call at a time, so a responder may block (a slow camera) without holding up the
// transport; a camera configured with `answersAtOnce` calls it on the thread that
// sends the command (the transport's thread) instead, saving two thread switches per
// transaction, and its responder must then never block. Completions and callbacks
// run on the browser's thread. All other functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HVDispatchQueue.h"
#include "platform/HVICCDevice.h"
#include "platform/HVICCDeviceSource.h"
#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"

// A responder's answer to one PTP transaction.
struct HVICCPTPAnswer {
  // The data-in phase: its payload, or a whole data container (type 2); empty when
  // the command has no data-in phase. Moved, never copied, to the completion.
  std::vector<uint8_t> dataIn;
  // The whole response container (length, type 3, response code, transaction id,
  // parameters). May be empty together with `error`.
  std::vector<uint8_t> response;
  // Set: the framework reports this error for the transaction (beside whatever
  // data-in and response are given).
  std::optional<HVICCError> error;
  // Set: the completion is held until HVICCSimulatedCamera::releaseStalled (or
  // dropped when the camera is removed first).
  bool stall = false;
  // Event containers the camera sends right after the completion, in order.
  std::vector<std::vector<uint8_t>> events;

  // A response container with the given code, transaction id and parameters.
  static std::vector<uint8_t> responseContainer(uint16_t code, uint32_t transactionID,
                                                std::span<const uint32_t> parameters = {});
  // An answer of only a response container.
  static HVICCPTPAnswer respond(uint16_t code, uint32_t transactionID,
                                std::span<const uint32_t> parameters = {});
};

// What answers a simulated camera's PTP traffic. `command` is the whole command
// container (12 bytes of header, then 4 bytes per parameter; the transaction id is
// the camera's own, see above); `dataOut` is the raw data-out payload (no container
// header), empty when the command has none. It may block (see Threading above) or
// answer `stall` to hold the transaction; to vanish mid-transaction it removes its
// camera from the source and stalls.
class HVICCPTPResponder {
 public:
  virtual ~HVICCPTPResponder() = default;
  virtual HVICCPTPAnswer answer(std::span<const uint8_t> command,
                                std::span<const uint8_t> dataOut) = 0;
};

// A responder made of a function, for tests.
class HVICCFunctionResponder : public HVICCPTPResponder {
 public:
  using Function =
      std::function<HVICCPTPAnswer(std::span<const uint8_t>, std::span<const uint8_t>)>;
  explicit HVICCFunctionResponder(Function function) : function_(std::move(function)) {}
  HVICCPTPAnswer answer(std::span<const uint8_t> command,
                        std::span<const uint8_t> dataOut) override {
    return function_(command, dataOut);
  }
  // Answers OK to every command, with no data.
  static std::shared_ptr<HVICCFunctionResponder> alwaysOK();

 private:
  Function function_;
};

// How a simulated camera answers a request to open a session.
struct HVICCSimulatedOpen {
  std::chrono::milliseconds delay{0};             // before the answer
  bool neverAnswers = false;                      // the completion never comes
  std::optional<HVICCError> error;                // the open request's completion fails
  std::optional<HVICCError> didOpenSessionError;  // the delegate's session callback carries it
  bool sessionStaysClosed = false;                // answers, but hasOpenSession stays false
};

struct HVICCSimulatedCameraConfig {
  std::string name = "Simulated Camera";
  uint16_t usbVendor = 0x04A9;
  uint16_t usbProduct = 0x32B4;
  uint32_t usbLocation = 0x01100000;
  std::string serial;
  std::string transportType{HVICCTransportTypeUSB};
  bool canAcceptPTPCommands = true;  // lists HVICCCameraDeviceCanAcceptPTPCommands
  bool renumberTransactions = true;
  // The responder never blocks: answer on the sending thread (see Threading).
  bool answersAtOnce = false;
  HVICCSimulatedOpen open;
};

class HVICCSimulatedCameras;

class HVICCSimulatedCamera final : public HVICCCameraDevice,
                                   public std::enable_shared_from_this<HVICCSimulatedCamera> {
 public:
  HVICCSimulatedCamera(HVICCSimulatedCameraConfig config,
                       std::shared_ptr<HVICCPTPResponder> responder);
  ~HVICCSimulatedCamera() override;

  // Sends an event container (delivered once, see above; dropped once gone).
  void pushEvent(std::vector<uint8_t> event);
  // Completes the held transactions, oldest first; answers how many.
  std::size_t releaseStalled();
  std::size_t stalledCount() const;
  void setOpenBehaviour(HVICCSimulatedOpen open);
  bool isGone() const;
  // Makes the camera gone; HVICCSimulatedCameras::remove does this and reports it.
  void vanish();

  // HVICCDevice
  uint32_t type() const override { return HVICCDeviceTypeCamera; }
  uint32_t locationType() const override { return HVICCDeviceLocationTypeLocal; }
  std::string name() const override { return config_.name; }
  std::string transportType() const override { return config_.transportType; }
  void setDelegate(std::weak_ptr<HVICCDeviceDelegate> delegate) override;
  void requestOpenSession(HVICCSessionCompletion completion) override;
  void requestCloseSession(HVICCSessionCompletion completion) override;
  bool hasOpenSession() const override;
  void bindExecutor(HVICCExecutor executor) override;

  // HVICCCameraDevice
  uint16_t usbVendorID() const override { return config_.usbVendor; }
  uint16_t usbProductID() const override { return config_.usbProduct; }
  uint32_t usbLocationID() const override { return config_.usbLocation; }
  std::string serialNumberString() const override { return config_.serial; }
  std::vector<std::string> capabilities() const override;
  void setPTPEventHandler(HVICCPTPEventHandler handler) override;
  void requestSendPTPCommand(std::vector<uint8_t> command, std::vector<uint8_t> dataOut,
                             HVICCPTPCompletion completion) override;

 private:
  struct Stalled {
    HVICCPTPCompletion completion;
    HVICCPTPAnswer answer;
  };
  void post(std::function<void()> task);
  void finishOpen(HVICCSessionCompletion completion, const HVICCSimulatedOpen &behaviour);
  void transactOnWorker(std::vector<uint8_t> command, std::vector<uint8_t> dataOut,
                        HVICCPTPCompletion completion);
  void deliver(HVICCPTPCompletion completion, HVICCPTPAnswer answer);
  void deliverEvent(const std::vector<uint8_t> &event);
  HVICCPTPAnswer ask(std::vector<uint8_t> &command, std::span<const uint8_t> dataOut);
  std::shared_ptr<HVICCDeviceDelegate> delegate() const;

  const HVICCSimulatedCameraConfig config_;
  const std::shared_ptr<HVICCPTPResponder> responder_;
  const std::shared_ptr<HVDispatchQueue> worker_;

  HVMutex answerMutex_;  // one responder call at a time
  uint32_t nextTransactionID_ HV_GUARDED_BY(answerMutex_) = 1;

  mutable HVMutex mutex_;
  HVICCExecutor executor_ HV_GUARDED_BY(mutex_);
  std::weak_ptr<HVICCDeviceDelegate> delegate_ HV_GUARDED_BY(mutex_);
  HVICCPTPEventHandler eventHandler_ HV_GUARDED_BY(mutex_);
  HVICCSimulatedOpen openBehaviour_ HV_GUARDED_BY(mutex_);
  bool sessionOpen_ HV_GUARDED_BY(mutex_) = false;
  bool gone_ HV_GUARDED_BY(mutex_) = false;
  std::deque<Stalled> stalled_ HV_GUARDED_BY(mutex_);
};

// The source of simulated cameras. Set one as the process source
// (HVICCDeviceSource::setProcessSource) to make its cameras visible to the
// transport; tests may also hand one to a browser directly.
class HVICCSimulatedCameras final : public HVICCDeviceSource {
 public:
  // Adds a camera and reports it to the observers; the camera stays until removed.
  std::shared_ptr<HVICCSimulatedCamera> add(HVICCSimulatedCameraConfig config,
                                            std::shared_ptr<HVICCPTPResponder> responder);
  // The camera vanishes (also in the middle of a transaction) and is reported removed.
  void remove(const std::shared_ptr<HVICCSimulatedCamera> &camera);
  std::vector<std::shared_ptr<HVICCSimulatedCamera>> cameras() const;

  void addObserver(std::weak_ptr<Observer> observer) override;
  void removeObserver(const Observer *observer) override;

 private:
  std::vector<std::shared_ptr<Observer>> liveObservers();

  mutable HVMutex mutex_;
  std::vector<std::shared_ptr<HVICCSimulatedCamera>> cameras_ HV_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<Observer>> observers_ HV_GUARDED_BY(mutex_);
};
