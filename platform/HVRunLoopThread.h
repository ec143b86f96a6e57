// A thread of its own that runs work handed to it, one item at a time, in the
// order handed over: the home of code whose calls and callbacks must all happen
// on one thread (the camera transport). Every member may be called from any
// thread.
#pragma once

#include <string>

#include "platform/HVWorkerPool.h"

class HVRunLoopThread {
 public:
  // Starts the thread, named `name` (the first 15 bytes reach the kernel).
  // Work performed right after construction is queued and runs once the loop turns.
  explicit HVRunLoopThread(std::string name);
  // Ends the loop after the work already handed over; joins the thread unless
  // called on it.
  ~HVRunLoopThread() = default;
  HVRunLoopThread(const HVRunLoopThread &) = delete;
  HVRunLoopThread &operator=(const HVRunLoopThread &) = delete;

  const std::string &name() const { return name_; }

  // Hands the work to the thread and returns at once.
  void perform(HVWork work) { pool_.async(std::move(work)); }
  // Hands the work to the thread and waits, without a limit, until it ran. On
  // the thread itself the work runs at once (waiting would never end).
  void performAndWait(HVWork work);
  // True when the caller runs on this thread.
  bool isCurrent() const { return pool_.isCurrent(); }

 private:
  const std::string name_;
  HVWorkerPool pool_;
};
