// Ctrl-C (SIGINT) and SIGTERM in the halvo-tether program. Without a hold a signal
// ends the program as it would without a handler; while a Hold lives (a download,
// the tether loop) it is only recorded, so that the holder can remove what it half
// wrote and end by itself. Process-wide; install() once, from main. A process that
// never installs the handlers (the tests) is never interrupted.
#pragma once

#include <atomic>

namespace HVTetherInterrupt {

void install();
// A signal arrived while a hold lived.
const std::atomic<bool> &requested();
// The number of the signal that was recorded; 0 while none was.
int signalNumber();

class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
};

}  // namespace HVTetherInterrupt
