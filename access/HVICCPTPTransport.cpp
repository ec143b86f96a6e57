/*
 * Carries PTP commands, answers and events between blocking calls by numeric camera id and an
 * asynchronous camera framework. One run-loop thread owns the browser and runs the device
 * requests; open and transact post work to it and wait on a semaphore in a shared result box, so
 * they refuse to run on that thread. Browser callbacks maintain the entry list in which the calls
 * look up their camera. start must come first, and transact needs a session that open has
 * established. mutex_ guards the list, while session state, open errors and events have locks of
 * their own.
 */
#include "access/HVICCPTPTransport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <unordered_map>

#include "access/HVICCConsole.h"
#include "access/HVICCPTPLoadCounter.h"
#include "access/HVICCPTPTrace.h"
#include "halvo_icc/halvo_icc_path.h"
#include "platform/HVDispatchQueue.h"
#include "platform/HVLog.h"
#include "platform/HVPTPCodes.h"
#include "platform/HVProcessFacilities.h"

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kOpenMinimum{30'000};
constexpr milliseconds kTransactionMinimum{30'000};
constexpr milliseconds kTransactionMaximum{60'000};
constexpr milliseconds kObjectTransferMinimum{180'000};
constexpr milliseconds kOpenSignalWait{3'000};
constexpr milliseconds kSessionPoll{150};
constexpr int kSessionPolls = 20;
constexpr milliseconds kInitialDevicePoll{50};

// PTP is little-endian: the bytes 01 10 read as 0x1001.
uint16_t le16(const uint8_t *bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
// The top byte is widened to unsigned before its shift; as an int, a value of 0x80 or more would
// run into the sign bit.
uint32_t le32(const uint8_t *bytes) {
  return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<uint32_t>(bytes[3]) << 24;
}

// The first 32 bytes at most, each as "%02x ".
std::string hexPrefix(const uint8_t *bytes, std::size_t length) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < std::min<std::size_t>(length, 32); ++i) {
    // Two digits, a space and the terminating zero fill the four bytes exactly.
    std::snprintf(part, sizeof part, "%02x ", bytes[i]);
    text += part;
  }
  return text;
}

// Copies UTF-8 text into a record's name: at most size - 1 bytes, never ending inside
// a character, then zeros.
void copyName(char *target, std::size_t size, const std::string &name) {
  // size must be at least 1, or size - 1 wraps. For example, "abcé" has 5 bytes; with size 5 the
  // cut falls at 4, on the second byte of "é", so the length steps back to 3 and "abc" is copied.
  std::size_t length = std::min(name.size(), size - 1);
  if (length < name.size()) {
    // Step back over continuation bytes (10xxxxxx) of a character cut in two.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
      --length;
  }
  // The memset below terminates the copy.
  std::memcpy(target, name.data(), length);  // NOLINT(bugprone-not-null-terminated-result)
  std::memset(target + length, 0, size - length);
}

// The result of one framework request, written on the transport's thread and read
// by the waiting caller after the semaphore. Shared: a completion that comes after
// its caller stopped waiting still finds it, and frees what it brought with it.
struct ResultBox {
  HVSemaphore done;
  std::vector<uint8_t> dataIn;
  std::vector<uint8_t> response;
  std::optional<HVICCError> error;
};

// The data-in buffers that transact lent out, by address, until they come back. A
// download's chunks thus reach the port library without a copy or a buffer of the
// transport's own. Few at a time: the port library holds one per transaction it serves.
// Never destroyed: a port may hand one back while the process ends.
struct LentBuffers {
  HVMutex mutex;
  std::unordered_map<const void *, std::vector<uint8_t>> byAddress HV_GUARDED_BY(mutex);
};
LentBuffers &lentBuffers() {
  static auto *lent = new LentBuffers;
  return *lent;
}

}  // namespace

void HVICCEventQueue::push(const std::vector<uint8_t> &event) {
  HVMutexLock lock(mutex_);
  // A full queue gives up its oldest event, so memory stays bounded when nobody reads and the
  // newest events survive.
  if (events_.size() >= kLimit) events_.pop_front();
  events_.push_back(event);
}

// Does not wait: nullopt means the queue is empty right now. Waiting is done by nextEvent, on the
// entry's signal.
std::optional<std::vector<uint8_t>> HVICCEventQueue::pop() {
  HVMutexLock lock(mutex_);
  if (events_.empty()) return std::nullopt;
  std::vector<uint8_t> event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void HVICCEventQueue::clear() {
  HVMutexLock lock(mutex_);
  events_.clear();
}

void HVICCTransportClock::sleep(HVDuration duration) {
  std::this_thread::sleep_for(duration);
}

// --- Construction and start ---

HVICCPTPTransport::HVICCPTPTransport(std::shared_ptr<HVICCDeviceSource> source,
                                     bool useProcessSource,
                                     std::shared_ptr<HVICCTransportClock> clock)
    : source_(std::move(source)),
      useProcessSource_(useProcessSource),
      clock_(clock ? std::move(clock) : std::make_shared<HVICCTransportClock>()) {}

HVICCPTPTransport::~HVICCPTPTransport() = default;

HVICCPTPTransport &HVICCPTPTransport::shared() {
  // Never destroyed: its thread runs for the life of the process.
  static auto *transport = new std::shared_ptr<HVICCPTPTransport>(
      std::make_shared<HVICCPTPTransport>(nullptr, true, std::make_shared<HVICCTransportClock>()));
  return **transport;
}

std::shared_ptr<HVICCPTPTransport> HVICCPTPTransport::create(
    std::shared_ptr<HVICCDeviceSource> source, std::shared_ptr<HVICCTransportClock> clock) {
  // Must be read before the next statement moves source away.
  bool useProcessSource = source == nullptr;
  return std::make_shared<HVICCPTPTransport>(std::move(source), useProcessSource, std::move(clock));
}

void HVICCPTPTransport::start() {
  HVMutexLock lock(startMutex_);
  // A repeated start returns here; startMutex_ keeps two first callers from creating two threads.
  if (thread_) return;
  HVICCPTPTrace::environmentSet();  // decided here, before the first completion reads it
  thread_ = std::make_shared<HVRunLoopThread>(kThreadName);
  thread_->performAndWait([this] { startBrowser(); });
  // Published last, once the browser runs: the other calls test isStarted() before they touch
  // thread_, which they read without startMutex_.
  started_.store(true, std::memory_order_release);
}

void HVICCPTPTransport::startBrowser() {
  threadSequence_.bindToCurrentThread();
  threadSequence_.check();
  if (browser_) return;
  {
    HVMutexLock lock(mutex_);
    startedAt_ = clock_->now();
  }
  browser_ = useProcessSource_ ? std::make_unique<HVICCDeviceBrowser>()
                               : std::make_unique<HVICCDeviceBrowser>(source_);
  // Delegate and type mask are in place before the browser starts, so the first cameras it reports
  // are not missed. weak_from_this needs a transport owned by a shared_ptr, as create and shared
  // make it.
  browser_->setDelegate(weak_from_this());
  browser_->setBrowsedDeviceTypeMask(kBrowsedMask);
  {
    HVMutexLock lock(mutex_);
    // open turns cameras away with HALVO_ICC_NOT_AUTHORIZED until this value is set.
    control_ = kControlAuthorized;
  }
  // A camera keeps this executor for its completions and callbacks and may outlive the
  // transport: once the thread is gone, what it hands over is dropped.
  std::weak_ptr<HVRunLoopThread> thread = thread_;
  browser_->start([thread](std::function<void()> work) {
    if (auto running = thread.lock()) running->perform(std::move(work));
  });
}

bool HVICCPTPTransport::isTransportThread() const {
  return isStarted() && thread_->isCurrent();
}

// Uses thread_ unchecked, so a caller must have seen isStarted() true.
void HVICCPTPTransport::perform(std::function<void()> work) {
  thread_->perform(std::move(work));
}

std::string HVICCPTPTransport::controlAuthorization() const {
  HVMutexLock lock(mutex_);
  return control_;
}

// The answer is fixed. It is delivered through the global queue, so the completion is not run by
// this call itself and may run on another thread.
void HVICCPTPTransport::requestControlAuthorization(std::function<void(std::string)> completion) {
  start();
  HVGlobalQueue::async([completion = std::move(completion)] { completion(kControlAuthorized); });
}

// --- Plug-in registration ---

bool HVICCPTPTransport::registerWithIolibAtPath(const std::string &path) {
  std::string loaderError;
  // The library is not unloaded on any path here, so the code that received the transport table
  // stays in memory after this returns.
  void *library = HVProcessFacilities::loadLibraryGlobal(path, &loaderError);
  if (library == nullptr) {
    HVICCConsole::log(HV_LOG_TAG "ICC transport: cannot load %s (%s)", path.c_str(),
                      loaderError.c_str());
    return false;
  }
  auto registerTransport = reinterpret_cast<halvo_icc_register_transport_fn>(
      HVProcessFacilities::findSymbol(library, HALVO_ICC_REGISTER_SYMBOL));
  if (registerTransport == nullptr) {
    HVICCConsole::log(HV_LOG_TAG "ICC transport: %s has no halvo_icc_register_transport",
                      path.c_str());
    return false;
  }
  registerTransport(halvo_icc_transport_v1());
  return true;
}

// --- Camera list ---

void HVICCPTPTransport::waitForInitialDevices(double seconds) {
  // Waiting on the transport thread would hold up the very callbacks that fill the list, and
  // waiting on the main thread would block it.
  if (isTransportThread() || HVProcessFacilities::isMainThread()) return;
  const auto limit = std::chrono::duration<double>(seconds);
  while (true) {
    std::optional<HVInstant> startedAt;
    std::size_t count;
    {
      HVMutexLock lock(mutex_);
      startedAt = startedAt_;
      count = entries_.size();
    }
    // Without a start time the browser is not running, so there is nothing to wait for.
    if (count != 0 || !startedAt) return;
    // The limit runs from the browser's start, not from this call: with a limit of 3 s, a caller
    // that comes 5 s after the start returns at once, even with an empty list.
    if (clock_->now() - *startedAt >= limit) return;
    clock_->sleep(kInitialDevicePoll);
  }
}

std::vector<HVICCDeviceSummary> HVICCPTPTransport::devices() const {
  HVMutexLock lock(mutex_);
  std::vector<HVICCDeviceSummary> result;
  result.reserve(entries_.size());
  for (const auto &entry : entries_) {
    HVICCDeviceSummary summary;
    summary.id = entry->deviceID;
    summary.name = entry->name;
    summary.usbVendor = entry->vendor;
    summary.usbProduct = entry->product;
    summary.usbLocation = entry->location;
    // The bus is the top byte of the location: 0x14200000 gives 0x14, that is 20.
    summary.usbBus = entry->location >> 24;
    summary.acceptsPTP = entry->acceptsPTP;
    summary.sessionOpen = entry->sessionOpen.load();
    if (!entry->serial.empty()) summary.serial = entry->serial;
    result.push_back(std::move(summary));
  }
  return result;
}

// The shared pointer keeps the entry valid after forget has taken it off the list; its holder
// learns of the removal from gone.
std::shared_ptr<HVICCEntry> HVICCPTPTransport::entry(uint32_t id) const {
  HVMutexLock lock(mutex_);
  for (const auto &entry : entries_) {
    if (entry->deviceID == id) return entry;
  }
  return nullptr;
}

// Compares device identity, not id or name. The result is a copy, so callers can signal and push
// events without holding mutex_.
std::vector<std::shared_ptr<HVICCEntry>> HVICCPTPTransport::entriesOf(
    const HVICCDevice &device) const {
  HVMutexLock lock(mutex_);
  std::vector<std::shared_ptr<HVICCEntry>> result;
  for (const auto &entry : entries_) {
    if (entry->device.get() == &device) result.push_back(entry);
  }
  return result;
}

// Writes at most capacity records but returns the number of cameras: with 3 cameras and a capacity
// of 2, two records are written and 3 is returned. Null records, or a capacity of 0 or less, only
// ask for the number.
int HVICCPTPTransport::fill(halvo_icc_device_info *records, int capacity) {
  HVMutexLock lock(mutex_);
  if (records != nullptr) {
    for (std::size_t i = 0; i < entries_.size() && static_cast<long>(i) < capacity; ++i) {
      const HVICCEntry &entry = *entries_[i];
      halvo_icc_device_info &record = records[i];
      // Clears the whole record first, so that no field or padding byte carries over what the
      // caller's memory held.
      std::memset(&record, 0, sizeof record);
      record.id = entry.deviceID;
      record.vendor = entry.vendor;
      record.product = entry.product;
      record.accepts_ptp = entry.acceptsPTP ? 1 : 0;
      copyName(record.name, sizeof record.name, entry.name);
    }
  }
  return static_cast<int>(std::min<std::size_t>(entries_.size(), std::numeric_limits<int>::max()));
}

// --- Browser and device callbacks (transport thread) ---

void HVICCPTPTransport::deviceBrowserDidAddDevice(HVICCDeviceBrowser &,
                                                  const std::shared_ptr<HVICCDevice> &device,
                                                  bool moreComing) {
  // Devices that are not cameras get no entry and cause no notification.
  auto camera = std::dynamic_pointer_cast<HVICCCameraDevice>(device);
  if (!camera) return;
  auto entry = std::make_shared<HVICCEntry>();
  entry->device = camera;
  entry->name = camera->name();
  if (entry->name.empty()) entry->name = "Camera";
  entry->vendor = camera->usbVendorID();
  entry->product = camera->usbProductID();
  entry->location = camera->usbLocationID();
  entry->serial = camera->serialNumberString();
  auto capabilities = camera->capabilities();
  bool listsPTP = std::find(capabilities.begin(), capabilities.end(),
                            HVICCCameraDeviceCanAcceptPTPCommands) != capabilities.end();
  // A camera on USB speaks PTP even when the framework does not list the capability.
  entry->acceptsPTP = listsPTP || camera->transportType() == HVICCTransportTypeUSB;
  uint32_t id;
  {
    HVMutexLock lock(mutex_);
    // Ids count up and are not handed out again on removal, so an id kept from an unplugged camera
    // does not reach the next one. The entry is filled in before it is pushed, because other
    // threads can find it from then on.
    id = entry->deviceID = nextID_++;
    entries_.push_back(entry);
  }
  std::string threadName =
      isTransportThread() ? kThreadName : HVProcessFacilities::currentThreadName();
  HVICCConsole::log(
      "[HV-MAC-165] ICC camera added: %s (%04x:%04x, %s, PTP %d) \u2192 " HALVO_ICC_PATH_PREFIX
      "%u (on %s)",
      entry->name.c_str(), entry->vendor, entry->product, camera->transportType().c_str(),
      entry->acceptsPTP ? 1 : 0, id, threadName.c_str());
  // Cameras reported in one batch cause a single notification, sent with the last of them.
  if (!moreComing) postDevicesDidChange();
}

void HVICCPTPTransport::deviceBrowserDidRemoveDevice(HVICCDeviceBrowser &,
                                                     const std::shared_ptr<HVICCDevice> &device,
                                                     bool moreGoing) {
  // The entry goes before the notification is posted, so an observer that asks for devices() no
  // longer sees this camera.
  forget(*device);
  if (!moreGoing) postDevicesDidChange();
}

void HVICCPTPTransport::postDevicesDidChange() {
  HVNotificationCenter::defaultCenter().post(kDevicesDidChangeNotification, this);
}

// The same removal may also arrive through the browser; whichever comes second finds no entry and
// changes nothing.
void HVICCPTPTransport::didRemoveDevice(HVICCDevice &device) {
  forget(device);
}

void HVICCPTPTransport::forget(const HVICCDevice &device) {
  std::vector<std::shared_ptr<HVICCEntry>> taken;
  {
    HVMutexLock lock(mutex_);
    // stable_partition leaves the removed entries intact at the end, where remove_if could leave
    // moved-from pointers, and it keeps the remaining cameras in order.
    auto gone = std::stable_partition(entries_.begin(), entries_.end(), [&](const auto &entry) {
      return entry->device.get() != &device;
    });
    taken.assign(gone, entries_.end());
    // Marked before the entry leaves the list: a caller whose wait ends once the list no
    // longer holds its camera must find it gone, not answer with a time-out.
    for (const auto &entry : taken) {
      entry->gone = true;
      entry->sessionOpen = false;
    }
    entries_.erase(gone, entries_.end());
  }
  for (const auto &entry : taken)
    entry->eventSignal.signal();
}

// The error is stored before the signal, so that open finds this answer when it wakes. A success
// stores nullopt, which also wipes an earlier error.
void HVICCPTPTransport::deviceDidOpenSession(HVICCDevice &device,
                                             const std::optional<HVICCError> &error) {
  for (const auto &entry : entriesOf(device)) {
    {
      HVMutexLock lock(entry->openErrorMutex);
      entry->openError = error;
    }
    entry->openSignal.signal();
  }
}

void HVICCPTPTransport::deviceDidCloseSession(HVICCDevice &device,
                                              const std::optional<HVICCError> &) {
  // Lock order: mutex_ first, then an entry's sessionMutex. Code that holds a sessionMutex must
  // not ask for mutex_, or the two could deadlock.
  HVMutexLock lock(mutex_);
  for (const auto &entry : entries_) {
    if (entry->device.get() != &device) continue;
    HVMutexLock sessionLock(entry->sessionMutex);
    entry->sessionOpen = false;
    // The session ends for all its users at once; a close that one of them sends later finds
    // sessionOpen false and does nothing.
    entry->sessionUsers = 0;
  }
}

void HVICCPTPTransport::cameraDeviceDidReceivePTPEvent(HVICCCameraDevice &camera,
                                                       const std::vector<uint8_t> &event) {
  push(event, camera);
}

void HVICCPTPTransport::push(const std::vector<uint8_t> &event, const HVICCDevice &device) {
  // nextEvent answers 0 for "no event", so an empty event could not be told from a time-out.
  if (event.empty()) return;
  if (HVICCPTPTrace::isOn()) {
    HVICCConsole::log("[HV-MAC-165] ICC PTP event %lu bytes [%s]",
                      static_cast<unsigned long>(event.size()),
                      hexPrefix(event.data(), event.size()).c_str());
  }
  const std::vector<std::shared_ptr<HVICCEntry>> entries = entriesOf(device);
  for (const auto &entry : entries)
    entry->events.push(event);
  if (!entries.empty()) entries.back()->eventSignal.signal();
}

// --- Sessions ---

std::chrono::milliseconds HVICCPTPTransport::openWaitLimit(int timeoutMs) {
  // Raises short timeouts and sets no upper limit: 5000 ms becomes 30 s, 45,000 ms stays 45 s.
  return std::max(milliseconds(timeoutMs), kOpenMinimum);
}

std::chrono::milliseconds HVICCPTPTransport::transactionWaitLimit(uint16_t opcode, int timeoutMs) {
  milliseconds timeout(timeoutMs);
  // Object reads and the vendor operations 0x9000 to 0x9FFF may move whole images, so they get at
  // least 180 s and no upper limit. Other operations are held between 30 s and 60 s: 5 s becomes
  // 30 s, and 90 s becomes 60 s.
  if (opcode == HVPTPOperation::kGetObject || opcode == HVPTPOperation::kGetThumb ||
      opcode == HVPTPOperation::kGetPartialObject || (opcode >> 12) == 0x9) {
    return std::max(timeout, kObjectTransferMinimum);
  }
  return std::clamp(timeout, kTransactionMinimum, kTransactionMaximum);
}

bool HVICCPTPTransport::askHasOpenSession(const std::shared_ptr<HVICCEntry> &entry) {
  bool open = false;
  // Capturing by reference is sound because performAndWait returns only after the work has run.
  // Session state is thus asked on the transport thread.
  thread_->performAndWait([&] { open = entry->device->hasOpenSession(); });
  return open;
}

// A new session must pass three stages: the request's completion, the delegate's didOpenSession
// callback, and hasOpenSession answering true. Only then is it counted and the event handler
// installed. A failure at any stage leaves sessionOpen and sessionUsers as they were.
int HVICCPTPTransport::open(uint32_t id, int timeoutMs) {
  if (!isStarted() || isTransportThread()) return HALVO_ICC_NOT_STARTED;
  auto entry = this->entry(id);
  if (!entry || entry->gone) return HALVO_ICC_GONE;
  if (!entry->acceptsPTP) return HALVO_ICC_NO_PTP;
  if (controlAuthorization() != kControlAuthorized) return HALVO_ICC_NOT_AUTHORIZED;
  {
    // A camera whose session is already open is only counted once more; each successful open needs
    // its own close. The lock is released before the long wait below.
    HVMutexLock lock(entry->sessionMutex);
    if (entry->sessionOpen) {
      ++entry->sessionUsers;
      return HALVO_ICC_OK;
    }
  }

  auto box = std::make_shared<ResultBox>();
  perform([self = weak_from_this(), entry, box] {
    auto transport = self.lock();
    if (!transport) return;
    // Events queued before this session (or in an earlier one) were already handed
    // out or belong to no session the caller will read: replaying them would
    // announce them twice.
    entry->events.clear();
    // Set before the request, so that the didOpenSession callback reaches this transport.
    entry->device->setDelegate(self);
    entry->device->requestOpenSession([box](std::optional<HVICCError> error) {
      box->error = std::move(error);
      box->done.signal();
    });
  });

  if (!clock_->wait(box->done, openWaitLimit(timeoutMs))) {
    HVICCConsole::log("[HV-MAC-165] ICC open %u: no answer", id);
    return HALVO_ICC_TIMEOUT;
  }
  if (box->error) {
    HVICCConsole::log("[HV-MAC-165] ICC open %u failed: %s", id, box->error->description.c_str());
    return HALVO_ICC_FAILED;
  }
  // The delegate callback may come later than the completion and bring an error of its own.
  clock_->wait(entry->openSignal, kOpenSignalWait);  // an expired wait is no failure
  {
    HVMutexLock lock(entry->openErrorMutex);
    if (entry->openError) {
      HVICCConsole::log("[HV-MAC-165] ICC open %u: didOpenSession error %s", id,
                        entry->openError->description.c_str());
      // Consumed here, so that the next open does not fail on this old error.
      entry->openError.reset();
      return HALVO_ICC_FAILED;
    }
  }
  // Up to 20 sleeps of 150 ms give the session about 3 s to show as open, on top of the waits
  // above.
  for (int i = 0; i < kSessionPolls && !askHasOpenSession(entry); ++i) {
    clock_->sleep(kSessionPoll);
  }
  // Asks once more, because the loop may have ended on a sleep whose result was not yet looked at.
  if (!askHasOpenSession(entry)) {
    HVICCConsole::log("[HV-MAC-165] ICC open %u: session never became open", id);
    return HALVO_ICC_FAILED;
  }
  {
    HVMutexLock lock(entry->sessionMutex);
    // Another open of the same camera may have finished while this one waited.
    entry->sessionUsers = entry->sessionOpen ? entry->sessionUsers + 1 : 1;
    entry->sessionOpen = true;
  }
  // The device stores this handler, so the handler holds the device weakly: a strong pointer would
  // make the device keep itself alive.
  perform([self = weak_from_this(), weakDevice = std::weak_ptr<HVICCCameraDevice>(entry->device)] {
    auto device = weakDevice.lock();
    if (!device) return;
    device->setPTPEventHandler([self, weakDevice](const std::vector<uint8_t> &event) {
      auto transport = self.lock();
      auto device = weakDevice.lock();
      if (transport && device) transport->push(event, *device);
    });
  });
  return HALVO_ICC_OK;
}

void HVICCPTPTransport::close(uint32_t id) {
  auto entry = this->entry(id);
  if (!entry || !isStarted()) return;
  {
    HVMutexLock lock(entry->sessionMutex);
    // Only the last user goes on to close: with 3 users, the first two calls lower the count to 2
    // and 1 and return, and the third closes. When the session is already closed, the test stops
    // before the decrement and the count stays as it is.
    if (!entry->sessionOpen || --entry->sessionUsers > 0) return;
    entry->sessionOpen = false;
  }
  // Returns without waiting for the camera to close; a failure is only logged. The captured entry
  // keeps the device alive until the request is made.
  perform([entry, id] {
    // Replaces the handler before the close request, so that events arriving during the close no
    // longer enter the queue.
    entry->device->setPTPEventHandler([](const std::vector<uint8_t> &) {});
    entry->device->requestCloseSession([id](std::optional<HVICCError> error) {
      if (error) {
        HVICCConsole::log("[HV-MAC-165] ICC close %u: %s", id, error->description.c_str());
      }
    });
  });
}

// --- Transactions and events ---

int HVICCPTPTransport::transact(uint32_t id, const uint8_t *command, uint32_t commandLength,
                                const uint8_t *dataOut, uint32_t dataOutLength, uint8_t **dataIn,
                                uint32_t *dataInLength, uint8_t *response,
                                uint32_t responseCapacity, uint32_t *responseLength,
                                int timeoutMs) {
  // Cleared before any check, so an early return leaves the caller with no data rather than stale
  // pointers and lengths.
  if (dataIn != nullptr) *dataIn = nullptr;
  if (dataInLength != nullptr) *dataInLength = 0;
  if (responseLength != nullptr) *responseLength = 0;
  if (!isStarted() || isTransportThread()) return HALVO_ICC_NOT_STARTED;
  auto entry = this->entry(id);
  if (!entry || entry->gone) return HALVO_ICC_GONE;
  if (!entry->sessionOpen) return HALVO_ICC_FAILED;
  // A null pointer forces its length to 0, which keeps the pointer ranges copied into vectors
  // below valid.
  if (command == nullptr) commandLength = 0;
  if (dataOut == nullptr) dataOutLength = 0;

  // In a PTP container the code follows a 4-byte length and a 2-byte type, at bytes 6 and 7. A
  // shorter command is still sent, but is logged, counted and timed as opcode 0.
  const uint16_t opcode = commandLength >= 8 ? le16(command + 6) : 0;
  const bool trace = HVICCPTPTrace::isOn();
  if (trace) {
    HVICCConsole::log("[HV-MAC-165] ICC PTP \u2192 0x%04x cmd %u bytes, out %u bytes", opcode,
                      commandLength, dataOutLength);
  }
  // Counted before sending, so commands that fail or time out are part of the load too.
  if (auto report =
          HVICCPTPLoadCounter::shared().count(opcode, hvUptimeNanoseconds(HVUptimeClock::now()))) {
    HVLog::tether().info("%s", report->c_str());
  }
  if (trace) {
    HVLog::iccPTP().debug("ICC PTP send 0x%04x cmd %u bytes [%s] out %u bytes", opcode,
                          commandLength, hexPrefix(command, commandLength).c_str(), dataOutLength);
  }

  const milliseconds limit = transactionWaitLimit(opcode, timeoutMs);
  auto box = std::make_shared<ResultBox>();
  // Command and data are copied now: after a time-out the caller may reuse its buffers while the
  // queued work still needs the bytes.
  perform([entry, box, opcode,
           commandBytes = std::vector<uint8_t>(command, command + commandLength),
           outBytes = std::vector<uint8_t>(dataOut, dataOut + dataOutLength)]() mutable {
    entry->device->requestSendPTPCommand(
        std::move(commandBytes), std::move(outBytes),
        [box, opcode](std::vector<uint8_t> in, std::vector<uint8_t> response,
                      std::optional<HVICCError> error) {
          // Follows the environment variable alone; the marker file that also turns isOn() on does
          // not bring this line.
          if (HVICCPTPTrace::environmentSet()) {
            HVICCConsole::log(HV_LOG_TAG "ICC PTP 0x%04x completion on %s", opcode,
                              HVProcessFacilities::isMainThread() ? "main" : kThreadName);
          }
          box->dataIn = std::move(in);
          box->response = std::move(response);
          box->error = std::move(error);
          // Signalled last, because the waiting caller reads the box as soon as it wakes.
          box->done.signal();
        });
  });

  if (!clock_->wait(box->done, limit)) {
    HVICCConsole::log("[HV-MAC-165] ICC PTP 0x%04x: no completion in %d ms", opcode,
                      static_cast<int>(limit.count()));
    // Tells a camera that was removed during the wait from one that is merely slow. The request
    // itself is not cancelled; its late completion still writes to the box.
    return entry->gone ? HALVO_ICC_GONE : HALVO_ICC_TIMEOUT;
  }
  if (trace) {
    const auto &r = box->response;
    // Response code and transaction id sit at bytes 6 and 8; a response too short to hold them is
    // logged with 0.
    HVLog::iccPTP().debug(
        "ICC PTP receive 0x%04x data %lu bytes response %lu bytes rc 0x%04x transaction %u "
        "error %s",
        opcode, static_cast<unsigned long>(box->dataIn.size()),
        static_cast<unsigned long>(r.size()), r.size() >= 8 ? le16(r.data() + 6) : 0,
        r.size() >= 12 ? le32(r.data() + 8) : 0,
        box->error ? box->error->description.c_str() : "none");
  }
  if (box->error) {
    HVICCConsole::log("[HV-MAC-165] ICC PTP 0x%04x failed: %s", opcode,
                      box->error->description.c_str());
    return entry->gone ? HALVO_ICC_GONE : HALVO_ICC_FAILED;
  }
  // Without both out-parameters the data is dropped with the box, and the call can still succeed.
  if (dataIn != nullptr && dataInLength != nullptr && !box->dataIn.empty()) {
    if (box->dataIn.size() > std::numeric_limits<uint32_t>::max()) return HALVO_ICC_FAILED;
    // Moving a vector keeps its heap block, so this address stays valid after the move into the
    // map and serves as both the key and the caller's pointer. The caller returns it through
    // releaseDataIn.
    uint8_t *buffer = box->dataIn.data();
    *dataInLength = static_cast<uint32_t>(box->dataIn.size());
    LentBuffers &lent = lentBuffers();
    {
      HVMutexLock lock(lent.mutex);
      lent.byAddress.emplace(buffer, std::move(box->dataIn));
    }
    *dataIn = buffer;
  }
  if (response != nullptr && responseLength != nullptr && !box->response.empty()) {
    // A response longer than the buffer is cut and its cut length reported: 32 bytes into a
    // capacity of 12 gives 12.
    uint32_t copied =
        static_cast<uint32_t>(std::min<std::size_t>(box->response.size(), responseCapacity));
    std::memcpy(response, box->response.data(), copied);
    *responseLength = copied;
  }
  return HALVO_ICC_OK;
}

void HVICCPTPTransport::releaseDataIn(void *buffer) {
  if (buffer == nullptr) return;
  LentBuffers &lent = lentBuffers();
  std::vector<uint8_t> returned;  // freed outside the lock
  {
    HVMutexLock lock(lent.mutex);
    auto found = lent.byAddress.find(buffer);
    if (found == lent.byAddress.end()) {
      // An address that transact did not lend is handed to free, so it must come from malloc.
      std::free(buffer);
      return;
    }
    returned = std::move(found->second);
    lent.byAddress.erase(found);
  }
}

std::size_t HVICCPTPTransport::lentDataInCount() {
  LentBuffers &lent = lentBuffers();
  HVMutexLock lock(lent.mutex);
  return lent.byAddress.size();
}

// Returns the event's full size, even when less was copied: a 20-byte event with a capacity of 16
// copies 16 bytes and returns 20. The event has left the queue either way, so the rest cannot be
// fetched again. 0 means that no event came in time.
int HVICCPTPTransport::nextEvent(uint32_t id, uint8_t *buffer, uint32_t capacity, int timeoutMs) {
  if (isTransportThread()) return HALVO_ICC_NOT_STARTED;
  auto entry = this->entry(id);
  if (!entry) return HALVO_ICC_GONE;
  // Fixed once, so that wake-ups which bring no event do not lengthen the wait. A negative timeout
  // counts as 0.
  const HVInstant deadline = clock_->now() + milliseconds(std::max(timeoutMs, 0));
  while (true) {
    if (std::optional<std::vector<uint8_t>> event = entry->events.pop()) {
      if (buffer != nullptr)
        std::memcpy(buffer, event->data(), std::min<std::size_t>(event->size(), capacity));
      return static_cast<int>(
          std::min<std::size_t>(event->size(), std::numeric_limits<int>::max()));
    }
    // Looked at only when the queue is empty: a call that was already waiting when the camera went
    // still delivers the events left in the queue.
    if (entry->gone) return HALVO_ICC_GONE;
    if (timeoutMs < 1) return 0;
    HVDuration remaining = deadline - clock_->now();
    // A signal may be left over from an event that was already popped, so waking proves nothing:
    // the loop looks at the queue again and waits only for the time that remains.
    if (remaining <= HVDuration::zero() || !clock_->wait(entry->eventSignal, remaining)) return 0;
  }
}
