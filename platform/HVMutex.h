// A mutex and its scoped lock that clang's thread-safety analysis understands
// (libstdc++'s std::mutex carries no annotations). Use them for every mutex that
// guards annotated members:
//   mutable HVMutex mutex_;
//   int count_ HV_GUARDED_BY(mutex_);
//   void bump() { HVMutexLock lock(mutex_); ++count_; }
// Waiting on a condition variable goes through the lock, so that the analysis
// sees the mutex held again after the wait:
//   while (!ready_) lock.wait(signal_);
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/HVThreadAnnotations.h"

class HV_CAPABILITY("mutex") HVMutex {
 public:
  HVMutex() = default;
  HVMutex(const HVMutex &) = delete;
  HVMutex &operator=(const HVMutex &) = delete;

  void lock() HV_ACQUIRE() { mutex_.lock(); }
  void unlock() HV_RELEASE() { mutex_.unlock(); }
  // Takes the mutex only when it is free; true when taken.
  bool tryLock() HV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class HVMutexLock;
  std::mutex mutex_;
};

class HV_SCOPED_CAPABILITY HVMutexLock {
 public:
  explicit HVMutexLock(HVMutex &mutex) HV_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~HVMutexLock() HV_RELEASE() = default;
  HVMutexLock(const HVMutexLock &) = delete;
  HVMutexLock &operator=(const HVMutexLock &) = delete;

  // Releases the mutex before the scope ends, and takes it again.
  void unlock() HV_RELEASE() { lock_.unlock(); }
  void lock() HV_ACQUIRE() { lock_.lock(); }

  // Releases the mutex while waiting for a notification (or a spurious wake-up)
  // and holds it again on return.
  void wait(std::condition_variable &signal) { signal.wait(lock_); }
  template <class Clock, class Duration>
  std::cv_status waitUntil(std::condition_variable &signal,
                           const std::chrono::time_point<Clock, Duration> &deadline) {
    return signal.wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// As HVMutex, for a lock that a thread holding it may take again.
class HV_CAPABILITY("mutex") HVRecursiveMutex {
 public:
  HVRecursiveMutex() = default;
  HVRecursiveMutex(const HVRecursiveMutex &) = delete;
  HVRecursiveMutex &operator=(const HVRecursiveMutex &) = delete;

  void lock() HV_ACQUIRE() { mutex_.lock(); }
  void unlock() HV_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class HV_SCOPED_CAPABILITY HVRecursiveMutexLock {
 public:
  explicit HVRecursiveMutexLock(HVRecursiveMutex &mutex) HV_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~HVRecursiveMutexLock() HV_RELEASE() { mutex_.unlock(); }
  HVRecursiveMutexLock(const HVRecursiveMutexLock &) = delete;
  HVRecursiveMutexLock &operator=(const HVRecursiveMutexLock &) = delete;

 private:
  HVRecursiveMutex &mutex_;
};
