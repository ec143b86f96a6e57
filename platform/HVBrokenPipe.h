// A write to a socket whose peer has gone raises SIGPIPE, which ends the process
// by default. libgphoto2's PTP/IP port writes with plain write(2), so a network
// camera that vanishes would take the whole service down; with the signal ignored
// the write fails with EPIPE and the camera call reports an error instead.
// Thread-safe; the change is process-wide and kept for the life of the process.
#pragma once

namespace HVBrokenPipe {

// Ignores SIGPIPE unless the process already installed a handler of its own.
void ignore();

}  // namespace HVBrokenPipe
