// libgphoto2's PTP/IP port keeps a settings file below HOME. Whatever drives the
// simulator through libgphoto2 (tests, benchmarks, the demo) calls usePrivateHome
// once before the first camera, so that the user's own settings are never touched.
#pragma once

#include <string>

namespace HVSimHome {

// Points HOME at a fresh temporary folder named after `prefix` and the process id
// (HVTemporaryFolders), removed when the process exits. Only the first call in a
// process does anything; call it before other threads read the environment.
void usePrivateHome(const std::string &prefix);

}  // namespace HVSimHome
