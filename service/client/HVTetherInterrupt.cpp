#include "service/client/HVTetherInterrupt.h"

#include <csignal>

namespace HVTetherInterrupt {
namespace {

// Lock-free atomics: the only state a signal handler may touch.
std::atomic<bool> gRequested{false};
std::atomic<int> gSignal{0};
std::atomic<int> gHolds{0};

extern "C" void onSignal(int signal) {
  if (gHolds.load() > 0) {
    gSignal = signal;
    gRequested = true;
    return;
  }
  // Ends the program with the signal's own status once the handler returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void install() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

const std::atomic<bool> &requested() {
  return gRequested;
}

int signalNumber() {
  return gSignal;
}

Hold::Hold() {
  ++gHolds;
}

Hold::~Hold() {
  --gHolds;
}

}  // namespace HVTetherInterrupt
