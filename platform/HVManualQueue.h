// A serial queue on a virtual clock, for tests of time-driven code: nothing runs
// until the test asks, and time moves only when the test advances it, so a 30 s
// time-out is tested without waiting 30 s. Work runs on the thread that calls
// runUntilIdle(), advanceBy(), advanceTo() or sync(). Every member may be called
// from any thread; work never overlaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/HVSerialQueue.h"

class HVManualQueue final : public HVSerialQueue {
 public:
  // The uptime clock starts at `start`, the wall clock at `wallStart`.
  explicit HVManualQueue(
      std::string label = "manual", HVInstant start = HVInstant(std::chrono::hours(1)),
      std::chrono::system_clock::time_point wallStart =
          std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));

  const std::string &label() const override { return label_; }
  void async(HVWork work) override;
  void asyncAt(HVInstant due, HVWork work) override;
  // Runs everything already due, then the work, on the calling thread.
  void sync(HVWork work) override;
  bool isCurrent() const override;
  void sleepFor(HVDuration span) override;
  HVInstant now() const override;
  std::chrono::system_clock::time_point wallNow() const override;

  // Runs every item due now, including items that those queue for now or
  // earlier; the clock stays. Answers the number of items run.
  std::size_t runUntilIdle();
  // Moves the clock forward, running each item when the clock reaches its due
  // instant (the clock reads that instant while the item runs), then leaves the
  // clock at the target. Answers the number of items run.
  std::size_t advanceBy(HVDuration delta) { return advanceTo(now() + delta); }
  std::size_t advanceTo(HVInstant target);

  // Items queued and not yet run.
  std::size_t pendingCount() const;
  // The due instant of the earliest pending item.
  std::optional<HVInstant> nextDue() const;
  // Destroys every pending item without running it.
  void clear();

 private:
  // Runs the earliest item due at or before `limit`; false when there is none.
  bool runOne(HVInstant limit);

  const std::string label_;
  const HVInstant start_;
  const std::chrono::system_clock::time_point wallStart_;
  std::mutex runMutex_;  // held while an item runs, so that work never overlaps
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  HVInstant now_;
  std::map<std::pair<HVInstant, std::uint64_t>, HVWork> pending_;
  std::uint64_t nextSequence_ = 0;
  std::thread::id runner_;
};
