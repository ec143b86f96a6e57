// A PTP camera that libgphoto2's PTP driver accepts: device info, a session, a card
// and a camera-RAM storage (or either alone) with folders and objects, the standard
// device properties (enumerations and ranges), capture by request and on the
// camera's own release with ObjectAdded and CaptureComplete events (StoreFull when
// full), live view on the PTP 1.1 stream path and the Sony path, and faults on demand
// (refused property writes, Busy answers). It answers one transaction at a time
// through transact(); the ways in (the PTP/IP server, the simulated device of the
// pass-through layer) frame the containers. Object contents are derived from the
// object and the offset, so an object of several GiB costs no memory and a download
// can be checked byte for byte.
//
// Thread-safe: every public member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "simulator/HVSimPTP.h"

// The bytes of a data-in phase, read in ranges so that large objects are never held.
class HVSimData {
 public:
  virtual ~HVSimData() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` with the bytes from `offset`; the range lies within size().
  virtual void read(uint64_t offset, std::span<uint8_t> out) const = 0;
  std::vector<uint8_t> readAll() const;

  static std::shared_ptr<const HVSimData> ofBytes(std::vector<uint8_t> bytes);
};

class HVSimCamera {
 public:
  static constexpr uint32_t kCardStorage = 0x00010001;
  static constexpr uint32_t kRAMStorage = 0x00020001;

  using Value = std::variant<int64_t, std::string>;

  // A device property as GetDevicePropDesc describes it: an enumeration of `choices`
  // (libgphoto2 shows a radio or menu widget), or, with no choices, the range from
  // `min` to `max` in steps of `step` (a range widget where libgphoto2's table gives
  // the property one: FNumber, ExposureIndex, FocalLength). Writes of a value outside
  // the form are refused with Invalid_DeviceProp_Value.
  struct PropertyDefinition {
    uint16_t code = 0;
    uint16_t dataType = HVSimPTP::kUInt16;
    bool writable = true;
    Value value = int64_t{0};
    std::vector<Value> choices;
    int64_t min = 0, max = 0, step = 0;
  };

  struct Config {
    std::string manufacturer = "Halvo Simulated Camera Co.";
    std::string model = "SimCam 1";
    std::string serial = "SIM0001";
    std::string deviceVersion = "1.0";
    uint16_t usbVendorID = 0x1d6b;
    uint16_t usbProductID = 0x0104;
    // 0 for a plain PTP camera; 0x11 (Sony) adds live view and Sony property writes.
    uint32_t vendorExtensionID = 0;
    std::string vendorExtensionDesc;
    bool ramStorage = true;
    // Without it the camera's only storage is its camera RAM (with ramStorage), as
    // phones and cameras without a card slot report their own memory.
    bool cardStorage = true;
    // Where captures land.
    uint32_t captureStorage = kCardStorage;
    // Size of a captured picture with derived content (benchmarks); 0 captures a real
    // JPEG picture of pictureWidth x pictureHeight showing its shot number.
    uint64_t captureSize = 0;
    int pictureWidth = 1600;
    int pictureHeight = 1200;
    int liveViewWidth = 160;
    int liveViewHeight = 120;
    // Live view as libgphoto2 takes it from a camera of no vendor it knows: the PTP 1.1
    // stream (SupportedStreams, EnabledStreams, GetStreamInfo, GetStream). Without it
    // (and without the Sony extension) libgphoto2 answers a preview with -6.
    bool streamLiveView = false;
    // The camera's live-view frame rate; 0 renders a frame for every request. A
    // request that comes before the next frame is ready waits for it, as a camera
    // whose sensor delivers frames at its own pace: every answer is a new frame, the
    // frames skipped while nobody asked are dropped, and no client gets more frames
    // per second than this (the wait is at most one frame interval and holds the
    // caller's thread; attach to the pass-through without answersAtOnce).
    double liveViewFPS = 30;
    // A captured picture's CaptureComplete comes only with the next capture request's
    // answer, before that capture's own events: a USB camera's CaptureComplete that
    // reaches the host on a later interrupt read, after a quick next trigger.
    bool captureCompleteLate = false;
    // Each picture is stored as two files, a RAW one and then its JPEG, each with its
    // own ObjectAdded, as a camera set to RAW+JPEG stores them.
    bool rawAndJPEG = false;
    // Added to the standard properties, or replacing the one of the same code.
    std::vector<PropertyDefinition> properties;
    // Standard properties the camera does not offer.
    std::vector<uint16_t> withoutProperties;
  };

  // Faults on demand, per operation code where it applies.
  struct Faults {
    std::map<uint16_t, std::chrono::milliseconds> delay;
    std::map<uint16_t, uint16_t> respond;  // answer this response code instead
    std::set<uint16_t> stall;              // hold until releaseStalls() or vanish()
    bool failOpenSession = false;
    // GetPartialObject serves at most this many bytes per chunk (0: empty chunks).
    std::optional<uint32_t> partialChunkLimit;
    // GetPartialObject serves no byte at or past this offset: the chunk that reaches
    // it comes short, the ones after it come empty (a transfer that ends early).
    std::optional<uint64_t> partialObjectEnd;
    // The camera vanishes once this many object bytes were served in all.
    std::optional<uint64_t> vanishAfterObjectBytes;
    // SetDevicePropValue of these properties answers the given response (such as
    // Invalid_DeviceProp_Value or Access_Denied) and changes nothing.
    std::map<uint16_t, uint16_t> refuseSet;
    // The next n transactions of the operation answer Device_Busy, then it works again
    // (counted down as they come; a DeleteObject that fails transiently).
    std::map<uint16_t, int> busyTimes;
    // GetObjectInfo of these objects answers Device_Busy the next n times.
    std::map<uint32_t, int> busyObjectInfo;
    // A share (0 to 1) of transactions answers Device_Busy, as a camera that is busy
    // now and then: every operation, or only those in busyShareOperations. Which
    // transactions fail follows a pseudo-random sequence from shareSeed that starts
    // over with setFaults, so the same seed and the same transactions fail alike.
    double busyShare = 0;
    std::set<uint16_t> busyShareOperations;
    // A share (0 to 1) of object downloads ends early: GetObject serves fewer bytes
    // than the object holds (a consistent but short data phase), and a
    // GetPartialObject chunk comes empty, which ends libgphoto2's chunk loop. Drawn
    // from the same sequence.
    double cutDownloadShare = 0;
    uint64_t shareSeed = 1;
    // Live-view requests (GetStream, Sony's live-view GetObject) answer Device_Busy:
    // the next previewBusyCount of them, and every one until previewBusyUntil.
    int previewBusyCount = 0;
    std::optional<std::chrono::steady_clock::time_point> previewBusyUntil;
    // The capture storage is full: its information reports no free space, and a
    // capture request is answered OK, stores nothing and is followed by the event
    // StoreFull with the storage's id.
    bool storeFull = false;
    // The capture storage has room for this many more pictures; the one that takes
    // the last room turns storeFull on.
    std::optional<int> roomForPictures;
    // Capture requests are answered OK at once and their shots taken only by
    // releaseShots(), in order, as a camera still busy with a shot buffers the next
    // trigger. A CaptureComplete held back by captureCompleteLate still comes with
    // the request's answer.
    bool holdShots = false;
    // The CaptureComplete of each shot requested is kept until releaseCompletes(), so
    // that the files of overlapping shots can come before either CaptureComplete, as a
    // camera that buffers shots may send them.
    bool holdCompletes = false;
  };

  // How often the share faults struck since the last setFaults.
  struct FaultCounts {
    uint64_t busy = 0;
    uint64_t cutDownloads = 0;
  };

  struct Object {
    uint32_t handle = 0;
    uint32_t storageID = 0;
    uint32_t parent = 0;  // 0 for a storage's root
    uint16_t format = HVSimPTP::kFormatUndefined;
    std::string name;
    uint64_t size = 0;
    std::string captureDate = "20261216T091414";
    // Explicit content (captured JPEGs); absent for derived content.
    std::shared_ptr<const HVSimData> content;
    bool isFolder() const { return format == HVSimPTP::kFormatAssociation; }
  };

  // What a transaction produced. A vanished camera answers nothing: the way in drops
  // the connection after sending `vanishAfterBytes` bytes of the data-in, if any.
  struct Result {
    HVSimPTP::Container response;
    std::shared_ptr<const HVSimData> dataIn;
    std::vector<HVSimPTP::Container> events;  // to deliver after the response
    bool vanished = false;
    std::optional<uint64_t> vanishAfterBytes;
    // The stall fault met a caller that may not block: the way in holds this answer
    // until releaseStalls() (onReleaseStalls tells it) or drops it when the camera goes.
    bool stalled = false;
  };

  // How transact meets the stall fault: hold the calling thread until released (a way
  // in with a thread per connection), or answer at once marked `stalled` (a way in
  // whose caller is a shared thread that must never block).
  enum class StallMode { block, report };

  HVSimCamera();
  explicit HVSimCamera(Config config);

  // The USB vendor id by which the driver tells a Fujifilm camera.
  static constexpr uint16_t kFujifilmUSBVendor = 0x04CB;
  // A camera of the Fujifilm kind: USB vendor 0x04CB, a product id libgphoto2 lists
  // for no model (so it opens as "USB PTP Class Camera"), captures landing in camera
  // RAM (a storage of type 3, FixedRAM), live view on the stream path. Its vendor
  // extension id stays 0: libgphoto2
  // switches to its Fujifilm code only for the id 0x0E, or for 0x06 (Microsoft) on USB
  // with vendor 0x04CB and "fujifilm.co.jp: 1.0;" in the extension text, and its
  // Fujifilm code needs operations this simulator does not have.
  static Config fujifilmKind();
  ~HVSimCamera();

  const Config &config() const { return config_; }

  // One transaction: `dataOut` is the data-out phase of operations that have one.
  Result transact(const HVSimPTP::Container &command, std::span<const uint8_t> dataOut,
                  StallMode stallMode = StallMode::block);
  // True for the operations whose data phase goes from the host to the camera.
  static bool hasDataOut(uint16_t operation);

  // Events that arise outside a transaction go to the sink, on the caller's thread.
  void setEventSink(std::function<void(const HVSimPTP::Container &)> sink);
  void pushEvent(const HVSimPTP::Container &event);

  // Test controls.
  void setFaults(Faults faults);
  // The faults as they stand (the Busy counts go down as they are used).
  Faults faults() const;
  FaultCounts faultCounts() const;
  void releaseStalls();
  // How many callers the stall fault holds now: a test releases them once they are in.
  std::size_t callersHeldInStall() const;
  void vanish();
  bool vanished() const;
  std::function<void()> onVanish;  // set before use; called once, on the vanishing thread
  // Set before use; called by releaseStalls(), on its thread, for answers held by a way in.
  std::function<void()> onReleaseStalls;

  // The shutter pressed on the camera itself: a new picture and, without any request,
  // ObjectAdded (after the folder's own ObjectAdded when the folder is new) and
  // CaptureComplete to the event sink. Answers the picture's handle; 0 when vanished.
  uint32_t releaseShutter();
  // Takes the shots that holdShots kept waiting, in the order they were requested,
  // their events (each shot's CaptureComplete before the next shot's events) to the
  // event sink. Answers how many it took.
  std::size_t releaseShots();
  // Sends the CaptureCompletes that holdCompletes kept, in the order of their shots.
  // Answers how many it sent.
  std::size_t releaseCompletes();

  // Adds an object of derived content below DCIM/100HVSIM of the storage.
  uint32_t addObject(uint32_t storageID, const std::string &name, uint64_t size);
  // A card holding many files at little cost: `count` objects of derived content and
  // `size` bytes each, named HVnnnnnn.JPG after their handles, below DCIM/100HVSIM.
  // Answers their handles in order.
  std::vector<uint32_t> addObjects(uint32_t storageID, std::size_t count, uint64_t size);
  // Adds an object with the given content (a benchmark's prepared bytes, which cost a
  // copy to serve where derived content costs a computation per byte).
  uint32_t addObject(uint32_t storageID, const std::string &name,
                     std::shared_ptr<const HVSimData> content);
  std::optional<Object> object(uint32_t handle) const;
  std::vector<Object> objects() const;
  // The byte at `offset` of a derived-content object created with `handle`.
  static uint8_t derivedByte(uint32_t handle, uint64_t offset);
  // Current value of a property (integer or text), for assertions.
  std::optional<std::variant<int64_t, std::string>> propertyValue(uint16_t code) const;
  // Changes a property as the camera's own dial would, with a DevicePropChanged event.
  bool turnDial(uint16_t code, std::variant<int64_t, std::string> value);
  bool sessionOpen() const;
  // Live-view frames answered, on either path.
  uint64_t liveViewFramesServed() const;
  // Transactions answered (vanished ones excluded), through every way in.
  uint64_t transactionsServed() const;

 private:
  struct Property : PropertyDefinition {
    Value factory;
  };

  // One transaction on its way through a handler: what came in and what goes back.
  struct Transaction {
    const HVSimPTP::Container &command;
    std::span<const uint8_t> dataOut;
    // Held; released only while a handler waits (the next live-view frame).
    std::unique_lock<std::mutex> &lock;
    Result result;

    uint32_t param(std::size_t i) const;
    void ok(std::vector<uint32_t> params = {});
    void fail(uint16_t code);
  };
  // The handler of one operation (or of several that share their work); runs under
  // mutex_ and fills the transaction's result.
  using Handler = void (HVSimCamera::*)(Transaction &);
  // Which cameras offer an operation.
  enum class Offered { always, streamLiveView, sony };
  struct Operation {
    uint16_t code;
    Handler handler;
    Offered offered;
    // GetDeviceInfo and OpenSession are answered before a session exists.
    bool needsSession;
  };
  // Every operation the simulator knows, in the order DeviceInfo lists them.
  static const Operation kOperations[];

  Result handle(const HVSimPTP::Container &command, std::span<const uint8_t> dataOut,
                std::unique_lock<std::mutex> &lock);
  bool offers(Offered offered) const;

  void getDeviceInfo(Transaction &t);
  void openSession(Transaction &t);
  void closeSession(Transaction &t);
  void getStorageIDs(Transaction &t);
  void getStorageInfo(Transaction &t);
  // GetNumObjects and GetObjectHandles: one listing, counted or answered.
  void listObjects(Transaction &t);
  void getObjectInfo(Transaction &t);
  void getObject(Transaction &t);
  void getPartialObject(Transaction &t);
  void getThumb(Transaction &t);
  void deleteObject(Transaction &t);
  void initiateCapture(Transaction &t);
  void initiateOpenCapture(Transaction &t);
  void terminateOpenCapture(Transaction &t);
  // GetDevicePropDesc and GetDevicePropValue.
  void getDeviceProperty(Transaction &t);
  // SetDevicePropValue and Sony's two control writes.
  void setDeviceProperty(Transaction &t);
  void getStreamInfo(Transaction &t);
  void getStream(Transaction &t);

  bool storageValid(uint32_t storageID) const;
  // Serves object bytes as the data-in, counting them towards vanishAfterObjectBytes.
  void serveObjectBytes(Transaction &t, std::shared_ptr<const HVSimData> data);
  std::vector<uint8_t> deviceInfo() const;
  std::vector<uint8_t> storageInfo(uint32_t storageID) const;
  std::vector<uint8_t> objectInfo(const Object &o) const;
  std::vector<uint8_t> propertyDesc(const Property &p) const;
  void packValue(HVSimPTP::Packer &packer, const Property &p,
                 const std::variant<int64_t, std::string> &value) const;
  bool unpackValue(const Property &p, std::span<const uint8_t> data,
                   std::variant<int64_t, std::string> &value) const;
  bool valueAllowed(const Property &p, const std::variant<int64_t, std::string> &value) const;
  uint32_t folderFor(uint32_t storageID);
  uint32_t newCapture(std::vector<HVSimPTP::Container> &events);
  // One requested shot: the CaptureComplete held back before, then the shot's own
  // events (StoreFull alone when the store is full).
  void takeShot(uint32_t transactionID, std::vector<HVSimPTP::Container> &events);
  bool previewBusy();
  // The next number of the share faults' sequence, in [0, 1).
  double drawShare();
  bool streamRunning() const;
  std::shared_ptr<const HVSimData> nextStreamFrame(std::unique_lock<std::mutex> &lock);
  std::vector<uint16_t> operations() const;
  std::shared_ptr<const HVSimData> contentOf(const Object &o) const;

  const Config config_;

  mutable std::mutex mutex_;
  std::condition_variable stallReleased_;
  // State below is guarded by mutex_.
  std::function<void(const HVSimPTP::Container &)> sink_;
  Faults faults_;
  uint64_t stallGeneration_ = 0;
  std::size_t heldInStall_ = 0;
  bool vanished_ = false;
  bool session_ = false;
  bool openCapture_ = false;
  // The last capture's CaptureComplete, held back by captureCompleteLate.
  std::optional<HVSimPTP::Container> heldCaptureComplete_;
  // The transaction ids of the capture requests whose shots holdShots keeps waiting.
  std::vector<uint32_t> heldShots_;
  // The CaptureCompletes that holdCompletes keeps, oldest first.
  std::vector<HVSimPTP::Container> heldCompletes_;
  uint32_t nextHandle_ = 1;
  uint32_t nextPicture_ = 1;
  uint64_t objectBytesServed_ = 0;
  uint64_t liveViewFrames_ = 0;
  // The stream's frame clock: frame n is ready at streamStart_ + n / liveViewFPS.
  std::chrono::steady_clock::time_point streamStart_;
  int64_t streamFrame_ = -1;  // the last frame answered
  uint64_t transactions_ = 0;
  uint64_t shareDraws_ = 0;
  FaultCounts faultCounts_;
  std::map<uint32_t, Object> objects_;
  std::map<uint16_t, Property> properties_;
};
