#include "access/HVGPhotoBridge.h"

#include <fcntl.h>
#include <gphoto2/gphoto2-version.h>
#include <gphoto2/gphoto2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "access/HVBridgeKeys.h"
#include "access/HVGPhotoConversions.h"
#include "halvo_icc/halvo_icc_path.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "platform/HVBrokenPipe.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"
#include "platform/HVProcessTable.h"
#include "platform/HVTemporaryFolders.h"
#include "platform/HVUptimeClock.h"

#ifndef HV_GPHOTO2_IOLIBS_DIR
#define HV_GPHOTO2_IOLIBS_DIR ""
#endif

namespace {

constexpr const char *kTag = HVLog::kTag;
constexpr std::uint64_t kLoadWindowNanoseconds = 10'000'000'000ull;
constexpr int kFujifilmVendorID = 0x04CB;
// A new session is tried this often, with these pauses, while the camera answers
// Busy (or another transient error) during its start.
constexpr int kSessionStartAttempts = 4;
constexpr std::chrono::milliseconds kSessionStartPause{100};
// The wait for a shot's file asks libgphoto2 for an event at most this long at a
// time. When none came sooner than the poll period on the bridge's clock, it pauses
// for the rest of the period: over PTP/IP libgphoto2 answers at once, which would
// spin, and on a queue's manual clock its real wait takes no time, so the wait's end
// follows the bridge's clock either way.
constexpr std::chrono::milliseconds kShotEventWait{50};
constexpr std::chrono::milliseconds kShotEventPoll{10};
constexpr const char *kTraceMarker = "Library/Application Support/Halvo/Tether/icc-trace";
constexpr const char *kContainerData = "Library/Containers/com.zt.vorn.image.halvo/Data";

std::string str(std::string_view text) {
  return std::string(text);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first ":" of a model name becomes a blank, as libgphoto2 lists appended models.
std::string listedModelName(std::string_view model) {
  std::string name(model);
  if (auto colon = name.find(':'); colon != std::string::npos) name[colon] = ' ';
  return name;
}

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  for (char &c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// MARK: Environment (callers hold the library mutex)

void setVariable(const char *name, const std::string &value)
    HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
  setenv(name, value.c_str(), 1);
}

// The folders of links that stand for the iolibs folder seen through a filter, one
// per (folder, filter), made once and removed when the process ends
// (HVTemporaryFolders).
class IolibViews {
 public:
  // `hidePassThrough` also leaves out the pass-through plug-in: libgphoto2 would still
  // find the transport table by name, and a USB-type library that sorts before
  // libusb's hides every libusb camera while it lists ports.
  std::optional<std::string> view(const std::string &folder, const std::string &filter,
                                  bool hidePassThrough)
      HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
    auto key = std::make_tuple(folder, filter, hidePassThrough);
    if (auto found = views_.find(key); found != views_.end()) return found->second;
    std::string problem;
    const std::optional<std::string> made =
        HVTemporaryFolders::make(HVGPhotoBridge::kIolibViewPrefix, &problem);
    if (!made) {
      HVLog::tether().error("%sno private iolibs folder for the filter %s: %s", kTag,
                            filter.c_str(), problem.c_str());
      return std::nullopt;
    }
    const std::string &base = *made;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
      std::string name = entry.path().filename().string();
      if (!startsWith("/" + name, filter)) continue;
      if (hidePassThrough && name == HVGPhotoBridge::kImageCapturePlugInFile) continue;
      std::filesystem::path target = std::filesystem::absolute(entry.path(), error);
      std::filesystem::create_symlink(target, std::filesystem::path(base) / name, error);
      if (error) {
        HVLog::tether().error("%scannot link %s into %s: %s", kTag, target.c_str(), base.c_str(),
                              error.message().c_str());
      }
    }
    views_.emplace(key, base);
    return base;
  }

 private:
  std::map<std::tuple<std::string, std::string, bool>, std::string> views_
      HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
};

IolibViews &iolibViews() {
  static IolibViews views;
  return views;
}

// While it lives, IOLIBS names the view of the iolibs folder that IOLIBS_PREFIX
// selects (without the pass-through plug-in while the pass-through is not ready), so
// a port list loaded now holds only the port libraries the filter keeps; the previous
// IOLIBS comes back afterwards. Without a filter and with the pass-through ready it
// does nothing.
class FilteredIolibs {
 public:
  FilteredIolibs() HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
    const char *prefix = std::getenv("IOLIBS_PREFIX");
    if (!prefix) prefix = "";
    bool hidePassThrough = !HVGPhotoBridge::isImageCaptureTransportReady();
    if (!*prefix && !hidePassThrough) return;
    const char *current = std::getenv("IOLIBS");
    if (current) saved_ = current;
    std::string folder = current && *current ? current : HV_GPHOTO2_IOLIBS_DIR;
    std::optional<std::string> view = iolibViews().view(folder, prefix, hidePassThrough);
    if (!view) {
      failed_ = true;
      return;
    }
    setVariable("IOLIBS", *view);
    redirected_ = true;
  }
  ~FilteredIolibs() HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
    if (!redirected_) return;
    if (saved_) {
      setVariable("IOLIBS", *saved_);
    } else {
      unsetenv("IOLIBS");
    }
  }
  FilteredIolibs(const FilteredIolibs &) = delete;
  FilteredIolibs &operator=(const FilteredIolibs &) = delete;

  // The view could not be made: nothing must load unfiltered in its place.
  bool failed() const { return failed_; }

 private:
  std::optional<std::string> saved_;
  bool redirected_ = false;
  bool failed_ = false;
};

// Loads libgphoto2's port list through the iolib filter. On failure the negative
// result is returned and the list stays empty.
int loadPortList(HVGPhotoPortInfoListHandle &ports) HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
  ports.reset();
  HVGPhotoPortInfoListHandle list;
  int result = gp_port_info_list_new(HVGPhotoOut(list));
  if (result < GP_OK) return result;
  FilteredIolibs filtered;
  if (filtered.failed()) return GP_ERROR_LIBRARY;
  result = gp_port_info_list_load(list.get());
  if (result < GP_OK) return result;
  ports = std::move(list);
  return result;
}

// MARK: libgphoto2's log

// The error lines libgphoto2 logs on this thread while a call that reads them runs.
thread_local std::vector<std::string> *tErrorLines = nullptr;

