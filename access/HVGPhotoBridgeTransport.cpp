// The bridge's class methods over the pass-through transport and the USB inventory.
#include <atomic>
#include <filesystem>

#include "access/HVBridgeKeys.h"
#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "platform/HVLog.h"
#include "platform/HVUSBInventory.h"

namespace {

// Written at start-up, before any connection; read afterwards from any queue.
std::atomic<bool> passThroughReady{false};

}  // namespace

// Starts the shared transport before looking for the plug-in, so it runs even when the file turns
// out to be missing. Only the outcome of the registration decides what the ready flag says.
bool HVGPhotoBridge::startImageCaptureTransportWithIolibs(const std::string &iolibs) {
  HVICCPTPTransport::shared().start();
  std::string path = (std::filesystem::path(iolibs) / kImageCapturePlugInFile).string();
  std::error_code error;
  // With an error_code, exists() reports trouble instead of throwing it, so a folder that cannot
  // be examined counts as one without the plug-in.
  if (!std::filesystem::exists(path, error)) {
    HVLog::tether().error(HV_LOG_TAG "%s is missing: USB cameras only through libusb",
                          path.c_str());
    // Written here as well, so that a start which finds no plug-in withdraws a true left by an
    // earlier call.
    passThroughReady = false;
    return false;
  }
  bool ready = HVICCPTPTransport::registerWithIolibAtPath(path);
  passThroughReady = ready;
  HVLog::tether().notice(HV_LOG_TAG "ImageCaptureCore pass-through %s (%s)",
                         ready ? "ready" : "NOT registered", path.c_str());
  return ready;
}

bool HVGPhotoBridge::isImageCaptureTransportReady() {
  return passThroughReady;
}

std::vector<HVBridgeDictionary> HVGPhotoBridge::imageCaptureDevicesWaiting(double seconds) {
  if (!passThroughReady) return {};
  HVICCPTPTransport &transport = HVICCPTPTransport::shared();
  // The wait comes before the list is read; the other way round, a camera that turns up during the
  // wait would be left out of the answer.
  transport.waitForInitialDevices(seconds);
  std::vector<HVBridgeDictionary> result;
  for (const HVICCDeviceSummary &device : transport.devices()) {
    // The braces around the ids allow only conversions that lose nothing; a wider id type would
    // stop the build instead of being cut short.
    HVBridgeDictionary entry{
        {HVBridgeKey::id, device.id},
        {HVBridgeKey::name, device.name},
        {HVBridgeKey::usbVendor, unsigned{device.usbVendor}},
        {HVBridgeKey::usbProduct, unsigned{device.usbProduct}},
        {HVBridgeKey::usbLocation, device.usbLocation},
        {HVBridgeKey::usbBus, device.usbBus},
        {HVBridgeKey::acceptsPTP, device.acceptsPTP},
        {HVBridgeKey::sessionOpen, device.sessionOpen},
    };
    // An unknown serial leaves the key out, so readers can tell it from an empty text.
    if (device.serial) entry.set(HVBridgeKey::serial, *device.serial);
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<HVBridgeDictionary> HVGPhotoBridge::usbDevices(const std::string &sysfsRoot) {
  std::vector<HVBridgeDictionary> result;
  for (const HVUSBHostDevice &device : HVUSBInventory::devices(sysfsRoot)) {
    HVBridgeDictionary entry{
        {HVBridgeKey::usbVendor, unsigned{device.vendor}},
        {HVBridgeKey::usbProduct, unsigned{device.product}},
    };
    if (device.location) entry.set(HVBridgeKey::usbLocation, *device.location);
    if (device.name) entry.set(HVBridgeKey::name, *device.name);
    if (device.interfaceClasses) {
      // A device known to have no interfaces gets an empty list, and one whose interfaces could
      // not be learned gets no key. Each class byte is stored as a number: 0x08 becomes 8.
      HVBridgeList classes;
      for (uint8_t cls : *device.interfaceClasses)
        classes.emplace_back(unsigned{cls});
      entry.set(HVBridgeKey::interfaceClasses, std::move(classes));
    }
    result.push_back(std::move(entry));
  }
  return result;
}
