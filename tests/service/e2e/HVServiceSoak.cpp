/*
 * Runs the service through a long series of captures against a simulated network camera that
 * answers Busy and cuts downloads short, and checks that no picture is lost or damaged.
 * Soak::run() starts the camera's server, the service and a client, then goes through a warm-up
 * and two measured phases. Each capture waits for announcements, and each announced file is
 * downloaded and compared with the bytes the simulator derives for it. Memory and descriptor
 * counts are read between phases, after settle() has let the service come to rest. Findings gather
 * as problems in the SoakResult, and tally() adds the final balance once the service has stopped.
 */
#include "tests/service/e2e/HVServiceSoak.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kit/model/HVTetherEvent.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherXPCEnvelope.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/service/e2e/HVServiceProcess.h"

namespace HVServiceE2E {

namespace {

using Clock = std::chrono::steady_clock;
using Envelope = HVTetherXPCEnvelope;

// A capture the camera refuses this often in a row is a fault, not bad luck.
constexpr int kCaptureTries = 20;
// How long a shot's file may take to be announced.
constexpr auto kAnnouncementWait = 10s;
// Long enough for the pump's work after a shot (the settings re-read 1.5 s later)
// to be over before the service's memory is read.
constexpr auto kSettle = 2500ms;

// The client's side: requests, and the files that fileAdded events named, in order.
class SoakClient {
 public:
  // The handler fills files_ and announcements() empties it, both under mutex_. An event that does
  // not decode is caught and counted here, and run() reports it at the end.
  explicit SoakClient(ServiceProcess &service) {
    HVIPCClient::Handlers handlers;
    handlers.event = [this](HVIPCBytes data) {
      try {
        auto event = Envelope::decode<HVTetherEvent>(data);
        if (auto added = event.as<HVTetherEvent::FileAdded>()) {
          std::lock_guard lock(mutex_);
          files_.push_back(added->file);
          changed_.notify_all();
        }
      } catch (...) {
        std::lock_guard lock(mutex_);
        undecodable_ += 1;
      }
    };
    client = service.connect(std::move(handlers));
  }

  // The decoded reply; nothing when the socket failed.
  std::optional<Envelope::Reply> request(const std::string &payload) {
    if (!client) return std::nullopt;
    auto reply = client->request(kindOf(payload), payload, kHang);
    // A refusal by the service is not this case: it arrives as a decoded reply whose ok is false.
    // captures() depends on the difference, retrying a refusal but giving up when there is no
    // reply.
    if (!reply.ok()) return std::nullopt;
    try {
      return Envelope::decode<Envelope::Reply>(*reply.data);
    } catch (...) {
      return std::nullopt;
    }
  }

  // The files announced and not taken yet, once there is one or `wait` passed.
  std::vector<HVTetherRemoteFile> announcements(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so files already queued are returned at once. After
    // a timeout the result is simply empty.
    changed_.wait_for(lock, wait, [&] { return !files_.empty(); });
    std::vector<HVTetherRemoteFile> taken(files_.begin(), files_.end());
    files_.clear();
    return taken;
  }

  int undecodable() {
    std::lock_guard lock(mutex_);
    return undecodable_;
  }

  std::shared_ptr<HVIPCClient> client;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HVTetherRemoteFile> files_;
  int undecodable_ = 0;
};

// What became of one announced file.
struct Announced {
  std::string name;
  std::optional<uint32_t> simHandle;  // the camera's object, found by name
  // The simulator's size for the object; stays 0 when no object has the announced name.
  uint64_t size = 0;
  // Set only when a download answered ok and its bytes matched.
  bool whole = false;
};

// A file that cannot be opened reads as empty, which the size check in download() then catches for
// any picture that has bytes.
std::vector<std::uint8_t> readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// What a process's descriptors point at, for a report.
std::string descriptorTargets(pid_t pid) {
  // Gives entries such as "3→socket:[4242] ". A descriptor closed between the listing and the link
  // being read shows an empty target instead of throwing.
  std::string list;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    list += it->path().filename().string() + "→" +
            std::filesystem::read_symlink(it->path(), ignored).string() + " ";
  }
  return list;
}

// One run of the soak. It keeps references to the options and the result, so both must outlive it;
// the result is filled in as the run goes on.
class Soak {
 public:
  Soak(const SoakOptions &options, SoakResult &result) : options_(options), result_(result) {}

