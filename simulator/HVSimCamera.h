// A PTP camera that libgphoto2's PTP driver accepts: device info, a session, a card
// and a camera-RAM storage with folders and objects, the standard device properties,
// capture with ObjectAdded and CaptureComplete events, Sony-style live view, and
// faults on demand. It answers one transaction at a time through transact(); the
// ways in (the PTP/IP server, the simulated device of the pass-through layer) frame
// the containers. Object contents are derived from the object and the offset, so an
// object of several GiB costs no memory and a download can be checked byte for byte.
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
    // Where captures land.
    uint32_t captureStorage = kCardStorage;
    // Size of a captured picture; 0 captures a small JPEG.
    uint64_t captureSize = 0;
    int liveViewWidth = 160;
    int liveViewHeight = 120;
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
  ~HVSimCamera();

  const Config &config() const { return config_; }

  // One transaction: `dataOut` is the data-out phase of operations that have one.
  Result transact(const HVSimPTP::Container &command, std::span<const uint8_t> dataOut,
                  StallMode stallMode = StallMode::block);
  // True for the operations whose data phase goes from the host to the camera.
  static bool hasDataOut(uint16_t operation);

  // Events that arise outside a transaction go to the sink, on the caller's thread.
  void setEventSink(std::function<void(const HVSimPTP::Container &)> sink);
  void pushEvent(HVSimPTP::Container event);

  // Test controls.
  void setFaults(Faults faults);
  void releaseStalls();
  void vanish();
  bool vanished() const;
  std::function<void()> onVanish;  // set before use; called once, on the vanishing thread
  // Set before use; called by releaseStalls(), on its thread, for answers held by a way in.
  std::function<void()> onReleaseStalls;

  // Adds an object of derived content below DCIM/100HVSIM of the storage.
  uint32_t addObject(uint32_t storageID, const std::string &name, uint64_t size);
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
  uint64_t liveViewFramesServed() const;
  // Transactions answered (vanished ones excluded), through every way in.
  uint64_t transactionsServed() const;

 private:
  struct Property {
    uint16_t code;
    uint16_t dataType;
    bool writable;
    std::variant<int64_t, std::string> factory;
    std::variant<int64_t, std::string> value;
    std::vector<std::variant<int64_t, std::string>> enumeration;  // empty: a range
    int64_t min = 0, max = 0, step = 0;
  };

  Result handle(const HVSimPTP::Container &command, std::span<const uint8_t> dataOut,
                std::unique_lock<std::mutex> &lock);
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
  uint32_t newCapture(uint32_t transactionID, std::vector<HVSimPTP::Container> &events);
  std::vector<uint16_t> operations() const;
  std::shared_ptr<const HVSimData> contentOf(const Object &o) const;

  const Config config_;

  mutable std::mutex mutex_;
  std::condition_variable stallReleased_;
  // State below is guarded by mutex_.
  std::function<void(const HVSimPTP::Container &)> sink_;
  Faults faults_;
  uint64_t stallGeneration_ = 0;
  bool vanished_ = false;
  bool session_ = false;
  bool openCapture_ = false;
  uint32_t nextHandle_ = 1;
  uint32_t nextPicture_ = 1;
  uint64_t objectBytesServed_ = 0;
  uint64_t liveViewFrames_ = 0;
  uint64_t transactions_ = 0;
  std::map<uint32_t, Object> objects_;
  std::map<uint16_t, Property> properties_;
};
