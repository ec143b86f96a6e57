/*
 * Tells whether the caller is on the owning sequence, by asking the queue or comparing thread ids;
 * check() aborts on a no.
 */
#include "platform/HVSequenceChecker.h"

#include <cstdio>
#include <cstdlib>

#include "platform/HVProcessFacilities.h"

void HVSequenceChecker::bindToCurrentThread() {
  thread_.store(std::this_thread::get_id());
}

void HVSequenceChecker::bindToThread(std::thread::id thread) {
  thread_.store(thread);
}

bool HVSequenceChecker::isCurrent() const {
  if (boundToQueue_) {
    // A queue that is gone runs nothing any more.
    auto queue = queue_.lock();
    return queue && queue->isCurrent();
  }
  // A default id means unbound. When the exchange fails, it stores the owner's id in expected, so
  // the last comparison needs no second load.
  std::thread::id expected{};
  const std::thread::id self = std::this_thread::get_id();
  // The first caller binds a thread-bound checker.
  if (thread_.compare_exchange_strong(expected, self)) return true;
  return expected == self;
}

void HVSequenceChecker::check(HVSourceLocation where) const {
  if (isCurrent()) return;
  std::fprintf(stderr, "%s:%u: %s called off its sequence (on thread \"%s\")\n", where.file,
               where.line, where.function, HVProcessFacilities::currentThreadName().c_str());
  std::abort();
}