class ErrorLineCapture {
 public:
  explicit ErrorLineCapture(std::vector<std::string> &lines) { tErrorLines = &lines; }
  ~ErrorLineCapture() { tErrorLines = nullptr; }
  ErrorLineCapture(const ErrorLineCapture &) = delete;
  ErrorLineCapture &operator=(const ErrorLineCapture &) = delete;
};

// The first of the lines that names `what` (a function of libgphoto2's), or null.
const std::string *lineNaming(const std::vector<std::string> &lines, std::string_view what) {
  const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
    return line.find(what) != std::string::npos;
  });
  return found == lines.end() ? nullptr : &*found;
}

// While one lives, libgphoto2's error lines on this thread are logged at debug
// level: the caller reports the failure itself, once.
thread_local bool tQuietErrors = false;

class QuietErrors {
 public:
  QuietErrors() { tQuietErrors = true; }
  ~QuietErrors() { tQuietErrors = false; }
  QuietErrors(const QuietErrors &) = delete;
  QuietErrors &operator=(const QuietErrors &) = delete;
};

// Error lines that say nothing a user can act on. The serial port library closes
// the ports it probed without ever giving them a path; a session on a serial port
// has one, so the line never comes from a port in use.
bool isBenign(std::string_view domain, std::string_view text) {
  return text.find("0x1009 receiving resp failed: PTP Access Denied") != text.npos ||
         text.find("Reading PTP event failed: Timeout") != text.npos ||
         (domain.starts_with("gp_port_serial_close") &&
          text.find("'path' is NULL/FALSE") != text.npos);
}

// A download's destination as libgphoto2 writes into it: every byte the camera sends
// is taken, those after the first failed write are dropped, and that write's system
// error is kept for the report.
struct DestinationWriter {
  int fd;
  std::optional<int> failedErrno;

  static int write(void *priv, unsigned char *data, std::uint64_t *length) {
    auto &self = *static_cast<DestinationWriter *>(priv);
    std::uint64_t done = 0;
    while (!self.failedErrno && done < *length) {
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::uint64_t>(*length - done, std::numeric_limits<ssize_t>::max()));
      const ssize_t written = ::write(self.fd, data + done, chunk);
      if (written > 0) {
        done += static_cast<std::uint64_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else {
        // A regular file that takes no byte without an error has no room left.
        self.failedErrno = written < 0 ? errno : ENOSPC;
      }
    }
    return GP_OK;
  }
  // Asked only of a file that is read back, which a destination never is.
  static int size(void *, std::uint64_t *) { return GP_ERROR_NOT_SUPPORTED; }

  static inline CameraFileHandler handler{&DestinationWriter::size, nullptr,
                                          &DestinationWriter::write};
};

void gphotoLogFunc(GPLogLevel level, const char *domain, const char *text, void *) {
  if (!domain) domain = "?";
  if (!text) text = "";
  if (tErrorLines && level == GP_LOG_ERROR)
    tErrorLines->push_back(std::string(domain) + ": " + text);
  const bool benign = tQuietErrors || isBenign(domain, text);
  HVLogLevel out = !benign && level == GP_LOG_ERROR ? HVLogLevel::error : HVLogLevel::debug;
  HVLog::gphoto2().log(out, "[gphoto2:%s] %s", domain, text);
}

bool traceMarkerPresent() {
  const char *home = std::getenv("HOME");
  if (!home || !*home) return false;
  std::filesystem::path base(home);
  bool present = false;
  for (const std::filesystem::path &candidate : {base, base / kContainerData}) {
    std::error_code ignored;
    if (std::filesystem::exists(candidate / kTraceMarker, ignored)) present = true;
  }
  return present;
}

void installLogHookOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    GPLogLevel level = traceMarkerPresent() ? GP_LOG_DEBUG : GP_LOG_ERROR;
    gp_log_add_func(level, gphotoLogFunc, nullptr);
  });
}

void contextErrorFunc(GPContext *, const char *text, void *data) {
  if (!text || !data) return;
  static_cast<HVGPhotoBridge *>(data)->setLastContextError(text);
}

// MARK: Extra models

// Keys "model|vvvv:pppp" already logged in this process; every extra-model log line
// of a key after the first is suppressed.
struct LoggedKeys {
  HVMutex mutex;
  std::set<std::string> keys HV_GUARDED_BY(mutex);
};

bool firstLogOf(const std::string &key) {
  static LoggedKeys logged;
  HVMutexLock lock(logged.mutex);
  return logged.keys.insert(key).second;
}

