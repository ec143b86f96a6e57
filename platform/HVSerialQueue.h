// The interface of a serial queue: the one place a connection's driver and
// front run their work. Two implementations: HVDispatchQueue (a real thread)
// and HVManualQueue (a virtual clock that tests advance by hand). Every member
// may be called from any thread.
//
// Guarantees of every implementation:
// - Work items never overlap, and items queued with async() run in the order
//   they were queued.
// - An item queued with asyncAt(due) runs at or after `due` on this queue's
//   clock (now()); items due at the same instant run in the order queued.
// - sync() returns after its work ran on the queue, after everything queued
//   before it and before anything queued after it returned.
// - A work item must not throw: an exception leaving one ends the process.
#pragma once

#include <chrono>
#include <string>

#include "platform/HVUptimeClock.h"
#include "platform/HVWork.h"

class HVSerialQueue {
 public:
  virtual ~HVSerialQueue() = default;

  // The label given at creation (several queues may share one).
  virtual const std::string &label() const = 0;

  // Queues the work and returns at once.
  virtual void async(HVWork work) = 0;
  // Queues the work to run at or after `due`; returns at once. An instant in
  // the past makes it due at once.
  virtual void asyncAt(HVInstant due, HVWork work) = 0;
  void asyncAfter(HVDuration delay, HVWork work) {
    asyncAt(hvInstantAfter(now(), delay), std::move(work));
  }
  // Runs the work on the queue and waits for it. Calling it from a work item of
  // this very queue would wait for itself: it throws std::logic_error instead.
  virtual void sync(HVWork work) = 0;

  // Blocks the calling work item for `span` of this queue's clock, as a camera
  // call that must wait does: a dispatch queue sleeps its thread, a manual queue
  // moves its clocks forward at once (items that fall due run only when the test
  // next runs the queue).
  virtual void sleepFor(HVDuration span) = 0;

  // True while the calling thread runs a work item of this queue.
  virtual bool isCurrent() const = 0;

  // The clocks this queue schedules by: the uptime clock, and the wall clock
  // for ages that are logged or compared in seconds. A manual queue moves both
  // together when it is advanced.
  virtual HVInstant now() const = 0;
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
};
