#include "access/HVICCPTPTrace.h"

#include <cstdlib>
#include <filesystem>

#include "access/HVICCConsole.h"

bool HVICCPTPTrace::decide(const std::optional<std::string> &environmentValue,
                           const std::string &home,
                           const std::function<bool(const std::string &path)> &fileExists) {
  if (environmentValue) return true;
  if (home.empty()) return false;
  namespace fs = std::filesystem;
  // "~" expands to the home directory itself, so it adds no place of its own.
  const fs::path candidates[] = {fs::path(home), fs::path(home), fs::path(home) / kContainerData};
  for (const fs::path &candidate : candidates) {
    if (fileExists((candidate / kMarkerFile).string())) return true;
  }
  return false;
}

bool HVICCPTPTrace::environmentSet() {
  // Read once: a getenv on the transport thread racing a setenv elsewhere (the
  // bridge's IOLIBS, libgphoto2's own TZ) may read freed memory. Nothing in the
  // process sets this variable, so its first value is its value.
  static const bool set = std::getenv(kEnvironmentVariable) != nullptr;
  return set;
}

bool HVICCPTPTrace::isOn() {
  static const bool on = [] {
    const char *value = std::getenv(kEnvironmentVariable);
    const char *homeValue = std::getenv("HOME");
    std::string home = homeValue != nullptr ? homeValue : "";
    bool decided = decide(value != nullptr ? std::optional<std::string>(value) : std::nullopt, home,
                          [](const std::string &path) {
                            std::error_code ec;
                            return std::filesystem::exists(path, ec);
                          });
    HVICCConsole::log("[HV-MAC-165] ICC PTP trace %s (home %s)", decided ? "ON" : "off",
                      home.c_str());
    return decided;
  }();
  return on;
}
