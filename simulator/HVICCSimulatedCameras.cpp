/*
 * Plays cameras and the source that announces them, without hardware. A request normally goes to
 * the camera's worker queue, where ask() gets an answer from the responder; completions, events
 * and delegate calls then go back through post() to the bound executor. mutex_ guards a camera's
 * changing state and is released before outside code is called, while answerMutex_ admits one
 * transaction at a time to the responder. The source keeps the list of cameras and tells its
 * observers of changes, also outside its own lock.
 */
#include "simulator/HVICCSimulatedCameras.h"

#include <algorithm>

#include "platform/HVPTPCodes.h"

namespace {

using HVPTPOperation::kCloseSession;
using HVPTPOperation::kOpenSession;
using HVPTPResponse::kSessionAlreadyOpen;
constexpr uint16_t kResponseOK = HVPTPResponse::kOK;

// Writes the low `size` bytes of `value`, lowest first: 0x1002 with size 2 becomes 02 10. The
// vector must already reach to at + size, as nothing here grows it.
void putLE(std::vector<uint8_t> &bytes, std::size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds a PTP container as USB carries it: length, type, code and transaction id in 12 bytes,
// then 4 bytes for each parameter. OpenSession with its one parameter is 16 bytes long, and the
// length field counts the header too.
std::vector<uint8_t> commandContainer(uint16_t code, uint32_t transactionID,
                                      std::span<const uint32_t> parameters) {
  std::vector<uint8_t> bytes(12 + 4 * parameters.size());
  putLE(bytes, 0, static_cast<uint32_t>(bytes.size()), 4);
  putLE(bytes, 4, 1, 2);
  putLE(bytes, 6, code, 2);
  putLE(bytes, 8, transactionID, 4);
  for (std::size_t i = 0; i < parameters.size(); ++i)
    putLE(bytes, 12 + 4 * i, parameters[i], 4);
  return bytes;
}

// The code sits in bytes 6 and 7. A response too short to hold them gives 0, which finishOpen()
// treats as a refusal.
uint16_t responseCode(const std::vector<uint8_t> &response) {
  if (response.size() < 8) return 0;
  return static_cast<uint16_t>(response[6] | (response[7] << 8));
}

HVICCError goneError() {
  return {HVICCErrorDeviceGone, "The device is no longer connected"};
}

}  // namespace

std::vector<uint8_t> HVICCPTPAnswer::responseContainer(uint16_t code, uint32_t transactionID,
                                                       std::span<const uint32_t> parameters) {
  std::vector<uint8_t> bytes = commandContainer(code, transactionID, parameters);
  // A response has the layout of a command; only the container type changes, from 1 to 3.
  putLE(bytes, 4, 3, 2);
  return bytes;
}

HVICCPTPAnswer HVICCPTPAnswer::respond(uint16_t code, uint32_t transactionID,
                                       std::span<const uint32_t> parameters) {
  HVICCPTPAnswer answer;
  answer.response = responseContainer(code, transactionID, parameters);
  return answer;
}

// Accepts whatever is sent, returning no data. The transaction id is copied from bytes 8 to 11 of
// the command so that the response matches it; a command shorter than a header gets 0.
std::shared_ptr<HVICCFunctionResponder> HVICCFunctionResponder::alwaysOK() {
  return std::make_shared<HVICCFunctionResponder>(
      [](std::span<const uint8_t> command, std::span<const uint8_t>) {
        uint32_t tid = command.size() >= 12
                           ? static_cast<uint32_t>(command[8] | command[9] << 8 |
                                                   command[10] << 16 | command[11] << 24)
                           : 0;
        return HVICCPTPAnswer::respond(kResponseOK, tid);
      });
}

// --- HVICCSimulatedCamera ---

HVICCSimulatedCamera::HVICCSimulatedCamera(HVICCSimulatedCameraConfig config,
                                           std::shared_ptr<HVICCPTPResponder> responder)
    : config_(std::move(config)),
      responder_(std::move(responder)),
      worker_(HVDispatchQueue::create("com.app.vorn.image.halvo.icc.camera")) {
  // A separate copy, since setOpenBehaviour() may replace it under mutex_ later, while config_ is
  // read without a lock.
  openBehaviour_ = config_.open;
}

HVICCSimulatedCamera::~HVICCSimulatedCamera() = default;

// Runs a task where callbacks belong. The executor is copied under the lock and called outside it,
// so the task may call methods that take mutex_ themselves. With no executor bound, the task runs
// right here, before post() returns.
void HVICCSimulatedCamera::post(std::function<void()> task) {
  HVICCExecutor executor;
  {
    HVMutexLock lock(mutex_);
    executor = executor_;
  }
  if (executor) {
    executor(std::move(task));
  } else {
    task();
  }
}

void HVICCSimulatedCamera::bindExecutor(HVICCExecutor executor) {
  HVMutexLock lock(mutex_);
  executor_ = std::move(executor);
}

void HVICCSimulatedCamera::setDelegate(std::weak_ptr<HVICCDeviceDelegate> delegate) {
  HVMutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<HVICCDeviceDelegate> HVICCSimulatedCamera::delegate() const {
  HVMutexLock lock(mutex_);
  return delegate_.lock();
}

std::vector<std::string> HVICCSimulatedCamera::capabilities() const {
  std::vector<std::string> result;
  if (config_.canAcceptPTPCommands) result.emplace_back(HVICCCameraDeviceCanAcceptPTPCommands);
  return result;
}

bool HVICCSimulatedCamera::hasOpenSession() const {
  HVMutexLock lock(mutex_);
  return sessionOpen_;
}

bool HVICCSimulatedCamera::isGone() const {
  HVMutexLock lock(mutex_);
  return gone_;
}

void HVICCSimulatedCamera::setOpenBehaviour(HVICCSimulatedOpen open) {
  HVMutexLock lock(mutex_);
  openBehaviour_ = std::move(open);
}

void HVICCSimulatedCamera::setPTPEventHandler(HVICCPTPEventHandler handler) {
  HVMutexLock lock(mutex_);
  eventHandler_ = std::move(handler);
}

// Gets one answer from the responder. answerMutex_ keeps numbering and answering together, so ids
// reach the responder in rising order. mutex_ stays free meanwhile, which lets a responder make
// the camera vanish in the middle of an answer.
HVICCPTPAnswer HVICCSimulatedCamera::ask(std::vector<uint8_t> &command,
                                         std::span<const uint8_t> dataOut) {
  HVMutexLock lock(answerMutex_);
  // The new id is written into the caller's own buffer, replacing the one it chose. A command too
  // short for a header is passed on as it is.
  if (config_.renumberTransactions && command.size() >= 12) {
    uint16_t code = static_cast<uint16_t>(command[6] | (command[7] << 8));
    // OpenSession always travels with transaction id 0.
    uint32_t tid = code == kOpenSession ? 0 : nextTransactionID_++;
    putLE(command, 8, tid, 4);
  }
  return responder_->answer(command, dataOut);
}

// Works on a snapshot of the behaviour, so a later setOpenBehaviour() affects the next request and
// not this one. A camera already gone still answers through post(), like a normal completion.
void HVICCSimulatedCamera::requestOpenSession(HVICCSessionCompletion completion) {
  HVICCSimulatedOpen behaviour;
  bool gone;
  {
    HVMutexLock lock(mutex_);
    behaviour = openBehaviour_;
    gone = gone_;
  }
  if (gone) {
    post([completion = std::move(completion)] { completion(goneError()); });
    return;
  }
  // The completion is dropped uncalled, which is how a camera that hangs on opening looks to the
  // caller.
  if (behaviour.neverAnswers) return;
  // Read out before the lambda below moves `behaviour` away.
  std::chrono::milliseconds delay = behaviour.delay;
  // Holds the camera weakly: a pending open does not keep it alive, and if it is destroyed first
  // the completion is not called.
  auto finish = [weak = weak_from_this(), completion = std::move(completion),
                 behaviour = std::move(behaviour)]() mutable {
    if (auto self = weak.lock()) self->finishOpen(std::move(completion), behaviour);
  };
  if (delay.count() > 0) {
    worker_->asyncAt(worker_->now() + delay, std::move(finish));
  } else {
    worker_->async(std::move(finish));
  }
}

// On the worker: the framework's own OpenSession, then the answer on the browser's thread.
void HVICCSimulatedCamera::finishOpen(HVICCSessionCompletion completion,
                                      const HVICCSimulatedOpen &behaviour) {
  std::optional<HVICCError> error;
  // Asked again, because the camera may have vanished during the delay.
  if (isGone()) {
    error = goneError();
  } else if (behaviour.error) {
    error = behaviour.error;
  } else {
    const uint32_t sessionID = 1;
    std::vector<uint8_t> command = commandContainer(kOpenSession, 0, {&sessionID, 1});
    HVICCPTPAnswer answer = ask(command, {});
    uint16_t code = responseCode(answer.response);
    // An error from the responder outranks the response code. A session that is already open
    // counts as success, since the caller has what it wanted.
    if (answer.error) {
      error = answer.error;
    } else if (code != kResponseOK && code != kSessionAlreadyOpen) {
      error = HVICCError{HVICCErrorCommandFailed, "OpenSession answered " + std::to_string(code)};
    }
  }
  if (!error) {
    HVMutexLock lock(mutex_);
    // The camera may have vanished while the responder answered, and a gone camera must not show
    // an open session. With sessionStaysClosed the open reports success, yet commands are still
    // refused.
    if (!gone_) sessionOpen_ = !behaviour.sessionStaysClosed;
  }
  post([weak = weak_from_this(), completion = std::move(completion), error,
        didOpenError = behaviour.didOpenSessionError] {
    // The completion comes first, and the camera is locked only afterwards, as the completion may
    // release it. didOpenError reaches the delegate alone, so an open can succeed for one and
    // carry an error for the other.
    completion(error);
    auto self = weak.lock();
    if (error || !self) return;
    if (auto delegate = self->delegate()) delegate->deviceDidOpenSession(*self, didOpenError);
  });
}

void HVICCSimulatedCamera::requestCloseSession(HVICCSessionCompletion completion) {
  worker_->async([weak = weak_from_this(), completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    bool wasOpen;
    {
      HVMutexLock lock(self->mutex_);
      wasOpen = self->sessionOpen_ && !self->gone_;
      // Cleared before CloseSession is sent, so commands requested from now on are refused.
      self->sessionOpen_ = false;
    }
    if (wasOpen) {
      std::vector<uint8_t> command = commandContainer(kCloseSession, 0, {});
      // The answer is ignored: closing an open session reports success whatever the responder
      // says.
      self->ask(command, {});
    }
    self->post([weak, completion = std::move(completion), wasOpen] {
      if (!wasOpen) {
        completion(HVICCError{HVICCErrorSessionNotOpen, "No session is open"});
        return;
      }
      completion(std::nullopt);
      auto self = weak.lock();
      if (!self) return;
      if (auto delegate = self->delegate()) delegate->deviceDidCloseSession(*self, std::nullopt);
    });
  });
}

// The session is checked when the request is made, not when the worker gets to it, so a command
// already queued still reaches the responder after a close or removal.
void HVICCSimulatedCamera::requestSendPTPCommand(std::vector<uint8_t> command,
                                                 std::vector<uint8_t> dataOut,
                                                 HVICCPTPCompletion completion) {
  std::optional<HVICCError> refusal;
  {
    HVMutexLock lock(mutex_);
    if (gone_) {
      refusal = goneError();
    } else if (!sessionOpen_) {
      refusal = HVICCError{HVICCErrorSessionNotOpen, "No session is open"};
    }
  }
  if (refusal) {
    post([completion = std::move(completion), refusal = std::move(*refusal)] {
      completion({}, {}, refusal);
    });
    return;
  }
  // Runs the transaction on the caller's own thread. If no executor is bound either, the
  // completion is called before this method returns, so the caller must not hold a lock that its
  // completion needs.
  if (config_.answersAtOnce) {
    transactOnWorker(std::move(command), std::move(dataOut), std::move(completion));
    return;
  }
  worker_->async([weak = weak_from_this(), command = std::move(command),
                  dataOut = std::move(dataOut), completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) {
      self->transactOnWorker(std::move(command), std::move(dataOut), std::move(completion));
    }
  });
}

// Performs the transaction and either delivers the answer or parks it. Despite the name it runs on
// the caller's thread when answersAtOnce is set.
void HVICCSimulatedCamera::transactOnWorker(std::vector<uint8_t> command,
                                            std::vector<uint8_t> dataOut,
                                            HVICCPTPCompletion completion) {
  HVICCPTPAnswer answer = ask(command, dataOut);
  if (answer.stall) {
    // The responder has already answered; only the delivery is held back. The finished answer
    // waits in stalled_ until releaseStalled() hands it over or vanish() replaces it with an
    // error.
    answer.stall = false;
    HVMutexLock lock(mutex_);
    // A camera that vanished inside the answer drops the transaction.
    if (!gone_) stalled_.push_back({std::move(completion), std::move(answer)});
    return;
  }
  deliver(std::move(completion), std::move(answer));
}

// Completion and events travel in one task, so the caller has the response before it sees the
// events that came with it. The completion is called even if the camera has been destroyed by
// then; the events are not.
void HVICCSimulatedCamera::deliver(HVICCPTPCompletion completion, HVICCPTPAnswer answer) {
  std::weak_ptr<HVICCSimulatedCamera> weak = weak_from_this();
  post([weak, completion = std::move(completion), answer = std::move(answer)]() mutable {
    completion(std::move(answer.dataIn), std::move(answer.response), std::move(answer.error));
    if (auto self = weak.lock()) {
      for (const auto &event : answer.events)
        self->deliverEvent(event);
    }
  });
}

std::size_t HVICCSimulatedCamera::releaseStalled() {
  std::deque<Stalled> released;
  {
    HVMutexLock lock(mutex_);
    // Swapped out so that delivery happens without the lock. A completion that sends another
    // stalling command adds to the emptied queue and not to this round.
    released.swap(stalled_);
  }
  for (Stalled &s : released)
    deliver(std::move(s.completion), std::move(s.answer));
  return released.size();
}

std::size_t HVICCSimulatedCamera::stalledCount() const {
  HVMutexLock lock(mutex_);
  return stalled_.size();
}

void HVICCSimulatedCamera::pushEvent(std::vector<uint8_t> event) {
  std::weak_ptr<HVICCSimulatedCamera> weak = weak_from_this();
  post([weak, event = std::move(event)] {
    if (auto self = weak.lock()) self->deliverEvent(event);
  });
}

// Chooses one receiver: the event handler while a session is open, otherwise the delegate. With
// neither the event is lost, as is one that arrives after the camera vanished.
void HVICCSimulatedCamera::deliverEvent(const std::vector<uint8_t> &event) {
  HVICCPTPEventHandler handler;
  {
    HVMutexLock lock(mutex_);
    if (gone_) return;
    if (sessionOpen_) handler = eventHandler_;
  }
  if (handler) {
    handler(event);
  } else if (auto delegate = this->delegate()) {
    delegate->cameraDeviceDidReceivePTPEvent(*this, event);
  }
}

// Unplugs the camera, once; further calls do nothing. All state changes in one locked step, so no
// new command passes the check afterwards and transactOnWorker() cannot park an answer that nobody
// would release.
void HVICCSimulatedCamera::vanish() {
  std::deque<Stalled> dropped;
  {
    HVMutexLock lock(mutex_);
    if (gone_) return;
    gone_ = true;
    sessionOpen_ = false;
    eventHandler_ = nullptr;
    dropped.swap(stalled_);
  }
  std::weak_ptr<HVICCSimulatedCamera> weak = weak_from_this();
  post([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->didRemoveDevice(*self);
  });
  // As a USB stack fails the transfers pending on an unplugged device: a caller
  // waiting for a held transaction learns at once that the camera went, after the
  // removal itself was reported.
  for (Stalled &s : dropped) {
    // Replaces the parked answer: the caller gets the error with no data and no response, and the
    // events of that answer are dropped.
    HVICCPTPAnswer failure;
    failure.error = goneError();
    deliver(std::move(s.completion), std::move(failure));
  }
}

// --- HVICCSimulatedCameras ---

std::shared_ptr<HVICCSimulatedCamera> HVICCSimulatedCameras::add(
    HVICCSimulatedCameraConfig config, std::shared_ptr<HVICCPTPResponder> responder) {
  // Must be owned by a shared_ptr, because the camera's callbacks rely on weak_from_this().
  auto camera = std::make_shared<HVICCSimulatedCamera>(std::move(config), std::move(responder));
  {
    HVMutexLock lock(mutex_);
    // Listed before the observers hear of it, so one that calls cameras() from its callback finds
    // the new camera.
    cameras_.push_back(camera);
  }
  for (const auto &observer : liveObservers())
    observer->sourceDidAddDevices({camera});
  return camera;
}

void HVICCSimulatedCameras::remove(const std::shared_ptr<HVICCSimulatedCamera> &camera) {
  {
    HVMutexLock lock(mutex_);
    auto it = std::find(cameras_.begin(), cameras_.end(), camera);
    // An unknown camera, or one removed before, is ignored, so observers are told of a removal
    // once.
    if (it == cameras_.end()) return;
    cameras_.erase(it);
  }
  // Marked gone before the observers are told, so a request they make from the callback is
  // answered with the device-gone error.
  camera->vanish();
  for (const auto &observer : liveObservers())
    observer->sourceDidRemoveDevice(camera);
}

std::vector<std::shared_ptr<HVICCSimulatedCamera>> HVICCSimulatedCameras::cameras() const {
  HVMutexLock lock(mutex_);
  return cameras_;
}

// A late observer gets the cameras already present in a single call, made before this method
// returns; with no cameras there is no call.
void HVICCSimulatedCameras::addObserver(std::weak_ptr<Observer> observer) {
  std::vector<std::shared_ptr<HVICCDevice>> present;
  {
    HVMutexLock lock(mutex_);
    observers_.push_back(observer);
    present.assign(cameras_.begin(), cameras_.end());
  }
  if (auto live = observer.lock(); live && !present.empty()) live->sourceDidAddDevices(present);
}

void HVICCSimulatedCameras::removeObserver(const Observer *observer) {
  HVMutexLock lock(mutex_);
  // Clears out expired observers along the way, since addObserver() and liveObservers() leave them
  // in the list.
  std::erase_if(observers_, [observer](const std::weak_ptr<Observer> &o) {
    auto live = o.lock();
    return !live || live.get() == observer;
  });
}

// Returns strong pointers, which keep the observers alive while the caller goes through them. The
// lock ends with this method, so an observer may add or remove observers from its callback without
// disturbing that loop.
std::vector<std::shared_ptr<HVICCDeviceSource::Observer>> HVICCSimulatedCameras::liveObservers() {
  HVMutexLock lock(mutex_);
  std::vector<std::shared_ptr<Observer>> live;
  for (const auto &o : observers_) {
    if (auto l = o.lock()) live.push_back(std::move(l));
  }
  return live;
}