std::string hex4(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// Appends the row's clone to the result list when the row is usable.
void appendExtraModel(const HVBridgeDictionary &row, CameraAbilitiesList *listed,
                      CameraAbilitiesList *result) {
  std::string model = row.text(HVBridgeKey::model).value_or("");
  std::string cloneOf = row.text(HVBridgeKey::cloneOf).value_or("");
  std::int64_t vendor = row.integer(HVBridgeKey::usbVendor).value_or(0);
  std::int64_t product = row.integer(HVBridgeKey::usbProduct).value_or(0);
  bool provisional = row.boolean(HVBridgeKey::provisional).value_or(false);
  std::string source = row.text(HVBridgeKey::source).value_or("-");
  // USB ids are 16-bit: anything larger is as unusable as a missing id.
  bool usable = !model.empty() && !cloneOf.empty() && vendor > 0 && product > 0 &&
                vendor <= 0xFFFF && product <= 0xFFFF && model.size() <= 127;
  if (!usable) return;
  std::string ids = hex4(vendor) + ":" + hex4(product);
  std::string key = model + "|" + ids;

  int count = gp_abilities_list_count(listed);
  for (int i = 0; i < count; ++i) {
    CameraAbilities known;
    if (gp_abilities_list_get_abilities(listed, i, &known) < GP_OK) continue;
    if (known.usb_vendor != vendor || known.usb_product != product) continue;
    if (firstLogOf(key)) {
      HVLog::tether().notice(
          "%sextra ability %s (%s) not added: libgphoto2 already lists it as %s — remove its row "
          "from HVTetherExtraModels",
          kTag, model.c_str(), ids.c_str(), known.model);
    }
    return;
  }

  CameraAbilities clone;
  int index;
  {
    // libgphoto2 logs a missing model at every load; the line below says it once.
    QuietErrors quiet;
    index = gp_abilities_list_lookup_model(listed, listedModelName(cloneOf).c_str());
  }
  if (index < GP_OK || gp_abilities_list_get_abilities(listed, index, &clone) < GP_OK) {
    if (firstLogOf(key)) {
      HVLog::tether().error("%sextra ability %s (%s) not added: libgphoto2 has no “%s” to clone",
                            kTag, model.c_str(), ids.c_str(), cloneOf.c_str());
    }
    return;
  }
  std::memset(clone.model, 0, sizeof clone.model);
  std::memcpy(clone.model, model.data(), model.size());
  clone.usb_vendor = static_cast<int>(vendor);
  clone.usb_product = static_cast<int>(product);
  if (gp_abilities_list_append(result, clone) < GP_OK) return;
  if (!firstLogOf(key)) return;
  if (provisional) {
    HVLog::tether().notice("%sprovisional ability for %s (%s) cloned from %s", kTag, model.c_str(),
                           ids.c_str(), cloneOf.c_str());
  } else {
    HVLog::tether().notice("%sextra ability %s (%s) cloned from %s (%s)", kTag, model.c_str(),
                           ids.c_str(), cloneOf.c_str(), source.c_str());
  }
}

// libgphoto2's own abilities, loaded once per camera-library folder and shared by
// every bridge, and the last list made of them with extra models. A load opens and
// closes every camera library again, and libgphoto2 grows a list by one model at a
// time: a few lists of thousands of models per listing left the heap larger at
// every listing. The list depends on CAMLIBS alone (the iolib filter only chooses
// ports), and no caller changes it: detection and lookups only read it.
struct SharedAbilities {
  std::string camlibs HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
  std::shared_ptr<CameraAbilitiesList> list HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
  // `list` with `extraModels` cloned in front; made from `extendedFrom`.
  std::vector<HVBridgeDictionary> extraModels HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
  std::shared_ptr<CameraAbilitiesList> extendedFrom HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
  std::shared_ptr<CameraAbilitiesList> extended HV_GUARDED_BY(HVGPhotoBridge::libraryMutex());
};

SharedAbilities &sharedAbilities() {
  static SharedAbilities shared;
  return shared;
}

// The shared list for the current CAMLIBS, loaded when there is none yet or the
// folder changed. On failure the negative result is returned and `list` is empty.
int libraryAbilities(GPContext *context, std::shared_ptr<CameraAbilitiesList> &list)
    HV_REQUIRES(HVGPhotoBridge::libraryMutex()) {
  list.reset();
  const char *folder = std::getenv("CAMLIBS");
  const std::string camlibs = folder ? folder : "";
  SharedAbilities &shared = sharedAbilities();
  if (!shared.list || shared.camlibs != camlibs) {
    HVGPhotoAbilitiesListHandle loaded;
    int result = gp_abilities_list_new(HVGPhotoOut(loaded));
    if (result < GP_OK) return result;
    result = gp_abilities_list_load(loaded.get(), context);
    if (result < GP_OK) return result;
    shared.list = std::shared_ptr<CameraAbilitiesList>(loaded.release(), HVGPhotoRelease());
    shared.camlibs = camlibs;
  }
  list = shared.list;
  return GP_OK;
}

// Takes libusb's generic "usb:" entry out of a detection: libgphoto2 would probe it
// with every model's USB ids, and what it finds there names no body and is dropped.
// libusb's port library allocates a new device list at each of those probes and,
// while it sees no device at all, never frees the previous one. Retyped, the entry
// stays in the (private) list and detection passes over it. Answers how many ports
// detection can still find a camera on.
int withoutGenericUSB(GPPortInfoList *ports) {
  int detectable = 0;
  int count = gp_port_info_list_count(ports);
  for (int i = 0; i < count; ++i) {
    GPPortInfo info;
    char *path = nullptr;
    if (gp_port_info_list_get_info(ports, i, &info) < GP_OK) continue;
    if (gp_port_info_get_path(info, &path) >= GP_OK && path && std::strcmp(path, "usb:") == 0) {
      gp_port_info_set_type(info, GP_PORT_NONE);
    } else {
      ++detectable;
    }
  }
  return detectable;
}

// Whether the port list holds a port whose path is exactly this one.
bool listsExactPort(GPPortInfoList *ports, std::string_view path) {
  int count = gp_port_info_list_count(ports);
  for (int i = 0; i < count; ++i) {
    GPPortInfo info;
    char *infoPath = nullptr;
    if (gp_port_info_list_get_info(ports, i, &info) < GP_OK) continue;
    if (gp_port_info_get_path(info, &infoPath) < GP_OK || !infoPath) continue;
    if (path == infoPath) return true;
  }
  return false;
}

}  // namespace

HVGPhotoError make_bridge_error(std::int64_t code, std::string message) {
  HVGPhotoError error;
  error.code = code;
  error.description = std::move(message);
  return error;
}

// MARK: Set-up and teardown

HVRecursiveMutex &HVGPhotoBridge::libraryMutex() {
  static HVRecursiveMutex mutex;
  return mutex;
}

HVBridgeClock HVBridgeClock::system() {
  return {[] { return HVUptimeClock::now(); },
          [](HVDuration span) { std::this_thread::sleep_for(span); }};
}

HVGPhotoBridge::HVGPhotoBridge(std::string_view camlibs, std::string_view iolibs,
                               HVBridgeClock clock)
    : clock_(std::move(clock)) {
  {
    HVRecursiveMutexLock lock(libraryMutex());
    setVariable("CAMLIBS", str(camlibs));
    setVariable("IOLIBS", str(iolibs));
  }
  // A vanished network camera must fail its call, not end the process.
  HVBrokenPipe::ignore();
  context_.reset(gp_context_new());
  if (context_) gp_context_set_error_func(context_.get(), contextErrorFunc, this);
  installLogHookOnce();
}

HVGPhotoBridge::~HVGPhotoBridge() {
  close();
}

// MARK: Errors

void HVGPhotoBridge::setLastContextError(std::string_view text) {
  if (lastContextError_ && !lastContextError_->empty()) return;
  lastContextError_ = str(text);
}

HVGPhotoError HVGPhotoBridge::errorFor(int result, std::string_view action) {
  const char *text = gp_result_as_string(result);
  std::string description = str(action) + ": " + (text && *text ? text : "error");
  if (lastContextError_ && !lastContextError_->empty()) {
    description += " (" + *lastContextError_ + ")";
  }
  clearContextError();
  HVGPhotoError error;
  error.code = result;
  error.description = std::move(description);
  return error;
}

