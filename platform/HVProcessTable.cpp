/*
 * Looks for a running command by reading the comm entry of the numbered folders under /proc until
 * one matches; if /proc cannot be opened the answer is false.
 */
#include "platform/HVProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

// The kernel keeps TASK_COMM_LEN (16) bytes of a command name, the last one a zero.
constexpr size_t kCommandNameLength = 15;

bool isProcessFolder(const char *name) {
  if (*name == '\0') return false;
  for (const char *c = name; *c; ++c) {
    // isdigit is undefined for most negative values, which a plain char may hold.
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace

bool HVProcessTable::isRunning(std::string_view commandName) {
  // abcdefghijklmnopqrst is compared as abcdefghijklmno, so names that share their first 15
  // characters count as the same.
  std::string_view wanted = commandName.substr(0, kCommandNameLength);
  if (wanted.empty()) return false;
  DIR *proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent *entry = readdir(proc);
    if (!entry) break;
    if (!isProcessFolder(entry->d_name)) continue;
    std::string path = std::string("/proc/") + entry->d_name + "/comm";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the process ended meanwhile
    char buffer[64];
    ssize_t length = read(fd, buffer, sizeof buffer);
    close(fd);
    if (length <= 0) continue;
    std::string_view name(buffer, static_cast<size_t>(length));
    // The kernel ends the name with a newline, which would spoil the comparison.
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    found = name == wanted;
  }
  closedir(proc);
  return found;
}
