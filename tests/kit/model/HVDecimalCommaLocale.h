// Test support: switches the process to a locale whose decimal separator is a
// comma, compiled on the fly with localedef into a private folder (LOCPATH), so the
// tests do not depend on the locales a machine happens to have generated.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace hvtest {

// True when the process now runs under de_DE.UTF-8 (LC_ALL). Call restoreCLocale() after.
inline bool enterDecimalCommaLocale() {
  // The folder lives as long as the process and is removed at exit.
  struct Folder {
    std::filesystem::path path;
    bool built = false;
    Folder() {
      path = std::filesystem::temp_directory_path() / ("hv-locale-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      const std::string command =
          "localedef -i de_DE -f UTF-8 '" + (path / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
      built = std::system(command.c_str()) == 0;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  static const Folder folder;
  if (!folder.built) return false;
  ::setenv("LOCPATH", folder.path.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

inline void restoreCLocale() {
  std::setlocale(LC_ALL, "C");
}

}  // namespace hvtest
