/*
 * Answers PTP transactions from an in-memory camera made of objects, properties, one session and a
 * set of faults to act out. transact() takes the lock, applies the faults, then lets handle() find
 * the operation in kOperations and run its handler, which fills in a Transaction's result. Camera
 * state is shared under mutex_, and the private helpers expect it to be held already. Functions
 * that act as the camera's user, such as releaseShutter(), collect their events under the lock and
 * push them after letting it go, while a transaction's events go back in its result. Object bytes
 * travel as HVSimData, which can compute them on demand, so a huge object costs no memory.
 */
#include "simulator/HVSimCamera.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "simulator/HVSimJPEG.h"

using namespace HVSimPTP;

namespace {

// A data phase held in memory. read() does no range check: the caller keeps offset + out.size()
// within size().
class BytesData final : public HVSimData {
 public:
  explicit BytesData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t offset, std::span<uint8_t> out) const override {
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A data phase whose bytes are computed from the object's handle and the position, so an object of
// many gigabytes takes up two numbers.
class DerivedData final : public HVSimData {
 public:
  DerivedData(uint32_t handle, uint64_t size) : handle_(handle), size_(size) {}
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, std::span<uint8_t> out) const override {
    // Uses the absolute position, so reading in pieces of whatever size gives the same bytes as
    // reading the whole.
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = HVSimCamera::derivedByte(handle_, offset + i);
  }

 private:
  uint32_t handle_;
  uint64_t size_;
};

// A window of another data phase: what GetPartialObject serves.
class SliceData final : public HVSimData {
 public:
  SliceData(std::shared_ptr<const HVSimData> whole, uint64_t offset, uint64_t size)
      : whole_(std::move(whole)), offset_(offset), size_(size) {}
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, std::span<uint8_t> out) const override {
    // Offsets count from the start of the window: in a slice that begins at 100, reading at 5
    // reads the whole at 105. size_ is not enforced here, so whoever makes a slice must keep it
    // inside the whole.
    whole_->read(offset_ + offset, out);
  }

 private:
  std::shared_ptr<const HVSimData> whole_;
  uint64_t offset_;
  uint64_t size_;
};

using Value = HVSimCamera::Value;

// A response reuses the Container type, with the response code in place of the operation and the
// command's transaction id repeated.
Container answer(uint16_t code, uint32_t transactionID, std::vector<uint32_t> params = {}) {
  return Container{code, transactionID, std::move(params)};
}

// A parameter the command left out reads as 0, so handlers need no count check. A GetObjectHandles
// with one parameter thus lists with parent 0, meaning no parent filter.
uint32_t param(const Container &c, std::size_t i) {
  return i < c.params.size() ? c.params[i] : 0;
}

}  // namespace

std::vector<uint8_t> HVSimData::readAll() const {
  // Allocates the full size at once, so this suits small data; large objects are better read in
  // windows.
  std::vector<uint8_t> out(static_cast<std::size_t>(size()));
  if (!out.empty()) read(0, out);
  return out;
}

std::shared_ptr<const HVSimData> HVSimData::ofBytes(std::vector<uint8_t> bytes) {
  return std::make_shared<BytesData>(std::move(bytes));
}

HVSimCamera::HVSimCamera() : HVSimCamera(Config{}) {}

// Order matters: built-in properties first, then the configured ones, which replace a built-in of
// the same code, and last the removals, which win over both.
HVSimCamera::HVSimCamera(Config config) : config_(std::move(config)) {
  auto add = [this](PropertyDefinition definition) {
    Property p;
    static_cast<PropertyDefinition &>(p) = std::move(definition);
    // The starting value also becomes the factory default that propertyDesc() reports; later
    // changes touch only value.
    p.factory = p.value;
    properties_[p.code] = std::move(p);
  };
  auto menu = [&](uint16_t code, uint16_t type, Value value, std::vector<Value> choices) {
    // The range fields are left at their defaults, because valueAllowed() and propertyDesc()
    // ignore them once there are choices.
    add(PropertyDefinition{code, type, true, std::move(value), std::move(choices)});
  };
  // Read-only, and with no choices, so it is described as a range: 0 to 100 in steps of 1.
  add(PropertyDefinition{kBatteryLevel, kUInt8, false, int64_t{50}, {}, 0, 100, 1});
  menu(kImageSize, kString, std::string("6000x4000"),
       {std::string("6000x4000"), std::string("3000x2000")});
  menu(kCompressionSetting, kUInt8, int64_t{2}, {int64_t{1}, int64_t{2}, int64_t{3}});
  menu(kWhiteBalance, kUInt16, int64_t{2},
       {int64_t{2}, int64_t{4}, int64_t{5}, int64_t{6}, int64_t{7}});
  menu(kFNumber, kUInt16, int64_t{400},
       {int64_t{280}, int64_t{400}, int64_t{560}, int64_t{800}, int64_t{1100}});
  // A zoom lens of 18-55 mm, in 1 mm steps: libgphoto2 shows a range widget.
  add(PropertyDefinition{kFocalLength, kUInt32, true, int64_t{3500}, {}, 1800, 5500, 100});
  menu(kFocusMode, kUInt16, int64_t{2}, {int64_t{1}, int64_t{2}, int64_t{3}});
  menu(kExposureMeteringMode, kUInt16, int64_t{3},
       {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}});
  // In units of 1/10000 s: 1/250, 1/125, 1/100, 1/80, 1/40, 1/10, 1 s, 30 s.
  menu(kExposureTime, kUInt32, int64_t{40},
       {int64_t{40}, int64_t{80}, int64_t{100}, int64_t{125}, int64_t{250}, int64_t{1000},
        int64_t{10000}, int64_t{300000}});
  menu(kExposureProgramMode, kUInt16, int64_t{1}, {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}});
  menu(kExposureIndex, kUInt16, int64_t{400},
       {int64_t{100}, int64_t{200}, int64_t{400}, int64_t{800}, int64_t{1600}, int64_t{3200}});
  // In units of 1/1000 EV.
  menu(kExposureBiasCompensation, kInt16, int64_t{0},
       {int64_t{-1000}, int64_t{-667}, int64_t{-333}, int64_t{0}, int64_t{333}, int64_t{667},
        int64_t{1000}});
  menu(kStillCaptureMode, kUInt16, int64_t{1}, {int64_t{1}, int64_t{2}, int64_t{3}});
  // Without these two properties streamRunning() stays false; stream 0 means off and 1 means on.
  if (config_.streamLiveView) {
    add(PropertyDefinition{kSupportedStreams, kUInt32, false, int64_t{1}, {int64_t{1}}});
    menu(kEnabledStreams, kUInt32, int64_t{0}, {int64_t{0}, int64_t{1}});
  }
  for (const PropertyDefinition &definition : config_.properties)
    add(definition);
  for (uint16_t code : config_.withoutProperties)
    properties_.erase(code);

  // folderFor() does not lock by itself. With a card, DCIM and 100HVSIM exist from the start; the
  // RAM store gets its folders with its first object.
  std::lock_guard lock(mutex_);
  if (config_.cardStorage) folderFor(kCardStorage);
}

