/*
 * Turns a setting or the environment into the path of a Unix stream socket, and produces a
 * listening descriptor for it. listenAt() runs the long way: the path must fit a socket address,
 * its directory is created or checked, whatever already lies at the path is examined, and only
 * then is the new socket bound, restricted and set to listen. takeSystemdSocket() bypasses all of
 * that and adopts a descriptor that is already open. No state is kept between calls; results
 * depend on the file system, the environment and errno.
 */
#include "platform/HVIPCSocketPath.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failed system call and this one.
std::string systemError(const std::string &what) {
  return what + ": " + strerror(errno);
}

// Works on the text alone: "/run/x/s" gives "/run/x", "/s" gives "/" and "s" gives ".". A trailing
// slash counts as the separator, so "/run/x/" gives "/run/x".
std::string parentOf(const std::string &path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool fillAddress(const std::string &path, sockaddr_un &address, std::string *error) {
  address = {};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, so that the zeroed address keeps a terminating zero
  // byte after the copy. With the 108-byte array of Linux, 107 bytes is the longest path that
  // passes.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "socket path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) +
             " bytes: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// `mkdir -p` that makes every missing folder with mode 0700: a folder on the way
// that others could enter would let them swap the socket's folder for one of theirs.
// errno tells why when it fails.
bool makePrivateFolders(const std::string &directory) {
  if (mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return true;
  // Only a missing parent can be cured by going one level up; any other error is left in errno for
  // the caller.
  if (errno != ENOENT) return false;
  const std::string parent = parentOf(directory);
  // parentOf() returns its own argument for "/" and ".", which ends the recursion.
  if (parent == directory || !makePrivateFolders(parent)) return false;
  // EEXIST counts as success here as well, because another process may have made the folder since
  // the first attempt.
  return mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

namespace HVIPCSocketPath {

std::string defaultPath() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string directory;
  if (runtime && runtime[0] == '/') {
    directory = std::string(runtime) + "/" + kDirectoryName;
  } else {
    // /tmp is shared, so the user id in the name keeps the folders of different users apart.
    // directoryProblem() compares owners with the same effective id.
    directory = std::string("/tmp/") + kDirectoryName + "-" + std::to_string(geteuid());
  }
  return directory + "/" + kSocketName;
}

std::string resolve(const std::optional<std::string> &option) {
  if (option && !option->empty()) return *option;
  const char *environment = std::getenv(kEnvironmentVariable);
  if (environment && environment[0]) return environment;
  return defaultPath();
}

std::optional<std::string> directoryProblem(const std::string &directory) {
  struct stat status;
  // lstat() does not follow links, so a link to a directory is seen as a link and fails the
  // S_ISDIR test below.
  if (lstat(directory.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return systemError("cannot inspect " + directory);
  }
  if (!S_ISDIR(status.st_mode)) return directory + " is not a directory";
  if (status.st_uid != geteuid()) return directory + " belongs to another user";
  // The mask covers all group and other bits: 0700 passes, while 0750 is refused, and so is 0740
  // with its single read bit.
  if ((status.st_mode & 077) != 0) {
    // The special bits too: /tmp reads 1777.
    char mode[8];
    snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 07777));
    return directory + " may be entered by other users (mode " + mode + ")";
  }
  return std::nullopt;
}

std::optional<std::string> preparePrivateDirectory(const std::string &directory) {
  if (!makePrivateFolders(directory)) return systemError("cannot create " + directory);
  // mkdir() answers EEXIST for a plain file or a link as well, and leaves the mode of an existing
  // folder alone, so the result is inspected even after success.
  return directoryProblem(directory);
}

std::string directoryOf(const std::string &path) {
  return parentOf(path);
}

std::string privateAlternative(const std::string &path) {
  const std::string directory = parentOf(path);
  // Without a slash find_last_of() answers npos, and npos + 1 wraps to 0, so the whole path
  // becomes the name. A path that ends in a slash gives an empty name, which kSocketName replaces
  // below.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::string own =
      (directory == "/" ? "" : directory) + "/" + kDirectoryName + "-" + std::to_string(geteuid());
  // The service makes that folder itself, when this user may write where it goes.
  if (access(directory.c_str(), W_OK | X_OK) == 0 && !directoryProblem(own))
    return own + "/" + (name.empty() ? std::string(kSocketName) : name);
  return defaultPath();
}

HVUniqueFD listenAt(const std::string &path, std::string *error) {
  std::string scratch;
  if (!error) error = &scratch;
  sockaddr_un address;
  if (!fillAddress(path, address, error)) return {};
  // The directory comes first because bind() needs it to exist, and because the lstat, unlink and
  // bind below all act on a name inside it.
  if (auto failure = preparePrivateDirectory(parentOf(path))) {
    *error = *failure;
    return {};
  }

  struct stat status;
  if (lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      *error = path + " exists and is not a socket";
      return {};
    }
    // A socket file outlives the process that bound it, so its presence alone proves nothing; a
    // connect that succeeds shows that a listener is alive.
    HVUniqueFD probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe &&
        connect(probe.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
      *error = "another service already listens on " + path;
      return {};
    }
    // bind() fails with EADDRINUSE as long as the name exists, even when nobody listens on it.
    unlink(path.c_str());
  }

  // Setting the flags at creation leaves no gap in which a child started by another thread could
  // inherit the descriptor.
  HVUniqueFD listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) {
    *error = systemError("socket");
    return {};
  }
  if (bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    *error = systemError("cannot bind " + path);
    return {};
  }
  // The directory already keeps others out; the mode says so once more.
  if (chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 64) != 0) {
    *error = systemError("cannot listen on " + path);
    // bind() has already created the file, so it is removed again. The error text is built before
    // this because unlink() may change errno.
    unlink(path.c_str());
    return {};
  }
  return listener;
}

