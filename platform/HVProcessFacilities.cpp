#include "platform/HVProcessFacilities.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <system_error>

void *HVProcessFacilities::loadLibraryGlobal(const std::string &path, std::string *error) {
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr && error != nullptr) {
    const char *text = dlerror();
    *error = text != nullptr ? text : "?";
  }
  return library;
}

void *HVProcessFacilities::findSymbol(void *library, const char *name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void *HVProcessFacilities::findProcessSymbol(const char *name) {
  return dlsym(RTLD_DEFAULT, name);
}

bool HVProcessFacilities::isMainThread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

std::string HVProcessFacilities::currentThreadName() {
  if (isMainThread()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "?";
  return name;
}

std::optional<std::string> HVProcessFacilities::executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path.string();
}

bool HVProcessFacilities::reopenStandardInputIfClosed() {
  if (::fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) return false;
  // The lowest free number: 0, unless another thread took it meanwhile.
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd > STDIN_FILENO) ::close(fd);
  return fd == STDIN_FILENO;
}
