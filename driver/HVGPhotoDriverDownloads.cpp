// Downloads into the client's descriptor, the deletes that follow them, the queue of
// camera-RAM deletes that could not run at once, and the recovery scan that offers
// the files already waiting in a camera's RAM for download.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "driver/HVGPhotoDriver.h"
#include "platform/HVProcessFacilities.h"

namespace {

// A Fujifilm camera answers a delete right after a download with Busy and may echo
// it as a new file; its RAM deletes wait this long in the queue.
constexpr double kFujifilmDeleteHoldSeconds = 1.2;
// Queued deletes are tried at most this often each, and given up this long after
// they were queued.
constexpr double kRetryIntervalSeconds = 1.0;
constexpr double kGiveUpSeconds = 60.0;
// Tries of a card file's delete after its download, with growing pauses between.
constexpr int kCardDeleteAttempts = 4;
constexpr std::chrono::milliseconds kCardDeletePause{50};
constexpr double kDistantPast = -1e300;
// Recovery files not downloaded for this long no longer hold live view back.
constexpr double kRecoveryIdleSeconds = 15.0;

// The recovery scan's bounds: it must not hold the queue long, nor walk a camera's
// whole card when a store is mislabelled as RAM.
constexpr auto kScanBudget = std::chrono::seconds(10);
constexpr std::size_t kMaxFolders = 31;      // more than this many ends the scan
constexpr std::int64_t kMaxFiles = 255;      // more than this many examined ends it
constexpr std::int64_t kMaxListedDepth = 7;  // subfolders are listed down to here

// A name the camera listed that can safely be joined to its folder.
bool isPlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// An absolute folder in its one standard spelling: no "." or ".." parts, no doubled
// or trailing "/", no NUL.
bool isStandardFolder(const std::string &folder) {
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos ||
      folder.find("//") != std::string::npos) {
    return false;
  }
  return std::filesystem::path(folder).lexically_normal().string() == folder &&
         (folder == "/" || folder.back() != '/');
}

void dropEntries(std::vector<HVGPhotoDriver::PendingDelete> &queue, const std::string &folder,
                 const std::string &name) {
  std::erase_if(queue, [&](const HVGPhotoDriver::PendingDelete &entry) {
    return entry.folder == folder && entry.name == name;
  });
}

bool isTransientDeleteError(const HVGPhotoError &error) {
  return error.domain == HVGPhotoErrorDomain && error.code < 0 &&
         HVGPhotoBridge::isTransient(error.code);
}

}  // namespace

std::pair<std::string, std::string> HVGPhotoDriver::splitPath(std::string_view handle) {
  const std::size_t slash = handle.rfind('/');
  if (slash == std::string_view::npos) return {"/", std::string(handle)};
  std::string folder(handle.substr(0, slash));
  if (folder.empty()) folder = "/";
  return {std::move(folder), std::string(handle.substr(slash + 1))};
}

std::string HVGPhotoDriver::cameraPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool HVGPhotoDriver::isRAMFolder(std::string_view folder) const {
  if (!open_camera) return false;
  const std::vector<std::string> &stores = open_camera->ram_stores;
  return std::any_of(stores.begin(), stores.end(), [&](const std::string &store) {
    return folder == store || (folder.size() > store.size() && folder.starts_with(store) &&
                               folder[store.size()] == '/');
  });
}

void HVGPhotoDriver::noteDeleted(const std::string &folder, const std::string &name) {
  OpenCamera &state = openCamera();
  const std::string path = cameraPath(folder, name);
  state.announced_ram_files.erase(path);
  state.ledger.deleted(path, queue->wallNow(), isFujifilm());
}

void HVGPhotoDriver::noteRecoveredDownload(const std::string &folder, const std::string &name) {
  // A download whose delete lost the camera ends here too, with nothing left to note.
  if (!open_camera) return;
  open_camera->ram_recovery_files.erase(cameraPath(folder, name));
  open_camera->ram_recovery_activity = wallNow();
}