void HVGPhotoBridge::fail(HVGPhotoError *error, int result, std::string_view action) {
  HVGPhotoError made = errorFor(result, action);
  if (error) *error = std::move(made);
}

bool HVGPhotoBridge::isNotSupported(std::int64_t result) {
  return result == GP_ERROR_NOT_SUPPORTED;
}
bool HVGPhotoBridge::isBusy(std::int64_t result) {
  return result == GP_ERROR_CAMERA_BUSY;
}
bool HVGPhotoBridge::isStoreFull(std::int64_t result) {
  return result == GP_ERROR_NO_SPACE;
}
bool HVGPhotoBridge::isClaimFailure(std::int64_t result) {
  return result == GP_ERROR_IO_USB_CLAIM;
}

bool HVGPhotoBridge::isIO(std::int64_t result) {
  switch (result) {
    case GP_ERROR_UNKNOWN_PORT:       // -5
    case GP_ERROR_IO:                 // -7
    case GP_ERROR_IO_INIT:            // -31
    case GP_ERROR_IO_READ:            // -34
    case GP_ERROR_IO_WRITE:           // -35
    case GP_ERROR_IO_UPDATE:          // -37
    case GP_ERROR_IO_USB_CLEAR_HALT:  // -51
    case GP_ERROR_IO_USB_FIND:        // -52
    case GP_ERROR_IO_USB_CLAIM:       // -53
    case GP_ERROR_IO_LOCK:            // -60
    case GP_ERROR_HAL:                // -70
    case GP_ERROR_MODEL_NOT_FOUND:    // -105
      return true;
    default:
      return false;
  }
}

bool HVGPhotoBridge::isTransient(std::int64_t result) {
  return result == GP_ERROR_CAMERA_BUSY || result == GP_ERROR || result == GP_ERROR_TIMEOUT;
}

std::string HVGPhotoBridge::libraryVersion() {
  const char **versions = gp_library_version(GP_VERSION_SHORT);
  if (!versions || !versions[0] || !*versions[0]) return "libgphoto2";
  return std::string("libgphoto2 ") + versions[0];
}

bool HVGPhotoBridge::isPTPCameraDaemonRunning() {
  return HVProcessTable::isRunning("ptpcamerad");
}

bool HVGPhotoBridge::usesFujifilmOpenCapture(std::string_view model, std::string_view port,
                                             std::int64_t usbVendor) {
  if (!startsWith(port, "usb:")) return false;
  std::string lower = lowercasedASCII(model);
  return usbVendor == kFujifilmVendorID || startsWith(lower, "fujifilm") ||
         startsWith(lower, "fuji ");
}

// MARK: Abilities, model list and detection

int HVGPhotoBridge::loadAbilities(std::shared_ptr<CameraAbilitiesList> &list) {
  HVRecursiveMutexLock lock(libraryMutex());
  list.reset();
  std::shared_ptr<CameraAbilitiesList> listed;
  int result = libraryAbilities(context_.get(), listed);
  if (result < GP_OK) return result;
  if (extraModels_.empty()) {
    list = std::move(listed);
    return GP_OK;
  }
  SharedAbilities &shared = sharedAbilities();
  if (shared.extended && shared.extendedFrom == listed && shared.extraModels == extraModels_) {
    list = shared.extended;
    return GP_OK;
  }
  HVGPhotoAbilitiesListHandle combined;
  result = gp_abilities_list_new(HVGPhotoOut(combined));
  if (result < GP_OK) return result;
  for (const HVBridgeDictionary &row : extraModels_)
    appendExtraModel(row, listed.get(), combined.get());
  int count = gp_abilities_list_count(listed.get());
  for (int i = 0; i < count; ++i) {
    CameraAbilities abilities;
    if (gp_abilities_list_get_abilities(listed.get(), i, &abilities) < GP_OK) continue;
    gp_abilities_list_append(combined.get(), abilities);
  }
  list = std::shared_ptr<CameraAbilitiesList>(combined.release(), HVGPhotoRelease());
  shared.extraModels = extraModels_;
  shared.extendedFrom = std::move(listed);
  shared.extended = list;
  return GP_OK;
}

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoBridge::listModels(HVGPhotoError *error) {
  HVRecursiveMutexLock lock(libraryMutex());
  clearContextError();
  std::shared_ptr<CameraAbilitiesList> list;
  int result = loadAbilities(list);
  if (result < GP_OK) {
    fail(error, result, "Reading libgphoto2's camera list");
    return std::nullopt;
  }
  std::vector<HVBridgeDictionary> models;
  int count = gp_abilities_list_count(list.get());
  for (int i = 0; i < count; ++i) {
    CameraAbilities abilities;
    if (gp_abilities_list_get_abilities(list.get(), i, &abilities) < GP_OK) continue;
    models.push_back(HVGPhotoConversions::abilities(abilities));
  }
  return models;
}

void HVGPhotoBridge::applyIolibFilter() {
  HVRecursiveMutexLock lock(libraryMutex());
  if (iolibFilter_.empty()) {
    unsetenv("IOLIBS_PREFIX");
  } else {
    setVariable("IOLIBS_PREFIX", iolibFilter_);
  }
}

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoBridge::detectCameras(HVGPhotoError *error) {
  HVRecursiveMutexLock lock(libraryMutex());
  clearContextError();
  applyIolibFilter();
  HVGPhotoListHandle cameras;
  HVGPhotoPortInfoListHandle ports;
  std::shared_ptr<CameraAbilitiesList> abilities;
  int result = gp_list_new(HVGPhotoOut(cameras));
  if (result >= GP_OK) result = loadPortList(ports);
  if (result >= GP_OK) result = gp_port_info_list_count(ports.get());
  if (result >= GP_OK) result = loadAbilities(abilities);
  // With no port left to probe there is nothing to detect.
  if (result >= GP_OK && withoutGenericUSB(ports.get()) > 0) {
    result = gp_abilities_list_detect(abilities.get(), ports.get(), cameras.get(), context_.get());
  }
  if (result < GP_OK) {
    fail(error, result, "Camera detection");
    return std::nullopt;
  }
  std::vector<HVBridgeDictionary> detected;
  int count = gp_list_count(cameras.get());
  for (int i = 0; i < count; ++i) {
    const char *model = nullptr;
    const char *port = nullptr;
    gp_list_get_name(cameras.get(), i, &model);
    gp_list_get_value(cameras.get(), i, &port);
    // libusb's generic "usb:" entry names no body: opening it would take the first.
    if (!model || !port || std::strcmp(port, "usb:") == 0) continue;
    HVBridgeDictionary entry{{HVBridgeKey::model, model}, {HVBridgeKey::port, port}};
    int index = gp_abilities_list_lookup_model(abilities.get(), model);
    CameraAbilities known;
    if (index >= GP_OK &&
        gp_abilities_list_get_abilities(abilities.get(), index, &known) >= GP_OK) {
      entry.merge(HVGPhotoConversions::abilities(known));
    }
    detected.push_back(std::move(entry));
  }
  return detected;
}

