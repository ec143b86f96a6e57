/*
 * Backs the end-to-end tests with scratch files, simulated camera faults and checks on the
 * downloaded bytes. A download writes through the descriptor of a TempFile, whose content is then
 * read back and compared, byte by byte, with what the simulator derives from the object's handle.
 * The failed-write check runs that path twice per object, first under a file-size limit and then
 * without it, on one bridge. The remaining helpers supply fault cases, process-wide setup and a
 * loopback address.
 */
#include "tests/e2e/HVE2ESupport.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "tests/support/HVTestTemporary.h"

namespace HVE2E {

TempFile::TempFile() {
  fd_ = HVTestTemporary::makeFile("hv-e2e-", &path_);
}

TempFile::~TempFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

uint64_t TempFile::size() const {
  std::error_code ignored;
  return std::filesystem::file_size(path_, ignored);
}

std::vector<uint8_t> TempFile::bytes() const {
  std::vector<uint8_t> data(size());
  // Reading at offset 0 with pread ignores the file position, which a download through the same
  // descriptor may have left at the end. A short or failed read yields an empty vector, never
  // partly filled data.
  if (::pread(fd_, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) data.clear();
  return data;
}

void expectAFailedWriteToLeaveTheSessionWorking(HVGPhotoBridge &bridge, HVSimCamera &camera) {
  constexpr uint64_t kRoom = 64 * 1024;
  const struct {
    const char *name;
    uint64_t size;
  } cases[] = {{"ONE.ARW", 200'000}, {"CHUNKS.ARW", (3u << 20) + 17}};
  // All on the card before libgphoto2 first lists the folder (it keeps the listing).
  std::vector<uint32_t> handles;
  for (const auto &c : cases)
    handles.push_back(camera.addObject(HVSimCamera::kCardStorage, c.name, c.size));
  // The session must go on as it is: a camera that, like many, keeps its session open
  // past a lost connection takes no new one.
  HVSimCamera::Faults noNewSession;
  // This fault stays set when the function returns, so a caller that needs a new session
  // afterwards must replace it.
  noNewSession.failOpenSession = true;
  camera.setFaults(noNewSession);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TempFile full;
    HVGPhotoError error;
    {
      // The limit must end with this block, since the second download writes 200,000 or 3,145,745
      // bytes, both far above 65,536.
      HVFileSizeLimit limit(kRoom);
      if (!limit.active()) GTEST_SKIP() << "this system refuses a file-size limit";
      EXPECT_FALSE(bridge.download(kCardFolder, cases[i].name, full.fd(), &error));
    }
    EXPECT_EQ(error.description, "Download of " + std::string(cases[i].name) + ": " + full.path() +
                                     " cannot be written: File too large");
    EXPECT_LE(full.size(), kRoom);
    TempFile whole;
    ASSERT_TRUE(bridge.download(kCardFolder, cases[i].name, whole.fd(), &error))
        << error.description;
    const std::vector<uint8_t> bytes = whole.bytes();
    // The size has to be checked first: for an empty vector firstMismatch returns 0, which equals
    // bytes.size() and would pass.
    ASSERT_EQ(bytes.size(), cases[i].size);
    EXPECT_EQ(firstMismatch(bytes, handles[i]), bytes.size());
  }
}

uint64_t firstMismatch(const std::vector<uint8_t> &bytes, uint32_t handle) {
  for (uint64_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != HVSimCamera::derivedByte(handle, i)) return i;
  }
  return bytes.size();
}

std::vector<EarlyEnd> earlyEnds() {
  std::vector<EarlyEnd> cases;
  HVSimCamera::Faults f;
  f.vanishAfterObjectBytes = 100'000;
  cases.push_back({"vanishes inside GetObject", 300'000, f, true});
  // Resetting the faults keeps the previous case's limit from firing in this one.
  f = {};
  f.vanishAfterObjectBytes = (3u << 20) / 2;
  cases.push_back({"vanishes inside a chunk", 3u << 20, f, true});
  f = {};
  f.partialObjectEnd = (1u << 20) + 12'345;
  cases.push_back({"a short chunk, then empty ones", 3u << 20, f, false});
  return cases;
}

void usePrivateHome() {
  static std::once_flag once;
  std::call_once(once, [] {
    HVSimHome::usePrivateHome("hv-e2e-home");
    // libltdl unloads every camera and port library after each listing; kept loaded,
    // their start-up allocations stay reachable and the leak check names their owners.
    for (const std::string &folder : {kCamlibs, kIolibs}) {
      std::error_code ignored;
      // With an error code a folder that cannot be opened gives an empty iteration instead of an
      // exception. The handles are dropped on purpose, as a reference that is never closed keeps
      // the library mapped.
      for (const auto &library : std::filesystem::directory_iterator(folder, ignored))
        ::dlopen(library.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  });
}

std::string loopbackAddress(int attempt) {
  // The remainder runs from 0 to 252, hence 2 to 254. Process 1000 gets 243 on attempt 0 and 27 on
  // attempt 1; 37 shares no factor with 253, so successive attempts do not repeat an address until
  // all 253 are used.
  const unsigned n = 2 + (static_cast<unsigned>(::getpid()) + 37u * attempt) % 253u;
  return "127.0.0." + std::to_string(n);
}

}  // namespace HVE2E
