// The full soak: the service program, started as a child, takes 1 000 captures with
// download and delete-after through its socket, against a simulated PTP/IP camera
// that answers a share of its transactions Busy and cuts a share of downloads short.
// Prints the soak's lines and exits with 1 when a check failed.
//
//   HVServiceSoak_bench [--captures N] [--busy-share X] [--cut-share X] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/service/e2e/HVServiceSoak.h"

int main(int argc, char **argv) {
  HVServiceE2E::SoakOptions options;
  options.captures = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char *value = argv[i + 1];
    if (option == "--captures") {
      options.captures = std::atoi(value);
    } else if (option == "--busy-share") {
      options.busyShare = std::atof(value);
    } else if (option == "--cut-share") {
      options.cutDownloadShare = std::atof(value);
    } else if (option == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const HVServiceE2E::SoakResult result = HVServiceE2E::runSoak(options);
  std::printf("%s", result.lines(options).c_str());
  if (!result.problems.empty()) {
    std::fprintf(stderr, "%s", result.serviceLog.c_str());
    return 1;
  }
  return 0;
}
