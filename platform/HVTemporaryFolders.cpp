/*
 * Makes per-process folders, remembers their paths in one list under one mutex, and deletes them
 * at exit or on request. The maker's process id sits in each folder name, so removeOrphans() needs
 * no record from the earlier process: it parses the id back out and asks the kernel whether that
 * process exists.
 */
#include "platform/HVTemporaryFolders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

std::mutex &foldersMutex() {
  static std::mutex *const mutex = new std::mutex;
  return *mutex;
}

// Leaked on purpose: removeAll() may run while the process ends.
std::vector<std::string> &folders() {
  static std::vector<std::string> *const list = new std::vector<std::string>;
  return *list;
}

// The process id a folder name of `prefix` carries, or nothing.
std::optional<pid_t> ownerOf(const std::string &name, const std::string &prefix) {
  // With prefix "hv", both "hv-412" and "hv-412-abc" give 412, while "hv-412x" and "hv-cam-412"
  // give nothing. The size test comes first so that the character after the prefix can be read.
  if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '-') {
    return std::nullopt;
  }
  const char *first = name.data() + prefix.size() + 1;
  const char *last = name.data() + name.size();
  pid_t pid = 0;
  const auto [end, problem] = std::from_chars(first, last, pid);
  // Zero and negative ids must not get through: kill() would take them for process groups.
  if (problem != std::errc() || end == first || pid <= 0) return std::nullopt;
  if (end != last && *end != '-') return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for existence. Any error but ESRCH, such as EPERM for
// another user's process, counts as running, so a folder is kept in doubt.
bool processRuns(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

namespace HVTemporaryFolders {

std::optional<std::string> make(const std::string &prefix, std::string *error) {
  std::error_code noDirectory;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(noDirectory);
  if (noDirectory) {
    if (error) *error = noDirectory.message();
    return std::nullopt;
  }
  std::string path = (temporary / (prefix + "-" + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp() replaces the X characters in place, so path holds the final name afterwards.
  if (!mkdtemp(path.data())) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(removeAll); });
  std::lock_guard lock(foldersMutex());
  folders().push_back(path);
  return path;
}

void removeAll() noexcept {
  std::lock_guard lock(foldersMutex());
  // A folder that cannot be removed does not stop the others, and it is forgotten with them.
  for (const std::string &folder : folders()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  folders().clear();
}

std::size_t removeOrphans(const std::string &prefix) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto &entry : std::filesystem::directory_iterator(temporary, error)) {
    const auto pid = ownerOf(entry.path().filename().string(), prefix);
    if (!pid || processRuns(*pid)) continue;
    // lstat() looks at the entry itself, so a link to a directory fails the directory test.
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
      continue;
    }
    std::error_code ignored;
    if (std::filesystem::remove_all(entry.path(), ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace HVTemporaryFolders
