// Internal to platform/: the engine behind HVDispatchQueue, the global queue and
// HVRunLoopThread. A pool of one or more threads that run queued work; with one
// thread it is a serial queue. Every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "platform/HVUptimeClock.h"
#include "platform/HVWork.h"

class HVWorkerPool {
 public:
  // Starts `threads` threads, each named `threadName` (cut to the 15 bytes Linux keeps).
  HVWorkerPool(std::string threadName, unsigned threads);
  // Stops the pool: work already due still runs, delayed work not yet due is
  // destroyed without running. Joins the threads, except that a pool stopped
  // from one of its own threads lets that thread (and only it) finish on its own.
  ~HVWorkerPool();
  HVWorkerPool(const HVWorkerPool &) = delete;
  HVWorkerPool &operator=(const HVWorkerPool &) = delete;

  void async(HVWork work);
  void asyncAt(HVInstant due, HVWork work);
  // Queues the work and waits until it ran. Throws std::logic_error when called
  // from one of the pool's own threads.
  void sync(HVWork work);
  // True when the calling thread is one of the pool's threads.
  bool isCurrent() const;

 private:
  struct State {
    HVMutex mutex;
    std::condition_variable wake;
    std::deque<HVWork> ready HV_GUARDED_BY(mutex);
    std::map<std::pair<HVInstant, std::uint64_t>, HVWork> timed HV_GUARDED_BY(mutex);
    std::uint64_t nextSequence HV_GUARDED_BY(mutex) = 0;
    bool stopping HV_GUARDED_BY(mutex) = false;
  };
  static void run(const std::shared_ptr<State> &state, const std::string &name);

  // Shared with the threads, which outlive the pool when it is dropped by its own work.
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};
