// hv_sim_ptpip_serve: the simulated camera served over PTP/IP on loopback, for clients
// outside this project (libgphoto2's command-line client) to fetch one object from.
//
//   hv_sim_ptpip_serve [--port N] [--size BYTES]
//
// Serves at 127.0.0.1:N (0, the default, picks a free port) a camera whose card holds
// one object of BYTES bytes (256 MiB by default), the benchmarks' prepared bytes. It
// prints "port N", "folder F" and "file NAME", one per line, once it accepts
// connections, and serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bench/HVBenchObject.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"

namespace {

bool parseNumber(const char *text, unsigned long long max, unsigned long long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value > max) return false;
  *out = value;
  return true;
}

int usage(const char *problem) {
  std::fprintf(stderr,
               "hv_sim_ptpip_serve: %s\nusage: hv_sim_ptpip_serve [--port N] [--size BYTES]\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long long port = 0;
  unsigned long long size = 256ull << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--port") {
      if (!parseNumber(value, 65535, &port)) return usage("--port needs a number up to 65535");
      ++i;
    } else if (argument == "--size") {
      // The object lives in memory: at most 4 GiB.
      if (!parseNumber(value, 4ull << 30, &size) || size == 0)
        return usage("--size needs a number of bytes from 1 to 4294967296");
      ++i;
    } else {
      return usage(("unknown argument " + std::string(argument)).c_str());
    }
  }

  // Signals are taken by sigwait below, on this thread only: block them before the
  // server's threads start, so that they inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto camera = std::make_shared<HVSimCamera>();
  camera->addObject(HVSimCamera::kCardStorage, HVBenchObject::kName,
                    HVSimData::ofBytes(HVBenchObject::preparedBytes(size)));
  HVSimPTPIPServer server(camera, "127.0.0.1", static_cast<uint16_t>(port));
  std::string reason;
  if (!server.start(&reason)) {
    std::fprintf(stderr, "hv_sim_ptpip_serve: %s\n", reason.c_str());
    return 1;
  }
  std::printf("port %u\nfolder %s\nfile %s\n", static_cast<unsigned>(server.port()),
              HVBenchObject::kCardFolder, HVBenchObject::kName);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