  // A failure during set-up records a problem and returns at once: tally() is skipped and the
  // ServiceProcess destructor kills the child. The server is declared before the service, so it is
  // still there when the service goes.
  void run() {
    // libgphoto2's PTP/IP port keeps its settings below HOME; the child inherits it.
    HVSimHome::usePrivateHome("hvsoak-home");
    HVSimCamera::Config config;
    config.captureSize = options_.pictureBytes;
    camera_ = std::make_shared<HVSimCamera>(config);
    HVSimPTPIPServer server(camera_, "127.0.0.1", 0);
    std::string error;
    if (!server.start(&error)) return problem("the simulated camera cannot serve: " + error);

    ServiceProcess service({});
    service_ = &service;
    {
      // The client lives in this inner block so that it is gone before the service is told to
      // stop.
      SoakClient client(service);
      client_ = &client;
      const auto ping = client.request(R"({"kind":"ping"})");
      if (!ping || !ping->ok) return problem("the service does not answer");
      // Read after the ping, with the client connected. The reading after the close is made over
      // the same connection, so the two can be compared for equality. Here and below, -1 stands
      // for a reading that failed.
      result_.fdsIdle = openDescriptors(service.pid()).value_or(-1);
      fdsIdleList_ = descriptorTargets(service.pid());

      HVTetherNetworkCamera network;
      network.host = "127.0.0.1";
      network.port = server.port();
      nlohmann::json open = {{"kind", "open"},
                             {"camera", network.descriptor(HVTetherBackendID::gphoto2()).toJSON()}};
      const auto opened = client.request(open.dump());
      if (!opened || !opened->ok) return problem("the camera does not open");

      // The time includes the warm-up and the settling, and the capture count it is later divided
      // by includes the warm-up too.
      const auto start = Clock::now();
      // Each phase has its own seed: with a seed of 7 the phases use 7, 8 and 9.
      faultsOn(options_.seed);
      // What the service allocates for its first shots is part of the baseline read below, so it
      // does not count as growth.
      captures(options_.warmUpCaptures);
      settle();
      result_.rssBeforeKiB = residentKiB(service.pid()).value_or(-1);
      result_.fdsBefore = openDescriptors(service.pid()).value_or(-1);

      // An odd count leaves the extra capture to the second half: 5 gives 2, then 3.
      const int first = options_.captures / 2;
      faultsOn(options_.seed + 1);
      captures(first);
      settle();
      result_.rssMiddleKiB = residentKiB(service.pid()).value_or(-1);
      faultsOn(options_.seed + 2);
      captures(options_.captures - first);
      settle();
      result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      result_.rssAfterKiB = residentKiB(service.pid()).value_or(-1);
      result_.fdsAfter = openDescriptors(service.pid()).value_or(-1);

      const auto closed = client.request(R"({"kind":"close"})");
      if (!closed || !closed->ok) problem("the camera does not close");
      result_.fdsClosed = openDescriptors(service.pid()).value_or(-1);
      fdsClosedList_ = descriptorTargets(service.pid());
      if (client.undecodable() > 0) problem("events that do not decode");
      // Has to be read before stop(), which ends the process on purpose.
      result_.serviceAlive = service.alive();
      client_ = nullptr;
    }
    // Stopped as a user stops it: the program ends cleanly.
    const auto status = service.stop();
    // An empty status also differs from 0, so this catches a service that did not end as well as
    // one that ended badly. Death by a signal shows as status -1.
    if (status != 0) {
      problem(status ? "the service exited with status " + std::to_string(*status)
                     : std::string("the service did not end when it was stopped"));
    }
    result_.serviceLog = service.log();
    tally();
  }

 private:
  void problem(const std::string &what) { result_.problems.push_back(what); }

  // The old counts are added to the result before setFaults clears them. The counts of a phase are
  // collected by the faultsOff() in the settle() that follows it.
  void faultsOn(std::uint64_t seed) {
    HVSimCamera::Faults faults;
    faults.busyShare = options_.busyShare;
    faults.cutDownloadShare = options_.cutDownloadShare;
    faults.shareSeed = seed;
    countFaults();
    camera_->setFaults(faults);
  }

  void faultsOff() {
    countFaults();
    camera_->setFaults({});
  }

  // The counts go back to 0 with every setFaults.
  void countFaults() {
    const auto counts = camera_->faultCounts();
    result_.busyAnswers += counts.busy;
    result_.cutDownloads += counts.cutDownloads;
  }

  // Lets the pump's work after the last shot end, with the camera behaving, and
  // takes in what was announced meanwhile.
  void settle() {
    // The faults go off first, so downloads made while settling meet a well-behaved camera.
    faultsOff();
    const auto until = Clock::now() + kSettle;
    // The deadline is fixed, and each wait gets only what is left of it: a file taken 1 s in
    // leaves at most 1.5 s for the next wait. An announcement therefore never cuts the settling
    // short.
    while (Clock::now() < until)
      take(client_->announcements(until - Clock::now()));
  }

