/*
 * Works out how a camera is named and grouped from its descriptor, and moves the descriptor to and
 * from a JSON object. groupKey takes the first evidence it finds, from network address through USB
 * ids and serial down to the model text, which normalizedModel first strips of a maker name.
 * Prefix tests use lower-cased lists of user-perceived characters, so prefix lengths count
 * characters and not bytes. The hash takes in the same fields that equality compares.
 */
#include "kit/model/HVTetherCameraDescriptor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"

namespace {

// fromJSON and toJSON share these keys, so a renamed key changes both directions at once and no
// longer matches messages written under the old one.
constexpr const char *kID = "id";
constexpr const char *kBackend = "backend";
constexpr const char *kVendor = "vendor";
constexpr const char *kModel = "model";
constexpr const char *kSerial = "serial";
constexpr const char *kTransport = "transport";
constexpr const char *kPort = "port";
constexpr const char *kUSBVendorID = "usbVendorID";
constexpr const char *kUSBProductID = "usbProductID";
constexpr const char *kUSBBus = "usbBus";
constexpr const char *kNetworkName = "networkName";
constexpr const char *kImageCapturePassThrough = "imageCapturePassThrough";

// Maker names stripped from model texts, after the descriptor's own vendor.
constexpr const char *kMakerPrefixes[] = {
    "sony corporation",
    "sony",
    "fujifilm",
    "fuji photo film",
    "canon inc.",
    "canon",
    "nikon corporation",
    "nikon",
    "ricoh imaging company, ltd.",
    "ricoh",
    "pentax",
    "olympus",
    "om digital solutions",
    "panasonic",
    "leica camera ag",
    "leica",
};

// Prefix test by user-perceived characters, so "e" is no prefix of an "é" that is
// spelled e + combining accent.
bool hasCharacterPrefix(const std::vector<std::string> &text,
                        const std::vector<std::string> &prefix) {
  // Must come first: std::equal reads as many elements of text as prefix has and would run past
  // the end of a shorter text.
  if (prefix.size() > text.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin());
}

}  // namespace

std::string HVTetherCameraDescriptor::displayName() const {
  // A network name of blanks alone counts as none, but a usable one is returned untrimmed.
  if (networkName && !HVTetherText::trimmedOfBlanks(*networkName).empty()) return *networkName;
  const std::string trimmedVendor = HVTetherText::trimmedOfBlanks(vendor);
  if (trimmedVendor.empty()) return model;
  // Vendor "Canon" with model "canon EOS R5" gives the model alone; vendor "Nikon" with model "Z
  // 8" gives "Nikon Z 8".
  if (hasCharacterPrefix(HVTetherText::characters(HVTetherText::lowercased(model)),
                         HVTetherText::characters(HVTetherText::lowercased(trimmedVendor))))
    return model;
  return trimmedVendor + " " + model;
}

// Each kind of key has its own prefix, so a serial can never equal a model text or a USB key.
std::string HVTetherCameraDescriptor::groupKey() const {
  if (transport.isNetwork())
    return "net:" + HVTetherText::lowercased(transport.host()) + ":" +
           std::to_string(transport.port());
  // One missing id is enough to fall through to the serial.
  if (usbVendorID && usbProductID && usbBus) {
    // Ids print as the unsigned 64-bit pattern, so a nonsense negative id still
    // gives a well-defined text.
    char buffer[64];
    // Ids 0x4a9 and 0x327a on bus 1 give "usb:04a9:327a:1". The longest text, with two 16-digit
    // ids and a 20-character bus, takes 58 characters and a terminator, which the buffer holds.
    std::snprintf(buffer, sizeof buffer, "usb:%04" PRIx64 ":%04" PRIx64 ":%" PRId64,
                  static_cast<uint64_t>(*usbVendorID), static_cast<uint64_t>(*usbProductID),
                  *usbBus);
    return buffer;
  }
  if (serial) {
    const std::string trimmedSerial = HVTetherText::trimmedOfBlanks(*serial);
    if (!trimmedSerial.empty()) return "serial:" + HVTetherText::lowercased(trimmedSerial);
  }
  return "model:" + normalizedModel(vendor, model);
}

std::string HVTetherCameraDescriptor::driverTitle() const {
  std::string title = backend.displayName();
  if (transport.isNetwork()) title += " (network)";
  return title;
}

std::string HVTetherCameraDescriptor::normalizedModel(std::string_view vendor,
                                                      std::string_view model) {
  std::string m = HVTetherText::lowercased(HVTetherText::trimmedOfBlanks(model));
  const std::vector<std::string> mCharacters = HVTetherText::characters(m);

  std::vector<std::vector<std::string>> candidates;
  candidates.push_back(HVTetherText::characters(HVTetherText::lowercased(vendor)));
  for (const char *prefix : kMakerPrefixes)
    candidates.push_back(HVTetherText::characters(prefix));
  // Longest first, because only one name is removed: with "sony" tried before "sony corporation",
  // "sony corporation x1" would become "corporation x1" instead of "x1". The stable sort keeps the
  // vendor ahead of built-in names of equal length.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto &a, const auto &b) { return a.size() > b.size(); });

  for (const std::vector<std::string> &candidate : candidates) {
    // An empty vendor would be a prefix of every model.
    if (candidate.empty() || !hasCharacterPrefix(mCharacters, candidate)) continue;
    return HVTetherText::trimmedOfBlanks(HVTetherText::droppingFirst(m, candidate.size()));
  }
  return m;
}

std::size_t HVTetherCameraDescriptor::hashValue() const {
  return HVHasher()
      .combine(id)
      .combine(backend)
      .combine(vendor)
      .combine(model)
      .combine(serial)
      .combine(transport)
      .combine(port)
      .combine(usbVendorID)
      .combine(usbProductID)
      .combine(usbBus)
      .combine(networkName)
      .combine(imageCapturePassThrough)
      .finalize();
}

// Id, backend, vendor, model and transport are required; the other seven fields may be absent.
HVTetherCameraDescriptor HVTetherCameraDescriptor::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherCameraDescriptor d;
  d.id = reader.required<std::string>(kID);
  d.backend = reader.required<HVTetherBackendID>(kBackend);
  d.vendor = reader.required<std::string>(kVendor);
  d.model = reader.required<std::string>(kModel);
  d.serial = reader.optional<std::string>(kSerial);
  d.transport = reader.required<HVTetherTransport>(kTransport);
  d.port = reader.optional<std::string>(kPort);
  d.usbVendorID = reader.optional<int64_t>(kUSBVendorID);
  d.usbProductID = reader.optional<int64_t>(kUSBProductID);
  d.usbBus = reader.optional<int64_t>(kUSBBus);
  d.networkName = reader.optional<std::string>(kNetworkName);
  d.imageCapturePassThrough = reader.optional<bool>(kImageCapturePassThrough);
  return d;
}

nlohmann::json HVTetherCameraDescriptor::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kID, id);
  hvPut(out, kBackend, backend);
  hvPut(out, kVendor, vendor);
  hvPut(out, kModel, model);
  hvPut(out, kSerial, serial);
  hvPut(out, kTransport, transport);
  hvPut(out, kPort, port);
  hvPut(out, kUSBVendorID, usbVendorID);
  hvPut(out, kUSBProductID, usbProductID);
  hvPut(out, kUSBBus, usbBus);
  hvPut(out, kNetworkName, networkName);
  hvPut(out, kImageCapturePassThrough, imageCapturePassThrough);
  return out;
}
