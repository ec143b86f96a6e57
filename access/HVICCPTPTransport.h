// The process-wide PTP pass-through over the camera framework. It browses the cameras
// the framework sees, gives each a camera id (from 1, never reused while the process
// runs), opens and closes their sessions, sends one PTP command container at a time
// and queues each camera's PTP events (at most 256, the oldest dropped first). The
// port plug-in reaches it through the C table of halvo_icc_transport.h; the bridge
// starts it and reads its camera list.
//
// Threading: every framework call, delegate callback and completion runs on the
// transport's own thread "com.app.vorn.image.halvo.icc". All public members may be
// called from any thread; the waiting ones (open, transact, nextEvent) refuse to run
// on the transport's thread (-5) and block their caller on a semaphore with a limit.
// One mutex guards the entry list, the control text and the start instant; each
// camera's event queue has its own. No mutex is held across a framework call or a
// wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvo_icc/halvo_icc_transport.h"
#include "platform/HVICCDevice.h"
#include "platform/HVICCDeviceBrowser.h"
#include "platform/HVMutex.h"
#include "platform/HVNotificationCenter.h"
#include "platform/HVRunLoopThread.h"
#include "platform/HVSemaphore.h"
#include "platform/HVSequenceChecker.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUptimeClock.h"

// The time the transport waits and sleeps in. Tests replace it so that no test sleeps
// through a 30 s limit: they see the limit asked for and decide when it expires.
class HVICCTransportClock {
 public:
  virtual ~HVICCTransportClock() = default;
  virtual HVInstant now() { return HVUptimeClock::now(); }
  virtual void sleep(HVDuration duration);
  // Waits for the semaphore up to `limit`; true when it was signalled.
  virtual bool wait(HVSemaphore &semaphore, HVDuration limit) { return semaphore.waitFor(limit); }
};

// One camera's PTP event containers, waiting for the port plug-in to read them: at
// most kLimit, the oldest dropped first. Thread-safe.
class HVICCEventQueue {
 public:
  static constexpr std::size_t kLimit = 256;

  void push(const std::vector<uint8_t> &event) HV_EXCLUDES(mutex_);
  // The oldest event, taken from the queue; nothing when it is empty.
  std::optional<std::vector<uint8_t>> pop() HV_EXCLUDES(mutex_);
  void clear() HV_EXCLUDES(mutex_);

 private:
  HVMutex mutex_;
  std::deque<std::vector<uint8_t>> events_ HV_GUARDED_BY(mutex_);
};

// One camera known to the transport.
struct HVICCEntry {
  // Constant after the entry is listed.
  uint32_t deviceID = 0;
  std::shared_ptr<HVICCCameraDevice> device;
  std::string name;  // "Camera" when the device has none
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint32_t location = 0;  // bus number in the top 8 bits
  std::string serial;
  bool acceptsPTP = false;

  // Written on the transport's thread, read by waiting callers.
  std::atomic<bool> gone{false};
  std::atomic<bool> sessionOpen{false};
  // Each successful open is one user of the session (two connections may open the same
  // camera); only the last user's close ends it, so that a connection that is going
  // does not end the session of one that came after it.
  HVMutex sessionMutex;
  int sessionUsers HV_GUARDED_BY(sessionMutex) = 0;
  HVSemaphore openSignal;  // signalled by the session-open callback
  HVMutex openErrorMutex;
  std::optional<HVICCError> openError HV_GUARDED_BY(openErrorMutex);

  HVICCEventQueue events;
  HVSemaphore eventSignal;  // once per queued event, and when the camera goes
};

// One camera as the bridge lists it.
struct HVICCDeviceSummary {
  uint32_t id = 0;
  std::string name;
  uint16_t usbVendor = 0;
  uint16_t usbProduct = 0;
  uint32_t usbLocation = 0;
  uint32_t usbBus = 0;  // usbLocation >> 24
  bool acceptsPTP = false;
  bool sessionOpen = false;
  std::optional<std::string> serial;  // only when not empty

  bool operator==(const HVICCDeviceSummary &) const = default;
};