void HVGPhotoDriver::download(const std::string &handle, int fd, bool deleteAfter) {
  sequence_.check();
  guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    const auto [folder, name] = splitPath(handle);
    HVGPhotoError error;
    // The bridge fails a destination that is not a writable regular file and a
    // transfer shorter than the camera's file: only a complete copy is ever
    // followed by a delete of any kind.
    if (!bridge->download(folder, name, fd, &error)) {
      noteRecoveredDownload(folder, name);
      const HVDriverError failure = HVDriverError::from(error);
      // The camera took no new session after a transfer the failed write cut short.
      if (!bridge->isOpen()) cameraLost(failure);
      throw tetherError(failure);
    }
    noteCameraCall();
    if (client_gone.load()) {
      log_.notice(HV_LOG_TAG "download of %s ended after its client had gone: the camera keeps it",
                  HVLog::clientText(handle).c_str());
      noteRecoveredDownload(folder, name);
      // A service that stops still answers its client, who must not take the
      // download for one that removed the camera's copy.
      if (deleteAfter) {
        throw HVTetherError(HVTetherError::Code::failed,
                            "The camera service stopped serving this client: " + name +
                                " was downloaded, and the camera keeps its copy.");
      }
      return;
    }

    // Camera RAM is freed of what this session brought into it; any other file
    // stays unless the client asked for the delete.
    const bool ram =
        isRAMFolder(folder) && state.announced_ram_files.count(cameraPath(folder, name));
    // Once the camera's copy goes, the destination holds the only one: it must be on
    // the disk, not in the page cache alone, before any delete (queued ones included).
    if ((ram || deleteAfter) && ::fdatasync(fd) != 0) {
      const int cause = errno;
      noteRecoveredDownload(folder, name);
      throw HVTetherError(
          HVTetherError::Code::failed,
          "Download of " + name + ": " +
              HVProcessFacilities::descriptorPath(fd).value_or("the destination file") +
              " cannot be flushed: " + std::generic_category().message(cause));
    }
    if (ram && isFujifilm()) {
      dropEntries(state.pending_ram_deletes, folder, name);
      state.pending_ram_deletes.push_back(PendingDelete{folder, name, wallNow(), kDistantPast, 0});
      state.ram_delete_hold_until = wallNow() + kFujifilmDeleteHoldSeconds;
      schedulePump(now());
    } else if (ram || deleteAfter) {
      HVGPhotoError deleteError;
      bool deleted = bridge->deleteFile(folder, name, &deleteError);
      // A camera busy for a moment takes the delete a moment later. Camera RAM has
      // its deferred retries below; a card file is tried again here.
      for (int attempt = 1;
           !deleted && !ram && isTransientDeleteError(deleteError) && attempt < kCardDeleteAttempts;
           ++attempt) {
        queue->sleepFor(kCardDeletePause * attempt);
        deleted = bridge->deleteFile(folder, name, &deleteError);
      }
      if (deleted) {
        noteCameraCall();
        noteDeleted(folder, name);
        if (ram && !deleteAfter) {
          log_.notice(HV_LOG_TAG "freed RAM object %s (%s)", name.c_str(), folder.c_str());
        }
      } else if (ram && isTransientDeleteError(deleteError)) {
        const WallDate at = wallNow();
        dropEntries(state.pending_ram_deletes, folder, name);
        state.pending_ram_deletes.push_back(PendingDelete{folder, name, at, at, 0});
        log_.notice(HV_LOG_TAG
                    "delete of %s (%s, camera RAM) deferred: %s — retrying every %ld s for "
                    "up to %ld s",
                    name.c_str(), folder.c_str(), deleteError.description.c_str(),
                    static_cast<long>(kRetryIntervalSeconds), static_cast<long>(kGiveUpSeconds));
        schedulePump(now());
      } else {
        // The file was transferred: a delete that fails does not fail the download.
        const HVDriverError failure = HVDriverError::from(deleteError);
        log_.error(HV_LOG_TAG "delete of %s (%s%s) failed: %s", name.c_str(), folder.c_str(),
                   ram ? ", camera RAM" : "", failure.description.c_str());
        if (isIOError(failure)) cameraLost(failure);
      }
    }
    noteRecoveredDownload(folder, name);
  });
}

void HVGPhotoDriver::clientGone() noexcept {
  client_gone.store(true);
}

void HVGPhotoDriver::processRAMDeletes(bool force) {
  try {
    if (!bridge->isOpen()) return;
    OpenCamera &state = openCamera();
    if (state.pending_ram_deletes.empty()) return;
    const WallDate at = wallNow();
    if (!force && at < state.ram_delete_hold_until) return;

    std::vector<PendingDelete> entries = state.pending_ram_deletes;
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
      return std::tie(a.folder, a.name) < std::tie(b.folder, b.name);
    });
    std::vector<PendingDelete> kept;
    for (PendingDelete entry : entries) {
      if (!bridge->isOpen()) return;  // the queue stays as it was
      if (!force && at - entry.last < kRetryIntervalSeconds) {
        kept.push_back(std::move(entry));
        continue;
      }
      entry.attempts += 1;
      entry.last = at;
      HVGPhotoError error;
      if (bridge->deleteFile(entry.folder, entry.name, &error)) {
        noteDeleted(entry.folder, entry.name);
        noteCameraCall();
        log_.notice(HV_LOG_TAG "freed RAM object %s (%s) (retry %ld)", entry.name.c_str(),
                    entry.folder.c_str(), static_cast<long>(entry.attempts));
        continue;
      }
      const HVDriverError failure = HVDriverError::from(error);
      if (isIOError(failure)) {
        log_.error(HV_LOG_TAG "delete of %s (%s, camera RAM) failed: %s", entry.name.c_str(),
                   entry.folder.c_str(), failure.description.c_str());
        state.pending_ram_deletes.clear();
        cameraLost(failure);
        return;
      }
      if (at - entry.first < kGiveUpSeconds) {
        kept.push_back(std::move(entry));
      } else {
        log_.error(HV_LOG_TAG
                   "delete of %s (%s, camera RAM) failed: %s (gave up after %ld retries in "
                   "%ld s)",
                   entry.name.c_str(), entry.folder.c_str(), failure.description.c_str(),
                   static_cast<long>(entry.attempts), static_cast<long>(kGiveUpSeconds));
      }
    }
    state.pending_ram_deletes = std::move(kept);
  } catch (...) {
    const HVDriverError error = HVDriverError::fromCurrentException();
    log_.error(HV_LOG_TAG "RAM delete run failed: %s", error.description.c_str());
  }
}

