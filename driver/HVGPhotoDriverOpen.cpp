// Opening a camera.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <string_view>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "halvo_icc/halvo_icc_path.h"
#include "kit/knowledge/HVTetherCameraName.h"
#include "kit/knowledge/HVTetherExtraModels.h"
#include "kit/knowledge/HVTetherUSBModeCheck.h"
#include "kit/knowledge/HVTetherWidgetTable.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "kit/model/HVTetherText.h"
#include "platform/HVMutex.h"
#include "platform/HVNameResolver.h"

namespace {

using namespace std::chrono_literals;

// Opens a camera and builds its session. open() works out the port, claims it among the process's
// drivers, closes this driver's earlier camera and opens the transport; openSession then reads the
// summary, storage and settings into a fresh OpenCamera and tells the client. USB cameras go
// through ImageCaptureCore first and libusb second, while network cameras have a single path. The
// port can change on the way, so it is passed by reference and claimed again once the transport is
// open. The claims sit in one table for the whole process, under a mutex.
constexpr std::string_view kPassThroughPortPrefix = HALVO_ICC_PATH_PREFIX;
// libgphoto2's storage type of camera RAM (GP_STORAGEINFO_ST_FIXED_RAM).
constexpr std::int64_t kFixedRAMStorage = 3;

// How long an open waits for the pass-through transport to see a USB camera, and how
// often it looks again meanwhile.
constexpr double kPassThroughDeadlineSeconds = 15;
// Counts against the 15 seconds above, since the deadline is set before the first fetch. If that
// fetch uses all 10, about 5 seconds remain, or at most some 25 looks at 200 ms.
constexpr double kFirstDeviceFetchSeconds = 10;
constexpr HVDuration kPassThroughPoll = 200ms;

// Checks the form only, not whether such a camera exists: "usb:ICC,42" passes, "usb:ICC," and
// "usb:020,005" do not.
bool isPassThroughPort(std::string_view port) {
  if (!port.starts_with(kPassThroughPortPrefix)) return false;
  const std::string_view rest = port.substr(kPassThroughPortPrefix.size());
  return !rest.empty() &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Covers LF, VT, FF and CR, then next line and the Unicode line and paragraph separators. CR LF
// counts as two breaks with an empty line between them, which serialNumber skips.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Sets the bridge's iolib filter back to none on every way out of the libusb attempt.
class IolibFilterReset {
 public:
  // Keeps only a reference, so the bridge must outlive this object.
  explicit IolibFilterReset(HVCameraBridge &bridge) : bridge_(bridge) {}
  ~IolibFilterReset() { bridge_.setIolibFilter(std::string()); }
  // A copy would reset the filter a second time, at the end of its own life.
  IolibFilterReset(const IolibFilterReset &) = delete;
  IolibFilterReset &operator=(const IolibFilterReset &) = delete;

 private:
  HVCameraBridge &bridge_;
};

// A null sink is skipped, so openSession can send its events without testing for a client.
void deliver(const std::shared_ptr<HVCameraDriverSink> &sink, const HVTetherEvent &event) {
  if (!sink) return;
  try {
    sink->sendEvent(event);
  } catch (...) {
    // Whatever happens in the sink stays there.
  }
}

// The ports the process's drivers hold, each with its driver. A driver takes its
// entries out under the mutex before it goes, so an owner found here is alive while
// the mutex is held.
struct PortClaims {
  HVMutex mutex;
  // Notified by releasePorts once it has removed entries.
  std::condition_variable released;
  // One holder per port, but a driver can hold several ports, for instance the pass-through port
  // it was asked for and the libusb port it ended up on.
  std::map<std::string, const HVGPhotoDriver *> owners HV_GUARDED_BY(mutex);
};

// How long an open waits for a camera whose holder's client has gone to be closed:
// its close runs after whatever that connection's queue is doing, such as a download.
constexpr auto kDepartedHolderWait = std::chrono::seconds(30);

// A function-local static is built on first use, and C++ makes that safe across threads. Every
// driver in the process shares it.
PortClaims &portClaims() {
  static PortClaims claims;
  return claims;
}

}  // namespace

void HVGPhotoDriver::claimPort(const std::string &port,
                               const HVTetherCameraDescriptor &camera) const {
  PortClaims &claims = portClaims();
  HVMutexLock lock(claims.mutex);
  // Fixed once, ahead of the loop, so that repeated wake-ups do not stretch the wait beyond 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + kDepartedHolderWait;
  for (;;) {
    // emplace adds the entry only if the port is free and otherwise returns the present holder.
    // Claiming a port this driver already has changes nothing, which lets open() claim repeatedly.
    // It runs afresh after each wait, because another waiter may have taken the port and the old
    // entry may be gone.
    const auto [entry, added] = claims.owners.emplace(port, this);
    if (added || entry->second == this) return;
    // A client that ended (a halvo-tether run that just finished) still holds the
    // camera until its connection's close runs: the next one waits for that close
    // rather than being told that a client gone has the camera open.
    if (!entry->second->client_gone.load() ||
        lock.waitUntil(claims.released, deadline) == std::cv_status::timeout)
      break;
  }
  throw HVTetherError(HVTetherError::Code::busy, "Another client of the service has “" +
                                                     camera.displayName() +
                                                     "” open. Close it there, then try again.");
}

// Drops every port of this driver at once. All waiters are woken, since they share one condition
// variable and may be after different ports.
void HVGPhotoDriver::releasePorts() const noexcept {
  PortClaims &claims = portClaims();
  HVMutexLock lock(claims.mutex);
  if (std::erase_if(claims.owners, [this](const auto &entry) { return entry.second == this; }))
    claims.released.notify_all();
}

HVTetherCapabilities HVGPhotoDriver::open(const HVTetherCameraDescriptor &descriptor,
                                          const std::shared_ptr<HVCameraDriverSink> &client) {
  sequence_.check();
  // A port that cannot be worked out leaves any open camera untouched.
  std::string port = guarded([&] {
    sequence_.check();
    std::string resolved = libgphoto2Port(descriptor);
    // So is a camera another client holds.
    claimPort(resolved, descriptor);
    return resolved;
  });
  // openTransport may overwrite port. The claim after close() and the error text for network
  // cameras need the one first asked for.
  const std::string requestedPort = port;

  guarded([&] {
    sequence_.check();
    // Comes only after the new port is resolved and claimed, so a refusal up there leaves the
    // present session running.
    close();
    // Registered before the transport opens, because openModel looks the camera up by its model
    // name.
    if (std::optional<HVTetherExtraModel> row = HVTetherExtraModels::provisional(descriptor)) {
      addProvisionalExtras({*row});
    }
    // Puts the claim back if close() let it go and changes nothing if it is still there.
    claimPort(requestedPort, descriptor);
  });

  HVBridgeDictionary opened;
  try {
    opened = guarded([&] {
      sequence_.check();
      return openTransport(descriptor, port);
    });
  } catch (HVTetherError &error) {
    // No camera was opened, so the claims are given up; otherwise other drivers would keep finding
    // the port taken.
    releasePorts();
    if (descriptor.isNetwork()) {
      // The caught error is changed in place, and the bare throw below passes on that same object
      // with the longer text.
      error.message += " — " + descriptor.displayName() + " did not answer on " + requestedPort +
                       ". Is the camera " +
                       "in its PC-connection / PTP/IP mode on the same network, with no other "
                       "app connected?";
    }
    throw;
  }

  try {
    return guarded([&] {
      sequence_.check();
      // The transport may have reached the camera on another port (libusb's).
      claimPort(port, descriptor);
      return openSession(descriptor, port, std::move(opened), client);
    });
  } catch (const HVTetherError &error) {
    // The open is reported as failed: no session may stay open behind that answer.
    log_.error("%sopen %s failed after the port opened: %s", HVLog::kTag,
               HVLog::clientText(descriptor.displayName()).c_str(), error.message.c_str());
    close();
    throw;
  }
}

HVTetherCapabilities HVGPhotoDriver::openSession(
    const HVTetherCameraDescriptor &descriptor, const std::string &port,
    HVBridgeDictionary abilities, const std::shared_ptr<HVCameraDriverSink> &client) {
  // The driver holds the client weakly, as the lock() before each live view frame shows, so it
  // does not keep the client alive.
  sink = client;
  HVTetherCameraDescriptor kept = descriptor;
  // Stores the port that really opened, which may differ from the one in the client's descriptor.
  kept.port = port;
  HVGPhotoError ignored;
  // A missing summary does not fail the open: the serial stays as the descriptor has it, and
  // brand() goes on to ids and names.
  const std::optional<std::string> summary = bridge->summary(&ignored);
  if (summary) {
    if (std::optional<std::string> serial = serialNumber(*summary)) kept.serial = serial;
  }

  open_camera = std::make_unique<OpenCamera>();
  OpenCamera &state = *open_camera;
  state.camera = kept;
  // Reads abilities, so it has to come before they are moved into the state.
  state.brand = brand(summary, descriptor, abilities);
  state.abilities = std::move(abilities);

  // A failed storage query counts as no RAM stores.
  state.ram_stores =
      ramStores(bridge->storageInfo(&ignored).value_or(std::vector<HVBridgeDictionary>{}));
  if (!state.ram_stores.empty()) {
    std::string folders;
    for (const std::string &folder : state.ram_stores) {
      if (!folders.empty()) folders += ", ";
      folders += folder;
    }
    log_.notice("%s%s: camera RAM storage %s — objects there are deleted after download",
                HVLog::kTag, kept.displayName().c_str(), folders.c_str());
  }

  // A failed read does not end the open either. It counts as no rows, and the USB mode check below
  // then gets a count of 0.
  const std::vector<HVBridgeDictionary> rows =
      readSettings(true).value_or(std::vector<HVBridgeDictionary>{});
  applyWidgets(rows);

  // The first name in the table's order that the camera offers as a toggle wins. A row that does
  // not state readonly counts as writable.
  for (const std::string &name : HVTetherWidgetTable::autofocusWidgets(state.brand)) {
    const bool usable = std::any_of(rows.begin(), rows.end(), [&](const HVBridgeDictionary &row) {
      return row.text(HVBridgeKey::name) == name && row.boolean(HVBridgeKey::readonly) != true &&
             row.text(HVBridgeKey::type) == HVBridgeWidgetType::toggle;
    });
    if (usable) {
      state.af_widget = name;
      break;
    }
  }

  const bool declaresCapture = state.abilities.boolean(HVBridgeKey::captureImage) == true ||
                               state.abilities.boolean(HVBridgeKey::triggerCapture) == true;
  std::string model = kept.model;
  // "Acme:X1" becomes "Acme X1" for display only. The change is made on a copy, and state.camera
  // keeps the name with its colon.
  std::replace(model.begin(), model.end(), ':', ' ');
  const std::string cameraName = HVTetherCameraName::display(kept.vendor, model);
  // A result means the camera cannot be controlled in its present USB mode. The hint makes
  // computeCapabilities withhold capture and live view, and startLiveView gives it as the reason
  // when it refuses.
  if (std::optional<HVTetherUSBModeCheck::Result> result =
          HVTetherUSBModeCheck::check(state.brand, cameraName, summary,
                                      static_cast<std::int64_t>(rows.size()), declaresCapture)) {
    state.control_hint = result->message;
    log_.notice("%s%s: USB mode not controllable (%s%s): capture and live view off", HVLog::kTag,
                cameraName.c_str(), result->logReason().c_str(),
                result->fewWidgets ? "" : " — not few widgets");
  }

  // Has to follow the steps above, because it reads the abilities, the properties, the autofocus
  // widget and the control hint from the state.
  state.caps = computeCapabilities(state);

  // One moment serves all three times, so the first event poll and the first frame are due at
  // once.
  const HVInstant t = now();
  state.next_event_poll = t;
  state.active_until = t;
  state.next_frame = t;
  // Set only for a Fujifilm camera that reported RAM storage.
  state.ram_recovery_scan_pending = isFujifilm() && !state.ram_stores.empty();

  // The client hears the hint first, then that the camera is open, then its properties, all before
  // the pump is scheduled. deliver swallows what the sink throws, so a client that fails here does
  // not undo the open.
  if (state.control_hint) deliver(client, HVTetherEvent::controlHint(*state.control_hint));
  deliver(client, HVTetherEvent::opened(state.caps));
  deliver(client, HVTetherEvent::properties(state.last_properties));

  schedulePump(now());
  return state.caps;
}

std::string HVGPhotoDriver::libgphoto2Port(const HVTetherCameraDescriptor &camera) {
  if (camera.isNetwork()) {
    const std::string address = resolveIPv4(camera.transport.host());
    const std::int64_t number = camera.transport.port();
    std::string path = HVTetherNetworkCamera::ptpipPath(address, number);
    // libgphoto2's generic PTP/IP opens the event connection on 15740 unless the path
    // names it; its Fujifilm PTP/IP takes the next port by itself.
    if (number != kHVPTPIPPort && camera.model.find("Fuji") == std::string::npos) {
      // With port 15741, a model without "Fuji" in its name gets ":15741" appended. The match is
      // case-sensitive.
      path += ":" + std::to_string(number);
    }
    return path;
  }
  // Used as the client sent it, whether pass-through or libusb; openTransport handles both kinds.
  if (camera.port) return *camera.port;
  throw HVTetherError(HVTetherError::Code::invalidValue, "No port for " + camera.model + ".");
}

std::string HVGPhotoDriver::resolveIPv4(std::string_view host) {
  std::string trimmed = HVTetherText::trimmedOfBlanksAndLineBreaks(host);
  // A literal address skips the name lookup.
  if (HVTetherNetworkCamera::isIPv4Literal(trimmed)) return trimmed;
  const HVNameResolver::IPv4Lookup lookup = HVNameResolver::resolveIPv4(trimmed);
  switch (lookup.outcome) {
    case HVNameResolver::IPv4Lookup::Outcome::resolved:
      return lookup.address;
    case HVNameResolver::IPv4Lookup::Outcome::unusable:
      throw HVTetherError(HVTetherError::Code::notAvailable,
                          "“" + trimmed + "” has no usable IPv4 address.");
    // Leaves the switch for the throw below, which adds the lookup's reason. Each path therefore
    // ends in an address or an exception.
    case HVNameResolver::IPv4Lookup::Outcome::failed:
      break;
  }
  throw HVTetherError(HVTetherError::Code::notAvailable,
                      "“" + trimmed + "” cannot be found on the network (" + lookup.reason +
                          "). Check the camera's " +
                          "network settings and the host in Tethered Capture Settings ▸ Network "
                          "Cameras….");
}

// Returns the dictionary openModel gives, which becomes the session's abilities. port is
// overwritten only after an open on another path succeeded, so on failure it still holds the
// requested one.
HVBridgeDictionary HVGPhotoDriver::openTransport(const HVTetherCameraDescriptor &camera,
                                                 std::string &port) {
  const std::string name = HVLog::clientText(camera.displayName());
  HVGPhotoError error;
  if (camera.isNetwork()) {
    // The port is already the PTP/IP path built by libgphoto2Port. There is no second transport to
    // try, so a failure is thrown at once.
    std::optional<HVBridgeDictionary> opened = bridge->openModel(camera.model, port, &error);
    if (!opened) throw tetherError(HVDriverError::from(error));
    log_.notice("%sopen %s: port %s (PTP/IP)", HVLog::kTag, name.c_str(),
                HVLog::clientText(port).c_str());
    return std::move(*opened);
  }

  // Pass-through first. Without the transport there is nothing to wait for.
  const WallDate deadline = wallNow() + kPassThroughDeadlineSeconds;
  std::vector<HVBridgeDictionary> devices =
      HVGPhotoBridge::imageCaptureDevicesWaiting(kFirstDeviceFetchSeconds);
  std::optional<std::int64_t> id = iccDeviceID(camera, devices);
  while (!id) {
    // Gives up early if the transport is not ready, since polling would not bring the camera up.
    // Otherwise it looks until the camera appears or the deadline passes.
    if (!HVGPhotoBridge::isImageCaptureTransportReady() || !(deadline > wallNow())) break;
    queue->sleepFor(kPassThroughPoll);
    // Asks without waiting, as the pause is the sleep above.
    devices = HVGPhotoBridge::imageCaptureDevicesWaiting(0.0);
    id = iccDeviceID(camera, devices);
  }
  if (!id) {
    log_.notice("%sImageCaptureCore does not see %s (pass-through %s, %ld ICC camera(s))",
                HVLog::kTag, name.c_str(),
                HVGPhotoBridge::isImageCaptureTransportReady() ? "ready" : "not ready",
                static_cast<long>(devices.size()));
  } else {
    // Built from the id just matched and not from the descriptor's port, which may name an id from
    // an earlier connection. Id 42 gives "usb:ICC,42".
    const std::string passThrough = std::string(kPassThroughPortPrefix) + std::to_string(*id);
    std::optional<HVBridgeDictionary> opened = bridge->openModel(camera.model, passThrough, &error);
    if (opened) {
      port = passThrough;
      log_.notice("%sopen %s: port %s (halvo_icc, ImageCaptureCore pass-through; ptpcamerad stays)",
                  HVLog::kTag, name.c_str(), passThrough.c_str());
      return std::move(*opened);
    }
    // Logged but not thrown, because libusb is still to be tried.
    log_.error("%sopen %s through ImageCaptureCore (%s) failed: %s", HVLog::kTag, name.c_str(),
               passThrough.c_str(), error.description.c_str());
  }

  // Then libusb alone.
  bridge->setIolibFilter(HVBridgeIolibFilter::libusb);
  // Lives until the function returns or throws, so it covers both the detection in libusbPort and
  // the open after it. Both depend on the libusb filter still being set.
  IolibFilterReset reset(*bridge);
  const std::string target = libusbPort(camera, port);
  // The port comes from the client's descriptor.
  const std::string loggedTarget = HVLog::clientText(target);
  log_.notice("%sopen %s: falling back to libusb %s", HVLog::kTag, name.c_str(),
              loggedTarget.c_str());
  // Clears what the failed pass-through attempt left, so that the error thrown below describes the
  // libusb attempt.
  error = HVGPhotoError();
  std::optional<HVBridgeDictionary> opened = bridge->openModel(camera.model, target, &error);
  if (!opened) throw tetherError(HVDriverError::from(error));
  port = target;
  log_.notice("%sopen %s: port %s (libusb)", HVLog::kTag, name.c_str(), loggedTarget.c_str());
  return std::move(*opened);
}

// A libusb port is returned unchanged. A pass-through port means nothing to libusb, so the camera
// is detected again and matched by its USB ids and bus. The caller must have set the libusb filter
// first.
std::string HVGPhotoDriver::libusbPort(const HVTetherCameraDescriptor &camera,
                                       const std::string &port) {
  if (!isPassThroughPort(port)) return port;
  HVGPhotoError ignored;
  // A failed detection counts as an empty list and ends in the throw below.
  const std::vector<HVBridgeDictionary> detected =
      bridge->detectCameras(&ignored).value_or(std::vector<HVBridgeDictionary>{});
  for (const HVBridgeDictionary &entry : detected) {
    // A pass-through port is never the libusb counterpart, whatever resolves it.
    if (entry.text(HVBridgeKey::port).value_or("").starts_with(kPassThroughPortPrefix)) continue;
    std::optional<HVTetherCameraDescriptor> candidate = cameraDescriptor(entry);
    if (!candidate) continue;
    // Optionals are compared here, so two missing ids count as equal. The bus rules a candidate
    // out only when both sides know it: for a camera on bus 20, "usb:001,004" is passed over and
    // "usb:020,005" is taken. The first match wins.
    if (candidate->usbVendorID != camera.usbVendorID) continue;
    if (candidate->usbProductID != camera.usbProductID) continue;
    if (candidate->usbBus && camera.usbBus && *candidate->usbBus != *camera.usbBus) continue;
    if (candidate->port) return *candidate->port;
    break;
  }
  throw HVTetherError(
      HVTetherError::Code::notAvailable,
      camera.displayName() +
          " cannot be opened: ImageCaptureCore did not open it and libusb does not " +
          "list it. Unplug and plug the camera in again, then Reconnect.");
}

// Goes through the summary line by line: "  Serial Number: A12 " gives "A12". The first line with
// the label decides, and if nothing follows the label the result is empty without a look at later
// lines.
std::optional<std::string> HVGPhotoDriver::serialNumber(std::string_view summary) {
  constexpr std::string_view kLabel = "serial number:";
  const std::u32string text = HVTetherText::codePoints(summary);
  std::size_t start = 0;
  // start may equal the size when the text ends in a line break. That last line is empty and ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isLineBreak(text[end]))
      ++end;
    const std::u32string_view line(text.data() + start, end - start);
    if (!line.empty()) {
      const std::string trimmed = HVTetherText::trimmedOfBlanks(HVTetherText::utf8(line));
      // Only the comparison uses lower case. The serial is cut from the original line and keeps
      // its letters as they are.
      if (HVTetherText::lowercased(trimmed).starts_with(kLabel)) {
        std::string serial =
            HVTetherText::trimmedOfBlanks(std::string_view(trimmed).substr(kLabel.size()));
        if (serial.empty()) return std::nullopt;
        return serial;
      }
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Tries the sources in a fixed order: the vendor extension in the summary, the USB vendor id, the
// model name, the vendor name. A source that is missing or not recognised passes on to the next,
// and generic is the answer when none fits.
HVTetherBrand HVGPhotoDriver::brand(const std::optional<std::string> &summary,
                                    const HVTetherCameraDescriptor &camera,
                                    const HVBridgeDictionary &abilities) {
  if (summary) {
    if (std::optional<std::int64_t> extension = HVTetherBrand::vendorExtension(*summary)) {
      if (auto brand = HVTetherBrand::fromVendorExtension(*extension)) return *brand;
    }
  }
  // The descriptor's id goes before the one in the abilities; 0 stands for neither.
  const std::int64_t vendor = camera.usbVendorID
                                  ? *camera.usbVendorID
                                  : integerValue(abilities, HVBridgeKey::usbVendor).value_or(0);
  if (auto brand = HVTetherBrand::fromUSBVendor(vendor)) return *brand;
  if (auto brand = HVTetherBrand::fromModelName(camera.model)) return *brand;
  if (auto brand = HVTetherBrand::fromModelName(camera.vendor)) return *brand;
  return HVTetherBrand::generic;
}

std::vector<std::string> HVGPhotoDriver::ramStores(
    const std::vector<HVBridgeDictionary> &storages) {
  std::vector<std::string> stores;
  for (const HVBridgeDictionary &storage : storages) {
    if (integerValue(storage, HVBridgeKey::type) != kFixedRAMStorage) continue;
    std::optional<std::string> base = storage.text(HVBridgeKey::base);
    // A base of "/" or nothing is skipped. Objects in RAM stores are deleted after download, and
    // the root would extend that to every folder on the camera.
    if (!base || HVTetherText::length(*base) <= 1) continue;
    // "/ram/" becomes "/ram", so stores are kept without a trailing slash.
    if (base->ends_with('/')) base->pop_back();
    stores.push_back(std::move(*base));
  }
  return stores;
}

// Download and shots released on the camera itself are granted to every camera; the rest depends
// on what openSession found.
HVTetherCapabilities HVGPhotoDriver::computeCapabilities(const OpenCamera &state) {
  HVTetherCapabilities result{HVTetherCapabilities::download,
                              HVTetherCapabilities::captureOnCameraShutter};
  // A control hint holds back both capture and live view, whatever the abilities say.
  if (!state.control_hint) {
    if (state.abilities.boolean(HVBridgeKey::captureImage) == true ||
        state.abilities.boolean(HVBridgeKey::triggerCapture) == true) {
      result.insert(HVTetherCapabilities::capture);
    }
    if (state.abilities.boolean(HVBridgeKey::capturePreview) == true) {
      result.insert(HVTetherCapabilities::liveView);
    }
  }
  if (!state.last_properties.empty()) result.insert(HVTetherCapabilities::properties);
  // The property must be writable as well as present, since a target that can only be read gives
  // the client nothing to set.
  if (std::any_of(state.last_properties.begin(), state.last_properties.end(),
                  [](const HVTetherPropertyDescriptor &property) {
                    return property.id == HVTetherPropertyID::saveTarget && property.writable;
                  })) {
    result.insert(HVTetherCapabilities::saveTarget);
  }
  if (state.af_widget) result.insert(HVTetherCapabilities::autofocus);
  return result;
}
