#include "simulator/HVSimHome.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace HVSimHome {

void usePrivateHome(const std::string &prefix) {
  static std::once_flag once;
  std::call_once(once, [&] {
    static const std::string home =
        (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(home, ignored);
    });
  });
}

}  // namespace HVSimHome
