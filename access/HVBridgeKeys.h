// The keys and fixed values of the dictionaries that cross between the libgphoto2
// bridge, the pass-through transport and the camera driver (HVBridgeDictionary), and
// the iolib filter the driver sets on the bridge.
// Both sides name a key only through these constants, so a misspelt key fails to
// compile instead of silently reading as absent.
#pragma once

#include "kit/knowledge/HVTetherExtraModelKey.h"

namespace HVBridgeKey {

// Abilities (model list, open, detected cameras) and extra-model rows. The keys of an
// extra-model row are the kit's, which writes the rows.
inline constexpr const char *model = HVTetherExtraModelKey::model;
inline constexpr const char *status = "status";
inline constexpr const char *ports = "ports";
inline constexpr const char *stillCamera = "still_camera";
inline constexpr const char *captureImage = "capture_image";
inline constexpr const char *capturePreview = "capture_preview";
inline constexpr const char *triggerCapture = "trigger_capture";
inline constexpr const char *config = "config";
inline constexpr const char *deleteFiles = "delete_files";
inline constexpr const char *filePreview = "file_preview";
inline constexpr const char *usbVendor = HVTetherExtraModelKey::usbVendor;
inline constexpr const char *usbProduct = HVTetherExtraModelKey::usbProduct;
inline constexpr const char *cloneOf = HVTetherExtraModelKey::cloneOf;
inline constexpr const char *provisional = HVTetherExtraModelKey::provisional;
inline constexpr const char *source = HVTetherExtraModelKey::source;

// Detected camera.
inline constexpr const char *port = "port";

// Pass-through transport cameras and the USB inventory.
inline constexpr const char *id = "id";
inline constexpr const char *name = "name";
inline constexpr const char *usbLocation = "usb_location";
inline constexpr const char *usbBus = "usb_bus";
inline constexpr const char *acceptsPTP = "accepts_ptp";
inline constexpr const char *sessionOpen = "session_open";
inline constexpr const char *serial = "serial";
inline constexpr const char *interfaceClasses = "interface_classes";

// Storage.
inline constexpr const char *base = "base";
inline constexpr const char *type = "type";
inline constexpr const char *label = "label";
inline constexpr const char *description = "description";

// Widget entry ("name", "label" and "type" as above).
inline constexpr const char *readonly = "readonly";
inline constexpr const char *value = "value";
inline constexpr const char *choices = "choices";
inline constexpr const char *min = "min";
inline constexpr const char *max = "max";
inline constexpr const char *step = "step";

// Capture result, event and file information.
inline constexpr const char *folder = "folder";
inline constexpr const char *text = "text";
inline constexpr const char *size = "size";
inline constexpr const char *mtime = "mtime";

}  // namespace HVBridgeKey

// The values of an event's "type".
namespace HVBridgeEventType {
inline constexpr const char *unknown = "unknown";
inline constexpr const char *timeout = "timeout";
inline constexpr const char *fileAdded = "file_added";
inline constexpr const char *folderAdded = "folder_added";
inline constexpr const char *captureComplete = "capture_complete";
inline constexpr const char *fileChanged = "file_changed";
// The camera's storage is full (PTP StoreFull, which libgphoto2 passes on unnamed).
inline constexpr const char *storeFull = "store_full";
}  // namespace HVBridgeEventType

// The values of a widget entry's "type".
namespace HVBridgeWidgetType {
inline constexpr const char *text = "text";
inline constexpr const char *range = "range";
inline constexpr const char *toggle = "toggle";
inline constexpr const char *radio = "radio";
inline constexpr const char *menu = "menu";
inline constexpr const char *button = "button";
inline constexpr const char *date = "date";
}  // namespace HVBridgeWidgetType

// The iolib filters the driver hands the bridge (setIolibFilter).
namespace HVBridgeIolibFilter {
// libgphoto2's libusb port library alone.
inline constexpr const char *libusb = "/usb1";
}  // namespace HVBridgeIolibFilter