// MARK: Open and close

std::optional<HVBridgeDictionary> HVGPhotoBridge::openModel(std::string_view model,
                                                            std::string_view port,
                                                            HVGPhotoError *error) {
  HVRecursiveMutexLock lock(libraryMutex());
  close();
  clearContextError();
  applyIolibFilter();

  HVGPhotoCameraHandle camera;
  int result = gp_camera_new(HVGPhotoOut(camera));
  if (result < GP_OK || !camera) {
    fail(error, result < GP_OK ? result : GP_ERROR, "Camera");
    return std::nullopt;
  }

  std::shared_ptr<CameraAbilitiesList> list;
  CameraAbilities abilities;
  std::memset(&abilities, 0, sizeof abilities);
  bool known = false;
  if (loadAbilities(list) >= GP_OK) {
    int index = gp_abilities_list_lookup_model(list.get(), str(model).c_str());
    // Appended models are listed with their first ":" turned into a blank.
    if (index < GP_OK && model.find(':') != std::string_view::npos) {
      index = gp_abilities_list_lookup_model(list.get(), listedModelName(model).c_str());
    }
    known =
        index >= GP_OK && gp_abilities_list_get_abilities(list.get(), index, &abilities) >= GP_OK;
  }
  list.reset();
  if (!known) {
    if (error) *error = make_bridge_error(3, "libgphoto2 does not know “" + str(model) + "”.");
    return std::nullopt;
  }
  gp_camera_set_abilities(camera.get(), abilities);

  HVGPhotoPortInfoListHandle ports;
  result = loadPortList(ports);
  if (result < GP_OK) {
    // Not the port's absence: the port libraries could not be read (or not through
    // the iolib filter, and nothing may load unfiltered in its place).
    fail(error, result, "Loading the port libraries");
    return std::nullopt;
  }
  GPPortInfo info;
  // A pass-through path must be listed by the plug-in itself: libusb's generic
  // "usb:" entry would take it and open the first body with the model's ids. The
  // check comes first because a lookup through a generic entry adds the path.
  bool found = !startsWith(port, HALVO_ICC_PATH_PREFIX) || listsExactPort(ports.get(), port);
  int index = found ? gp_port_info_list_lookup_path(ports.get(), str(port).c_str()) : GP_ERROR;
  found = index >= GP_OK && gp_port_info_list_get_info(ports.get(), index, &info) >= GP_OK;
  if (!found) {
    if (error) *error = make_bridge_error(3, "The port " + str(port) + " is gone.");
    return std::nullopt;
  }

  result = gp_camera_set_port_info(camera.get(), info);
  if (result >= GP_OK) result = startSession(camera.get(), port);
  if (result == GP_ERROR_IO_USB_CLAIM && HVLog::isEnabled(HVLogLevel::defaultLevel)) {
    const char *daemon = isPTPCameraDaemonRunning()
                             ? " (ptpcamerad is running and holds the camera's PTP interface)"
                             : "";
    HVLog::tether().notice("%sclaim of %s on %s failed%s", kTag, str(model).c_str(),
                           str(port).c_str(), daemon);
  }
  ports.reset();
  if (result < GP_OK) {
    camera.reset();
    HVProcessFacilities::reopenStandardInputIfClosed();
    fail(error, result, "Opening the camera");
    return std::nullopt;
  }

  camera_ = std::move(camera);
  openPort_ = str(port);
  loadWindowStart_ = 0;
  loadCalls_ = 0;
  usesFujifilmOpenCapturePreview_ = usesFujifilmOpenCapture(model, port, abilities.usb_vendor);

  CameraAbilities current;
  if (gp_camera_get_abilities(camera_.get(), &current) >= GP_OK) {
    return HVGPhotoConversions::abilities(current);
  }
  return HVGPhotoConversions::abilities(abilities);
}

void HVGPhotoBridge::close() {
  usesFujifilmOpenCapturePreview_ = false;
  fujifilmPreviewStarted_ = false;
  if (!camera_) return;
  HVRecursiveMutexLock lock(libraryMutex());
  gp_camera_exit(camera_.get(), context_.get());
  camera_.reset();
  // libgphoto2 ends a PTP/IP session by closing descriptor 0 as well.
  HVProcessFacilities::reopenStandardInputIfClosed();
}

int HVGPhotoBridge::startSession(Camera *camera, std::string_view port) {
  // libgphoto2 2.5.30 leaves the two connections of a PTP/IP session whose start
  // failed open, and nothing it offers ends them later: a camera that serves one
  // session at a time would refuse the next until it gave up on them. The
  // connections to the camera that the failed start opened are closed here.
  const auto connections = HVTetherNetworkCamera::ptpipConnections(port);
  std::vector<int> before;
  if (connections)
    before = HVProcessFacilities::tcpConnectionsTo(connections->host, connections->ports);
  const int result = gp_camera_init(camera, context_.get());
  if (result < GP_OK && connections) {
    for (const int fd :
         HVProcessFacilities::tcpConnectionsTo(connections->host, connections->ports)) {
      if (std::find(before.begin(), before.end(), fd) == before.end()) ::close(fd);
    }
  }
  if (result < GP_OK) HVProcessFacilities::reopenStandardInputIfClosed();
  return result;
}

bool HVGPhotoBridge::restartSession(HVGPhotoError *error) {
  if (!requireOpen(error)) return false;
  fujifilmPreviewStarted_ = false;
  int result = GP_ERROR;
  for (int attempt = 1;; ++attempt) {
    {
      HVRecursiveMutexLock lock(libraryMutex());
      gp_camera_exit(camera_.get(), context_.get());
      HVProcessFacilities::reopenStandardInputIfClosed();
      result = startSession(camera_.get(), *openPort_);
    }
    if (result >= GP_OK) return true;
    if (attempt == kSessionStartAttempts || !isTransient(result)) break;
    clock_.sleepFor(kSessionStartPause * attempt);
  }
  fail(error, result, "Starting a new session with the camera");
  close();
  return false;
}

