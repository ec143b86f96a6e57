// Scratch files and folders of the tests, made in the folder the environment names
// for temporary files (TMPDIR, as std::filesystem::temp_directory_path reads it; /tmp
// when it names no folder), as a user's other programs make theirs. Nothing here
// removes what it made: the caller does.
#pragma once

#include <stdlib.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace HVTestTemporary {

// The bytes a test's socket path may take below a folder made for sockets
// ("/private/camera.sock").
inline constexpr std::size_t kSocketRoom = 32;

inline std::string folder() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : path.string();
}

// The mkstemp pattern <folder>/<stem>XXXXXX. A socket's address holds at most 107
// bytes of path: a folder that must leave `socketRoom` of them to the sockets below
// it goes to /tmp when the environment's folder is too long for that.
inline std::string pattern(const std::string &stem, std::size_t socketRoom = 0) {
  const std::string leaf = stem + "XXXXXX";
  std::string made = (std::filesystem::path(folder()) / leaf).string();
  if (socketRoom > 0 && made.size() + socketRoom >= sizeof(sockaddr_un::sun_path)) {
    made = "/tmp/" + leaf;
  }
  return made;
}

// A new private folder: its path, empty when it could not be made.
inline std::string makeFolder(const std::string &stem, std::size_t socketRoom = 0) {
  std::string path = pattern(stem, socketRoom);
  return mkdtemp(path.data()) ? path : std::string();
}

// A new file, open for reading and writing: its descriptor (-1 when it could not be
// made), its path in `path`.
inline int makeFile(const std::string &stem, std::string *path) {
  *path = pattern(stem);
  return mkstemp(path->data());
}

}  // namespace HVTestTemporary
