/*
 * Runs queued work on the caller's thread against a clock that moves only on request. Pending work
 * sits in a map keyed by due instant, then sequence number, so the first entry is the next to run
 * and equal instants keep their queueing order. runUntilIdle() and advanceTo() take entries
 * through runOne(), which moves the clock up to a due instant still ahead. runMutex_ is taken
 * before mutex_, and mutex_ is free while work runs, so work may queue more.
 */
#include "platform/HVManualQueue.h"

#include <stdexcept>

HVManualQueue::HVManualQueue(std::string label, HVInstant start,
                             std::chrono::system_clock::time_point wallStart)
    : label_(std::move(label)), start_(start), wallStart_(wallStart), now_(start) {}

void HVManualQueue::async(HVWork work) {
  std::lock_guard lock(mutex_);
  pending_.emplace(std::make_pair(now_, nextSequence_++), std::move(work));
}

void HVManualQueue::asyncAt(HVInstant due, HVWork work) {
  std::lock_guard lock(mutex_);
  // An instant in the past is due now; it keeps its place behind earlier items.
  if (due < now_) due = now_;
  pending_.emplace(std::make_pair(due, nextSequence_++), std::move(work));
}

void HVManualQueue::sync(HVWork work) {
  // Work that called sync() would wait for runMutex_, which its own thread already holds.
  if (isCurrent()) throw std::logic_error("sync called on the queue it waits for");
  runUntilIdle();
  std::lock_guard run(runMutex_);
  {
    std::lock_guard lock(mutex_);
    runner_ = std::this_thread::get_id();
  }
  // sync() runs on the caller's thread, so a test's work may throw through it; the
  // queue must not stay marked as running when it does.
  struct ClearRunner {
    // Destroyed before run, so runner_ is cleared before another thread can start work and set it.
    HVManualQueue &queue;
    ~ClearRunner() {
      std::lock_guard lock(queue.mutex_);
      queue.runner_ = std::thread::id();
    }
  } clearRunner{*this};
  work();
}

bool HVManualQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return runner_ == std::this_thread::get_id();
}

void HVManualQueue::sleepFor(HVDuration span) {
  if (span <= HVDuration::zero()) return;
  std::lock_guard lock(mutex_);
  now_ = hvInstantAfter(now_, span);
}

HVInstant HVManualQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point HVManualQueue::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

bool HVManualQueue::runOne(HVInstant limit) {
  std::lock_guard run(runMutex_);
  HVWork work;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() || pending_.begin()->first.first > limit) return false;
    // After sleepFor() the clock may already be past the due instant; it never goes back.
    if (pending_.begin()->first.first > now_) now_ = pending_.begin()->first.first;
    work = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    runner_ = std::this_thread::get_id();
  }
  work();
  // Destroys the work's captures while mutex_ is free, since their destructors may call this
  // queue.
  work = HVWork();
  std::lock_guard lock(mutex_);
  runner_ = std::thread::id();
  return true;
}

std::size_t HVManualQueue::runUntilIdle() {
  if (isCurrent()) throw std::logic_error("runUntilIdle called from the queue's own work");
  std::size_t count = 0;
  // now() is read afresh on each pass, so work that sleeps 5 s brings items due within those 5 s
  // into this run.
  while (runOne(now()))
    ++count;
  return count;
}

std::size_t HVManualQueue::advanceTo(HVInstant target) {
  if (isCurrent()) throw std::logic_error("advanceTo called from the queue's own work");
  std::size_t count = 0;
  while (runOne(target))
    ++count;
  std::lock_guard lock(mutex_);
  // Work that slept may have carried the clock past the target already.
  if (target > now_) now_ = target;
  return count;
}

std::size_t HVManualQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::optional<HVInstant> HVManualQueue::nextDue() const {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  return pending_.begin()->first.first;
}

void HVManualQueue::clear() {
  // Outlives the lock, so the captures are destroyed with mutex_ free.
  std::map<std::pair<HVInstant, std::uint64_t>, HVWork> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
  }
}