  // Giving up ends only this phase; run() still settles and takes its readings. If the service
  // dies the loop just stops, and tally() reports the missing captures and the dead service.
  void captures(int count) {
    for (int i = 0; i < count && service_->alive(); ++i) {
      bool taken = false;
      for (int attempt = 0; attempt < kCaptureTries && !taken; ++attempt) {
        const auto reply = client_->request(R"({"kind":"capture"})");
        if (!reply) return problem("the socket failed on a capture");
        taken = reply->ok;
        // Refusals are expected while the camera answers Busy. With 20 ms after each, 20 refusals
        // in a row take at least 400 ms.
        if (!taken) {
          result_.captureRefusals += 1;
          std::this_thread::sleep_for(20ms);
        }
      }
      if (!taken)
        return problem("the camera refused a capture " + std::to_string(kCaptureTries) +
                       " times in a row");
      result_.captures += 1;
      // No announcement in time is not a problem yet: a late one is picked up after the next
      // capture or by settle(), and tally() names those that never came.
      take(client_->announcements(kAnnouncementWait));
    }
  }

  // Links the two sides of a file by its name: the service's handle serves for the download, the
  // simulator's handle and size for checking it.
  void take(const std::vector<HVTetherRemoteFile> &files) {
    for (const HVTetherRemoteFile &file : files) {
      Announced record;
      record.name = file.name;
      // Found before the download deletes it.
      for (const auto &object : camera_->objects()) {
        if (!object.isFolder() && object.name == file.name) {
          record.simHandle = object.handle;
          record.size = object.size;
        }
      }
      if (announced_.count(file.handle)) problem(file.handle + " was announced twice");
      // Without a matching object there is nothing to compare with, so no download is tried and
      // the record stays not whole.
      record.whole = record.simHandle && download(file.handle, record);
      announced_[file.handle] = record;
    }
  }

  // Tries again only when the request itself fails. The caller must have set record.simHandle,
  // which is dereferenced below.
  bool download(const std::string &handle, const Announced &record) {
    const std::string path = scratch_.path() + "/download";
    for (int attempt = 0; attempt < options_.downloadTries; ++attempt) {
      // Truncating on every attempt removes the bytes that a cut download left behind.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) {
        problem("no scratch file");
        return false;
      }
      const auto error = client_->client->download(handle, fd, true, kHang);
      ::close(fd);
      if (error) {
        // Counts requests, not files: two cut attempts and then a good one add 2 here, and the
        // file is still whole.
        result_.failedDownloads += 1;
        continue;
      }
      const auto bytes = readFile(path);
      // The size is compared first, then each byte with the value computed from the object's
      // handle and the position, up to the first difference. No reference copy of the picture is
      // needed.
      bool same = bytes.size() == record.size;
      for (std::size_t i = 0; same && i < bytes.size(); ++i)
        same = bytes[i] == HVSimCamera::derivedByte(*record.simHandle, i);
      // Not tried again: an ok answer with wrong bytes is already the failure this run looks for,
      // and the camera's copy may be deleted by then.
      if (!same) {
        result_.corruptDownloads += 1;
        problem(handle + ": the download answered ok with " + std::to_string(bytes.size()) +
                " bytes that are not the camera's " + std::to_string(record.size));
      }
      return same;
    }
    return false;
  }

  // Puts each announced file into exactly one of three groups: downloaded whole, still on the
  // camera, or lost. Of 10 announced, 8 whole and 2 left on the camera is a good result, because a
  // failed download must leave the original in place. The simulator is asked directly, so this
  // works with the service already stopped.
  void tally() {
    std::set<std::string> onCamera;
    for (const auto &object : camera_->objects())
      if (!object.isFolder()) onCamera.insert(object.name);
    std::set<std::string> announcedNames;
    for (const auto &[handle, record] : announced_) {
      announcedNames.insert(record.name);
      result_.announced += 1;
      if (record.whole) {
        result_.downloadedWhole += 1;
      } else if (onCamera.count(record.name)) {
        result_.leftOnCamera += 1;
      } else {
        result_.deletedWithoutDownload += 1;
        problem(handle + " was deleted from the camera without a complete download");
      }
    }
    // The opposite check: files the camera holds that no event ever named.
    for (const auto &name : onCamera) {
      if (announcedNames.count(name)) continue;
      result_.notAnnounced += 1;
      problem(name + " is on the camera but was never announced");
    }

    const int taken = result_.captures;
    if (taken != options_.captures + options_.warmUpCaptures)
      problem("only " + std::to_string(taken) + " captures were taken");
    // Only the change from the first reading to the last decides; the half-way figure is just
    // reported. Growth equal to the tolerance passes: with 8192 KiB allowed, 50000 to 58192 is
    // accepted and 58193 is not.
    if (options_.checkMemory &&
        result_.rssAfterKiB - result_.rssBeforeKiB > options_.rssToleranceKiB)
      problem("the service's memory grew by " +
              std::to_string(result_.rssAfterKiB - result_.rssBeforeKiB) + " KiB");
    // Both readings were made with the camera open and the service settled, so any difference
    // counts, a drop as well.
    if (result_.fdsAfter != result_.fdsBefore)
      problem("the service's descriptors went from " + std::to_string(result_.fdsBefore) + " to " +
              std::to_string(result_.fdsAfter));
    if (result_.fdsClosed != result_.fdsIdle)
      problem("the closed camera left the service with " + std::to_string(result_.fdsClosed) +
              " descriptors, not " + std::to_string(result_.fdsIdle) + ": idle " + fdsIdleList_ +
              "; closed " + fdsClosedList_);
    if (!result_.serviceAlive) problem("the service died");
  }

