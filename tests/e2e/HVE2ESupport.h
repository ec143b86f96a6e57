// Helpers of the end-to-end tests: a private HOME for libgphoto2, a destination file
// for downloads, a destination that fills up, and the check of a download against the
// simulated object's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "simulator/HVSimCamera.h"
#include "tests/support/HVFileSizeLimit.h"

namespace HVE2E {

inline const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
inline const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";
inline constexpr const char *kCardFolder = "/store_00010001/DCIM/100HVSIM";

// A regular file in the temporary folder, removed with the object.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  uint64_t size() const;
  std::vector<uint8_t> bytes() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// A download whose destination takes no more bytes, on an open bridge: for an object
// in one GetObject and one in GetPartialObject chunks, the download fails naming the
// write's own cause and the destination, and the same session, with no new one (the
// camera refuses any), then downloads the object whole. Skips the calling test when
// the limit cannot be set.
void expectAFailedWriteToLeaveTheSessionWorking(HVGPhotoBridge &bridge, HVSimCamera &camera);

// The index of the first byte that differs from the derived content of `handle`, or
// `bytes.size()` when all match.
uint64_t firstMismatch(const std::vector<uint8_t> &bytes, uint32_t handle);

// A download that the camera ends early, on either way in. Objects up to 1 MiB come
// in one GetObject, larger ones in GetPartialObject chunks.
struct EarlyEnd {
  const char *what;
  uint64_t size;
  HVSimCamera::Faults faults;
  bool vanishes;
};
// The camera vanishes inside GetObject or inside a chunk, or sends a short chunk and
// then empty ones.
std::vector<EarlyEnd> earlyEnds();

// Once per process, before the first bridge: sets HOME to a fresh folder (removed at
// exit) and keeps the bundle's camera and port libraries loaded.
void usePrivateHome();

// An address 127.0.0.N (N from 2 to 254) that no other test process is likely to
// use at the same time, so that servers on the default port do not collide.
std::string loopbackAddress(int attempt);

}  // namespace HVE2E