std::optional<HVUniqueFD> takeSystemdSocket(std::string *error) {
  std::string scratch;
  if (!error) error = &scratch;
  const char *pidText = std::getenv("LISTEN_PID");
  const char *countText = std::getenv("LISTEN_FDS");
  if (!pidText || !countText) return std::nullopt;
  char *end = nullptr;
  const long pid = std::strtol(pidText, &end, 10);
  // strtol() reports bad input only through end: an empty value leaves it at the start, and "12x"
  // leaves it at the "x".
  const bool pidValid = end && *end == '\0' && end != pidText;
  const long count = std::strtol(countText, &end, 10);
  const bool countValid = end && *end == '\0' && end != countText;
  // A different pid means that the variables were inherited from another process; they are then
  // left in the environment untouched.
  if (!pidValid || pid != static_cast<long>(getpid())) return std::nullopt;
  // Both values are parsed by now, which matters because pidText and countText point into the
  // environment being edited.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!countValid || count < 1) return std::nullopt;

  constexpr int kFirst = 3;  // SD_LISTEN_FDS_START
  // Every descriptor handed over came without close-on-exec; the ones not
  // served here must not leak into children either. None lies past the limit.
  const long last = std::min<long>(count, sysconf(_SC_OPEN_MAX) - kFirst);
  for (long i = 0; i < last; ++i)
    fcntl(kFirst + static_cast<int>(i), F_SETFD, FD_CLOEXEC);
  HVUniqueFD fd(kFirst);
  int value = 0;
  socklen_t length = sizeof value;
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    *error = "the descriptor handed over is not a socket";
    return HVUniqueFD();
  }
  const bool unixDomain =
      getsockopt(fd.get(), SOL_SOCKET, SO_DOMAIN, &value, &length) == 0 && value == AF_UNIX;
  // getsockopt() overwrites length with the size it stored, so it is reset before each further
  // call.
  length = sizeof value;
  const bool stream =
      getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value == SOCK_STREAM;
  length = sizeof value;
  const bool listening =
      getsockopt(fd.get(), SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
  if (!unixDomain || !stream || !listening) {
    *error = "the socket handed over is not a listening Unix stream socket";
    return HVUniqueFD();
  }
  // The current flags are read first so that adding O_NONBLOCK keeps the others. The result then
  // blocks no more than a socket from listenAt().
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace HVIPCSocketPath
