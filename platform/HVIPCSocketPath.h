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

// What makes an existing directory unfit to hold the socket: it must be a real
// directory (not a link) owned by this user that nobody else may enter. Nothing
// when it is fit or missing (it would be made).
std::optional<std::string> directoryProblem(const std::string &directory);
// Makes the directory that will hold the socket ready: creates it, and every
// missing directory above it, with mode 0700; an existing one must be fit (see
// above). Answers an error text, or nothing when the directory is fit.
std::optional<std::string> preparePrivateDirectory(const std::string &directory);
// A socket path to offer instead of `path`, whose directory is unfit: the same
// name in a directory of this user's own inside it ("halvo-camera-service-<uid>",
// made on listening) when this user may write there and it is fit or missing,
// else defaultPath().
std::string privateAlternative(const std::string &path);
// The directory that holds the socket at `path`.
std::string directoryOf(const std::string &path);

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
