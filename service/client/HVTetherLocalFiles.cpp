#include "service/client/HVTetherLocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/model/HVTetherError.h"

namespace fs = std::filesystem;

namespace HVTetherLocalFiles {
namespace {

HVTetherError failure(const std::string &text) {
  return HVTetherError(HVTetherError::Code::failed, text);
}

std::string errnoText(int error) {
  return std::strerror(error);
}

// A path the system would cut at its first NUL names another file than asked for.
void requireWhole(const fs::path &path) {
  if (path.native().find('\0') != std::string::npos)
    throw failure("Cannot write " + path.string() + ": the name holds a NUL character");
}

}  // namespace

std::optional<std::string> nameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/') return "it holds “/”";
    if (c == 0) return "it holds a NUL character";
    // C0 controls and DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
    const bool c1 = c == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return "it holds a control character";
  }
  return std::nullopt;
}

fs::path numbered(const fs::path &path, int n) {
  if (n == 1) return path;
  return path.parent_path() /
         (path.stem().string() + "-" + std::to_string(n) + path.extension().string());
}

HVUniqueFD createFirstFree(const std::function<fs::path(int)> &candidate, int *n,
                           fs::path *created) {
  for (int tried = 0; tried < kNameAttempts; ++tried, ++*n) {
    *created = candidate(*n);
    requireWhole(*created);
    // O_EXCL: created here or not at all, and a link of that name counts as taken.
    HVUniqueFD fd(
        ::open(created->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST)
      throw failure("Cannot write " + created->string() + ": " + errnoText(errno));
  }
  throw failure("Cannot write " + created->string() + ": " + std::to_string(kNameAttempts) +
                " names like it are taken");
}

HVUniqueFD createTemporary(const fs::path &wanted, fs::path *temporary) {
  const fs::path hidden = wanted.parent_path() / ("." + wanted.filename().string());
  int n = 1;
  return createFirstFree(
      [&](int k) {
        fs::path path = numbered(hidden, k);
        path += ".part";
        return path;
      },
      &n, temporary);
}

fs::path nameFirstFree(const fs::path &temporary, const std::function<fs::path(int)> &candidate) {
  fs::path path;
  for (int n = 1; n <= kNameAttempts; ++n) {
    path = candidate(n);
    requireWhole(path);
    // A hard link fails on a taken name, so no file is ever replaced, also one that
    // appears meanwhile; a file system without hard links gets a rename that refuses
    // a taken name as well.
    if (systemCalls().link(temporary.c_str(), path.c_str()) == 0) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return path;
    }
    if (errno == EEXIST) continue;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return path;
    if (errno == EEXIST) continue;
    throw failure("Cannot name the download " + path.string() + ": " + errnoText(errno));
  }
  throw failure("Cannot name the download " + path.string() + ": " + std::to_string(kNameAttempts) +
                " names like it are taken");
}

bool removeIfEmpty(const fs::path &path, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || opened.st_size != 0) return false;
  // The same file: the name was not given to another since it was created here.
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

SystemCalls &systemCalls() {
  static SystemCalls calls{[](int fd) { return ::fdatasync(fd); },
                           [](int fd) { return ::fsync(fd); },
                           [](const char *from, const char *to) { return ::link(from, to); }};
  return calls;
}

void flushFile(int fd, const fs::path &path) {
  if (systemCalls().file(fd) != 0)
    throw failure("Cannot write " + path.string() + " to the disk: " + errnoText(errno));
}

void flushFolder(const fs::path &folder) {
  const fs::path path = folder.empty() ? fs::path(".") : folder;
  HVUniqueFD fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || systemCalls().folder(fd.get()) != 0) {
    throw failure("Cannot write the folder " + path.string() + " to the disk: " + errnoText(errno));
  }
}

}  // namespace HVTetherLocalFiles
