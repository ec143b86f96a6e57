// The bridge's class methods over the pass-through transport and the USB inventory.
#include <atomic>
#include <filesystem>

#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "platform/HVLog.h"
#include "platform/HVUSBInventory.h"

namespace {

// Written at start-up, before any connection; read afterwards from any queue.
std::atomic<bool> passThroughReady{false};

}  // namespace

bool HVGPhotoBridge::startImageCaptureTransportWithIolibs(const std::string &iolibs) {
  HVICCPTPTransport::shared().start();
  std::string path = (std::filesystem::path(iolibs) / kImageCapturePlugInFile).string();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    HVLog::tether().error("[HV-MAC-154] %s is missing: USB cameras only through libusb",
                          path.c_str());
    passThroughReady = false;
    return false;
  }
  bool ready = HVICCPTPTransport::registerWithIolibAtPath(path);
  passThroughReady = ready;
  HVLog::tether().notice("[HV-MAC-154] ImageCaptureCore pass-through %s (%s)",
                         ready ? "ready" : "NOT registered", path.c_str());
  return ready;
}

bool HVGPhotoBridge::isImageCaptureTransportReady() {
  return passThroughReady;
}

std::vector<HVBridgeDictionary> HVGPhotoBridge::imageCaptureDevicesWaiting(double seconds) {
  if (!passThroughReady) return {};
  HVICCPTPTransport &transport = HVICCPTPTransport::shared();
  transport.waitForInitialDevices(seconds);
  std::vector<HVBridgeDictionary> result;
  for (const HVICCDeviceSummary &device : transport.devices()) {
    HVBridgeDictionary entry{
        {"id", device.id},
        {"name", device.name},
        {"usb_vendor", unsigned{device.usbVendor}},
        {"usb_product", unsigned{device.usbProduct}},
        {"usb_location", device.usbLocation},
        {"usb_bus", device.usbBus},
        {"accepts_ptp", device.acceptsPTP},
        {"session_open", device.sessionOpen},
    };
    if (device.serial) entry.set("serial", *device.serial);
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<HVBridgeDictionary> HVGPhotoBridge::usbDevices(const std::string &sysfsRoot) {
  std::vector<HVBridgeDictionary> result;
  for (const HVUSBHostDevice &device : HVUSBInventory::devices(sysfsRoot)) {
    HVBridgeDictionary entry{
        {"usb_vendor", unsigned{device.vendor}},
        {"usb_product", unsigned{device.product}},
    };
    if (device.location) entry.set("usb_location", *device.location);
    if (device.name) entry.set("name", *device.name);
    if (device.interfaceClasses) {
      HVBridgeList classes;
      for (uint8_t cls : *device.interfaceClasses)
        classes.emplace_back(unsigned{cls});
      entry.set("interface_classes", std::move(classes));
    }
    result.push_back(std::move(entry));
  }
  return result;
}
