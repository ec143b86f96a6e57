// Where the service listens, and the listening socket itself: the path setting
// (a command-line option, else the environment, else a default under
// $XDG_RUNTIME_DIR), the private directory that holds the socket, and a socket
// handed over by systemd socket activation. Thread-safe, except that
// takeSystemdSocket() edits the environment: call it once, at start-up, before
// threads that read the environment exist.
#pragma once

#include <optional>
#include <string>

#include "platform/HVUniqueFD.h"

namespace HVIPCSocketPath {
// The environment variable that names the socket path.
inline constexpr const char *kEnvironmentVariable = "HALVO_CAMERA_SERVICE_SOCKET";
inline constexpr const char *kDirectoryName = "halvo-camera-service";
inline constexpr const char *kSocketName = "camera-service.sock";

// "$XDG_RUNTIME_DIR/halvo-camera-service/camera-service.sock"; without
// XDG_RUNTIME_DIR (or with a relative one), "/tmp/halvo-camera-service-<uid>/...".
std::string defaultPath();
// The option when given and not empty, else the environment variable when set
// and not empty, else defaultPath().
std::string resolve(const std::optional<std::string> &option);

// Makes the directory that will hold the socket ready: creates it with mode 0700
// when it is missing; an existing one must be a real directory (not a link)
// owned by this user that nobody else may enter. Answers an error text, or
// nothing when the directory is fit.
std::optional<std::string> preparePrivateDirectory(const std::string &directory);

// A listening socket at `path`, mode 0600, in a private directory (see above). A
// stale socket left by a dead service is replaced; a socket that a live service
// answers on, or a file that is not a socket, is an error. Close-on-exec and
// non-blocking.
HVUniqueFD listenAt(const std::string &path, std::string *error);

// The socket systemd handed over: LISTEN_PID names this process and LISTEN_FDS
// is at least 1; the first descriptor (3) must be a listening Unix stream
// socket. LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES are removed from the
// environment, and every descriptor handed over is made close-on-exec, so that
// children do not take them for theirs. Nothing when the
// process was not socket-activated; an invalid descriptor and `error` set when
// it was but the descriptor does not fit.
std::optional<HVUniqueFD> takeSystemdSocket(std::string *error);
}  // namespace HVIPCSocketPath
