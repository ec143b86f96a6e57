// The soak: many captures, each downloaded with delete-after, through the service
// program's socket, against a simulated PTP/IP camera served from this process that
// answers a share of its transactions Busy and cuts a share of its downloads short.
// Afterwards every file the camera announced must have been downloaded whole or be
// still on the camera, and the service's memory and descriptors must be back where
// they stood before the captures. The ctest case runs a short soak; the benchmark
// program runs the full one and prints the same lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HVServiceE2E {

// The program under test is built as this test is. g++ names its sanitizers with
// macros, clang with features.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HV_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HV_SOAK_SANITIZED 1
#endif
#endif
#ifdef HV_SOAK_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct SoakOptions {
  int captures = 50;
  // Captures before the baseline is taken, with the faults on, so that what the
  // program sets up once (libgphoto2's caches, the allocator's arenas, the error
  // paths' first use) is in the baseline and not counted as growth.
  int warmUpCaptures = 10;
  double busyShare = 0.05;
  double cutDownloadShare = 0.1;
  std::uint64_t seed = 1;
  // Below libgphoto2's 1 MiB chunk size: each download is one GetObject.
  std::uint64_t pictureBytes = 384 << 10;
  // How often the client tries a download that failed before leaving the file.
  int downloadTries = 3;
  // Growth of the service's resident memory accepted as allocator noise: glibc's
  // malloc keeps freed blocks in its arenas and per-thread caches and gives pages
  // back only from the top of a heap, so the resident size moves by some hundred
  // KiB with the order of frees. 4 MiB is still less than what a leak of a tenth of
  // each picture costs over 100 captures (the full soak: 4 KiB per capture).
  long rssToleranceKiB = 4096;
  // Sanitizers keep freed memory in quarantine: their resident size grows by
  // design, and is then printed but not checked.
  bool checkMemory = !kSanitized;
};

struct SoakResult {
  int captures = 0;                // capture requests the service answered ok
  int captureRefusals = 0;         // capture requests answered with an error (retried)
  int announced = 0;               // files named by fileAdded during the soak
  int downloadedWhole = 0;         // announced files downloaded byte for byte
  int leftOnCamera = 0;            // announced, not downloaded whole, still on the camera
  int deletedWithoutDownload = 0;  // announced, never downloaded whole, gone: must be 0
  int corruptDownloads = 0;        // downloads answered ok whose bytes differ: must be 0
  int failedDownloads = 0;         // download requests answered with an error
  int notAnnounced = 0;            // pictures on the camera that no fileAdded named: must be 0
  std::uint64_t busyAnswers = 0;
  std::uint64_t cutDownloads = 0;
  long rssBeforeKiB = 0, rssMiddleKiB = 0, rssAfterKiB = 0;
  int fdsIdle = 0;    // before the camera was opened
  int fdsBefore = 0;  // after the warm-up, camera open
  int fdsAfter = 0;   // after the captures, camera open
  int fdsClosed = 0;  // after the camera was closed and the session ended
  double seconds = 0;
  bool serviceAlive = true;
  // Whatever went wrong in words (empty for a clean soak).
  std::vector<std::string> problems;
  std::string serviceLog;

  // The figures, one "soak: ..." line each.
  std::string lines(const SoakOptions &options) const;
};

SoakResult runSoak(const SoakOptions &options);

// A process's resident memory (VmRSS) and open descriptors, read from /proc.
std::optional<long> residentKiB(pid_t pid);
std::optional<int> openDescriptors(pid_t pid);

}  // namespace HVServiceE2E