HVSimCamera::~HVSimCamera() = default;

HVSimCamera::Config HVSimCamera::fujifilmKind() {
  Config config;
  config.manufacturer = "Halvo Simulated Camera Co.";
  config.model = "SimCam F";
  config.serial = "SIMF0001";
  config.usbVendorID = kFujifilmUSBVendor;
  config.usbProductID = 0x0F01;
  // Pictures go to the RAM store, so it has to be switched on too; otherwise storageValid() would
  // refuse the very store the pictures are in.
  config.ramStorage = true;
  config.captureStorage = kRAMStorage;
  config.streamLiveView = true;
  return config;
}

// These are the operations the table below routes to setDeviceProperty(). A new operation that
// receives data needs an entry in both places.
bool HVSimCamera::hasDataOut(uint16_t operation) {
  return operation == kSetDevicePropValue || operation == kSonySetControlDeviceA ||
         operation == kSonySetControlDeviceB;
}

// The columns are the operation, its handler, when it is offered, and whether it needs an open
// session. Both the dispatch in handle() and the list in the device info come from this table, so
// they cannot disagree. Where two operations share a handler and answer differently, the handler
// looks at the command code.
const HVSimCamera::Operation HVSimCamera::kOperations[] = {
    {kGetDeviceInfo, &HVSimCamera::getDeviceInfo, Offered::always, false},
    {kOpenSession, &HVSimCamera::openSession, Offered::always, false},
    {kCloseSession, &HVSimCamera::closeSession, Offered::always, true},
    {kGetStorageIDs, &HVSimCamera::getStorageIDs, Offered::always, true},
    {kGetStorageInfo, &HVSimCamera::getStorageInfo, Offered::always, true},
    {kGetNumObjects, &HVSimCamera::listObjects, Offered::always, true},
    {kGetObjectHandles, &HVSimCamera::listObjects, Offered::always, true},
    {kGetObjectInfo, &HVSimCamera::getObjectInfo, Offered::always, true},
    {kGetObject, &HVSimCamera::getObject, Offered::always, true},
    {kGetThumb, &HVSimCamera::getThumb, Offered::always, true},
    {kDeleteObject, &HVSimCamera::deleteObject, Offered::always, true},
    {kInitiateCapture, &HVSimCamera::initiateCapture, Offered::always, true},
    {kGetDevicePropDesc, &HVSimCamera::getDeviceProperty, Offered::always, true},
    {kGetDevicePropValue, &HVSimCamera::getDeviceProperty, Offered::always, true},
    {kSetDevicePropValue, &HVSimCamera::setDeviceProperty, Offered::always, true},
    {kTerminateOpenCapture, &HVSimCamera::terminateOpenCapture, Offered::always, true},
    {kGetPartialObject, &HVSimCamera::getPartialObject, Offered::always, true},
    {kInitiateOpenCapture, &HVSimCamera::initiateOpenCapture, Offered::always, true},
    {kGetStreamInfo, &HVSimCamera::getStreamInfo, Offered::streamLiveView, true},
    {kGetStream, &HVSimCamera::getStream, Offered::streamLiveView, true},
    {kSonySetControlDeviceA, &HVSimCamera::setDeviceProperty, Offered::sony, true},
    {kSonySetControlDeviceB, &HVSimCamera::setDeviceProperty, Offered::sony, true},
};

// An operation that is not offered is left out of the device info and answered with
// kOperationNotSupported.
bool HVSimCamera::offers(Offered offered) const {
  switch (offered) {
    case Offered::always:
      return true;
    case Offered::streamLiveView:
      return config_.streamLiveView;
    case Offered::sony:
      return config_.vendorExtensionID == kVendorSony;
  }
  return false;
}

std::vector<uint16_t> HVSimCamera::operations() const {
  std::vector<uint16_t> ops;
  for (const Operation &operation : kOperations)
    if (offers(operation.offered)) ops.push_back(operation.code);
  return ops;
}

void HVSimCamera::setEventSink(std::function<void(const Container &)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// The sink is copied under the lock and called without it: mutex_ is not recursive, so a sink that
// calls back into the camera would otherwise deadlock. Events pushed after the camera has vanished
// are dropped.
void HVSimCamera::pushEvent(const Container &event) {
  std::function<void(const Container &)> sink;
  {
    std::lock_guard lock(mutex_);
    if (vanished_) return;
    sink = sink_;
  }
  if (sink) sink(event);
}

// Restarts the draws, so the same seed gives the same run of faults again, and clears the counts.
// Callers already held in a stall stay held until releaseStalls() or vanish().
void HVSimCamera::setFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
  shareDraws_ = 0;
  faultCounts_ = {};
}

HVSimCamera::FaultCounts HVSimCamera::faultCounts() const {
  std::lock_guard lock(mutex_);
  return faultCounts_;
}