void HVGPhotoDriver::recoverRAMFiles() {
  try {
    OpenCamera &state = openCamera();
    state.ram_recovery_scan_pending = false;
    const HVInstant deadline = now() + kScanBudget;
    auto pastDeadline = [&] { return now() > deadline; };

    struct Work {
      std::string folder;
      std::int64_t depth;
    };
    std::deque<Work> work;
    for (const std::string &store : state.ram_stores) {
      if (isStandardFolder(store)) work.push_back({store, 0});
    }
    std::set<std::string> visited;
    std::int64_t examined = 0;

    // Logs a failed listing; answers true when it ended the session (and the scan).
    auto listingFailed = [&](const std::string &folder, const HVGPhotoError &error) {
      sequence_.check();  // lambdas are analysed apart from the member they live in
      const HVDriverError failure = HVDriverError::from(error);
      log_.error(HV_LOG_TAG "RAM recovery listing %s failed: %s", folder.c_str(),
                 failure.description.c_str());
      if (!isIOError(failure)) return false;
      cameraLost(failure);
      return true;
    };

    while (!work.empty()) {
      if (visited.size() > kMaxFolders || examined > kMaxFiles || pastDeadline()) break;
      const Work item = std::move(work.front());
      work.pop_front();
      if (!isRAMFolder(item.folder) || !visited.insert(item.folder).second) continue;

      HVGPhotoError error;
      const auto files = bridge->filesInFolder(item.folder, &error);
      if (!files) {
        if (listingFailed(item.folder, error)) return;
        continue;
      }
      noteCameraCall();
      for (const std::string &name : *files) {
        if (!isPlainName(name)) continue;
        if (examined > kMaxFiles || pastDeadline()) break;
        ++examined;
        if (announceFile(item.folder, name)) {
          state.ram_recovery_files.insert(cameraPath(item.folder, name));
          log_.notice(HV_LOG_TAG "recovering existing RAM file %s/%s", item.folder.c_str(),
                      name.c_str());
        }
      }

      if (item.depth <= kMaxListedDepth && !pastDeadline()) {
        const auto folders = bridge->foldersInFolder(item.folder, &error);
        if (!folders) {
          if (listingFailed(item.folder, error)) return;
          continue;
        }
        noteCameraCall();
        for (const std::string &name : *folders) {
          if (!isPlainName(name)) continue;
          work.push_back({cameraPath(item.folder, name), item.depth + 1});
        }
      }
    }

    if (state.ram_recovery_files.empty()) {
      state.ram_recovery_activity.reset();
    } else {
      state.ram_recovery_activity = wallNow();
    }
    log_.notice(HV_LOG_TAG
                "RAM recovery: %ld existing files in %ld folders, %ld announced for "
                "download",
                static_cast<long>(examined), static_cast<long>(visited.size()),
                static_cast<long>(state.ram_recovery_files.size()));
    if (!state.ram_recovery_files.empty() && !sink.expired()) {
      sendEvent(HVTetherEvent::message("Recovering " +
                                       std::to_string(state.ram_recovery_files.size()) +
                                       " files left in camera memory…"));
    }
  } catch (...) {
    const HVDriverError error = HVDriverError::fromCurrentException();
    log_.error(HV_LOG_TAG "RAM recovery failed: %s", error.description.c_str());
  }
}

bool HVGPhotoDriver::liveViewHeldByRAMWork() {
  OpenCamera &state = openCamera();
  if (state.ram_recovery_activity && !state.ram_recovery_files.empty() &&
      wallNow() - *state.ram_recovery_activity >= kRecoveryIdleSeconds) {
    log_.notice(HV_LOG_TAG
                "RAM recovery: %ld files were not requested for download; continuing "
                "without deleting them",
                static_cast<long>(state.ram_recovery_files.size()));
    state.ram_recovery_files.clear();
    state.ram_recovery_activity.reset();
  }
  return state.ram_recovery_scan_pending || !state.ram_recovery_files.empty() ||
         !state.pending_ram_deletes.empty();
}
