// The two ways from the bridge to a camera, measured against the same simulated camera
// in one run: a 256 MiB download through libgphoto2 over the pass-through transport
// (port library, transport thread, framework stand-in) and over PTP/IP on loopback,
// beside a memcpy of the same size, and small transactions per second. The object's bytes are
// prepared once, so serving them costs a copy and the figures are the paths' own. The
// closing lines give MB/s and the ratios between the paths.
//
// Each download path is measured twice: as the service runs it (the bridge's log hook
// registered, the program's own gp_log_data in effect, see
// access/program/HVGPhotoProgramLog.h) and as libgphoto2 runs on its own with no log
// function registered, the way its command-line client runs by default. libgphoto2_port
// 2.5.30 builds a hex dump of every block it reads whatever the log level; the
// program's definition drops the dumps that no registered function takes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <thread>

#include "access/HVGPhotoBridge.h"
#include "access/HVICCPTPTransport.h"
#include "access/program/HVGPhotoProgramLog.h"
#include "bench/HVBenchObject.h"
#include "platform/HVProcessFacilities.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimICCResponder.h"
#include "simulator/HVSimPTPIPServer.h"

namespace {

constexpr uint64_t kObjectSize = 256ull << 20;
const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";
constexpr const char *kCardFolder = HVBenchObject::kCardFolder;
constexpr const char *kObjectName = HVBenchObject::kName;

std::vector<uint8_t> preparedBytes() {
  return HVBenchObject::preparedBytes(kObjectSize);
}

[[noreturn]] void giveUp(const std::string &why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// One simulated camera for the whole run, with the prepared object on its card,
// reachable both ways: on the bus of the pass-through and as a PTP/IP server.
struct Camera {
  std::shared_ptr<HVSimCamera> camera = std::make_shared<HVSimCamera>();
  std::shared_ptr<HVICCSimulatedCameras> bus = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<HVSimICCResponder> responder;
  std::string usbPort;
  std::unique_ptr<HVSimPTPIPServer> server;

  Camera() {
    HVSimHome::usePrivateHome("hv-bench-home");
    camera->addObject(HVSimCamera::kCardStorage, kObjectName, HVSimData::ofBytes(preparedBytes()));
    server = std::make_unique<HVSimPTPIPServer>(camera, "127.0.0.1", 0);
    std::string reason;
    if (!server->start(&reason)) giveUp("PTP/IP server: " + reason);

    HVICCDeviceSource::setProcessSource(bus);
    if (!HVGPhotoBridge::startImageCaptureTransportWithIolibs(kIolibs))
      giveUp("the pass-through is not ready");
    // No fault delays this camera: it may answer on the transport's thread.
    HVSimICCResponder::Options options;
    options.answersAtOnce = true;
    responder = HVSimICCResponder::attach(camera, bus, options);
    for (int i = 0; i < 500 && usbPort.empty(); ++i) {
      for (const HVICCDeviceSummary &device : HVICCPTPTransport::shared().devices())
        usbPort = "usb:ICC," + std::to_string(device.id);
      if (usbPort.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (usbPort.empty()) giveUp("the transport never listed the camera");
  }
  static Camera &shared() {
    static Camera *camera = new Camera;
    return *camera;
  }
};

enum Path { kPassThrough, kPTPIP };
const char *const kPathNames[] = {"pass-through", "PTP/IP"};

// A bridge opened on the camera through one path, or an error on the state.
std::unique_ptr<HVGPhotoBridge> openBridge(benchmark::State &state, Path path) {
  Camera &camera = Camera::shared();
  auto bridge = std::make_unique<HVGPhotoBridge>(kCamlibs, kIolibs);
  HVGPhotoError error;
  bool opened = false;
  switch (path) {
    case kPassThrough:
      opened = bridge->openModel("USB PTP Class Camera", camera.usbPort, &error).has_value();
      break;
    case kPTPIP:
      opened = bridge->openModel("PTP/IP Camera", camera.server->portPath(), &error).has_value();
      break;
  }
  if (!opened) {
    state.SkipWithError(("open: " + error.description).c_str());
    return nullptr;
  }
  state.SetLabel(kPathNames[path]);
  return bridge;
}

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void setThroughput(benchmark::State &state) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kObjectSize) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Memcpy256MiB(benchmark::State &state) {
  std::vector<uint8_t> source = preparedBytes();
  std::vector<uint8_t> destination(kObjectSize);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kObjectSize);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  setThroughput(state);
}
BENCHMARK(BM_Memcpy256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// How libgphoto2's log runs during a download.
enum LogSetUp { kService, kLibraryAlone };
const char *const kLibraryAloneSuffix = ", libgphoto2 alone";

void BM_Download256MiB(benchmark::State &state) {
  const auto path = static_cast<Path>(state.range(0));
  const auto setUp = static_cast<LogSetUp>(state.range(1));
  auto bridge = openBridge(state, path);
  if (!bridge) return;
  // The bridge's hook is registered by the first bridge of the process.
  if (!HVGPhotoProgramLog::inEffect() || HVGPhotoProgramLog::highestRegisteredLevel() < 0) {
    state.SkipWithError("the program's gp_log_data or the bridge's log hook is missing");
    return;
  }
  std::optional<HVGPhotoProgramLog::LibraryBaseline> baseline;
  if (setUp == kLibraryAlone) {
    baseline.emplace();
    state.SetLabel(std::string(kPathNames[path]) + kLibraryAloneSuffix);
  }
  const uint64_t droppedBefore = HVGPhotoProgramLog::droppedDataDumps();
  // Pages the process takes in while it downloads: a path that copies each chunk into
  // fresh memory shows here whatever else loads the machine.
  const long faultsBefore = minorFaults();
  // A file in memory whose pages are taken before the clock runs: the figure is the
  // path's, not the destination's (its size still grows with each write, so a short
  // download shows).
  const int fd = ::memfd_create("hv-bench-download", MFD_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(kObjectSize)) != 0)
      state.SkipWithError("the destination cannot be prepared");
    state.ResumeTiming();
    HVGPhotoError error;
    if (!bridge->download(kCardFolder, kObjectName, fd, &error)) {
      state.SkipWithError(("download: " + error.description).c_str());
      break;
    }
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != kObjectSize)
    state.SkipWithError("the download is not whole");
  ::close(fd);
  setThroughput(state);
  state.counters["faults/MiB"] =
      static_cast<double>(minorFaults() - faultsBefore) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1) *
                          (kObjectSize >> 20));
  state.counters["dumps dropped/download"] =
      static_cast<double>(HVGPhotoProgramLog::droppedDataDumps() - droppedBefore) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_Download256MiB)
    ->ArgsProduct({{kPassThrough, kPTPIP}, {kService, kLibraryAlone}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The service's path against libgphoto2 alone, in pairs taken in turns on one bridge,
// each pair with the other set-up first: a pair's ratio compares the two at one moment
// of the machine, and their median is the figure bench.sh checks. Downloads timed
// apart, seconds from each other, let a busy moment of either side decide the ratio.
constexpr int kPairs = 7;
constexpr const char *kPairedCounter = "x libgphoto2 alone";

void BM_DownloadPaired256MiB(benchmark::State &state) {
  const auto path = static_cast<Path>(state.range(0));
  auto bridge = openBridge(state, path);
  if (!bridge) return;
  const int fd = ::memfd_create("hv-bench-paired", MFD_CLOEXEC);
  // Seconds for one download, the destination prepared before the clock runs.
  const auto once = [&]() -> std::optional<double> {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(kObjectSize)) != 0)
      return std::nullopt;
    HVGPhotoError error;
    const auto start = std::chrono::steady_clock::now();
    if (!bridge->download(kCardFolder, kObjectName, fd, &error)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto alone = [&] {
    HVGPhotoProgramLog::LibraryBaseline baseline;
    return once();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    std::optional<double> service, library;
    if (ratios.size() % 2 == 0) {
      service = once();
      library = alone();
    } else {
      library = alone();
      service = once();
    }
    if (!service || !library) {
      state.SkipWithError("a paired download failed");
      break;
    }
    ratios.push_back(*library / *service);
  }
  ::close(fd);
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.SetLabel(kPathNames[path]);
  state.counters[kPairedCounter] = ratios[ratios.size() / 2];
  state.counters["lowest pair"] = ratios.front();
  state.counters["highest pair"] = ratios.back();
}
BENCHMARK(BM_DownloadPaired256MiB)
    ->Arg(kPassThrough)
    ->Arg(kPTPIP)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs)
    ->UseRealTime();

// What the flush before a delete of the camera's copy costs (the driver flushes only
// then: after delete-after or from camera RAM): the same download over the
// pass-through into a file on the disk, without and with fdatasync after it. The file
// is unlinked at once and truncated before each transfer, outside the clock.
void BM_DownloadToDisk256MiB(benchmark::State &state) {
  const bool flushed = state.range(0) != 0;
  auto bridge = openBridge(state, kPassThrough);
  if (!bridge) return;
  state.SetLabel(flushed ? "pass-through to disk, flushed" : "pass-through to disk");
  std::string name = (std::filesystem::temp_directory_path() / "hv-bench-disk-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    state.SkipWithError("no file on the disk");
    return;
  }
  ::unlink(name.c_str());
  std::chrono::steady_clock::duration flushing{};
  for (auto _ : state) {
    state.PauseTiming();
    // The last transfer's bytes leave the page cache before the clock runs again.
    if (::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
      state.SkipWithError("the destination cannot be prepared");
    state.ResumeTiming();
    HVGPhotoError error;
    if (!bridge->download(kCardFolder, kObjectName, fd, &error)) {
      state.SkipWithError(("download: " + error.description).c_str());
      break;
    }
    const auto flushStart = std::chrono::steady_clock::now();
    if (flushed && ::fdatasync(fd) != 0) {
      state.SkipWithError("the flush failed");
      break;
    }
    flushing += std::chrono::steady_clock::now() - flushStart;
  }
  ::close(fd);
  setThroughput(state);
  state.counters["flush ms"] =
      std::chrono::duration<double, std::milli>(flushing).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_DownloadToDisk256MiB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A storage query costs the camera three small transactions (storage ids, then the
// information of each storage); the rate counts each one the camera answered.
void BM_SmallTransactions(benchmark::State &state) {
  auto bridge = openBridge(state, static_cast<Path>(state.range(0)));
  if (!bridge) return;
  const uint64_t before = Camera::shared().camera->transactionsServed();
  for (auto _ : state) {
    HVGPhotoError error;
    if (!bridge->storageInfo(&error)) {
      state.SkipWithError(("read: " + error.description).c_str());
      break;
    }
  }
  const uint64_t transactions = Camera::shared().camera->transactionsServed() - before;
  state.counters["transactions/s"] =
      benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kIsRate);
  state.counters["per read"] = static_cast<double>(transactions) / state.iterations();
}
BENCHMARK(BM_SmallTransactions)->Arg(kPassThrough)->Arg(kPTPIP)->UseRealTime();

// Prints the runs as usual, then the throughputs side by side with their ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const std::string path = run.report_label.empty() ? "memcpy" : run.report_label;
      if (auto it = run.counters.find("MB/s"); it != run.counters.end())
        bandwidth_[path] = it->second.value;
      if (auto it = run.counters.find("transactions/s"); it != run.counters.end())
        rate_[path] = it->second.value;
      if (auto it = run.counters.find("faults/MiB"); it != run.counters.end())
        faults_[path] = it->second.value;
      if (auto it = run.counters.find(kPairedCounter); it != run.counters.end())
        paired_[path] = {it->second.value, run.counters.at("lowest pair").value,
                         run.counters.at("highest pair").value};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n256 MiB download:\n");
    for (const auto &[path, mbps] : bandwidth_)
      std::printf("  %-32s %10.0f MB/s\n", path.c_str(), mbps);
    const auto ratio = [&](const char *a, const char *b) {
      if (bandwidth_.count(a) && bandwidth_.count(b) && bandwidth_[b] > 0)
        std::printf("  %s / %s: %.3f\n", a, b, bandwidth_[a] / bandwidth_[b]);
    };
    ratio("pass-through", "memcpy");
    ratio("PTP/IP", "memcpy");
    ratio("pass-through", "PTP/IP");
    ratio("pass-through to disk, flushed", "pass-through to disk");
    for (const char *path : kPathNames) {
      const std::string alone = std::string(path) + kLibraryAloneSuffix;
      ratio(path, alone.c_str());
    }
    std::printf("The service's path / libgphoto2 alone, median of %d pairs taken in turns:\n",
                kPairs);
    for (const auto &[path, figures] : paired_)
      std::printf("  %s: %.2f times (the pairs from %.2f to %.2f)\n", path.c_str(), figures.median,
                  figures.lowest, figures.highest);
    // A chunk copied into fresh memory costs 256 faults per MiB.
    std::printf("Page faults per MiB downloaded:\n");
    for (const auto &[path, faults] : faults_)
      std::printf("  %-32s %10.1f faults/MiB\n", path.c_str(), faults);
    std::printf("Small transactions:\n");
    for (const auto &[path, rate] : rate_)
      std::printf("  %-14s %10.0f transactions/s\n", path.c_str(), rate);
    if (rate_.count("pass-through") && rate_.count("PTP/IP") && rate_["PTP/IP"] > 0)
      std::printf("  pass-through / PTP/IP: %.3f\n", rate_["pass-through"] / rate_["PTP/IP"]);
  }

 private:
  std::map<std::string, double> bandwidth_;
  std::map<std::string, double> rate_;
  std::map<std::string, double> faults_;
  struct Paired {
    double median, lowest, highest;
  };
  std::map<std::string, Paired> paired_;
};

}  // namespace

int main(int argc, char **argv) {
  // The allocator as the service sets it.
  HVProcessFacilities::fixAllocatorThresholds();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
