// The program's own entries of libgphoto2_port's log. A program that links the object
// library hv_gphoto_program_log and exports its symbols (ENABLE_EXPORTS) defines
// gp_log_add_func, gp_log_remove_func, gp_logv and gp_log_data itself; libgphoto2_port
// and the camera libraries call them through their procedure linkage tables, so these
// definitions take the place of the library's in the whole process.
//
// Why: libgphoto2_port 2.5.30 builds a hex dump of every block it reads or writes
// before it asks whether anyone takes data lines, and formats every line again while
// any log function is registered. The program's definitions remember the level of
// every registered function and drop, before any formatting, each line that no
// registered function would take; every other line goes to libgphoto2_port's own
// definition (found with dlsym(RTLD_NEXT)) and reaches its functions as before.
//
// Programs that do not link the object (the C plug-in, the tests that load libgphoto2
// on their own) keep libgphoto2_port's definitions. Thread-safe: the entries may be
// called from any thread.
#pragma once

#include <cstdint>

namespace HVGPhotoProgramLog {

// True when the process's gp_log_data is this program's definition.
bool inEffect();

// The highest libgphoto2 log level that a registered function takes, or -1 when no
// function is registered.
int highestRegisteredLevel();

// Data dumps dropped so far because no registered function would take them.
std::uint64_t droppedDataDumps();

// For measurements against libgphoto2 as it runs on its own: while an instance lives,
// no log function is registered with libgphoto2_port and every log line goes to the
// library's own definitions (a hex dump is built for every block, as in a program
// without these entries). The registered functions come back when it ends; functions
// registered or removed meanwhile are honoured then. One instance at a time.
class LibraryBaseline {
 public:
  LibraryBaseline();
  ~LibraryBaseline();
  LibraryBaseline(const LibraryBaseline &) = delete;
  LibraryBaseline &operator=(const LibraryBaseline &) = delete;
};

}  // namespace HVGPhotoProgramLog