class HVICCPTPTransport final : public HVICCDeviceBrowserDelegate,
                                public HVICCDeviceDelegate,
                                public std::enable_shared_from_this<HVICCPTPTransport> {
 public:
  static constexpr const char *kThreadName = "com.app.vorn.image.halvo.icc";
  static constexpr std::size_t kEventQueueLimit = HVICCEventQueue::kLimit;
  static constexpr const char *kControlNotDetermined = "notDetermined";
  static constexpr const char *kControlAuthorized = "authorized";
  static constexpr uint32_t kBrowsedMask = HVICCDeviceTypeCamera | HVICCDeviceLocationTypeLocal;
  // Posted through HVNotificationCenter::defaultCenter(), with the transport as object,
  // after a batch of cameras came or went.
  static constexpr const char *kDevicesDidChangeNotification = "HVICCPTPTransportDevicesDidChange";

  // The process-wide transport: browses the process device source, real time. It
  // lives for the process.
  static HVICCPTPTransport &shared();
  // A transport of its own, for tests and benchmarks: browses `source` (null: the
  // process source) and waits in `clock` (null: real time).
  static std::shared_ptr<HVICCPTPTransport> create(
      std::shared_ptr<HVICCDeviceSource> source,
      std::shared_ptr<HVICCTransportClock> clock = nullptr);
  ~HVICCPTPTransport() override;

  // Creates the thread once and starts the browser on it; returns when both run.
  void start();
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  bool isTransportThread() const;

  // Loads the plug-in (dlopen, RTLD_NOW | RTLD_GLOBAL; never unloaded) and hands it
  // this process's table; true when the plug-in took it.
  static bool registerWithIolibAtPath(const std::string &path);

  // Polls every 50 ms while no camera is known and less than `seconds` passed since
  // the browser started; returns at once on the transport's thread or the main thread.
  void waitForInitialDevices(double seconds);
  std::vector<HVICCDeviceSummary> devices() const HV_EXCLUDES(mutex_);
  std::shared_ptr<HVICCEntry> entry(uint32_t id) const HV_EXCLUDES(mutex_);
  std::string controlAuthorization() const HV_EXCLUDES(mutex_);
  // Starts the transport and answers "authorized" on another thread (the global queue).
  void requestControlAuthorization(std::function<void(std::string)> completion);

  // The table operations; results as in halvo_icc_transport.h.
  int fill(halvo_icc_device_info *records, int capacity) HV_EXCLUDES(mutex_);
  int open(uint32_t id, int timeoutMs);
  void close(uint32_t id);
  int transact(uint32_t id, const uint8_t *command, uint32_t commandLength, const uint8_t *dataOut,
               uint32_t dataOutLength, uint8_t **dataIn, uint32_t *dataInLength, uint8_t *response,
               uint32_t responseCapacity, uint32_t *responseLength, int timeoutMs);
  int nextEvent(uint32_t id, uint8_t *buffer, uint32_t capacity, int timeoutMs);
  // Takes back a data-in buffer that transact handed out: the camera's own bytes, lent
  // to the caller without a copy until then. Any other buffer is freed as malloc's.
  static void releaseDataIn(void *buffer);
  // The data-in buffers lent out and not yet taken back, by every transport of the
  // process; for tests and diagnostics.
  static std::size_t lentDataInCount();

  // The wait limits: an open waits for the session's answer at least 30 s; a
  // transaction waits its time-out held between 30 s and 60 s, and at least 180 s
  // for GetObject, GetThumb, GetPartialObject and the vendor operations 0x9xxx.
  static std::chrono::milliseconds openWaitLimit(int timeoutMs);
  static std::chrono::milliseconds transactionWaitLimit(uint16_t opcode, int timeoutMs);

  // HVICCDeviceBrowserDelegate
  void deviceBrowserDidAddDevice(HVICCDeviceBrowser &browser,
                                 const std::shared_ptr<HVICCDevice> &device,
                                 bool moreComing) override;
  void deviceBrowserDidRemoveDevice(HVICCDeviceBrowser &browser,
                                    const std::shared_ptr<HVICCDevice> &device,
                                    bool moreGoing) override;
  // HVICCDeviceDelegate
  void didRemoveDevice(HVICCDevice &device) override;
  void deviceDidOpenSession(HVICCDevice &device, const std::optional<HVICCError> &error) override;
  void deviceDidCloseSession(HVICCDevice &device, const std::optional<HVICCError> &error) override;
  void cameraDeviceDidReceivePTPEvent(HVICCCameraDevice &camera,
                                      const std::vector<uint8_t> &event) override;

  // Use create() or shared().
  HVICCPTPTransport(std::shared_ptr<HVICCDeviceSource> source, bool useProcessSource,
                    std::shared_ptr<HVICCTransportClock> clock);

 private:
  void startBrowser();
  void forget(const HVICCDevice &device) HV_EXCLUDES(mutex_);
  void postDevicesDidChange();
  void push(const std::vector<uint8_t> &event, const HVICCDevice &device) HV_EXCLUDES(mutex_);
  std::vector<std::shared_ptr<HVICCEntry>> entriesOf(const HVICCDevice &device) const
      HV_EXCLUDES(mutex_);
  void perform(std::function<void()> work);
  bool askHasOpenSession(const std::shared_ptr<HVICCEntry> &entry);

  // Constant after construction.
  const std::shared_ptr<HVICCDeviceSource> source_;
  const bool useProcessSource_;
  const std::shared_ptr<HVICCTransportClock> clock_;

  HVMutex startMutex_;
  // Set once under startMutex_, before started_, and read without it after started_
  // (so not annotated). Shared so that the executor handed to the browser (and by it
  // to every camera, which may outlive this transport) can tell that the thread is
  // gone instead of reaching a destroyed one.
  std::shared_ptr<HVRunLoopThread> thread_;
  std::atomic<bool> started_{false};

  // The transport's thread, bound when the browser starts on it.
  HVSequenceChecker threadSequence_;
  std::unique_ptr<HVICCDeviceBrowser> browser_ HV_GUARDED_BY(threadSequence_);

  mutable HVMutex mutex_;
  // In order of appearance.
  std::vector<std::shared_ptr<HVICCEntry>> entries_ HV_GUARDED_BY(mutex_);
  uint32_t nextID_ HV_GUARDED_BY(mutex_) = 1;
  std::string control_ HV_GUARDED_BY(mutex_) = kControlNotDetermined;
  std::optional<HVInstant> startedAt_ HV_GUARDED_BY(mutex_);
};
