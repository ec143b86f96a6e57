// The signals that end the service or would end it by accident, and the wait for
// the ones that ask it to stop. Process-wide; thread-safe.
#pragma once

#include <signal.h>

namespace HVProcessSignals {

// SIGTERM and SIGINT: the signals that ask a program to stop.
sigset_t stopSignals();

// Ignores the signal unless the process already installed a handler of its own.
void ignoreUnlessHandled(int signal);

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, which ends the
// process by default; ignored, the write fails with EFBIG and the caller reports
// it.
void ignoreFileSizeLimit();

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts
// from now on: call it first thing, before any other thread exists, and then
// waitForStop() on one thread.
void blockStopSignals();
// Waits for SIGTERM or SIGINT and answers its name ("SIGTERM", "SIGINT"). A second
// one then ends the calling thread's process at once.
const char *waitForStop();

}  // namespace HVProcessSignals