bool HVGPhotoBridge::requireOpen(HVGPhotoError *error) {
  clearContextError();
  if (camera_) {
    countCameraCall();
    return true;
  }
  if (error) *error = make_bridge_error(HVGPhotoError::kNoCameraOpen, "No camera is open.");
  return false;
}

// MARK: Load counter

void HVGPhotoBridge::countCameraCall() {
  countCameraCall(hvUptimeNanoseconds(HVUptimeClock::now()));
}

void HVGPhotoBridge::countCameraCall(std::uint64_t now) {
  if (loadWindowStart_ == 0) loadWindowStart_ = now;
  std::uint64_t elapsed = now - loadWindowStart_;
  if (elapsed < kLoadWindowNanoseconds) {
    ++loadCalls_;
    return;
  }
  double seconds = static_cast<double>(elapsed) / 1e9;
  HVLog::tether().info("%slibgphoto2 load: %u camera calls in the last %.0f s (%.1f/s) on %s", kTag,
                       loadCalls_, seconds, loadCalls_ / seconds,
                       openPort_ ? openPort_->c_str() : "?");
  loadWindowStart_ = now;
  loadCalls_ = 1;
}

// MARK: Camera operations

std::optional<std::string> HVGPhotoBridge::summary(HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  auto text = std::make_unique<CameraText>();
  std::memset(text.get(), 0, sizeof(CameraText));
  int result = gp_camera_get_summary(camera_.get(), text.get(), context_.get());
  if (result < GP_OK) {
    fail(error, result, "Summary");
    return std::nullopt;
  }
  return std::string(text->text, strnlen(text->text, sizeof text->text));
}

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoBridge::storageInfo(HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  HVGPhotoMallocHandle<CameraStorageInformation> storages;
  int count = 0;
  int result =
      gp_camera_get_storageinfo(camera_.get(), HVGPhotoOut(storages), &count, context_.get());
  if (result < GP_OK) {
    fail(error, result, "Storage info");
    return std::nullopt;
  }
  std::vector<HVBridgeDictionary> entries;
  for (int i = 0; i < count && storages; ++i) {
    entries.push_back(HVGPhotoConversions::storage(storages.get()[i]));
  }
  return entries;
}

std::optional<std::vector<std::string>> HVGPhotoBridge::listFolder(std::string_view folder,
                                                                   bool files,
                                                                   HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  std::string action = "Listing " + str(folder);
  HVGPhotoListHandle list;
  int result = gp_list_new(HVGPhotoOut(list));
  if (result < GP_OK) {
    fail(error, result, action);
    return std::nullopt;
  }
  std::string path = str(folder);
  result =
      files
          ? gp_camera_folder_list_files(camera_.get(), path.c_str(), list.get(), context_.get())
          : gp_camera_folder_list_folders(camera_.get(), path.c_str(), list.get(), context_.get());
  std::vector<std::string> names;
  if (result >= GP_OK) {
    int count = gp_list_count(list.get());
    for (int i = 0; i < count && result >= GP_OK; ++i) {
      const char *name = nullptr;
      result = gp_list_get_name(list.get(), i, &name);
      if (result >= GP_OK && name) names.emplace_back(name);
    }
  }
  if (result < GP_OK) {
    fail(error, result, action);
    return std::nullopt;
  }
  return names;
}

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoBridge::readConfig(HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  HVGPhotoWidgetHandle root;
  int result = gp_camera_get_config(camera_.get(), HVGPhotoOut(root), context_.get());
  if (result < GP_OK) {
    fail(error, result, "Reading the camera's settings");
    return std::nullopt;
  }
  return HVGPhotoConversions::flattenWidget(root.get());
}

std::optional<HVBridgeDictionary> HVGPhotoBridge::readSingleConfig(std::string_view name,
                                                                   HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  std::string action = "Reading " + str(name);
  HVGPhotoWidgetHandle widget;
  int result = gp_camera_get_single_config(camera_.get(), str(name).c_str(), HVGPhotoOut(widget),
                                           context_.get());
  if (result < GP_OK) {
    fail(error, result, action);
    return std::nullopt;
  }
  std::vector<HVBridgeDictionary> entries = HVGPhotoConversions::flattenWidget(widget.get());
  if (entries.empty()) {
    fail(error, GP_ERROR_NOT_SUPPORTED, action);
    return std::nullopt;
  }
  return std::move(entries.front());
}

bool HVGPhotoBridge::setConfig(std::string_view name, const HVBridgeValue &value,
                               HVGPhotoError *error) {
  if (!requireOpen(error)) return false;
  std::string widgetName = str(name);
  HVGPhotoWidgetHandle widget;
  int result = gp_camera_get_single_config(camera_.get(), widgetName.c_str(), HVGPhotoOut(widget),
                                           context_.get());
  if (result < GP_OK) {
    fail(error, result, "Setting " + widgetName);
    return false;
  }
  CameraWidgetType type;
  result = gp_widget_get_type(widget.get(), &type);
  if (result >= GP_OK) {
    switch (type) {
      case GP_WIDGET_BUTTON:
        // libgphoto2 would take the text as the button's callback and report a
        // write that did nothing as a success.
        result = GP_ERROR_NOT_SUPPORTED;
        break;
      case GP_WIDGET_RANGE: {
        float number = static_cast<float>(value.doubleValue());
        result = gp_widget_set_value(widget.get(), &number);
        break;
      }
      case GP_WIDGET_TOGGLE:
      case GP_WIDGET_DATE: {
        int number = static_cast<int>(value.integerValue());
        result = gp_widget_set_value(widget.get(), &number);
        break;
      }
      default: {
        std::string text = value.description();
        result = gp_widget_set_value(widget.get(), text.c_str());
        break;
      }
    }
  }
  if (result >= GP_OK) {
    result = gp_camera_set_single_config(camera_.get(), widgetName.c_str(), widget.get(),
                                         context_.get());
  }
  if (result < GP_OK) {
    fail(error, result, "Setting " + widgetName + " to " + value.description());
    return false;
  }
  return true;
}

