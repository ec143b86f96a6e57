// Small process facilities of the operating system: the running program's path,
// loading a shared library into the whole process and finding its symbols, the name
// of the calling thread, whether the caller is the process's main thread, the path
// of an open descriptor, standard input kept open, and the process's TCP
// connections to a host. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace HVProcessFacilities {

// Loads the library with every symbol resolved now and made global to the process
// (later libraries and lookups in the whole process see them). Answers the handle,
// or null with the loader's error text ("?" when it gives none). Never unloaded.
void *loadLibraryGlobal(const std::string &path, std::string *error);
// The symbol of a loaded library, or null.
void *findSymbol(void *library, const char *name);
// The symbol as the whole process sees it (default search order), or null.
void *findProcessSymbol(const char *name);

// "main" on the main thread, the thread's name (as the kernel keeps it, 15 bytes at
// most) on a named thread, else "?".
std::string currentThreadName();
bool isMainThread();

// The absolute path of the running program (/proc/self/exe), or nothing when the
// system does not tell it.
std::optional<std::string> executablePath();

// The path an open descriptor was opened with (/proc/self/fd), or nothing when the
// system does not tell it.
std::optional<std::string> descriptorPath(int fd);

// Opens /dev/null as standard input when descriptor 0 is closed; true when it had
// to. libgphoto2 2.5.30 closes descriptor 0 each time it ends a PTP/IP session (a
// descriptor field it never sets is 0, not -1): left free, the number goes to the
// next file or socket the process opens, which the next PTP/IP end then closes
// under its owner.
bool reopenStandardInputIfClosed();

// Fixes the allocator's two thresholds, which glibc otherwise raises with the largest
// block freed so far, so that neither the process's speed nor its memory depends on
// what it freed before:
// - every block of kOwnMappingBytes or more is mapped on its own and goes back to the
//   system when it is freed (a large request's copies);
// - a thread's arena keeps up to kKeptFreeBytes free at its top, so that the blocks a
//   download takes and frees for every chunk (libgphoto2's 1 MiB ones among them) reuse
//   pages already in memory instead of faulting fresh ones in.
// Call it before any other thread starts.
constexpr std::size_t kOwnMappingBytes = std::size_t{4} << 20;
constexpr std::size_t kKeptFreeBytes = std::size_t{8} << 20;
void fixAllocatorThresholds();

// Raises the soft limit on open descriptors to the hard limit (a user service is
// often started with 1024 of a far larger hard limit). Answers the soft limit
// in force afterwards.
std::uint64_t raiseDescriptorLimit();
// The soft limit on open descriptors, and how many the process has open now
// (read from /proc/self/fd; the limit when they cannot be counted).
std::uint64_t descriptorLimit();
std::uint64_t openDescriptorCount();

// The descriptors of this process that are TCP connections to one of `ports` at an
// address of `host` (a name or a numeric address, IPv6 without brackets), read
// from /proc/self/fd. Empty when the host does not resolve.
std::vector<int> tcpConnectionsTo(const std::string &host, const std::set<std::uint16_t> &ports);

}  // namespace HVProcessFacilities
