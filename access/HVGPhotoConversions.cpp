/*
 * Turns libgphoto2's C structures, configuration widgets and event payloads into dictionaries with
 * fixed keys. Each conversion depends only on its arguments and shares nothing but constant
 * tables, so no order of calls is needed. A configuration tree is walked recursively and its
 * leaves become one flat list, while the other conversions each fill a single dictionary. What
 * libgphoto2 marks as not given, or fails to read, mostly shows as an absent key. Texts in
 * fixed-size arrays are read with a bound.
 */
#include "access/HVGPhotoConversions.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "access/HVBridgeKeys.h"

namespace {

const char *statusName(int status) {
  switch (status) {
    case GP_DRIVER_STATUS_PRODUCTION:
      return "production";
    case GP_DRIVER_STATUS_TESTING:
      return "testing";
    case GP_DRIVER_STATUS_EXPERIMENTAL:
      return "experimental";
    case GP_DRIVER_STATUS_DEPRECATED:
      return "deprecated";
    default:
      return "unknown";
  }
}

// Port types in the order the driver expects them listed.
struct PortName {
  int bit;
  const char *name;
};
constexpr PortName kPortNames[] = {
    {GP_PORT_USB, "usb"},
    {GP_PORT_PTPIP, "ptpip"},
    {GP_PORT_IP, "ip"},
    {GP_PORT_SERIAL, "serial"},
    {GP_PORT_DISK, "disk"},
    {GP_PORT_USB_DISK_DIRECT, "usbdiskdirect"},
    {GP_PORT_USB_SCSI, "usbscsi"},
};

// Null stands for a type the bridge does not report. flattenInto uses that as its filter, so a
// type added here also needs its value read in widgetEntry, or its entries will carry none.
const char *widgetTypeName(CameraWidgetType type) {
  switch (type) {
    case GP_WIDGET_TEXT:
      return HVBridgeWidgetType::text;
    case GP_WIDGET_RANGE:
      return HVBridgeWidgetType::range;
    case GP_WIDGET_TOGGLE:
      return HVBridgeWidgetType::toggle;
    case GP_WIDGET_RADIO:
      return HVBridgeWidgetType::radio;
    case GP_WIDGET_MENU:
      return HVBridgeWidgetType::menu;
    case GP_WIDGET_BUTTON:
      return HVBridgeWidgetType::button;
    case GP_WIDGET_DATE:
      return HVBridgeWidgetType::date;
    default:
      return nullptr;
  }
}

// The type must be one that widgetTypeName knows, because its name is stored unchecked;
// flattenInto sees to that. The results of the first three getters are ignored: after a failure
// the starting values stand, giving empty texts and a writable widget.
HVBridgeDictionary widgetEntry(CameraWidget *widget, CameraWidgetType type) {
  HVBridgeDictionary entry;
  const char *name = nullptr;
  const char *label = nullptr;
  int readonly = 0;
  gp_widget_get_name(widget, &name);
  gp_widget_get_label(widget, &label);
  gp_widget_get_readonly(widget, &readonly);
  entry.set(HVBridgeKey::name, name ? name : "");
  entry.set(HVBridgeKey::label, label ? label : "");
  entry.set(HVBridgeKey::type, widgetTypeName(type));
  entry.set(HVBridgeKey::readonly, readonly != 0);
  // gp_widget_get_value writes through an untyped pointer, and the widget's type decides what it
  // writes: a text pointer, an int or a float. Each case must therefore pass a variable of exactly
  // that kind, or memory is overwritten or misread.
  switch (type) {
    case GP_WIDGET_TEXT: {
      const char *value = nullptr;
      if (gp_widget_get_value(widget, &value) >= GP_OK && value)
        entry.set(HVBridgeKey::value, value);
      break;
    }
    case GP_WIDGET_RADIO:
    case GP_WIDGET_MENU: {
      const char *value = nullptr;
      if (gp_widget_get_value(widget, &value) >= GP_OK && value)
        entry.set(HVBridgeKey::value, value);
      HVBridgeList choices;
      int count = gp_widget_count_choices(widget);
      // A failed count is negative, so the loop does not run and the list stays empty. Blank
      // choices are dropped, which shifts positions: "Auto", "", "100" gives a list where "100"
      // has index 1, not libgphoto2's 2. Choices should be matched by text.
      for (int i = 0; i < count; ++i) {
        const char *choice = nullptr;
        if (gp_widget_get_choice(widget, i, &choice) >= GP_OK && choice && *choice) {
          choices.emplace_back(choice);
        }
      }
      entry.set(HVBridgeKey::choices, std::move(choices));
      break;
    }
    case GP_WIDGET_TOGGLE:
    case GP_WIDGET_DATE: {
      int value = 0;
      // Stored as decimal text, since "value" is a text for every widget type: a toggle that is on
      // gives "1".
      if (gp_widget_get_value(widget, &value) >= GP_OK)
        entry.set(HVBridgeKey::value, std::to_string(value));
      break;
    }
    case GP_WIDGET_RANGE: {
      float value = 0;
      if (gp_widget_get_value(widget, &value) >= GP_OK) {
        entry.set(HVBridgeKey::value, HVGPhotoConversions::shortDecimal(value));
      }
      float min = 0, max = 0, step = 0;
      // Asked for separately from the value, so a range whose value cannot be read still shows its
      // limits. These are widened without rounding: a step of 0.1f arrives as about 0.100000001,
      // whereas the value text says "0.1".
      if (gp_widget_get_range(widget, &min, &max, &step) >= GP_OK) {
        entry.set(HVBridgeKey::min, static_cast<double>(min));
        entry.set(HVBridgeKey::max, static_cast<double>(max));
        entry.set(HVBridgeKey::step, static_cast<double>(step));
      }
      break;
    }
    default:
      break;  // a button has no value
  }
  return entry;
}

// Walks depth first, so entries keep the order of the tree. Windows and sections add only their
// children, never an entry of their own. A child that cannot be fetched is skipped and its
// siblings are still visited.
void flattenInto(CameraWidget *widget, std::vector<HVBridgeDictionary> &entries) {
  CameraWidgetType type;
  if (gp_widget_get_type(widget, &type) < GP_OK) return;
  if (type == GP_WIDGET_WINDOW || type == GP_WIDGET_SECTION) {
    int count = gp_widget_count_children(widget);
    for (int i = 0; i < count; ++i) {
      CameraWidget *child = nullptr;
      if (gp_widget_get_child(widget, i, &child) < GP_OK || !child) continue;
      flattenInto(child, entries);
    }
    return;
  }
  if (widgetTypeName(type)) entries.push_back(widgetEntry(widget, type));
}

// Stops at the first zero byte or at the array's end, so a text that fills its array without a
// terminator is not read past it.
std::string boundedText(const char *text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

// Six significant digits hide the noise of a float widened to double: 0.1f gives "0.1" and 5 gives
// "5". Large values turn to exponents, 1234567 to "1.23457e+06". The decimal sign is a point in
// any locale. Such a text is far shorter than the buffer, so the error code is not looked at.
std::string HVGPhotoConversions::shortDecimal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

HVBridgeDictionary HVGPhotoConversions::abilities(const CameraAbilities &a) {
  HVBridgeDictionary entry;
  entry.set(HVBridgeKey::model, boundedText(a.model, sizeof a.model));
  // Read as its integer: a value outside the enumeration is "unknown", not UB.
  std::underlying_type_t<CameraDriverStatus> status;
  std::memcpy(&status, &a.status, sizeof status);
  entry.set(HVBridgeKey::status, statusName(static_cast<int>(status)));
  HVBridgeList ports;
  for (const PortName &port : kPortNames) {
    // The ports are a bit mask, and the table's order decides the list's: a model with both USB
    // and PTP/IP gives "usb", "ptpip".
    if (a.port & port.bit) ports.emplace_back(port.name);
  }
  entry.set(HVBridgeKey::ports, std::move(ports));
  // Compared, not masked: libgphoto2 gives still cameras the value 0, which no bit test could
  // find.
  entry.set(HVBridgeKey::stillCamera, a.device_type == GP_DEVICE_STILL_CAMERA);
  entry.set(HVBridgeKey::usbVendor, a.usb_vendor);
  entry.set(HVBridgeKey::usbProduct, a.usb_product);
  entry.set(HVBridgeKey::captureImage, (a.operations & GP_OPERATION_CAPTURE_IMAGE) != 0);
  entry.set(HVBridgeKey::capturePreview, (a.operations & GP_OPERATION_CAPTURE_PREVIEW) != 0);
  entry.set(HVBridgeKey::triggerCapture, (a.operations & GP_OPERATION_TRIGGER_CAPTURE) != 0);
  entry.set(HVBridgeKey::config, (a.operations & GP_OPERATION_CONFIG) != 0);
  entry.set(HVBridgeKey::deleteFiles, (a.file_operations & GP_FILE_OPERATION_DELETE) != 0);
  entry.set(HVBridgeKey::filePreview, (a.file_operations & GP_FILE_OPERATION_PREVIEW) != 0);
  return entry;
}

std::vector<HVBridgeDictionary> HVGPhotoConversions::flattenWidget(CameraWidget *widget) {
  std::vector<HVBridgeDictionary> entries;
  if (widget) flattenInto(widget, entries);
  return entries;
}

// The type is tested first because only an unknown event carries text; for other types the cast
// would read a different structure. The comma in the prefix ends the code, so a longer one
// beginning with 400a does not match.
bool HVGPhotoConversions::isStoreFull(int type, const void *data) {
  // libgphoto2's text of a PTP event it has no meaning for: "PTP Event 400a, Param1
  // 00010001".
  return type == GP_EVENT_UNKNOWN && data &&
         std::string_view(static_cast<const char *>(data)).starts_with("PTP Event 400a,");
}

HVBridgeDictionary HVGPhotoConversions::event(int type, const void *data) {
  HVBridgeDictionary entry;
  const char *name = HVBridgeEventType::unknown;
  switch (type) {
    case GP_EVENT_UNKNOWN:
      // The text is kept even when the next line renames the event to store_full.
      if (data) entry.set(HVBridgeKey::text, static_cast<const char *>(data));
      if (isStoreFull(type, data)) name = HVBridgeEventType::storeFull;
      break;
    case GP_EVENT_TIMEOUT:
      name = HVBridgeEventType::timeout;
      break;
    case GP_EVENT_FILE_ADDED:
      name = HVBridgeEventType::fileAdded;
      break;
    case GP_EVENT_FOLDER_ADDED:
      name = HVBridgeEventType::folderAdded;
      break;
    case GP_EVENT_CAPTURE_COMPLETE:
      name = HVBridgeEventType::captureComplete;
      break;
    case GP_EVENT_FILE_CHANGED:
      name = HVBridgeEventType::fileChanged;
      break;
    default:
      break;
  }
  entry.set(HVBridgeKey::type, name);
  bool carriesPath =
      type == GP_EVENT_FILE_ADDED || type == GP_EVENT_FOLDER_ADDED || type == GP_EVENT_FILE_CHANGED;
  // Only these three types carry a CameraFilePath, so the cast depends on the check. Without data
  // the entry holds just its type.
  if (carriesPath && data) {
    const auto *path = static_cast<const CameraFilePath *>(data);
    entry.set(HVBridgeKey::folder, boundedText(path->folder, sizeof path->folder));
    entry.set(HVBridgeKey::name, boundedText(path->name, sizeof path->name));
  }
  return entry;
}

HVBridgeDictionary HVGPhotoConversions::storage(const CameraStorageInformation &s) {
  HVBridgeDictionary entry;
  // The fields mask tells which members libgphoto2 filled in; the others must not be read as
  // values. An empty base is still stored, while an empty label or description is left out.
  if (s.fields & GP_STORAGEINFO_BASE)
    entry.set(HVBridgeKey::base, boundedText(s.basedir, sizeof s.basedir));
  if (s.fields & GP_STORAGEINFO_STORAGETYPE) entry.set(HVBridgeKey::type, static_cast<int>(s.type));
  if ((s.fields & GP_STORAGEINFO_LABEL) && s.label[0]) {
    entry.set(HVBridgeKey::label, boundedText(s.label, sizeof s.label));
  }
  if ((s.fields & GP_STORAGEINFO_DESCRIPTION) && s.description[0]) {
    entry.set(HVBridgeKey::description, boundedText(s.description, sizeof s.description));
  }
  return entry;
}

HVBridgeDictionary HVGPhotoConversions::fileInfo(const CameraFileInfo &info) {
  HVBridgeDictionary entry;
  // A size of 0 with its bit set is stored, so an empty file differs from one whose size is
  // unknown.
  if (info.file.fields & GP_FILE_INFO_SIZE) {
    entry.set(HVBridgeKey::size, static_cast<std::int64_t>(info.file.size));
  }
  if (info.file.fields & GP_FILE_INFO_MTIME) {
    entry.set(HVBridgeKey::mtime, static_cast<double>(info.file.mtime));
  }
  return entry;
}