namespace {

HVGPhotoError storeFullError() {
  return HVGPhotoError{HVGPhotoErrorDomain, GP_ERROR_NO_SPACE,
                       "Capture: the camera reports its storage full"};
}

}  // namespace

int HVGPhotoBridge::triggerShot() {
  std::vector<std::string> errorLines;
  int result = GP_OK;
  {
    ErrorLineCapture capture(errorLines);
    result = gp_camera_trigger_capture(camera_.get(), context_.get());
  }
  // libgphoto2 reports a shot the camera refused for want of room (StoreFull,
  // 0x200c) as an unspecified error, and logs the camera's answer.
  if (result < GP_OK && lineNaming(errorLines, "(0x200c)")) {
    clearContextError();
    return GP_ERROR_NO_SPACE;
  }
  return result;
}

bool HVGPhotoBridge::triggerCapture(HVGPhotoError *error) {
  if (!requireOpen(error)) return false;
  int result = triggerShot();
  if (result == GP_ERROR_NO_SPACE) {
    if (error) *error = storeFullError();
    return false;
  }
  if (result < GP_OK) {
    fail(error, result, "Capture");
    return false;
  }
  return true;
}

std::optional<HVBridgeDictionary> HVGPhotoBridge::captureImage(HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  if (usesFujifilmOpenCapturePreview_) fujifilmPreviewStarted_ = false;
  CameraFilePath path;
  std::memset(&path, 0, sizeof path);
  int result = gp_camera_capture(camera_.get(), GP_CAPTURE_IMAGE, &path, context_.get());
  if (result < GP_OK) {
    fail(error, result, "Capture");
    return std::nullopt;
  }
  return HVBridgeDictionary{
      {HVBridgeKey::folder, std::string(path.folder, strnlen(path.folder, sizeof path.folder))},
      {HVBridgeKey::name, std::string(path.name, strnlen(path.name, sizeof path.name))}};
}

std::optional<HVBridgeDictionary> HVGPhotoBridge::triggerAndAwaitFile(
    std::int32_t timeoutMilliseconds, HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  if (usesFujifilmOpenCapturePreview_) fujifilmPreviewStarted_ = false;
  int result = triggerShot();
  if (result == GP_ERROR_NO_SPACE) {
    if (error) *error = storeFullError();
    return std::nullopt;
  }
  if (result < GP_OK) {
    fail(error, result, "Capture");
    return std::nullopt;
  }
  const HVInstant deadline =
      hvInstantAfter(clock_.now(), std::chrono::milliseconds(timeoutMilliseconds));
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now());
    if (left <= std::chrono::milliseconds::zero()) break;
    int type = GP_EVENT_TIMEOUT;
    HVGPhotoMallocHandle<void> data;
    const HVInstant asked = clock_.now();
    result =
        waitForCameraEvent(static_cast<int>(std::min(left, kShotEventWait).count()), type, data);
    if (droppedFileReport_) {
      droppedFileReport_ = false;
      HVLog::tether().notice(
          "%sthe camera was busy reporting the shot's file: libgphoto2 dropped the report", kTag);
      return HVBridgeDictionary{};
    }
    // Nothing yet, or Busy while libgphoto2 took in another event: the shot's may
    // still come.
    if (result == GP_ERROR_CAMERA_BUSY || (result >= GP_OK && type == GP_EVENT_TIMEOUT)) {
      const HVDuration rest = kShotEventPoll - (clock_.now() - asked);
      if (rest > HVDuration::zero()) clock_.sleepFor(std::min<HVDuration>(left, rest));
      continue;
    }
    if (result < GP_OK) {
      fail(error, result, "Capture");
      return std::nullopt;
    }
    // The camera stored no picture and says why: no file is coming.
    if (HVGPhotoConversions::isStoreFull(type, data.get())) {
      if (error) *error = storeFullError();
      return std::nullopt;
    }
    if (type == GP_EVENT_FILE_ADDED && data) {
      const auto *path = static_cast<const CameraFilePath *>(data.get());
      return HVBridgeDictionary{
          {HVBridgeKey::folder,
           std::string(path->folder, strnlen(path->folder, sizeof path->folder))},
          {HVBridgeKey::name, std::string(path->name, strnlen(path->name, sizeof path->name))}};
    }
  }
  fail(error, GP_ERROR_TIMEOUT, "Capture");
  return std::nullopt;
}

int HVGPhotoBridge::waitForCameraEvent(int timeoutMilliseconds, int &type,
                                       HVGPhotoMallocHandle<void> &data) {
  std::vector<std::string> errorLines;
  int result = GP_OK;
  {
    ErrorLineCapture capture(errorLines);
    CameraEventType eventType = GP_EVENT_TIMEOUT;
    result = gp_camera_wait_for_event(camera_.get(), timeoutMilliseconds, &eventType,
                                      HVGPhotoOut(data), context_.get());
    type = eventType;
  }
  // libgphoto2 2.5.30 drops the report of an added object whose information the
  // camera was too busy to give (the shot was taken: the file stays on the camera, and
  // no later event names it), and reports a file in its storage's own folder when the
  // camera was too busy to tell it about a folder on the file's path. Either shows
  // only in its log.
  if (lineNaming(errorLines, "add_object_to_fs_and_path") ||
      lineNaming(errorLines, "get_folder_from_handle")) {
    droppedFileReport_ = true;
    if (type == GP_EVENT_FILE_ADDED) {
      type = GP_EVENT_TIMEOUT;
      data.reset();
    }
  }
  return result;
}

bool HVGPhotoBridge::takeDroppedFileReport() {
  const bool dropped = droppedFileReport_;
  droppedFileReport_ = false;
  return dropped;
}

std::optional<HVBridgeDictionary> HVGPhotoBridge::waitForEvent(std::int32_t timeoutMilliseconds,
                                                               HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  int type = GP_EVENT_TIMEOUT;
  HVGPhotoMallocHandle<void> data;
  int result = waitForCameraEvent(timeoutMilliseconds, type, data);
  std::optional<HVBridgeDictionary> event;
  if (result >= GP_OK) event = HVGPhotoConversions::event(type, data.get());
  if (result < GP_OK) fail(error, result, "Waiting for the camera");
  return event;
}

