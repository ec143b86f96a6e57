// A check that code runs on the sequence it belongs to: one serial queue, or one
// thread. Fields confined to a sequence need no lock, and this check is how that
// confinement is enforced: a call from elsewhere aborts the process with the
// place and the sequence named, in every build of the project (the check is a
// thread-id comparison, cheap beside anything that touches a camera or a socket).
//
// Thread-safe: check() may be called from any thread (that is its point).
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/HVSerialQueue.h"
#include "platform/HVThreadAnnotations.h"

// Where a check was called from. std::source_location is not usable with clang 14
// over libstdc++ 12 (the clang build of CI); the builtins both compilers offer are.
struct HVSourceLocation {
  static constexpr HVSourceLocation current(const char *file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            const char *function = __builtin_FUNCTION()) {
    return HVSourceLocation{file, line, function};
  }
  const char *file;
  unsigned line;
  const char *function;
};

class HV_CAPABILITY("sequence") HVSequenceChecker {
 public:
  // Bound to a serial queue: a call passes while it runs a work item of it.
  explicit HVSequenceChecker(std::weak_ptr<const HVSerialQueue> queue)
      : queue_(std::move(queue)), boundToQueue_(true) {}
  // Bound to the first thread that checks it (a thread that owns its fields).
  HVSequenceChecker() = default;

  // Binds a thread-bound checker to the calling thread from now on.
  void bindToCurrentThread();
  // Binds a thread-bound checker to `thread` (a thread just started to own the
  // fields) from now on.
  void bindToThread(std::thread::id thread);
  // Aborts unless the caller runs on the sequence. Tells the analysis that the
  // sequence is held from here to the end of the scope.
  void check(HVSourceLocation where = HVSourceLocation::current()) const HV_ASSERT_CAPABILITY(this);
  bool isCurrent() const;

 private:
  std::weak_ptr<const HVSerialQueue> queue_;
  bool boundToQueue_ = false;
  mutable std::atomic<std::thread::id> thread_{};
};
