/*
 * Sets HOME for the process, once, to a newly made temporary folder.
 */
#include "simulator/HVSimHome.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/HVTemporaryFolders.h"

namespace HVSimHome {

void usePrivateHome(const std::string &prefix) {
  static std::once_flag once;
  // A throw leaves the flag unset, so a later call tries again.
  std::call_once(once, [&] {
    std::string error;
    const std::optional<std::string> home = HVTemporaryFolders::make(prefix, &error);
    if (!home) throw std::runtime_error("no private home folder: " + error);
    ::setenv("HOME", home->c_str(), 1);
  });
}

}  // namespace HVSimHome
