// The service program's memory under hostile clients of the same user: the program
// is started as a child with a simulated USB camera on a private socket, once per
// figure, and its peak resident size (VmHWM) is printed beside its idle size:
// - idle, after one client's ping;
// - 100 connections, each sending a header that announces a 16 MiB frame and one
//   byte of it, all held open;
// - 8 connections, each sending a request of 13 MiB of nested arrays.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/HVIPCClient.h"
#include "tests/service/e2e/HVServiceProcess.h"
#include "tests/support/HVRawIPC.h"

namespace {

using namespace HVServiceE2E;

struct Figure {
  long idleKiB = -1;
  long peakKiB = -1;
  std::size_t refused = 0;
};

// A fresh service, a ping, then `act` with the connections it opens held until the
// peak is read.
template <class Act>
Figure measure(Act act) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Figure figure;
  {
    auto client = service.connect();
    if (!client || !client->request("ping", R"({"kind":"ping"})", kHang).ok()) return figure;
    figure.idleKiB = statusFigure(service.pid(), "VmRSS").value_or(-1);
    std::vector<HVUniqueFD> held;
    act(service, held);
    // Answered once the service read everything sent before.
    client->request("ping", R"({"kind":"ping"})", kHang);
    figure.peakKiB = statusFigure(service.pid(), "VmHWM").value_or(-1);
  }
  figure.refused = occurrences(service.log(), "refused a connection");
  service.stop();
  return figure;
}

void print(const char *what, const Figure &figure) {
  std::printf("%-44s idle %7.1f MiB   peak %7.1f MiB   (+%.1f MiB)", what, figure.idleKiB / 1024.0,
              figure.peakKiB / 1024.0, (figure.peakKiB - figure.idleKiB) / 1024.0);
  if (figure.refused) std::printf("   %zu connections refused", figure.refused);
  std::printf("\n");
}

}  // namespace

int main() {
  print("idle (one client's ping)", measure([](ServiceProcess &, std::vector<HVUniqueFD> &) {}));
  print("100 stalled headers announcing 16 MiB",
        measure([](ServiceProcess &service, std::vector<HVUniqueFD> &held) {
          for (int i = 0; i < 100; ++i) {
            held.push_back(HVRawIPC::connect(service.socket()));
            HVRawIPC::send(held.back().get(), HVRawIPC::announcing(16u << 20, 1));
          }
        }));
  print("8 requests of 13 MiB of nested arrays",
        measure([](ServiceProcess &service, std::vector<HVUniqueFD> &held) {
          const std::string payload(13u << 20, '[');
          for (int i = 0; i < 8; ++i) {
            held.push_back(HVRawIPC::connect(service.socket()));
            HVRawIPC::send(held.back().get(), HVRawIPC::request(1, "deep", payload));
          }
          for (const auto &fd : held)
            HVRawIPC::read(fd.get(), kHang);
        }));
  return 0;
}
