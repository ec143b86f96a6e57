// How the service process ends: its temporary folders are removed, the log is
// flushed and the process ends at once, without running static destructors while
// connection queues, the pass-through transport and libgphoto2 still have
// threads running.
#pragma once

#include "platform/HVLog.h"

[[noreturn]] void hvServiceExitNow(int status);
