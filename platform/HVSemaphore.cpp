#include "platform/HVSemaphore.h"

void HVSemaphore::signal() {
  // Notified under the lock: a waiter that wakes may destroy the semaphore at once.
  HVMutexLock lock(mutex_);
  ++count_;
  available_.notify_one();
}

void HVSemaphore::wait() {
  HVMutexLock lock(mutex_);
  while (count_ <= 0)
    lock.wait(available_);
  --count_;
}

bool HVSemaphore::waitUntil(HVInstant deadline) {
  HVMutexLock lock(mutex_);
  while (count_ <= 0) {
    if (lock.waitUntil(available_, deadline) == std::cv_status::timeout) {
      // A signal may have come with the time-out: it is taken, not lost.
      if (count_ <= 0) return false;
      break;
    }
  }
  --count_;
  return true;
}

bool HVSemaphore::waitFor(HVDuration timeout) {
  const HVInstant now = HVUptimeClock::now();
  if (timeout > HVInstant::max() - now) {
    wait();
    return true;
  }
  return waitUntil(now + timeout);
}