// The caller holds mutex_, since every draw advances shareDraws_.
double HVSimCamera::drawShare() {
  // splitmix64 of the seed and the draw's number: each draw stands alone, so a
  // fault share of 0 consumes nothing that changes the others.
  uint64_t x = faults_.shareSeed + 0x9E3779B97F4A7C15ULL * ++shareDraws_;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 up to but not
  // including 1. With the callers' "less than" test, a share of 1 therefore hits every time.
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

HVSimCamera::Faults HVSimCamera::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// Raising the generation frees the callers waiting now; a later stalled command waits for the next
// release. The hook runs without the lock, and also when nobody was held.
void HVSimCamera::releaseStalls() {
  {
    std::lock_guard lock(mutex_);
    ++stallGeneration_;
    stallReleased_.notify_all();
  }
  if (onReleaseStalls) onReleaseStalls();
}

// Counts callers blocked inside transact(). Stalls that are merely reported (StallMode::report) do
// not count.
std::size_t HVSimCamera::callersHeldInStall() const {
  std::lock_guard lock(mutex_);
  return heldInStall_;
}

void HVSimCamera::vanish() {
  {
    std::lock_guard lock(mutex_);
    // A second call returns here, so onVanish runs once. transact() sets the same flag when a
    // fault makes the camera vanish, and follows the same rule.
    if (vanished_) return;
    vanished_ = true;
    // Wakes the callers held in a stall, which then return a vanished result instead of waiting
    // for a release that may never come.
    stallReleased_.notify_all();
  }
  if (onVanish) onVanish();
}

bool HVSimCamera::vanished() const {
  std::lock_guard lock(mutex_);
  return vanished_;
}

bool HVSimCamera::sessionOpen() const {
  std::lock_guard lock(mutex_);
  return session_;
}

uint64_t HVSimCamera::liveViewFramesServed() const {
  std::lock_guard lock(mutex_);
  return liveViewFrames_;
}

uint64_t HVSimCamera::transactionsServed() const {
  std::lock_guard lock(mutex_);
  return transactions_;
}

// A pure function of handle and offset, so the expected bytes of a download can be computed
// without keeping a copy. The 64-bit products wrap around, which is well defined for unsigned
// numbers. Handle 0 at offset 0 gives 0.
uint8_t HVSimCamera::derivedByte(uint32_t handle, uint64_t offset) {
  uint64_t x = offset * 0x9E3779B97F4A7C15ULL + handle * 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return static_cast<uint8_t>(x ^ (x >> 17));
}

// Finds or makes DCIM/100HVSIM on the store and returns the inner folder's handle; the caller
// holds mutex_. Handle 0 stands for "not found" and, as a parent, for the root, so no object may
// have it. If DCIM was deleted, the new one has another handle, so a new 100HVSIM is made beneath
// it as well.
uint32_t HVSimCamera::folderFor(uint32_t storageID) {
  auto findChild = [this](uint32_t storage, uint32_t parent, const std::string &name) -> uint32_t {
    for (const auto &[h, o] : objects_)
      if (o.storageID == storage && o.parent == parent && o.name == name && o.isFolder()) return h;
    return 0;
  };
  uint32_t dcim = findChild(storageID, 0, "DCIM");
  if (!dcim) {
    dcim = nextHandle_++;
    objects_[dcim] = Object{dcim, storageID, 0, kFormatAssociation, "DCIM", 0, {}, {}};
  }
  uint32_t folder = findChild(storageID, dcim, "100HVSIM");
  if (!folder) {
    folder = nextHandle_++;
    objects_[folder] = Object{folder, storageID, dcim, kFormatAssociation, "100HVSIM", 0, {}, {}};
  }
  return folder;
}

// Keeps just a size: the null content makes contentOf() derive the bytes from the handle. No event
// is sent, so a host sees the object when it next lists.
uint32_t HVSimCamera::addObject(uint32_t storageID, const std::string &name, uint64_t size) {
  std::lock_guard lock(mutex_);
  const uint32_t folder = folderFor(storageID);
  const uint32_t handle = nextHandle_++;
  objects_[handle] =
      Object{handle, storageID, folder, kFormatEXIFJPEG, name, size, "20261216T091414", nullptr};
  return handle;
}

uint32_t HVSimCamera::addObject(uint32_t storageID, const std::string &name,
                                std::shared_ptr<const HVSimData> content) {
  std::lock_guard lock(mutex_);
  const uint32_t folder = folderFor(storageID);
  const uint32_t handle = nextHandle_++;
  // Null content makes an object of 0 bytes.
  const uint64_t size = content ? content->size() : 0;
  objects_[handle] = Object{handle,
                            storageID,
                            folder,
                            kFormatEXIFJPEG,
                            name,
                            size,
                            "20261216T091414",
                            std::move(content)};
  return handle;
}

// Returns a copy, which stays valid after the lock is released and the object is deleted.
std::optional<HVSimCamera::Object> HVSimCamera::object(uint32_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(handle);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::vector<HVSimCamera::Object> HVSimCamera::objects() const {
  std::lock_guard lock(mutex_);
  std::vector<Object> out;
  for (const auto &[h, o] : objects_)
    out.push_back(o);
  return out;
}

std::optional<Value> HVSimCamera::propertyValue(uint16_t code) const {
  std::lock_guard lock(mutex_);
  auto it = properties_.find(code);
  if (it == properties_.end()) return std::nullopt;
  return it->second.value;
}

// Changes a property from the camera's side, so neither writable nor the refuseSet fault is
// consulted, but the value must still be one the property allows. Unknown codes and disallowed
// values change nothing and send no event.
bool HVSimCamera::turnDial(uint16_t code, Value value) {
  {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(code);
    if (it == properties_.end() || !valueAllowed(it->second, value)) return false;
    it->second.value = std::move(value);
  }
  // Pushed once the lock is gone, because pushEvent() takes it again. Transaction id 0xFFFFFFFF
  // marks an event that belongs to no transaction.
  pushEvent(Container{kDevicePropChanged, 0xFFFFFFFF, {code}});
  return true;
}

// Takes a picture as if the camera's own button were pressed: the events carry no transaction id,
// and the faults that hold shots or completions do not apply. With rawAndJPEG the JPEG's handle is
// returned; a vanished camera returns 0.
uint32_t HVSimCamera::releaseShutter() {
  std::vector<Container> events;
  uint32_t handle = 0;
  {
    std::lock_guard lock(mutex_);
    if (vanished_) return 0;
    handle = newCapture(events);
  }
  events.push_back(Container{kCaptureComplete, 0xFFFFFFFF, {}});
  for (const Container &event : events)
    pushEvent(event);
  return handle;
}

// Takes the shots that initiateCapture() held, oldest first, under their own transaction ids so
// that each completion matches its command. The count includes shots that found the store full:
// with room for one picture and three held shots, one picture is made, two StoreFull events
// follow, and the answer is 3.
std::size_t HVSimCamera::releaseShots() {
  std::vector<Container> events;
  std::size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    if (vanished_) return 0;
    for (const uint32_t transactionID : heldShots_)
      takeShot(transactionID, events);
    taken = heldShots_.size();
    heldShots_.clear();
  }
  for (const Container &event : events)
    pushEvent(event);
  return taken;
}

std::size_t HVSimCamera::releaseCompletes() {
  std::vector<Container> events;
  {
    std::lock_guard lock(mutex_);
    if (vanished_) return 0;
    // Swapping empties the list in one step under the lock; a completion held from here on waits
    // for the next release.
    events.swap(heldCompletes_);
  }
  for (const Container &event : events)
    pushEvent(event);
  return events.size();
}

// Looks up the folder once and takes the lock once for the whole batch. Like addObject(), it sends
// no events.
std::vector<uint32_t> HVSimCamera::addObjects(uint32_t storageID, std::size_t count,
                                              uint64_t size) {
  std::lock_guard lock(mutex_);
  const uint32_t folder = folderFor(storageID);
  std::vector<uint32_t> handles;
  handles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t handle = nextHandle_++;
    char name[32];
    // The last six digits of the handle make the name: handle 1234567 becomes HV234567.JPG.
    std::snprintf(name, sizeof name, "HV%06u.JPG", handle % 1000000);
    Object o{handle, storageID, folder, kFormatEXIFJPEG, name, size, "20261216T091414", nullptr};
    // Handles only grow, so the end is the right hint, and inserting does not have to search.
    objects_.emplace_hint(objects_.end(), handle, std::move(o));
    handles.push_back(handle);
  }
  return handles;
}

