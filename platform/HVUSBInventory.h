// The USB devices on the bus, read from Linux's sysfs (by default /sys/bus/usb/devices;
// the root is a parameter so tests read a fixture tree). Root hubs (the controllers'
// "usbN" entries) are left out; every other device appears once, ordered by bus and
// port path. Thread-safe: reads the tree afresh on every call and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HVUSBHostDevice {
  uint16_t vendor = 0;
  uint16_t product = 0;
  // Bus number in the top 8 bits, then one nibble per port of the device's path
  // ("1-3.2" on bus 1 reads 0x01320000). Absent when the path does not fit (a port
  // above 15 or more than six ports) or the bus number is unreadable.
  std::optional<uint32_t> location;
  std::optional<std::string> name;  // the product string, when not empty
  // bInterfaceClass of each interface of the active configuration, by interface
  // number. Absent when the device's folder cannot be listed.
  std::optional<std::vector<uint8_t>> interfaceClasses;

  bool operator==(const HVUSBHostDevice &) const = default;
};

namespace HVUSBInventory {

inline constexpr std::string_view kSysfsRoot = "/sys/bus/usb/devices";

// Devices whose idVendor or idProduct cannot be read as 16-bit hexadecimal are skipped.
std::vector<HVUSBHostDevice> devices(const std::filesystem::path &root = kSysfsRoot);

// The location id of bus `bus` and the port path `ports` ("3.2"); nullopt when it
// does not fit.
std::optional<uint32_t> locationID(unsigned bus, std::string_view ports);

}  // namespace HVUSBInventory
