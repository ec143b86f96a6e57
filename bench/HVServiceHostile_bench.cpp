// The service program's memory under hostile clients of the same user: the program
// is started as a child with a simulated USB camera on a private socket, once per
// figure, and its peak resident size (VmHWM) is printed beside its idle size:
// - idle, after one client's ping;
// - 100 connections, each sending a header that announces a 16 MiB frame and one
//   byte of it, all held open;
// - 8 connections, each sending a request of 13 MiB of nested arrays;
// - 8 connections, each sending an `open` request whose camera id is 15 MiB long and
//   never reading; for this one also the resident size 10 s after they left, which
//   should be within 64 MiB of idle, with a peak of at most 512 MiB.
//
//   HVServiceHostile_bench [--program PATH]
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/model/HVTetherCameraDescriptor.h"
#include "platform/HVIPCClient.h"
#include "tests/service/e2e/HVServiceProcess.h"
#include "tests/support/HVRawIPC.h"

namespace {

using namespace HVServiceE2E;

struct Figure {
  long idleKiB = -1;
  long peakKiB = -1;
  long leftKiB = -1;
  std::size_t refused = 0;
};

Launch launch;

// A fresh service, a ping, then `act` with the connections it opens held until the
// peak is read; when `settle` is set, the resident size that long after those
// connections ended as well.
template <class Act>
Figure measure(Act act, std::chrono::seconds settle = std::chrono::seconds(0)) {
  ServiceProcess service({"--simulated-camera", "usb"}, launch);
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
    if (settle.count() > 0) {
      held.clear();
      std::this_thread::sleep_for(settle);
      client->request("ping", R"({"kind":"ping"})", kHang);
      figure.leftKiB = statusFigure(service.pid(), "VmRSS").value_or(-1);
    }
  }
  figure.refused = occurrences(service.log(), "refused a connection");
  service.stop();
  return figure;
}

void print(const char *what, const Figure &figure) {
  std::printf("%-44s idle %7.1f MiB   peak %7.1f MiB   (+%.1f MiB)", what, figure.idleKiB / 1024.0,
              figure.peakKiB / 1024.0, (figure.peakKiB - figure.idleKiB) / 1024.0);
  if (figure.leftKiB >= 0) {
    std::printf("   after they left %7.1f MiB (+%.1f MiB)", figure.leftKiB / 1024.0,
                (figure.leftKiB - figure.idleKiB) / 1024.0);
  }
  if (figure.refused) std::printf("   %zu connections refused", figure.refused);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--program") launch.program = argv[2];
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
  print("8 unread opens of a 15 MiB camera id",
        measure(
            [](ServiceProcess &service, std::vector<HVUniqueFD> &held) {
              HVTetherCameraDescriptor camera;
              camera.id = std::string(15u << 20, 'c');
              camera.vendor = "Vendor";
              camera.model = "Model";
              camera.port = "usb:001,002";
              const std::string payload =
                  nlohmann::json{{"kind", "open"}, {"camera", camera.toJSON()}}.dump();
              for (int i = 0; i < 8; ++i) {
                held.push_back(HVRawIPC::connect(service.socket()));
                HVRawIPC::send(held.back().get(), HVRawIPC::request(1, "open", payload));
              }
              // Each connection decodes on its own queue: give them all time to.
              std::this_thread::sleep_for(std::chrono::seconds(3));
            },
            std::chrono::seconds(10)));
  return 0;
}
