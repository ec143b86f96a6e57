#include "platform/HVSemaphore.h"

void HVSemaphore::signal() {
  // Notified under the lock: a waiter that wakes may destroy the semaphore at once.
  std::lock_guard lock(mutex_);
  ++count_;
  available_.notify_one();
}

void HVSemaphore::wait() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool HVSemaphore::waitUntil(HVInstant deadline) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_until(lock, deadline, [&] { return count_ > 0; })) return false;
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
