// The process table of the machine, as far as the service needs it: whether a
// process with a given command name runs (the camera daemon test of the bridge).
// Thread-safe: reads /proc on each call and keeps nothing.
#pragma once

#include <string_view>

namespace HVProcessTable {

// True when some process's command name equals the name as the kernel keeps it
// (cut to its first 15 bytes). Every failure to read the table answers false.
bool isRunning(std::string_view commandName);

}  // namespace HVProcessTable