std::optional<std::vector<std::uint8_t>> HVGPhotoBridge::capturePreview(HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  HVGPhotoFileHandle file;
  int result = gp_file_new(HVGPhotoOut(file));
  if (result < GP_OK) {
    fail(error, result, kLiveViewAction);
    return std::nullopt;
  }
  result = gp_camera_capture_preview(camera_.get(), file.get(), context_.get());
  if (result < GP_OK) {
    fail(error, result, kLiveViewAction);
    return std::nullopt;
  }
  if (usesFujifilmOpenCapturePreview_) fujifilmPreviewStarted_ = true;
  const char *data = nullptr;
  unsigned long size = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (gp_file_get_data_and_size(file.get(), &data, &size) >= GP_OK && data && size > 0) {
    bytes.emplace(reinterpret_cast<const std::uint8_t *>(data),
                  reinterpret_cast<const std::uint8_t *>(data) + size);
  }
  return bytes;
}

bool HVGPhotoBridge::stopFujifilmPreview(HVGPhotoError *error) {
  if (!usesFujifilmOpenCapturePreview_ || !fujifilmPreviewStarted_) return true;
  if (!setConfig("movie", HVBridgeValue("0"), error)) return false;
  fujifilmPreviewStarted_ = false;
  return true;
}

std::optional<HVBridgeDictionary> HVGPhotoBridge::fileInfo(std::string_view folder,
                                                           std::string_view name,
                                                           HVGPhotoError *error) {
  if (!requireOpen(error)) return std::nullopt;
  CameraFileInfo info;
  std::memset(&info, 0, sizeof info);
  int result = gp_camera_file_get_info(camera_.get(), str(folder).c_str(), str(name).c_str(), &info,
                                       context_.get());
  if (result < GP_OK) {
    fail(error, result, "File info");
    return std::nullopt;
  }
  return HVGPhotoConversions::fileInfo(info);
}

bool HVGPhotoBridge::download(std::string_view folder, std::string_view name, int fd,
                              HVGPhotoError *error) {
  if (!requireOpen(error)) return false;
  auto unwritable = [&] {
    if (error) {
      *error =
          make_bridge_error(HVGPhotoError::kNotUsable, "The destination file cannot be written.");
    }
    return false;
  };
  struct stat before;
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return unwritable();
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return unwritable();
  // The transfer's bytes are counted from where writing starts to where it ended:
  // the descriptor's offset, which the duplicate shares, or the end of an appended
  // file. A reused destination may already hold more bytes than the transfer wrote.
  off_t start = (flags & O_APPEND) ? before.st_size : lseek(fd, 0, SEEK_CUR);
  if (start < 0) return unwritable();
  // libgphoto2 stops reading a transfer at a failed write into the destination and
  // leaves the rest of it on its way, out of step with every later transaction: the
  // destination takes the camera's bytes until its first failed write and drops the
  // rest, so that the transfer always runs to its end.
  DestinationWriter writer{fd, std::nullopt};
  HVGPhotoFileHandle file;
  int result = gp_file_new_from_handler(HVGPhotoOut(file), &DestinationWriter::handler, &writer);
  if (result < GP_OK) {
    fail(error, result, "Download");
    return false;
  }
  std::string folderPath = str(folder);
  std::string fileName = str(name);
  std::string action = "Download of " + fileName;
  result = gp_camera_file_get(camera_.get(), folderPath.c_str(), fileName.c_str(),
                              GP_FILE_TYPE_NORMAL, file.get(), context_.get());
  file.reset();
  auto unwritten = [&] {
    const std::string destination =
        HVProcessFacilities::descriptorPath(fd).value_or("the destination file");
    HVGPhotoError failure = make_bridge_error(
        HVGPhotoError::kNotUsable, action + ": " + destination + " cannot be written: " +
                                       std::generic_category().message(*writer.failedErrno));
    clearContextError();
    return failure;
  };
  if (writer.failedErrno) {
    if (error) *error = unwritten();
    return false;
  }
  if (result < GP_OK) {
    fail(error, result, action);
    return false;
  }

  // libgphoto2 ignores failed writes into the destination in some camera libraries
  // and answers success for a partial file: compare with the size the camera gives.
  CameraFileInfo info;
  std::memset(&info, 0, sizeof info);
  struct stat after;
  // A transfer that cannot be checked is not reported complete: the driver deletes
  // the camera's copy after a successful download, and a partial file must never
  // cost the picture.
  int infoResult = gp_camera_file_get_info(camera_.get(), folderPath.c_str(), fileName.c_str(),
                                           &info, context_.get());
  if (infoResult < GP_OK || !(info.file.fields & GP_FILE_INFO_SIZE) || fstat(fd, &after) != 0) {
    HVGPhotoError unchecked = errorFor(infoResult < GP_OK ? infoResult : GP_ERROR, action);
    unchecked.description += " (the camera gave no size to check the transfer against)";
    if (error) *error = std::move(unchecked);
    return false;
  }
  std::uint64_t expected = info.file.size;
  off_t end = (flags & O_APPEND) ? after.st_size : lseek(fd, 0, SEEK_CUR);
  std::uint64_t written = end > start ? static_cast<std::uint64_t>(end - start) : 0;
  if (written >= expected) return true;
  HVGPhotoError shortfall = errorFor(GP_ERROR_IO, action);
  shortfall.description +=
      " (wrote " + std::to_string(written) + " of " + std::to_string(expected) + " bytes)";
  if (error) *error = std::move(shortfall);
  return false;
}

bool HVGPhotoBridge::deleteFile(std::string_view folder, std::string_view name,
                                HVGPhotoError *error) {
  if (!requireOpen(error)) return false;
  std::vector<std::string> errorLines;
  int result = GP_OK;
  {
    ErrorLineCapture capture(errorLines);
    result = gp_camera_file_delete(camera_.get(), str(folder).c_str(), str(name).c_str(),
                                   context_.get());
  }
  // libgphoto2 2.5.30 only logs a DeleteObject the camera refused ("'ptp_deleteobject
  // (...)' failed: PTP Device Busy (0x2019)"), reports the delete done and drops the
  // file from its listing, while the camera and libgphoto2's own object list keep it.
  const std::string *refused = lineNaming(errorLines, "ptp_deleteobject");
  if (result >= GP_OK && refused) {
    result = refused->find("(0x2019)") != std::string::npos ? GP_ERROR_CAMERA_BUSY : GP_ERROR;
    // Listed again from the object list, so that a later delete finds the file.
    gp_filesystem_reset(camera_->fs);
  }
  if (result < GP_OK) {
    fail(error, result, "Deleting " + str(name));
    return false;
  }
  return true;
}
