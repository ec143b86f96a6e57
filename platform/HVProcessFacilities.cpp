/*
 * Wraps operating system calls whose answers concern the whole process. Failures come back as
 * plain values, such as null, nothing, zero or an empty list, and not as exceptions of their own.
 * What is open is read from the links under /proc/self/fd: descriptorPath() reads one, while
 * openDescriptorCount() and tcpConnectionsTo() walk the folder.
 */
#include "platform/HVProcessFacilities.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  // glibc's RTLD_DEFAULT is a null handle, so without this test dlsym would search the whole
  // process instead of finding nothing.
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void *HVProcessFacilities::findProcessSymbol(const char *name) {
  return dlsym(RTLD_DEFAULT, name);
}

bool HVProcessFacilities::isMainThread() {
  // On Linux the main thread's id equals the process id.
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

std::optional<std::string> HVProcessFacilities::descriptorPath(int fd) {
  std::error_code error;
  std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error || path.empty()) return std::nullopt;
  // For a socket the link holds the kernel's label, such as socket:[12345], and not a file's path.
  return path.string();
}

bool HVProcessFacilities::reopenStandardInputIfClosed() {
  // F_GETFD only reads flags, and fails with EBADF when the descriptor is closed.
  if (::fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) return false;
  // The lowest free number: 0, unless another thread took it meanwhile.
  const int fd = ::open("/dev/null", O_RDONLY);
  // If another thread took 0 first, open gives, say, 3: that is closed again and the answer is
  // false, as it is when open fails with -1.
  if (fd > STDIN_FILENO) ::close(fd);
  return fd == STDIN_FILENO;
}

namespace {

// The port of an address that names the host `b` names, or nothing.
std::optional<std::uint16_t> portAtAddress(const sockaddr_storage &a, const sockaddr *b) {
  if (a.ss_family != b->sa_family) return std::nullopt;
  if (a.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(a);
    // Only the addresses are compared: b comes from a lookup without a service, so its port says
    // nothing.
    if (std::memcmp(&in.sin_addr, &reinterpret_cast<const sockaddr_in *>(b)->sin_addr,
                    sizeof(in_addr)) == 0)
      return ntohs(in.sin_port);
  }
  if (a.ss_family == AF_INET6) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(a);
    if (std::memcmp(&in6.sin6_addr, &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr,
                    sizeof(in6_addr)) == 0)
      return ntohs(in6.sin6_port);
  }
  return std::nullopt;
}

}  // namespace

std::vector<int> HVProcessFacilities::tcpConnectionsTo(const std::string &host,
                                                       const std::set<std::uint16_t> &ports) {
  addrinfo hints{};
  // Asks for both families, since a connection may use an IPv4 or an IPv6 address of the host.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<int> connections;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    int type = 0;
    socklen_t length = sizeof type;
    // The call fails for files and pipes, and the type test drops datagram sockets.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    length = sizeof peer;
    // Fails for sockets without a peer, such as listening ones.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) continue;
    for (const addrinfo *a = found; a; a = a->ai_next) {
      const auto port = portAtAddress(peer, a->ai_addr);
      if (port && ports.count(*port)) {
        connections.push_back(fd);
        // Lists the descriptor once, even if the lookup gave the same address twice.
        break;
      }
    }
  }
  ::freeaddrinfo(found);
  return connections;
}

void HVProcessFacilities::fixAllocatorThresholds() {
  // Either setting also ends glibc's raising of both.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes));
}

std::uint64_t HVProcessFacilities::raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    // A copy, so that limit still holds what is in force if setrlimit refuses: with 1024 soft and
    // 4096 hard the answer is 4096, or 1024 on refusal.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t HVProcessFacilities::descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t HVProcessFacilities::openDescriptorCount() {
  DIR *directory = opendir("/proc/self/fd");
  // opendir needs a descriptor itself, so it also fails when none is left; the limit is then the
  // fitting count.
  if (!directory) return descriptorLimit();
  std::uint64_t count = 0;
  while (const dirent *entry = readdir(directory))
    count += entry->d_name[0] != '.';
  closedir(directory);
  // With 0, 1 and 2 open and the folder on 3, the loop counts 4 and the answer is 3.
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}