  const SoakOptions &options_;
  SoakResult &result_;
  std::shared_ptr<HVSimCamera> camera_;
  // Both pointers refer to locals of run(): service_ is valid while it runs, client_ only within
  // its inner block.
  ServiceProcess *service_ = nullptr;
  SoakClient *client_ = nullptr;
  // Separate from the service's own folder; each download overwrites the same file in it.
  TempFolder scratch_;
  // Keyed by the service's handle, which is how a second announcement of a file is noticed.
  std::map<std::string, Announced> announced_;
  std::string fdsIdleList_, fdsClosedList_;
};

}  // namespace

SoakResult runSoak(const SoakOptions &options) {
  SoakResult result;
  Soak(options, result).run();
  return result;
}

std::string SoakResult::lines(const SoakOptions &options) const {
  // Holds one formatted line at a time, and snprintf cuts a longer one. The problems are appended
  // to the text directly, so their length is not limited.
  char buffer[512];
  std::string text;
  // The format passes through a parameter pack, so the arguments must be matched to its
  // conversions by hand; hence the casts to unsigned long long for %llu.
  auto line = [&](auto... arguments) {
    std::snprintf(buffer, sizeof buffer, arguments...);
    text += buffer;
    text += '\n';
  };
  // The captures member includes the warm-up, which is taken off here: 105 with 5 for warm-up
  // prints as "100 (+5 warm-up". Shares are fractions, so 0.05 prints as 5.0%.
  line(
      "soak: captures %d (+%d warm-up, %d refused and retried), seed %llu, Busy share %.1f%%, "
      "cut share %.1f%%",
      captures - options.warmUpCaptures, options.warmUpCaptures, captureRefusals,
      static_cast<unsigned long long>(options.seed), options.busyShare * 100,
      options.cutDownloadShare * 100);
  line("soak: camera faults: %llu Busy answers, %llu downloads cut short",
       static_cast<unsigned long long>(busyAnswers), static_cast<unsigned long long>(cutDownloads));
  line(
      "soak: files announced %d, downloaded whole %d, left on camera %d, deleted without "
      "download %d (must be 0), corrupt downloads %d (must be 0), not announced %d (must be 0), "
      "failed download requests %d",
      announced, downloadedWhole, leftOnCamera, deletedWithoutDownload, corruptDownloads,
      notAnnounced, failedDownloads);
  line(
      "soak: service RSS %ld KiB before, %ld KiB half-way, %ld KiB after (%+ld KiB, tolerance "
      "%ld KiB%s)",
      rssBeforeKiB, rssMiddleKiB, rssAfterKiB, rssAfterKiB - rssBeforeKiB, options.rssToleranceKiB,
      options.checkMemory ? "" : ", not checked under a sanitizer");
  line("soak: service descriptors %d before, %d after (camera open); %d idle, %d after close",
       fdsBefore, fdsAfter, fdsIdle, fdsClosed);
  // With no captures the average prints as 0 instead of dividing by zero; 30 s for 100 captures
  // gives 300 ms.
  line("soak: duration %.1f s (%.0f ms per capture)", seconds,
       captures > 0 ? seconds * 1000 / captures : 0.0);
  // The verdict depends on the problems alone, so a figure marked "must be 0" fails the run only
  // through the problem recorded with it.
  text += problems.empty() ? "soak: result PASS\n" : "soak: result FAIL\n";
  for (const auto &what : problems)
    text += "soak: problem: " + what + "\n";
  return text;
}

std::optional<long> residentKiB(pid_t pid) {
  return statusFigure(pid, "VmRSS");
}

std::optional<int> openDescriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    count += 1;
  // Failing to open the directory and failing midway both end the loop, so a partial count is
  // never returned.
  if (error) return std::nullopt;
  return count;
}

}  // namespace HVServiceE2E
