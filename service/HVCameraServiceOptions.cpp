/*
 * Turns the argument list into an options value or, at the first argument it cannot accept, into a
 * message for the user. parse() walks the list once from left to right, and simulatedCamera()
 * decides which camera texts are valid. Nothing is opened or started here: the caller acts on the
 * result, prints usage() beside a message, and asks hasSimulatedCamera() whether the USB
 * pass-through has to be set up.
 */
#include "service/HVCameraServiceOptions.h"

#include <algorithm>

#include "kit/model/HVTetherNetworkCamera.h"

namespace {

constexpr std::string_view kSocket = "--socket";
constexpr std::string_view kSimulatedCamera = "--simulated-camera";
constexpr std::string_view kPTPIPPrefix = "ptpip:";

// "usb", "ptpip" or "ptpip:127.x.y.z".
std::optional<HVCameraServiceOptions::SimulatedCamera> simulatedCamera(const std::string &text) {
  using Kind = HVCameraServiceOptions::SimulatedCamera::Kind;
  if (text == "usb") return HVCameraServiceOptions::SimulatedCamera{Kind::usb};
  // The address keeps its default, 127.0.0.1.
  if (text == "ptpip") return HVCameraServiceOptions::SimulatedCamera{Kind::ptpip};
  if (text.starts_with(kPTPIPPrefix)) {
    const std::string address = text.substr(kPTPIPPrefix.size());
    // Only loopback addresses: the simulated camera is never offered to the network.
    if (HVTetherNetworkCamera::isIPv4Literal(address) && address.starts_with("127.")) {
      return HVCameraServiceOptions::SimulatedCamera{Kind::ptpip, address};
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<HVCameraServiceOptions, std::string> HVCameraServiceOptions::parse(
    const std::vector<std::string> &arguments) {
  HVCameraServiceOptions options;
  // --help and --version only set a flag and the walk goes on, so "--help --bogus" still answers
  // the unknown-option message.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // "--name value" or "--name=value".
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      // The length test comes first so that the index stays inside the text, and the '=' test
      // keeps a longer name such as "--sockets" from matching. "--socket=" gives an empty value,
      // not an absent one.
      if (argument.size() > name.size() && argument.starts_with(name) &&
          argument[name.size()] == '=') {
        return argument.substr(name.size() + 1);
      }
      // Advancing i consumes the value, so the loop does not read it as an option; it is taken
      // even when it starts with "--". `argument` still refers to the option itself afterwards.
      if (argument == name && i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == kSocket || argument.starts_with(std::string(kSocket) + "=")) {
      auto path = value(kSocket);
      if (!path || path->empty()) return "--socket needs a path";
      // A repeated --socket replaces the earlier path, whereas each --simulated-camera adds a
      // camera.
      options.socket = *path;
    } else if (argument == kSimulatedCamera ||
               argument.starts_with(std::string(kSimulatedCamera) + "=")) {
      auto kind = value(kSimulatedCamera);
      // Reached only when the option is the last argument; "--simulated-camera=" fails below with
      // an empty kind instead.
      if (!kind) return "--simulated-camera needs usb or ptpip";
      auto camera = simulatedCamera(*kind);
      if (!camera)
        return "--simulated-camera: “" + *kind + "” is not usb, ptpip or ptpip:127.x.y.z";
      options.simulatedCameras.push_back(*camera);
    } else {
      return "unknown option “" + argument + "”";
    }
  }
  return options;
}

// The text ends with its own newline, since the caller prints it without adding one.
std::string HVCameraServiceOptions::usage(const std::string &program) {
  return "usage: " + program +
         " [--socket PATH] [--simulated-camera usb|ptpip[:ADDRESS]]... [--help] [--version]\n"
         "\n"
         "The camera service: serves camera clients on a local socket.\n"
         "\n"
         "  --socket PATH             listen at PATH (else $HALVO_CAMERA_SERVICE_SOCKET,\n"
         "                            else "
         "$XDG_RUNTIME_DIR/halvo-camera-service/camera-service.sock);\n"
         "                            a socket handed over by systemd is used first;\n"
         "                            PATH's folder must be private to you (mode 700) or\n"
         "                            not there yet: missing folders are made with mode 700\n"
         "  --simulated-camera usb    offer a simulated USB camera (through the pass-through)\n"
         "  --simulated-camera ptpip  serve a simulated PTP/IP camera at 127.0.0.1:15740\n"
         "                            (ptpip:ADDRESS: at another loopback address)\n"
         "  --help                    show this text\n"
         "  --version                 show the service and libgphoto2 versions\n"
         "\n"
         "On a socket handed over by systemd, the service exits when its last client\n"
         "leaves, or 60 s after the start when no client came, and systemd starts it again\n"
         "for the next client. On a socket of its own it serves until SIGINT (Ctrl-C) or\n"
         "SIGTERM, which close the camera and remove the socket. It logs to standard error.\n";
}

// False when no simulated camera was asked for.
bool HVCameraServiceOptions::hasSimulatedCamera(SimulatedCamera::Kind kind) const {
  return std::any_of(simulatedCameras.begin(), simulatedCameras.end(),
                     [&](const SimulatedCamera &camera) { return camera.kind == kind; });
}
