/*
 * Walks a sysfs device tree and turns each device folder into an HVUSBHostDevice. The folder name
 * is parsed first, since it tells devices from root hubs and interfaces and gives the bus and
 * ports; the attribute files and interface folders inside are read after that. Parsing is strict:
 * text that is not wholly a number in range yields nothing, and the caller decides whether that
 * drops the device, one field or one interface.
 */
#include "platform/HVUSBInventory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute file, without its line break.
std::optional<std::string> readAttribute(const fs::path &file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  // getline() also fails on an empty file, but with end-of-file set: that gives an empty string,
  // while other read failures give nothing.
  if (!std::getline(in, line) && !in.eof()) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// The whole text must be consumed: "12a" in base 10 stops at the "a" and is refused, as are empty
// text and a value too large for T.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> readHex16(const fs::path &file) {
  auto text = readAttribute(file);
  // Longer text is refused even when leading zeros would keep the value within 16 bits.
  if (!text || text->size() > 4) return std::nullopt;
  return parseNumber<uint16_t>(*text, 16);
}

struct DeviceName {
  unsigned bus;
  std::string ports;
  std::vector<unsigned> portNumbers;
};

// "1-3.2" -> bus 1, ports "3.2". Root hubs ("usb1") and interfaces ("1-3:1.0") are not devices.
std::optional<DeviceName> parseDeviceName(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto bus = parseNumber<unsigned>(name.substr(0, dash), 10);
  if (!bus) return std::nullopt;
  DeviceName result{*bus, std::string(name.substr(dash + 1)), {}};
  std::string_view rest = result.ports;
  // For "3.2" the first round takes 3 and drops "3.", the second takes 2, finds no dot and ends.
  // An empty part, as in "3." or "3..2", refuses the whole name.
  while (true) {
    std::size_t dot = rest.find('.');
    auto port = parseNumber<unsigned>(rest.substr(0, dot), 10);
    if (!port) return std::nullopt;
    result.portNumbers.push_back(*port);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return result;
}

// "1-3.2:1.0" below the device "1-3.2" -> (configuration 1, interface 0).
std::optional<std::pair<unsigned, unsigned>> parseInterfaceName(std::string_view name,
                                                                std::string_view device) {
  // The size test keeps the index below in range. The colon must follow the device name directly,
  // so "1-3.2:1.0" is not taken for an interface of "1-3".
  if (name.size() <= device.size() + 1 || name.substr(0, device.size()) != device ||
      name[device.size()] != ':') {
    return std::nullopt;
  }
  std::string_view rest = name.substr(device.size() + 1);
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto configuration = parseNumber<unsigned>(rest.substr(0, dot), 10);
  auto number = parseNumber<unsigned>(rest.substr(dot + 1), 10);
  if (!configuration || !number) return std::nullopt;
  return std::make_pair(*configuration, *number);
}

std::optional<std::vector<uint8_t>> interfaceClasses(const fs::path &deviceDir,
                                                     std::string_view deviceName) {
  std::error_code ec;
  fs::directory_iterator it(deviceDir, ec);
  if (ec) return std::nullopt;
  std::vector<std::tuple<unsigned, unsigned, uint8_t>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    auto numbers = parseInterfaceName(name, deviceName);
    if (!numbers) continue;
    auto text = readAttribute(it->path() / "bInterfaceClass");
    // An interface without a readable class is left out, so a position in the result need not
    // equal the interface number.
    if (!text || text->size() > 2) continue;
    auto cls = parseNumber<uint8_t>(*text, 16);
    if (!cls) continue;
    found.emplace_back(numbers->first, numbers->second, *cls);
  }
  // Sorts by configuration, then interface, as numbers: interface 10 comes after 2, which the
  // order of the folder names would not give.
  std::sort(found.begin(), found.end());
  std::vector<uint8_t> classes;
  classes.reserve(found.size());
  for (const auto &entry : found)
    classes.push_back(std::get<2>(entry));
  return classes;
}

}  // namespace

std::optional<uint32_t> HVUSBInventory::locationID(unsigned bus, std::string_view ports) {
  // Rebuilding the folder name lets parseDeviceName() check the port path by the same rules as a
  // listed device.
  auto name = parseDeviceName(std::to_string(bus) + "-" + std::string(ports));
  if (!name || bus > 0xFF || name->portNumbers.size() > 6) return std::nullopt;
  // For bus 1 and ports "3.2": 0x01000000, then 3 << 20 adds 0x00300000 and 2 << 16 adds
  // 0x00020000, giving 0x01320000. The sixth port lands at shift 0, so a seventh would have no
  // room.
  uint32_t location = bus << 24;
  int shift = 20;
  for (unsigned port : name->portNumbers) {
    if (port > 0xF) return std::nullopt;
    location |= port << shift;
    shift -= 4;
  }
  return location;
}

std::vector<HVUSBHostDevice> HVUSBInventory::devices(const fs::path &root) {
  struct Found {
    unsigned bus;
    std::vector<unsigned> ports;
    HVUSBHostDevice device;
  };
  std::vector<Found> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string entryName = it->path().filename().string();
    auto name = parseDeviceName(entryName);
    if (!name) continue;
    auto vendor = readHex16(it->path() / "idVendor");
    auto product = readHex16(it->path() / "idProduct");
    if (!vendor || !product) continue;
    HVUSBHostDevice device;
    device.vendor = *vendor;
    device.product = *product;
    // A path that does not fit leaves the location absent; the device is still listed.
    device.location = locationID(name->bus, name->ports);
    if (auto productName = readAttribute(it->path() / "product");
        productName && !productName->empty()) {
      device.name = std::move(productName);
    }
    device.interfaceClasses = interfaceClasses(it->path(), entryName);
    found.push_back({name->bus, name->portNumbers, std::move(device)});
  }
  // Port paths compare number by number, so on one bus "3" comes before "3.2", and "3.2" before
  // "10".
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
  });
  std::vector<HVUSBHostDevice> result;
  result.reserve(found.size());
  for (Found &f : found)
    result.push_back(std::move(f.device));
  return result;
}
