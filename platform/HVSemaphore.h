// A counting semaphore with time-outs on the uptime clock: a caller waits for a
// completion that another thread signals. Every member may be called from any
// thread; a signal is never lost, whether it comes before or after the wait.
#pragma once

#include <condition_variable>

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUptimeClock.h"

class HVSemaphore {
 public:
  explicit HVSemaphore(long initial = 0) : count_(initial) {}
  HVSemaphore(const HVSemaphore &) = delete;
  HVSemaphore &operator=(const HVSemaphore &) = delete;

  // Adds one to the count and wakes one waiter.
  void signal() HV_EXCLUDES(mutex_);
  // Waits until the count is positive, then takes one.
  void wait() HV_EXCLUDES(mutex_);
  // As wait(), giving up at `deadline`: true when one was taken, false on time-out.
  bool waitUntil(HVInstant deadline) HV_EXCLUDES(mutex_);
  // As waitUntil(now + timeout); a time-out of zero or less only tests, and one
  // too long for the clock to express (HVDuration::max()) waits without limit.
  bool waitFor(HVDuration timeout) HV_EXCLUDES(mutex_);

 private:
  HVMutex mutex_;
  std::condition_variable available_;
  long count_ HV_GUARDED_BY(mutex_);
};