// The data is shared, so a data phase already handed out stays readable after its object is
// deleted.
std::shared_ptr<const HVSimData> HVSimCamera::contentOf(const Object &o) const {
  if (o.content) return o.content;
  return std::make_shared<DerivedData>(o.handle, o.size);
}

// Makes one picture and appends its events in the order a host should see them: the folder if it
// is new, the raw file if there is one, then the JPEG. The caller holds mutex_ and delivers the
// events afterwards.
uint32_t HVSimCamera::newCapture(std::vector<Container> &events) {
  // Has to be looked up before folderFor() creates the folder, or a new folder would never be
  // reported.
  const bool folderExisted = [&] {
    for (const auto &[h, o] : objects_)
      if (o.storageID == config_.captureStorage && o.name == "100HVSIM") return true;
    return false;
  }();
  const uint32_t folder = folderFor(config_.captureStorage);
  if (!folderExisted) events.push_back(Container{kObjectAdded, 0xFFFFFFFF, {folder}});
  const uint32_t shot = nextPicture_++;
  char name[32];
  // Both files share one picture number: shot 12 gives IMG_0012.DNG and IMG_0012.JPG. The raw file
  // has no stored content, so its 4 MiB are derived bytes.
  if (config_.rawAndJPEG) {
    std::snprintf(name, sizeof name, "IMG_%04u.DNG", shot % 10000);
    const uint32_t raw = nextHandle_++;
    objects_[raw] = Object{raw,     config_.captureStorage, folder, kFormatUndefined, name,
                           4 << 20, "20261216T091414",      nullptr};
    events.push_back(Container{kObjectAdded, 0xFFFFFFFF, {raw}});
  }
  const uint32_t handle = nextHandle_++;
  std::snprintf(name, sizeof name, "IMG_%04u.JPG", shot % 10000);
  Object o{handle, config_.captureStorage, folder, kFormatEXIFJPEG, name,
           0,      "20261216T091414",      nullptr};
  // A captureSize of 0 asks for a real JPEG, whose size is known only after encoding. Otherwise
  // the object gets the configured size and derived bytes, which do not form a picture.
  if (config_.captureSize == 0) {
    o.content =
        HVSimData::ofBytes(HVSimJPEG::picture(config_.pictureWidth, config_.pictureHeight, shot));
    o.size = o.content->size();
  } else {
    o.size = config_.captureSize;
  }
  objects_[handle] = o;
  events.push_back(Container{kObjectAdded, 0xFFFFFFFF, {handle}});
  // Counts shots, not files, so a raw and JPEG pair uses up one. With room for 2, the first shot
  // leaves 1; the second reaches 0, still succeeds, and makes the store full for the next.
  if (faults_.roomForPictures && --*faults_.roomForPictures <= 0) {
    faults_.roomForPictures.reset();
    faults_.storeFull = true;
  }
  return handle;
}

