// The service process: its command line and its start-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/HVCameraServiceOptions.h"

// The start-up: the temporary folders of killed processes removed, the listening
// socket (handed over by systemd, or made at the option's path), the simulated
// cameras asked for, the pass-through transport when a camera source exists, the
// host as the listener's delegate, the watchdog armed for 60 s when systemd
// handed the socket over, and the listener resumed. Does not return once the
// listener runs: the process ends through the host or the watchdog (socket
// activation only), or on SIGTERM or SIGINT, which close every camera, remove
// the socket file the service made and end the process with status 0. Answers
// an exit status when the start-up fails.
int serviceMain(const HVCameraServiceOptions &options);

// The program's entry: parses the arguments, answers --help and --version, and
// runs serviceMain. A bad argument prints the usage to standard error and
// answers 2.
int hvCameraServiceProgram(int argc, char **argv);
