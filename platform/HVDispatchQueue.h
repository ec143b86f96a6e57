// Serial queues backed by a thread of their own, and the process-wide global
// queue. Every member may be called from any thread.
//
// HVDispatchQueue keeps the guarantees of HVSerialQueue. Its lifetime:
// - Work holds no reference to its queue; whoever owns the queue decides when
//   it goes. When the last reference goes, work already due still runs (in
//   order), delayed work not yet due is destroyed without running, so nothing
//   it captured leaks; then the queue's thread ends.
// - Dropping the last reference from another thread waits for the work already
//   due to finish. Dropping it from one of the queue's own work items (a work
//   item that owned the queue's owner) neither waits for itself nor hangs: the
//   thread finishes the due work and ends on its own.
// - A work item that captures its own queue strongly keeps it alive for as long
//   as that item is pending: capture it weakly.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/HVSerialQueue.h"
#include "platform/HVWorkerPool.h"

class HVDispatchQueue final : public HVSerialQueue {
 public:
  // The label also names the queue's thread (its first 15 bytes).
  explicit HVDispatchQueue(std::string label);
  static std::shared_ptr<HVDispatchQueue> create(std::string label) {
    return std::make_shared<HVDispatchQueue>(std::move(label));
  }

  const std::string &label() const override { return label_; }
  void async(HVWork work) override { pool_.async(std::move(work)); }
  void asyncAt(HVInstant due, HVWork work) override { pool_.asyncAt(due, std::move(work)); }
  void sync(HVWork work) override { pool_.sync(std::move(work)); }
  bool isCurrent() const override { return pool_.isCurrent(); }
  void sleepFor(HVDuration span) override { std::this_thread::sleep_for(span); }
  HVInstant now() const override { return HVUptimeClock::now(); }
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::now();
  }

 private:
  const std::string label_;
  HVWorkerPool pool_;
};

// The process-wide concurrent queue: work queued here may run at the same time
// as other global work, on a small set of threads that live as long as the
// process. For fire-and-forget work such as a watchdog's deadline.
class HVGlobalQueue {
 public:
  static void async(HVWork work);
  static void asyncAt(HVInstant due, HVWork work);
  static void asyncAfter(HVDuration delay, HVWork work) {
    asyncAt(hvInstantAfter(HVUptimeClock::now(), delay), std::move(work));
  }
};
