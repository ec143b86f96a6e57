// The command line of the service program. Pure functions; thread-safe.
//
//   HalvoCameraService_gphoto2 [--socket PATH] [--simulated-camera usb|ptpip[:ADDRESS]]...
//                              [--help] [--version]
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct HVCameraServiceOptions {
  // A simulated camera the program offers beside real ones.
  struct SimulatedCamera {
    enum class Kind {
      usb,    // attached to the pass-through transport, as a USB camera
      ptpip,  // served over PTP/IP on a loopback address at port 15740
    };
    Kind kind = Kind::usb;
    // The loopback address of a PTP/IP camera.
    std::string address = "127.0.0.1";
    bool operator==(const SimulatedCamera &) const = default;
  };

  // The socket path; absent: the environment, else the default path.
  std::optional<std::string> socket;
  std::vector<SimulatedCamera> simulatedCameras;
  bool help = false;
  bool version = false;

  bool operator==(const HVCameraServiceOptions &) const = default;

  // The options, or a text saying what is wrong with the arguments (argv[0] excluded).
  static std::variant<HVCameraServiceOptions, std::string> parse(
      const std::vector<std::string> &arguments);
  static std::string usage(const std::string &program);
  bool hasSimulatedCamera(SimulatedCamera::Kind kind) const;
};
