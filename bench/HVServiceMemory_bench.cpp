// The service program's resident memory over a working day of one well-behaved
// client: the program is started as a child with a simulated USB camera on a private
// socket; after a warm-up, the client lists the cameras N times, then opens and
// closes the listed camera N times. Prints the resident size (VmRSS) before, the
// peak (VmHWM) and the resident size after each phase, and the growth over both.
// The goal is a growth of at most 4 MiB for 1 000 of each.
//
//   HVServiceMemory_bench [--count N] [--listings N] [--cycles N] [--warm-up N]
//                         [--program PATH]
// --count sets both the listings and the open/close cycles.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/model/HVTetherXPCEnvelope.h"
#include "tests/service/e2e/HVServiceProcess.h"

namespace {

using namespace HVServiceE2E;
using Envelope = HVTetherXPCEnvelope;

struct Phase {
  long beforeKiB = -1;
  long peakKiB = -1;
  long afterKiB = -1;
  int failures = 0;
};

double mib(long kib) {
  return kib / 1024.0;
}

void print(const char *what, int count, const Phase &phase) {
  std::printf("%-22s x%-5d before %6.1f MiB   peak %6.1f MiB   after %6.1f MiB   (%+.1f MiB)", what,
              count, mib(phase.beforeKiB), mib(phase.peakKiB), mib(phase.afterKiB),
              mib(phase.afterKiB - phase.beforeKiB));
  if (phase.failures) std::printf("   %d failed", phase.failures);
  std::printf("\n");
}

bool succeeded(const HVIPCClient::Reply &reply) {
  return reply.ok() && Envelope::decode<Envelope::Reply>(*reply.data).ok;
}

}  // namespace

int main(int argc, char **argv) {
  int listings = 1000;
  int cycles = 1000;
  int warmUp = 50;
  Launch launch;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") {
      listings = cycles = std::atoi(argv[i + 1]);
    } else if (option == "--listings") {
      listings = std::atoi(argv[i + 1]);
    } else if (option == "--cycles") {
      cycles = std::atoi(argv[i + 1]);
    } else if (option == "--warm-up") {
      warmUp = std::atoi(argv[i + 1]);
    } else if (option == "--program") {
      launch.program = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }

  ServiceProcess service({"--simulated-camera", "usb"}, launch);
  auto client = service.connect();
  if (!client) {
    std::fprintf(stderr, "the service does not answer\n");
    return 1;
  }
  const auto resident = [&] { return statusFigure(service.pid(), "VmRSS").value_or(-1); };
  const auto peak = [&] { return statusFigure(service.pid(), "VmHWM").value_or(-1); };
  const char *cameras = R"({"kind":"cameras"})";

  const auto listed = client->request("cameras", cameras, kHang);
  if (!listed.ok()) {
    std::fprintf(stderr, "the service does not list cameras\n");
    return 1;
  }
  const auto reply = Envelope::decode<Envelope::Reply>(*listed.data);
  if (!reply.cameras || reply.cameras->empty()) {
    std::fprintf(stderr, "no camera listed: %s\n", listed.data->c_str());
    return 1;
  }
  const std::string open =
      nlohmann::json{{"kind", "open"}, {"camera", reply.cameras->front().toJSON()}}.dump();
  const char *close = R"({"kind":"close"})";

  for (int i = 0; i < warmUp; ++i) {
    client->request("cameras", cameras, kHang);
    client->request("open", open, kHang);
    client->request("close", close, kHang);
  }
  const long start = resident();

  Phase listing;
  listing.beforeKiB = start;
  for (int i = 0; i < listings; ++i) {
    if (!succeeded(client->request("cameras", cameras, kHang))) ++listing.failures;
  }
  listing.afterKiB = resident();
  listing.peakKiB = peak();

  Phase cycling;
  cycling.beforeKiB = listing.afterKiB;
  for (int i = 0; i < cycles; ++i) {
    if (!succeeded(client->request("open", open, kHang))) ++cycling.failures;
    if (!succeeded(client->request("close", close, kHang))) ++cycling.failures;
  }
  cycling.afterKiB = resident();
  cycling.peakKiB = peak();

  print("cameras", listings, listing);
  print("open and close", cycles, cycling);
  std::printf("growth over both: %+.1f MiB (goal: at most +4.0 MiB for 1 000 of each)\n",
              mib(cycling.afterKiB - start));
  client.reset();
  service.stop();
  return listing.failures + cycling.failures ? 1 : 0;
}
