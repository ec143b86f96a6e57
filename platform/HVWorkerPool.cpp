#include "platform/HVWorkerPool.h"

#include <pthread.h>

#include <stdexcept>

namespace {
// The pool whose work the calling thread runs, if any.
thread_local const void *tCurrentPool = nullptr;
}  // namespace

HVWorkerPool::HVWorkerPool(std::string threadName, unsigned threads)
    : state_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back(&HVWorkerPool::run, state_, threadName);
  }
}

HVWorkerPool::~HVWorkerPool() {
  {
    HVMutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread &thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Dropped by one of its own work items: joining would wait for ourselves.
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void HVWorkerPool::run(const std::shared_ptr<State> &state, const std::string &name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  tCurrentPool = state.get();
  HVMutexLock lock(state->mutex);
  for (;;) {
    const HVInstant now = HVUptimeClock::now();
    while (!state->timed.empty() && state->timed.begin()->first.first <= now) {
      state->ready.push_back(std::move(state->timed.begin()->second));
      state->timed.erase(state->timed.begin());
    }
    if (!state->ready.empty()) {
      HVWork work = std::move(state->ready.front());
      state->ready.pop_front();
      lock.unlock();
      work();
      // Destroyed outside the lock: what the work held may drop this very pool.
      work = HVWork();
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    if (state->timed.empty()) {
      lock.wait(state->wake);
    } else {
      // A copy: another thread may take the item while this one sleeps.
      const HVInstant earliest = state->timed.begin()->first.first;
      lock.waitUntil(state->wake, earliest);
    }
  }
  auto discarded = std::move(state->timed);
  state->timed.clear();
  lock.unlock();
  discarded.clear();
  tCurrentPool = nullptr;
}

// The notification goes after the lock is released, so that the woken thread
// does not wake only to wait for the lock. Once the lock is released the work
// may already have run and dropped the last reference to this pool: the state
// is held for the notification.
void HVWorkerPool::async(HVWork work) {
  std::shared_ptr<State> state = state_;
  {
    HVMutexLock lock(state->mutex);
    state->ready.push_back(std::move(work));
  }
  state->wake.notify_one();
}

// Notifies under the lock: rare enough not to matter.
void HVWorkerPool::asyncAt(HVInstant due, HVWork work) {
  HVMutexLock lock(state_->mutex);
  state_->timed.emplace(std::make_pair(due, state_->nextSequence++), std::move(work));
  // Every thread re-reads the earliest due: the new item may be earlier than
  // the one a sleeping thread waits for.
  state_->wake.notify_all();
}

void HVWorkerPool::sync(HVWork work) {
  if (isCurrent()) throw std::logic_error("sync called on the queue it waits for");
  struct Done {
    HVMutex mutex;
    std::condition_variable signal;
    bool ran HV_GUARDED_BY(mutex) = false;
  } done;
  async([&] {
    work();
    HVMutexLock lock(done.mutex);
    done.ran = true;
    done.signal.notify_one();
  });
  HVMutexLock lock(done.mutex);
  while (!done.ran)
    lock.wait(done.signal);
}

bool HVWorkerPool::isCurrent() const {
  return tCurrentPool == state_.get();
}
