// Camera listing, models and ping.
#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "halvo_icc/halvo_icc_path.h"
#include "kit/knowledge/HVTetherExtraModels.h"
#include "kit/knowledge/HVTetherWrongMode.h"
#include "kit/model/HVTetherText.h"

namespace {

// Answers ping, lists the cameras and lists the library's models, turning the bridge's untyped
// dictionaries into typed values. A camera listing fetches the transport's cameras and the USB
// devices, registers provisional models where needed, runs detection, merges the pass-through
// entries with their libusb twins and last works out which USB devices stay unsupported. That
// order matters: detection has to run with the extra models registered, and the unsupported list
// needs the finished camera list. models_cache, provisional_extras, wrong_mode_memory and
// reported_wrong_mode carry state from one listing to the next.
constexpr std::int64_t kSonyVendorID = 0x054C;
// How long a listing waits for the pass-through transport's first cameras.
constexpr double kTransportCamerasWait = 10.0;
constexpr std::string_view kPassThroughPortPrefix = HALVO_ICC_PATH_PREFIX;

// USB vendor id to the maker name a detected camera is listed under.
struct VendorName {
  std::int64_t vendorID;
  const char *name;
};
// Ricoh stands here under two ids. A vendor id missing from this table makes cameraDescriptor take
// the first word of the model name instead.
constexpr VendorName kVendorBrandNames[] = {
    {0x054C, "Sony"},      {0x04CB, "Fujifilm"}, {0x04A9, "Canon"},      {0x04B0, "Nikon"},
    {0x25FB, "Ricoh"},     {0x0A17, "Pentax"},   {0x07B4, "Olympus"},    {0x33A2, "OM System"},
    {0x04DA, "Panasonic"}, {0x1A98, "Leica"},    {0x2A70, "Hasselblad"}, {0x05CA, "Ricoh"},
    {0x1003, "Sigma"},
};

// A camera without a vendor id arrives here as 0, which matches no row and gives nothing.
std::optional<std::string> vendorBrandName(std::int64_t vendorID) {
  for (const VendorName &entry : kVendorBrandNames) {
    if (entry.vendorID == vendorID) return std::string(entry.name);
  }
  return std::nullopt;
}

// A non-empty run of ASCII digits as a number; nothing otherwise (also on overflow).
std::optional<std::int64_t> decimal(std::string_view text) {
  // Needed before text.front() below, which requires at least one character.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" is caught by the end test. It
  // accepts a leading minus, so "-5" is caught by the test of the first character. "007" passes
  // and gives 7.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

// The transport camera id of a "usb:ICC,<decimal>" port.
std::optional<std::int64_t> passThroughPortID(const std::optional<std::string> &port) {
  // "usb:ICC,42" gives 42; "usb:020,005" and a bare "usb:ICC," give nothing.
  if (!port || !port->starts_with(kPassThroughPortPrefix)) return std::nullopt;
  return decimal(std::string_view(*port).substr(kPassThroughPortPrefix.size()));
}

// A device without an id yields an empty optional, which equals no number, so it cannot match.
bool hasDeviceID(const std::vector<HVBridgeDictionary> &devices, std::int64_t id) {
  return std::any_of(devices.begin(), devices.end(), [id](const HVBridgeDictionary &device) {
    return HVGPhotoDriver::integerValue(device, HVBridgeKey::id) == id;
  });
}

// The pointer leads into the caller's vector and holds only while that vector is alive and
// unchanged. The first match wins.
const HVBridgeDictionary *deviceWithID(const std::vector<HVBridgeDictionary> &devices,
                                       std::int64_t id) {
  for (const HVBridgeDictionary &device : devices) {
    if (HVGPhotoDriver::integerValue(device, HVBridgeKey::id) == id) return &device;
  }
  return nullptr;
}

}  // namespace

// MARK: Requests

HVTetherXPCEnvelope::Ping HVGPhotoDriver::ping() {
  sequence_.check();
  HVTetherXPCEnvelope::Ping ping;
  ping.backend = HVTetherBackendID::gphoto2();
  ping.sdkBuiltIn = HVGPhotoBridge::isBuiltIn();
  std::string version = HVGPhotoBridge::libraryVersion();
  // An empty version text leaves the field unset instead of sending an empty string.
  if (!version.empty()) ping.libraryVersion = std::move(version);
  ping.serviceVersion = serviceVersion();
  return ping;
}

std::vector<HVTetherCameraDescriptor> HVGPhotoDriver::cameras() {
  sequence_.check();
  return guarded([&]() -> std::vector<HVTetherCameraDescriptor> {
    sequence_.check();
    // With a camera open the answer is that one descriptor, without the transport wait, a USB scan
    // or a detection. The unsupported devices of an earlier listing are dropped with it.
    if (bridge->isOpen() && open_camera) {
      unsupported_usb_devices.clear();
      return {open_camera->camera};
    }
    const std::vector<HVBridgeDictionary> iccDevices =
        HVGPhotoBridge::imageCaptureDevicesWaiting(kTransportCamerasWait);
    const std::vector<HVTetherUSBDevice> usb = usbDevices();
    // Runs before unsupportedDevices applies the same memory at the end of the listing, so the
    // memory has already seen this USB list.
    wrong_mode_memory.observe(usb);

    // One Sony device with a PTP interface is enough, because provisional() gets the whole USB
    // list; hence the break. Without such a device this step does not load the model list. It must
    // stay ahead of detectAll, which is to run with the new rows registered.
    for (const HVTetherUSBDevice &device : usb) {
      if (device.vendorID != kSonyVendorID || device.hasPTPInterface() != true) continue;
      addProvisionalExtras(HVTetherExtraModels::provisional(usb, cachedModels()));
      break;
    }

    HVGPhotoError error;
    std::optional<std::vector<HVBridgeDictionary>> detected = detectAll(&error);
    if (!detected) {
      // Cleared before the throw, so that a failed listing does not leave an older answer
      // standing.
      unsupported_usb_devices.clear();
      throw tetherError(HVDriverError::from(error));
    }
    std::vector<HVTetherCameraDescriptor> descriptors;
    for (const HVBridgeDictionary &entry : *detected) {
      // An entry without a model or a "usb:" port gives no descriptor and is left out without an
      // error.
      if (auto descriptor = cameraDescriptor(entry)) descriptors.push_back(std::move(*descriptor));
    }
    std::vector<HVTetherCameraDescriptor> result = annotatePassThrough(descriptors, iccDevices);
    // Takes the merged list, because a USB device that is already listed as a camera is not
    // reported as unsupported.
    unsupported_usb_devices = unsupportedDevices(result, usb);
    return result;
  });
}

// Asks the bridge on each call; cachedModels keeps the copy for repeated use. Entries that
// libraryModel turns down are left out, so the result can be shorter than the bridge's list.
std::vector<HVTetherLibraryModel> HVGPhotoDriver::models() {
  sequence_.check();
  return guarded([&] {
    sequence_.check();
    HVGPhotoError error;
    std::optional<std::vector<HVBridgeDictionary>> entries = bridge->listModels(&error);
    if (!entries) throw tetherError(HVDriverError::from(error));
    std::vector<HVTetherLibraryModel> result;
    result.reserve(entries->size());
    for (const HVBridgeDictionary &entry : *entries) {
      if (auto model = libraryModel(entry)) result.push_back(std::move(*model));
    }
    return result;
  });
}

// MARK: Conversions

std::optional<std::int64_t> HVGPhotoDriver::integerValue(const HVBridgeDictionary &dictionary,
                                                         std::string_view key) {
  return dictionary.integer(key);
}

std::optional<HVTetherLibraryModel> HVGPhotoDriver::libraryModel(const HVBridgeDictionary &entry) {
  std::optional<std::string> name = entry.text(HVBridgeKey::model);
  if (!name || name->empty()) return std::nullopt;
  // Only an explicit false drops the entry. A missing flag keeps it.
  if (entry.boolean(HVBridgeKey::stillCamera) == false) return std::nullopt;
  HVTetherLibraryModel model;
  model.model = std::move(*name);
  model.status = entry.text(HVBridgeKey::status).value_or("unknown");
  if (auto ports = entry.textList(HVBridgeKey::ports)) model.ports = std::move(*ports);
  // A missing ability counts as false, so a model is not credited with something the bridge did
  // not state.
  model.captureImage = entry.boolean(HVBridgeKey::captureImage).value_or(false);
  model.capturePreview = entry.boolean(HVBridgeKey::capturePreview).value_or(false);
  model.triggerCapture = entry.boolean(HVBridgeKey::triggerCapture).value_or(false);
  model.config = entry.boolean(HVBridgeKey::config).value_or(false);
  model.deleteFiles = entry.boolean(HVBridgeKey::deleteFiles).value_or(false);
  // An id below 1 is left unset, so a field that is set holds a positive id. The product id
  // follows the same rule.
  if (auto vendor = integerValue(entry, HVBridgeKey::usbVendor); vendor && *vendor >= 1) {
    model.usbVendorID = vendor;
  }
  if (auto product = integerValue(entry, HVBridgeKey::usbProduct); product && *product >= 1) {
    model.usbProductID = product;
  }
  return model;
}

std::optional<HVTetherUSBDevice> HVGPhotoDriver::usbDevice(const HVBridgeDictionary &entry) {
  std::optional<std::int64_t> vendor = integerValue(entry, HVBridgeKey::usbVendor);
  std::optional<std::int64_t> product = integerValue(entry, HVBridgeKey::usbProduct);
  // Both ids are required, because the later comparisons with models and cameras go by the pair.
  if (!vendor || !product) return std::nullopt;
  HVTetherUSBDevice device;
  device.vendorID = *vendor;
  device.productID = *product;
  device.name = entry.text(HVBridgeKey::name);
  device.location = integerValue(entry, HVBridgeKey::usbLocation);
  // All or nothing: one entry that is not a number discards the whole list and interfaceClasses is
  // not assigned, so a partial list cannot pass for a complete one. An empty list is stored as an
  // empty list.
  if (const HVBridgeList *classes = entry.list(HVBridgeKey::interfaceClasses)) {
    std::vector<std::int64_t> values;
    bool numbers = true;
    for (const HVBridgeValue &value : *classes) {
      std::optional<std::int64_t> number = value.isNumber() ? value.integer() : std::nullopt;
      if (!number) {
        numbers = false;
        break;
      }
      values.push_back(*number);
    }
    if (numbers) device.interfaceClasses = std::move(values);
  }
  return device;
}

std::optional<HVTetherCameraDescriptor> HVGPhotoDriver::cameraDescriptor(
    const HVBridgeDictionary &detected) {
  std::optional<std::string> model = detected.text(HVBridgeKey::model);
  std::optional<std::string> port = detected.text(HVBridgeKey::port);
  // Serial, network and other ports end here; this listing holds USB cameras only.
  if (!model || !port || !port->starts_with("usb:")) return std::nullopt;
  const std::int64_t vendorID = integerValue(detected, HVBridgeKey::usbVendor).value_or(0);
  const std::int64_t productID = integerValue(detected, HVBridgeKey::usbProduct).value_or(0);

  std::string vendor;
  if (auto name = vendorBrandName(vendorID)) {
    vendor = *name;
  } else {
    // Takes the first word, past leading blanks: " Acme X1" has start 1 and the next blank at 5,
    // so 4 characters, "Acme". Without a further blank, find returns npos and substr runs to the
    // end. A name of blanks only leaves the vendor empty.
    const std::size_t start = model->find_first_not_of(' ');
    if (start != std::string::npos) {
      vendor = model->substr(start, model->find(' ', start) - start);
    }
  }

  HVTetherCameraDescriptor descriptor;
  // The id is built from the port, so the same camera gets another id when it turns up on another
  // port.
  descriptor.id = "gphoto2:" + *port;
  descriptor.backend = HVTetherBackendID::gphoto2();
  descriptor.vendor = std::move(vendor);
  descriptor.model = std::move(*model);
  descriptor.transport = HVTetherTransport::usb();
  // Must be read before the next step moves the port string away, as must the id above.
  descriptor.usbBus = usbBus(*port);
  descriptor.port = std::move(*port);
  // A missing id became 0 above and stays unset here. iccDeviceID relies on this to tell a camera
  // without USB ids.
  if (vendorID >= 1) descriptor.usbVendorID = vendorID;
  if (productID >= 1) descriptor.usbProductID = productID;
  return descriptor;
}

// "usb:020,005" gives 20. "usb:ICC,42" gives nothing because "ICC" is not a number, and a port
// without a comma gives nothing either.
std::optional<std::int64_t> HVGPhotoDriver::usbBus(std::string_view port) {
  constexpr std::string_view kPrefix = "usb:";
  if (!port.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = port.substr(kPrefix.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return decimal(rest.substr(0, comma));
}

std::optional<std::int64_t> HVGPhotoDriver::iccDeviceID(
    const HVTetherCameraDescriptor &camera, const std::vector<HVBridgeDictionary> &devices) {
  if (camera.isNetwork()) return std::nullopt;
  const std::optional<std::int64_t> portID = passThroughPortID(camera.port);
  // Without both USB ids the port is the only evidence, and it counts only while the transport
  // still lists that camera.
  if (!camera.usbVendorID || !camera.usbProductID) {
    if (portID && hasDeviceID(devices, *portID)) return portID;
    return std::nullopt;
  }

  std::vector<const HVBridgeDictionary *> candidates;
  for (const HVBridgeDictionary &device : devices) {
    // Comparing with false keeps a device that does not state acceptsPTP among the candidates.
    if (integerValue(device, HVBridgeKey::usbVendor) == camera.usbVendorID &&
        integerValue(device, HVBridgeKey::usbProduct) == camera.usbProductID &&
        device.boolean(HVBridgeKey::acceptsPTP) != false) {
      candidates.push_back(&device);
    }
  }
  // The bus narrows the choice but does not decide alone: if no candidate is on it, the earlier
  // candidates stay. A device whose location is missing or 0 cannot match by bus.
  if (camera.usbBus) {
    std::vector<const HVBridgeDictionary *> onBus;
    for (const HVBridgeDictionary *device : candidates) {
      std::optional<std::int64_t> location = integerValue(*device, HVBridgeKey::usbLocation);
      if (location && *location != 0 &&
          integerValue(*device, HVBridgeKey::usbBus) == camera.usbBus) {
        onBus.push_back(device);
      }
    }
    if (!onBus.empty()) candidates = std::move(onBus);
  }
  // The serial is consulted only while several candidates remain. Like the bus, it replaces them
  // only if something matches; blanks around either serial are ignored.
  if (candidates.size() > 1 && camera.serial) {
    const std::string serial = HVTetherText::trimmedOfBlanks(*camera.serial);
    if (!serial.empty()) {
      std::vector<const HVBridgeDictionary *> bySerial;
      for (const HVBridgeDictionary *device : candidates) {
        std::optional<std::string> theirs = device->text(HVBridgeKey::serial);
        if (theirs && HVTetherText::trimmedOfBlanks(*theirs) == serial) bySerial.push_back(device);
      }
      if (!bySerial.empty()) candidates = std::move(bySerial);
    }
  }
  // Equal cameras that are still indistinguishable are told apart by the port id alone. With
  // candidates 7 and 9, the port "usb:ICC,9" gives 9, while "usb:020,005" gives nothing rather
  // than a guess that could reach the wrong camera.
  if (candidates.size() >= 2) {
    for (const HVBridgeDictionary *device : candidates) {
      if (portID && integerValue(*device, HVBridgeKey::id) == portID) return portID;
    }
    return std::nullopt;
  }
  // A single candidate is taken even if the port names another id.
  if (candidates.size() == 1) return integerValue(*candidates.front(), HVBridgeKey::id);
  return std::nullopt;
}

std::vector<HVTetherCameraDescriptor> HVGPhotoDriver::annotatePassThrough(
    const std::vector<HVTetherCameraDescriptor> &detected,
    const std::vector<HVBridgeDictionary> &iccDevices) {
  std::vector<HVTetherCameraDescriptor> libusb;
  std::vector<std::pair<HVTetherCameraDescriptor, std::int64_t>> passThrough;
  for (const HVTetherCameraDescriptor &descriptor : detected) {
    // The port decides the group: a pass-through port carries a transport id, any other port is
    // treated as libusb's.
    if (std::optional<std::int64_t> id = passThroughPortID(descriptor.port)) {
      passThrough.emplace_back(descriptor, *id);
    } else {
      libusb.push_back(descriptor);
    }
  }

  // The transport camera that each libusb entry stands for.
  std::set<std::int64_t> twins;
  for (HVTetherCameraDescriptor &descriptor : libusb) {
    // Suppose "usb:020,005" resolves to transport camera 42. The entry is marked as reachable by
    // pass-through and 42 goes into twins, so the entry "usb:ICC,42" is left out below and the
    // camera is listed once.
    if (std::optional<std::int64_t> id = iccDeviceID(descriptor, iccDevices)) {
      descriptor.imageCapturePassThrough = true;
      twins.insert(*id);
    }
  }

  std::vector<HVTetherCameraDescriptor> result = std::move(libusb);
  for (auto &[descriptor, id] : passThrough) {
    // A pass-through port names no bus, so the bus comes from the transport's device, and only if
    // its location is known and not 0. libusbPort compares this bus when an open falls back to
    // libusb. A serial already present is kept.
    if (const HVBridgeDictionary *device = deviceWithID(iccDevices, id)) {
      std::optional<std::int64_t> location = integerValue(*device, HVBridgeKey::usbLocation);
      if (location && *location != 0)
        descriptor.usbBus = integerValue(*device, HVBridgeKey::usbBus);
      if (!descriptor.serial) {
        std::optional<std::string> serial = device->text(HVBridgeKey::serial);
        if (serial && !serial->empty()) descriptor.serial = std::move(serial);
      }
    }
    // The libusb entry of this camera is already in the result.
    if (twins.contains(id)) continue;
    descriptor.imageCapturePassThrough = true;
    result.push_back(std::move(descriptor));
  }
  return result;
}

// MARK: Listing helpers

std::vector<HVTetherUSBDevice> HVGPhotoDriver::usbDevices() {
  std::vector<HVTetherUSBDevice> result;
  for (const HVBridgeDictionary &entry : HVGPhotoBridge::usbDevices()) {
    if (auto device = usbDevice(entry)) result.push_back(std::move(*device));
  }
  return result;
}

// The fixed table goes in together with the provisional rows, so the bridge is handed the full
// list and not just the additions.
std::vector<HVBridgeDictionary> HVGPhotoDriver::extraModelEntries(
    const std::vector<HVTetherExtraModel> &provisional) {
  std::vector<HVBridgeDictionary> entries;
  for (const HVTetherExtraModel &row : HVTetherExtraModels::table()) {
    entries.push_back(HVBridgeDictionary::fromJSON(row.bridgeEntry()));
  }
  for (const HVTetherExtraModel &row : provisional) {
    entries.push_back(HVBridgeDictionary::fromJSON(row.bridgeEntry()));
  }
  return entries;
}

// Rows are compared by vendor and product id with those already held, so repeated listings and
// opens do not pile up duplicates of them.
void HVGPhotoDriver::addProvisionalExtras(const std::vector<HVTetherExtraModel> &rows) {
  std::vector<HVTetherExtraModel> added;
  for (const HVTetherExtraModel &row : rows) {
    const bool known = std::any_of(
        provisional_extras.begin(), provisional_extras.end(), [&](const HVTetherExtraModel &old) {
          return old.vendorID == row.vendorID && old.productID == row.productID;
        });
    if (!known) added.push_back(row);
  }
  // Nothing new means no call to the bridge.
  if (added.empty()) return;
  provisional_extras.insert(provisional_extras.end(), added.begin(), added.end());
  bridge->setExtraModels(extraModelEntries(provisional_extras));
}

// Loads the list on first use and tries again on the next call if it failed or came back empty.
// Callers get a reference to the cache, or to a lasting empty list on failure, so a listing goes
// on without models. cameras() gets here from inside guarded and models() enters guarded again, so
// guarded has to allow nesting.
const std::vector<HVTetherLibraryModel> &HVGPhotoDriver::cachedModels() {
  static const std::vector<HVTetherLibraryModel> none;
  if (!models_cache || models_cache->empty()) {
    try {
      models_cache = models();
    } catch (const HVTetherError &error) {
      log_.notice("%smodel list unavailable: %s", HVLog::kTag, error.message.c_str());
      models_cache.reset();
    }
  }
  return models_cache ? *models_cache : none;
}

std::vector<HVTetherWrongModeDevice> HVGPhotoDriver::unsupportedDevices(
    const std::vector<HVTetherCameraDescriptor> &detected,
    const std::vector<HVTetherUSBDevice> &usb) {
  std::vector<HVTetherUSBDevice> candidates;
  for (const HVTetherUSBDevice &device : usb) {
    // Devices with an extra-model row, from the table or provisional, are not reported here, even
    // if detection did not list them.
    if (HVTetherExtraModels::row(device.vendorID, device.productID)) continue;
    const bool provisional = std::any_of(
        provisional_extras.begin(), provisional_extras.end(), [&](const HVTetherExtraModel &row) {
          return row.vendorID == device.vendorID && row.productID == device.productID;
        });
    if (provisional) continue;
    if (!HVTetherWrongMode::brandForUSBVendor(device.vendorID)) continue;
    // The comparison goes by the id pair alone, so with two equal bodies one listed camera holds
    // back both.
    const bool listed =
        std::any_of(detected.begin(), detected.end(), [&](const HVTetherCameraDescriptor &camera) {
          return camera.usbVendorID && camera.usbProductID &&
                 *camera.usbVendorID == device.vendorID && *camera.usbProductID == device.productID;
        });
    if (!listed) candidates.push_back(device);
  }
  // Leaves before cachedModels, so the model list is not loaded when there is nothing to judge.
  if (candidates.empty()) return {};

  std::vector<HVTetherWrongModeDevice> devices =
      wrong_mode_memory.apply(HVTetherWrongMode::devices(candidates, detected, cachedModels()));
  for (const HVTetherWrongModeDevice &device : devices) {
    // insert tells whether the key is new, so the same device with the same profile is logged
    // once, not on each listing. A profile found later makes a new key and is logged again. The
    // returned list is unaffected.
    if (!reported_wrong_mode.insert(device.id() + device.profileID.value_or("")).second) continue;
    if (device.profileID) {
      log_.notice("%sprofile %s for %s", HVLog::kTag, device.profileID->c_str(),
                  HVTetherWrongModeDevice::hex(device.vendorID, device.productID).c_str());
    }
    log_.notice(
        "%s%s: %s (control model: %s)", HVLog::kTag, std::string(device.reason.rawValue()).c_str(),
        HVTetherWrongMode::message(device).c_str(), device.controlModel.value_or("-").c_str());
  }
  return devices;
}

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoDriver::detectAll(HVGPhotoError *error) {
  std::optional<std::vector<HVBridgeDictionary>> detected = bridge->detectCameras(error);
  // The first detection decides whether the listing fails. Without the transport its answer is
  // already complete and no second pass is needed.
  if (!detected || !HVGPhotoBridge::isImageCaptureTransportReady()) return detected;
  // libgphoto2 loads one port library per port type: while the pass-through lists a
  // camera, libusb's cameras are missing above. Ask libusb alone as well.
  const std::string filter = bridge->iolibFilter();
  bridge->setIolibFilter(HVBridgeIolibFilter::libusb);
  HVGPhotoError libusbError;
  std::optional<std::vector<HVBridgeDictionary>> libusb = bridge->detectCameras(&libusbError);
  // Put back before the result is looked at, so that neither way out below leaves the bridge
  // restricted to libusb.
  bridge->setIolibFilter(filter);
  if (!libusb) {
    log_.notice("%slibusb detection failed: %s", HVLog::kTag, libusbError.description.c_str());
    return detected;
  }
  // Merges by port, and the first pass wins. "usb:ICC,42" and "usb:020,005" both stay even if they
  // are one camera; annotatePassThrough joins them later. Entries without a port share the empty
  // key, so at most one of them gets in.
  std::set<std::string> ports;
  for (const HVBridgeDictionary &entry : *detected)
    ports.insert(entry.text(HVBridgeKey::port).value_or(""));
  for (HVBridgeDictionary &entry : *libusb) {
    if (ports.insert(entry.text(HVBridgeKey::port).value_or("")).second) {
      detected->push_back(std::move(entry));
    }
  }
  return detected;
}