// Runs one transaction in a fixed order: delay, stall, then either one fault answer or the real
// handler. A fault answer replaces the handler, so the camera's state does not change, and it
// comes before the checks for a known operation and an open session.
HVSimCamera::Result HVSimCamera::transact(const Container &command,
                                          std::span<const uint8_t> dataOut, StallMode stallMode) {
  std::unique_lock lock(mutex_);
  if (vanished_) return Result{{}, nullptr, {}, true, std::nullopt};
  if (auto d = faults_.delay.find(command.code); d != faults_.delay.end()) {
    // Copied because the lock is released for the sleep, and setFaults() may replace the map
    // meanwhile.
    const auto delay = d->second;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  const bool stalls = faults_.stall.count(command.code) > 0;
  if (stalls && stallMode == StallMode::block) {
    // Waiting for a changed generation, rather than for a flag, means nobody has to reset
    // anything, and a spurious wake-up simply waits again.
    const uint64_t generation = stallGeneration_;
    ++heldInStall_;
    stallReleased_.wait(lock, [&] { return vanished_ || stallGeneration_ != generation; });
    --heldInStall_;
  }
  // Checked again, since the delay and the stall both let go of the lock and the camera may have
  // vanished in between.
  if (vanished_) return Result{{}, nullptr, {}, true, std::nullopt};
  Result result;
  // Looked up after the waits: an iterator taken earlier would not survive a setFaults() during
  // them.
  auto busy = faults_.busyTimes.find(command.code);
  // A fixed answer lasts until the faults change and goes before the busy faults, whose counts it
  // leaves alone.
  if (auto r = faults_.respond.find(command.code); r != faults_.respond.end()) {
    result.response = answer(r->second, command.transactionID);
  } else if (busy != faults_.busyTimes.end() && busy->second > 0) {
    // Counts down per operation: a count of 2 gives two busy answers, and the third attempt goes
    // on to the checks below.
    --busy->second;
    result.response = answer(kDeviceBusy, command.transactionID);
  } else if (auto object = faults_.busyObjectInfo.find(param(command, 0));
             command.code == kGetObjectInfo && object != faults_.busyObjectInfo.end() &&
             object->second > 0) {
    // Counted per object handle and used by GetObjectInfo alone, so one object can be busy while
    // others answer.
    --object->second;
    result.response = answer(kDeviceBusy, command.transactionID);
  } else if (faults_.busyShare > 0 &&
             (faults_.busyShareOperations.empty() ||
              faults_.busyShareOperations.count(command.code) > 0) &&
             drawShare() < faults_.busyShare) {
    // Counts the busy answers that came from the share, not those from the two counted faults
    // above.
    ++faultCounts_.busy;
    result.response = answer(kDeviceBusy, command.transactionID);
  } else {
    // The lock goes along because getStream() lets go of it while it waits for a frame.
    result = handle(command, dataOut, lock);
  }
  // In report mode the work is done by now, and the flag leaves it to the caller to hold the
  // answer back. In block mode the wait is already over. A vanished camera has nothing to hold.
  result.stalled = stalls && stallMode == StallMode::report && !result.vanished;
  // Fault answers count as served; a transaction that ended in vanishing does not.
  if (!result.vanished) ++transactions_;
  if (result.vanished) {
    // vanish() may have come while the transaction waited, and told its owner then.
    const bool first = !vanished_;
    vanished_ = true;
    stallReleased_.notify_all();
    lock.unlock();
    // Called without the lock, so the owner may call back into the camera.
    if (first && onVanish) onVanish();
  }
  return result;
}

uint32_t HVSimCamera::Transaction::param(std::size_t i) const {
  // The leading :: selects the free function; without it the name would find this member.
  return ::param(command, i);
}

void HVSimCamera::Transaction::ok(std::vector<uint32_t> params) {
  result.response = answer(kOK, command.transactionID, std::move(params));
}

// Sets the response alone, so handlers check for failure before they add data or events.
void HVSimCamera::Transaction::fail(uint16_t code) {
  result.response = answer(code, command.transactionID);
}

HVSimCamera::Result HVSimCamera::handle(const Container &command, std::span<const uint8_t> dataOut,
                                        std::unique_lock<std::mutex> &lock) {
  Transaction t{command, dataOut, lock, {}};
  // An operation that exists but is not offered counts as not found. This comes before the session
  // check, so it is answered kOperationNotSupported even without a session.
  const auto operation =
      std::find_if(std::begin(kOperations), std::end(kOperations),
                   [&](const Operation &o) { return o.code == command.code && offers(o.offered); });
  if (operation == std::end(kOperations)) {
    t.fail(kOperationNotSupported);
  } else if (operation->needsSession && !session_) {
    t.fail(kSessionNotOpen);
  } else {
    (this->*operation->handler)(t);
  }
  // Moved explicitly, because a member of a local is not moved on return by itself.
  return std::move(t.result);
}

bool HVSimCamera::storageValid(uint32_t id) const {
  return (config_.cardStorage && id == kCardStorage) || (config_.ramStorage && id == kRAMStorage);
}

// Hands out object data and applies the fault that makes the camera vanish after a total number of
// bytes, counted over all downloads. With a limit of 1000 and 600 served, a 500-byte object
// vanishes after 400 bytes, while a 400-byte one still completes. The data phase is given whole
// even then, and vanishAfterBytes says how much of it gets through.
void HVSimCamera::serveObjectBytes(Transaction &t, std::shared_ptr<const HVSimData> data) {
  const uint64_t n = data->size();
  if (faults_.vanishAfterObjectBytes && objectBytesServed_ + n > *faults_.vanishAfterObjectBytes) {
    t.result.vanished = true;
    t.result.vanishAfterBytes = *faults_.vanishAfterObjectBytes -
                                std::min(objectBytesServed_, *faults_.vanishAfterObjectBytes);
    objectBytesServed_ = *faults_.vanishAfterObjectBytes;
  } else {
    objectBytesServed_ += n;
  }
  t.result.dataIn = std::move(data);
}

void HVSimCamera::getDeviceInfo(Transaction &t) {
  t.result.dataIn = HVSimData::ofBytes(deviceInfo());
  t.ok();
}

void HVSimCamera::openSession(Transaction &t) {
  // The fault goes first, so it also decides the answer when a session is already open.
  if (faults_.failOpenSession) {
    t.fail(kGeneralError);
  } else if (session_) {
    t.fail(kSessionAlreadyOpen);
  } else {
    session_ = true;
    t.ok();
  }
}

void HVSimCamera::closeSession(Transaction &t) {
  session_ = false;
  // Closing drops an open capture without a CaptureComplete event. The running stream and the
  // properties are left as they are.
  openCapture_ = false;
  t.ok();
}

void HVSimCamera::getStorageIDs(Transaction &t) {
  Packer p;
  std::vector<uint32_t> ids;
  if (config_.cardStorage) ids.push_back(kCardStorage);
  if (config_.ramStorage) ids.push_back(kRAMStorage);
  p.u32Array(ids);
  t.result.dataIn = HVSimData::ofBytes(p.take());
  t.ok();
}

void HVSimCamera::getStorageInfo(Transaction &t) {
  if (!storageValid(t.param(0))) return t.fail(kInvalidStorageID);
  t.result.dataIn = HVSimData::ofBytes(storageInfo(t.param(0)));
  t.ok();
}

// Serves both the count and the list, so the two agree. Storage 0xFFFFFFFF means every store.
// Parent 0 means no filter, 0xFFFFFFFF the top level, and another handle that object's direct
// children: on a fresh card, 0xFFFFFFFF lists DCIM, while 0 lists DCIM and 100HVSIM.
void HVSimCamera::listObjects(Transaction &t) {
  const uint32_t storage = t.param(0);
  const uint32_t parent = t.param(2);
  if (storage != 0xFFFFFFFF && !storageValid(storage)) return t.fail(kInvalidStorageID);
  if (parent != 0 && parent != 0xFFFFFFFF && !objects_.count(parent)) {
    return t.fail(kInvalidObjectHandle);
  }
  std::vector<uint32_t> handles;
  for (const auto &[h, o] : objects_) {
    if (storage != 0xFFFFFFFF && o.storageID != storage) continue;
    if (parent == 0xFFFFFFFF && o.parent != 0) continue;
    if (parent != 0 && parent != 0xFFFFFFFF && o.parent != parent) continue;
    handles.push_back(h);
  }
  if (t.command.code == kGetNumObjects) return t.ok({static_cast<uint32_t>(handles.size())});
  Packer p;
  p.u32Array(handles);
  t.result.dataIn = HVSimData::ofBytes(p.take());
  t.ok();
}

void HVSimCamera::getObjectInfo(Transaction &t) {
  const uint32_t h = t.param(0);
  // The live view handle names no stored object, so it is answered before the lookup, with size 0
  // because the next frame is not encoded yet.
  if (h == kSonyLiveViewHandle && config_.vendorExtensionID == kVendorSony) {
    Object frame{h, 0, 0, kFormatEXIFJPEG, "liveview.jpg", 0, {}, nullptr};
    t.result.dataIn = HVSimData::ofBytes(objectInfo(frame));
    return t.ok();
  }
  auto it = objects_.find(h);
  if (it == objects_.end()) return t.fail(kInvalidObjectHandle);
  t.result.dataIn = HVSimData::ofBytes(objectInfo(it->second));
  t.ok();
}

void HVSimCamera::getObject(Transaction &t) {
  const uint32_t h = t.param(0);
  if (h == kSonyLiveViewHandle && config_.vendorExtensionID == kVendorSony) {
    // Asked once per request, since asking uses up one of the counted busy answers.
    if (previewBusy()) return t.fail(kDeviceBusy);
    t.result.dataIn = HVSimData::ofBytes(
        HVSimJPEG::encode(config_.liveViewWidth, config_.liveViewHeight, liveViewFrames_++));
    return t.ok();
  }
  auto it = objects_.find(h);
  if (it == objects_.end() || it->second.isFolder()) return t.fail(kInvalidObjectHandle);
  std::shared_ptr<const HVSimData> content = contentOf(it->second);
  // One draw decides whether to cut, a second how much remains: a draw of 0.25 keeps 250 of 1000
  // bytes. The response still says OK, so a host can notice the cut only by the length. Empty
  // objects take no draw.
  if (content->size() > 0 && faults_.cutDownloadShare > 0 &&
      drawShare() < faults_.cutDownloadShare) {
    ++faultCounts_.cutDownloads;
    const auto kept = static_cast<uint64_t>(drawShare() * static_cast<double>(content->size()));
    content = std::make_shared<SliceData>(std::move(content), 0, kept);
  }
  serveObjectBytes(t, std::move(content));
  t.ok();
}

void HVSimCamera::getPartialObject(Transaction &t) {
  auto it = objects_.find(t.param(0));
  if (it == objects_.end() || it->second.isFolder()) return t.fail(kInvalidObjectHandle);
  const uint64_t offset = t.param(1);
  const uint64_t size = it->second.size;
  // Clamped to what is there: from 900 in a 1000-byte object, a request for 200 gets 100. An
  // offset at or past the end gives 0 bytes and OK, not an error. The test comes first because
  // size - offset is unsigned and would wrap.
  uint64_t n = offset >= size ? 0 : std::min<uint64_t>(t.param(2), size - offset);
  // Both limits shorten the answer further. With a chunk limit of 64 and an object end of 950,
  // those 100 bytes become 64 and then 50.
  if (faults_.partialChunkLimit) n = std::min<uint64_t>(n, *faults_.partialChunkLimit);
  if (faults_.partialObjectEnd)
    n = offset >= *faults_.partialObjectEnd
            ? 0
            : std::min<uint64_t>(n, *faults_.partialObjectEnd - offset);
  if (n > 0 && faults_.cutDownloadShare > 0 && drawShare() < faults_.cutDownloadShare) {
    ++faultCounts_.cutDownloads;
    // A cut here serves nothing at all, unlike getObject(), which keeps a part.
    n = 0;
  }
  serveObjectBytes(t, std::make_shared<SliceData>(contentOf(it->second), offset, n));
  // The response parameter tells the host how many bytes it got, so it can ask for the rest.
  t.ok({static_cast<uint32_t>(n)});
}

void HVSimCamera::getThumb(Transaction &t) {
  auto it = objects_.find(t.param(0));
  if (it == objects_.end() || it->second.isFolder()) return t.fail(kInvalidObjectHandle);
  // The size must match the 32 by 24 that objectInfo() announces. The handle picks the image, so
  // different objects can be told apart.
  t.result.dataIn = HVSimData::ofBytes(HVSimJPEG::encode(32, 24, it->first));
  t.ok();
}

void HVSimCamera::deleteObject(Transaction &t) {
  auto it = objects_.find(t.param(0));
  if (it == objects_.end()) return t.fail(kInvalidObjectHandle);
  objects_.erase(it);
  t.ok();
}

void HVSimCamera::initiateCapture(Transaction &t) {
  // A held shot is accepted with OK at once, but the picture and its events wait for
  // releaseShots(). A late completion of the previous shot still goes out now.
  if (faults_.holdShots) {
    if (heldCaptureComplete_) {
      t.result.events.push_back(*heldCaptureComplete_);
      heldCaptureComplete_.reset();
    }
    heldShots_.push_back(t.command.transactionID);
    return t.ok();
  }
  takeShot(t.command.transactionID, t.result.events);
  t.ok();
}

// Takes one shot for a command and decides when its CaptureComplete goes out: by
// releaseCompletes(), with the next shot, or at once, in that order of preference. The caller
// holds mutex_.
void HVSimCamera::takeShot(uint32_t transactionID, std::vector<Container> &events) {
  // The previous shot's late completion goes first, so completions keep the order of their shots.
  if (heldCaptureComplete_) {
    events.push_back(*heldCaptureComplete_);
    heldCaptureComplete_.reset();
  }
  // A full store ends the shot with StoreFull: no picture, and no CaptureComplete either.
  if (faults_.storeFull) {
    events.push_back(Container{kStoreFull, 0xFFFFFFFF, {config_.captureStorage}});
    return;
  }
  newCapture(events);
  const Container complete{kCaptureComplete, transactionID, {}};
  if (faults_.holdCompletes) {
    heldCompletes_.push_back(complete);
  } else if (config_.captureCompleteLate) {
    heldCaptureComplete_ = complete;
  } else {
    events.push_back(complete);
  }
}

// Takes one picture at the start. The CaptureComplete comes from terminateOpenCapture(), under
// that command's transaction id. A second start is busy until then.
void HVSimCamera::initiateOpenCapture(Transaction &t) {
  if (openCapture_) return t.fail(kDeviceBusy);
  openCapture_ = true;
  newCapture(t.result.events);
  t.ok();
}

void HVSimCamera::terminateOpenCapture(Transaction &t) {
  // A real open capture is ended first; the stream is touched only when there is none. With
  // neither running, the command fails below.
  if (!openCapture_ && streamRunning()) {
    // This camera runs its live view as an open-ended capture: ending that capture
    // ends the stream (libgphoto2's "movie" widget set to 0 sends this).
    properties_[kEnabledStreams].value = int64_t{0};
    t.result.events.push_back(Container{kDevicePropChanged, 0xFFFFFFFF, {kEnabledStreams}});
    return t.ok();
  }
  if (!openCapture_) return t.fail(kInvalidParameter);
  openCapture_ = false;
  t.result.events.push_back(Container{kCaptureComplete, t.command.transactionID, {}});
  t.ok();
}

void HVSimCamera::getDeviceProperty(Transaction &t) {
  // Property codes are 16 bits wide, so the upper half of the parameter is dropped.
  auto it = properties_.find(static_cast<uint16_t>(t.param(0)));
  if (it == properties_.end()) return t.fail(kDevicePropNotSupported);
  if (t.command.code == kGetDevicePropDesc) {
    t.result.dataIn = HVSimData::ofBytes(propertyDesc(it->second));
  } else {
    Packer p;
    packValue(p, it->second, it->second.value);
    t.result.dataIn = HVSimData::ofBytes(p.take());
  }
  t.ok();
}

// Shared by the standard operation and the two Sony ones. The checks run from unknown property to
// read-only, refused by a fault, and bad value; nothing changes until they have all passed.
void HVSimCamera::setDeviceProperty(Transaction &t) {
  const uint16_t code = static_cast<uint16_t>(t.param(0));
  auto it = properties_.find(code);
  if (it == properties_.end()) return t.fail(kDevicePropNotSupported);
  if (!it->second.writable) return t.fail(kAccessDenied);
  if (auto refused = faults_.refuseSet.find(code); refused != faults_.refuseSet.end()) {
    return t.fail(refused->second);
  }
  Value v;
  if (!unpackValue(it->second, t.dataOut, v) || !valueAllowed(it->second, v)) {
    return t.fail(kInvalidDevicePropValue);
  }
  // Compared before the value is stored. A real change restarts the frame clock, and -1 makes
  // frame 0 the next one, due at once. Setting the same value again leaves a running stream
  // undisturbed.
  if (code == kEnabledStreams && v != it->second.value) {
    streamStart_ = std::chrono::steady_clock::now();
    streamFrame_ = -1;
  }
  it->second.value = v;
  // Sent even when the value stayed the same.
  t.result.events.push_back(Container{kDevicePropChanged, 0xFFFFFFFF, {code}});
  t.ok();
}

void HVSimCamera::getStreamInfo(Transaction &t) {
  // One video stream of JPEG frames, no frame or packet headers; the time
  // resolution in microseconds.
  Packer p;
  p.u64(36).u64(1000000).u32(0).u32(4u << 20).u32(0).u32(4u << 20).u32(0);
  t.result.dataIn = HVSimData::ofBytes(p.take());
  t.ok();
}

void HVSimCamera::getStream(Transaction &t) {
  if (!streamRunning()) return t.fail(kAccessDenied);
  if (previewBusy()) return t.fail(kDeviceBusy);
  t.result.dataIn = nextStreamFrame(t.lock);
  // The camera may have vanished while nextStreamFrame() waited without the lock; the frame is
  // then not answered with OK.
  if (vanished_) {
    t.result.vanished = true;
    return;
  }
  t.ok();
}

bool HVSimCamera::streamRunning() const {
  auto it = properties_.find(kEnabledStreams);
  return config_.streamLiveView && it != properties_.end() && it->second.value == Value{int64_t{1}};
}

// Not a mere query: every call uses up one counted busy answer. The time limit is looked at once
// the count is used up.
bool HVSimCamera::previewBusy() {
  if (faults_.previewBusyCount > 0) {
    --faults_.previewBusyCount;
    return true;
  }
  return faults_.previewBusyUntil && std::chrono::steady_clock::now() < *faults_.previewBusyUntil;
}

// Gives the frame that is due now and skips those nobody fetched. At 10 frames per second, 250 ms
// after the start, frame 2 is current: if 0 was the last served, 2 is next and 1 is lost; if 2 was
// already served, the call waits for 3 at 300 ms. A rate of 0 or less serves the next frame
// without waiting.
std::shared_ptr<const HVSimData> HVSimCamera::nextStreamFrame(std::unique_lock<std::mutex> &lock) {
  using namespace std::chrono;
  const double fps = config_.liveViewFPS;
  int64_t frame = streamFrame_ + 1;
  if (fps > 0) {
    const auto readyAt = [&](int64_t n) {
      return streamStart_ +
             duration_cast<steady_clock::duration>(duration<double>(static_cast<double>(n) / fps));
    };
    const auto now = steady_clock::now();
    const auto current = static_cast<int64_t>(duration<double>(now - streamStart_).count() * fps);
    if (current > streamFrame_) {
      frame = current;
    } else {
      // Too early: wait for the camera's next frame, without holding other callers.
      const auto until = readyAt(frame);
      lock.unlock();
      std::this_thread::sleep_until(until);
      lock.lock();
      // Another caller may have taken this frame during the wait. If two wait for frame 3, the
      // first gets 3 and the second 4, so no frame number is served twice.
      frame = std::max(frame, streamFrame_ + 1);
    }
  }
  streamFrame_ = frame;
  // Counts frames served, not frames skipped.
  ++liveViewFrames_;
  return HVSimData::ofBytes(HVSimJPEG::encode(config_.liveViewWidth, config_.liveViewHeight,
                                              static_cast<uint64_t>(frame)));
}

// The dataset has no field names, so the order of the calls is the format. Operations and
// properties are read from the live table and map, so what the configuration adds or removes shows
// up here.
std::vector<uint8_t> HVSimCamera::deviceInfo() const {
  Packer p;
  p.u16(100).u32(config_.vendorExtensionID).u16(100).string(config_.vendorExtensionDesc).u16(0);
  p.u16Array(operations());
  const std::vector<uint16_t> events = {kObjectAdded, kObjectRemoved, kDevicePropChanged,
                                        kCaptureComplete};
  p.u16Array(events);
  std::vector<uint16_t> props;
  for (const auto &[code, prop] : properties_)
    props.push_back(code);
  p.u16Array(props);
  const std::vector<uint16_t> captureFormats = {kFormatEXIFJPEG};
  const std::vector<uint16_t> imageFormats = {kFormatEXIFJPEG, kFormatUndefined,
                                              kFormatAssociation};
  p.u16Array(captureFormats).u16Array(imageFormats);
  p.string(config_.manufacturer)
      .string(config_.model)
      .string(config_.deviceVersion)
      .string(config_.serial);
  return p.take();
}

std::vector<uint8_t> HVSimCamera::storageInfo(uint32_t storageID) const {
  Packer p;
  const bool ram = storageID == kRAMStorage;
  p.u16(ram ? kStorageFixedRAM : kStorageRemovableRAM).u16(2).u16(0);
  // The full-store fault shows on the store that captures go to; the other keeps reporting free
  // space. The sizes are fixed and do not follow the objects stored.
  const bool full = faults_.storeFull && storageID == config_.captureStorage;
  p.u64(64ULL << 30).u64(full ? 0 : 32ULL << 30).u32(full ? 0 : 1000);
  p.string(ram ? "Camera RAM" : "SD Card").string(ram ? "RAM" : "HVSIM");
  return p.take();
}

std::vector<uint8_t> HVSimCamera::objectInfo(const Object &o) const {
  Packer p;
  // The field has 32 bits, so an object of 5 GiB reports 0xFFFFFFFF instead of a wrapped, much
  // smaller size.
  const uint32_t size32 = o.size > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<uint32_t>(o.size);
  p.u32(o.storageID).u16(o.format).u16(0).u32(size32);
  p.u16(o.isFolder() ? 0 : kFormatEXIFJPEG)
      .u32(0)
      .u32(o.isFolder() ? 0 : 32)
      .u32(o.isFolder() ? 0 : 24);
  p.u32(0).u32(0).u32(0);
  p.u32(o.parent).u16(o.isFolder() ? 1 : 0).u32(0).u32(0);
  p.string(o.name).string(o.captureDate).string(o.captureDate).string("");
  return p.take();
}

// Signed and unsigned types share a case, because the cast keeps the same low bits: -333 as kInt16
// goes out as 0xFEB3. The value must hold a string exactly when the type is kString, or std::get
// throws.
void HVSimCamera::packValue(Packer &packer, const Property &p, const Value &value) const {
  if (p.dataType == kString) {
    packer.string(std::get<std::string>(value));
    return;
  }
  const int64_t v = std::get<int64_t>(value);
  switch (p.dataType) {
    case kInt8:
    case kUInt8:
      packer.u8(static_cast<uint8_t>(v));
      break;
    case kInt16:
    case kUInt16:
      packer.u16(static_cast<uint16_t>(v));
      break;
    default:
      packer.u32(static_cast<uint32_t>(v));
      break;
  }
}

// The reverse of packValue(). Returns false when the data cannot be read as the property's type,
// and leaves value unset then.
bool HVSimCamera::unpackValue(const Property &p, std::span<const uint8_t> data,
                              Value &value) const {
  Unpacker u(data);
  switch (p.dataType) {
    case kString: {
      std::string s;
      if (!u.string(s)) return false;
      value = s;
      return true;
    }
    case kInt8:
    case kUInt8: {
      uint8_t v;
      if (!u.u8(v)) return false;
      value = p.dataType == kInt8 ? int64_t{static_cast<int8_t>(v)} : int64_t{v};
      return true;
    }
    case kInt16:
    case kUInt16: {
      uint16_t v;
      if (!u.u16(v)) return false;
      // The signed cast restores the sign: 0xFEB3 becomes -333 for kInt16, which matches the
      // stored choice, but 65203 for kUInt16.
      value = p.dataType == kInt16 ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
      return true;
    }
    default: {
      uint32_t v;
      if (!u.u32(v)) return false;
      value = p.dataType == kInt32 ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
      return true;
    }
  }
}

// Choices, when there are any, decide alone; otherwise the value must lie in the range and on a
// step. For the focal length, 1800 to 5500 by 100, 3500 passes and 3550 does not. A step of 0 or
// less allows every value in range. Without choices the value is taken as an integer, so a string
// property needs choices.
bool HVSimCamera::valueAllowed(const Property &p, const Value &value) const {
  if (value.index() != p.value.index()) return false;
  if (!p.choices.empty())
    return std::find(p.choices.begin(), p.choices.end(), value) != p.choices.end();
  const int64_t v = std::get<int64_t>(value);
  return v >= p.min && v <= p.max && (p.step <= 0 || (v - p.min) % p.step == 0);
}

std::vector<uint8_t> HVSimCamera::propertyDesc(const Property &p) const {
  Packer packer;
  packer.u16(p.code).u16(p.dataType).u8(p.writable ? 1 : 0);
  // The factory default comes before the current value in the dataset.
  packValue(packer, p, p.factory);
  packValue(packer, p, p.value);
  if (p.choices.empty()) {
    // The form flag tells the host what follows: 1 for minimum, maximum and step, 2 for a 16-bit
    // count and that many values. It has to follow the same test as valueAllowed(), so that the
    // host is offered what a set will accept.
    packer.u8(1);
    packValue(packer, p, Value{p.min});
    packValue(packer, p, Value{p.max});
    packValue(packer, p, Value{p.step});
  } else {
    packer.u8(2).u16(static_cast<uint16_t>(p.choices.size()));
    for (const Value &v : p.choices)
      packValue(packer, p, v);
  }
  return packer.take();
}
