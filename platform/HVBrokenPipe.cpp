/*
 * Has SIGPIPE ignored through HVProcessSignals, once per process however many threads call.
 */
#include "platform/HVBrokenPipe.h"

#include <signal.h>

#include <mutex>

#include "platform/HVProcessSignals.h"

void HVBrokenPipe::ignore() {
  static std::once_flag once;
  std::call_once(once, [] { HVProcessSignals::ignoreUnlessHandled(SIGPIPE); });
}
