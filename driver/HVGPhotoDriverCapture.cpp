// Capture, autofocus and the announcement of new camera files.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherText.h"

namespace {

// How long the autofocus half press is held before it is released.
constexpr std::chrono::milliseconds kHalfPressHold{600};
// Re-read the exposure settings this long after a shot, when the camera has settled.
constexpr double kAfterShotReadDelaySeconds = 1.5;
// The one event wait before a capture with a result: long enough to take in what the
// camera already queued, short enough not to delay the shot.
constexpr std::int64_t kQueuedEventsWaitMilliseconds = 1;
// How long a capture with a result waits for the shot's file.
constexpr std::int32_t kCaptureFileWaitMilliseconds = 30000;
// Bounds of the walk for the folders shots may land in: storage, DCIM, shot folder.
constexpr int kCardWalkDepth = 2;
constexpr std::size_t kCardWalkFolders = 32;
// Seconds before a search for a lost shot's file that the busy camera cut short is
// tried again.
constexpr double kUnreportedShotRetrySeconds = 1.0;
// Searches, each in a new session, before the driver gives up on a lost shot's file.
constexpr int kUnreportedShotSearches = 10;

// A camera sends a shot's CaptureComplete moments after the shot's files or StoreFull;
// one owed this long while the camera has nothing queued is not coming.
constexpr double kCaptureCompleteLapseSeconds = 10;

// What the client hears of a shot the camera had no room to store.
constexpr const char *kStoreFullMessage =
    "The camera's memory card (or its internal memory) is full. Free some space on it, then "
    "capture again.";

// The lower-cased extension of a file name ("raf" of "DSCF0001.RAF"); empty without one.
std::string lowercasedExtension(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return HVTetherText::lowercased(std::string_view(name).substr(dot + 1));
}

// A camera's modification time as a date; nothing for a number no date can hold.
std::optional<HVTetherDate> dateFromSeconds(double seconds) {
  // Well beyond any camera clock, well within what the system clock's count holds.
  constexpr double kLimit = 1e11;
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) return std::nullopt;
  return HVTetherDate(
      std::chrono::duration_cast<HVTetherDate::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

void HVGPhotoDriver::capture(bool autofocus, std::optional<double> /*bulbSeconds*/) {
  sequence_.check();
  guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    if (state.control_hint) {
      throw HVTetherError(HVTetherError::Code::notSupported, *state.control_hint);
    }
    if (autofocus && state.af_widget) {
      // A focus that fails still leaves the shot worth taking.
      try {
        this->autofocus(HVTetherAFRequest::halfPress());
      } catch (...) {
      }
    }
    sendEvent(HVTetherEvent::captureStarted());
    markActive();
    // A shot the camera had no room for ends here, with the one reason a client hears
    // for a full store, however the camera said so.
    auto refusedForFullStore = [&](const HVGPhotoError &error) {
      sequence_.check();  // lambdas are analysed apart from the member they live in
      log_.error("%s%s", HVLog::kTag, error.description.c_str());
      openCamera().capture_completes_possible.push_back(wallNow());
      sendEvent(HVTetherEvent::captureFinished());
      return HVTetherError(HVTetherError::Code::failed, kStoreFullMessage);
    };
    // The shot's file is polled for at the quicker pace at once, not after the idle
    // poll that was armed before (up to 500 ms away).
    schedulePump(state.next_event_poll);
    scheduleSingleReads(refreshWidgetNames(), "after the shot", kAfterShotReadDelaySeconds);

    const bool fujifilm = isFujifilm();
    if (!fujifilm && state.abilities.boolean(HVBridgeKey::triggerCapture) == true) {
      HVGPhotoError error;
      if (bridge->triggerCapture(&error)) {
        // The file and captureFinished follow as camera events, or the time-out ends
        // the wait; a second trigger while one is pending moves the time-out forward.
        state.captures_pending += 1;
        state.capture_pending_since = wallNow();
        return;
      }
      if (HVGPhotoBridge::isStoreFull(error.code)) throw refusedForFullStore(error);
      if (!HVGPhotoBridge::isNotSupported(error.code))
        throw tetherError(HVDriverError::from(error));
    }

    // libgphoto2 drops the events it has already queued when it captures with a
    // result, so a file the camera's own release added just before would never be
    // announced: take them in first, on every camera.
    pumpEvents(kQueuedEventsWaitMilliseconds);
    if (fujifilm && bridge->isOpen()) processRAMDeletes(true);
    // Either may have ended the session.
    OpenCamera &still = requireCamera();

    HVGPhotoError error;
    std::optional<HVBridgeDictionary> result;
    if (still.brand == HVTetherBrand::generic) {
      if (!still.card_folders_learnt) learnCardFolders();
      // libgphoto2's capture of a camera it knows no maker path for waits without end
      // when the camera refuses the shot (Busy, say): triggered here instead, with the
      // refusal reported and the wait for the file bounded.
      result = bridge->triggerAndAwaitFile(kCaptureFileWaitMilliseconds, &error);
      if (!result && HVGPhotoBridge::isNotSupported(error.code)) {
        error = {};
        result = bridge->captureImage(&error);
      }
    } else {
      result = bridge->captureImage(&error);
    }
    if (!result && HVGPhotoBridge::isStoreFull(error.code)) throw refusedForFullStore(error);
    if (!result) throw tetherError(HVDriverError::from(error));
    noteCameraCall();
    const auto folder = result->text(HVBridgeKey::folder);
    const auto name = result->text(HVBridgeKey::name);
    if (folder && name) {
      announceFile(*folder, *name);
    } else if (still.brand == HVTetherBrand::generic) {
      // The shot was taken, but libgphoto2 dropped its file's report.
      recoverUnreportedShot(false);
      // The search found no new session: the camera is lost, and so is the shot.
      requireCamera();
    }
    openCamera().capture_completes_possible.push_back(wallNow());
    sendEvent(HVTetherEvent::captureFinished());
    markActive();
  });
}

void HVGPhotoDriver::captureFileReported() {
  // A file ends the oldest capture waiting. One with none waiting (a RAW's JPEG, a
  // shot on the camera's own release, a shot the time-out gave up) ends nothing and
  // owes nothing.
  if (openCamera().captures_pending > 0) endPendingCapture(true);
}

void HVGPhotoDriver::captureCompleteReported() {
  OpenCamera &state = openCamera();
  // The camera sends each shot's CaptureComplete after the shot's files, in the order
  // of its shots, but the next shot's files may come first: a CaptureComplete owed
  // for a shot already ended is that one, not the end of the capture waiting now.
  if (!state.capture_completes_owed.empty()) {
    state.capture_completes_owed.pop_front();
  } else if (state.captures_pending > 0) {
    endPendingCapture(false);
  } else if (!state.capture_completes_possible.empty()) {
    // One that may never come yields to a capture waiting, above: a camera that
    // reports its shots by CaptureComplete alone ends that capture with it.
    state.capture_completes_possible.pop_front();
  } else {
    // A shot on the camera's own release.
    sendEvent(HVTetherEvent::captureFinished());
  }
}

void HVGPhotoDriver::lapseCaptureCompletes() {
  OpenCamera &state = openCamera();
  const WallDate oldest = wallNow() - kCaptureCompleteLapseSeconds;
  for (auto *owed : {&state.capture_completes_owed, &state.capture_completes_possible}) {
    while (!owed->empty() && owed->front() < oldest)
      owed->pop_front();
  }
}

void HVGPhotoDriver::storeFullReported() {
  log_.error("%sthe camera reports its storage full", HVLog::kTag);
  // A triggered shot that found no room: no file follows, so its capture ends now.
  if (openCamera().captures_pending == 0) return;
  sendEvent(HVTetherEvent::message(kStoreFullMessage));
  endPendingCapture(true);
}

void HVGPhotoDriver::endPendingCapture(bool completeOwed) {
  OpenCamera &state = openCamera();
  state.captures_pending -= 1;
  if (state.captures_pending == 0) state.capture_pending_since.reset();
  if (completeOwed) state.capture_completes_owed.push_back(wallNow());
  sendEvent(HVTetherEvent::captureFinished());
}

void HVGPhotoDriver::autofocus(const HVTetherAFRequest &request) {
  sequence_.check();
  guarded([&] {
    sequence_.check();
    // Without an open camera there is no drive either.
    if (!open_camera || !open_camera->af_widget) {
      throw HVTetherError(HVTetherError::Code::notSupported,
                          "libgphoto2 exposes no autofocus drive for this camera.");
    }
    if (request.kind() == HVTetherAFRequest::Kind::point ||
        request.kind() == HVTetherAFRequest::Kind::manualStep) {
      throw HVTetherError(HVTetherError::Code::notSupported,
                          "libgphoto2 offers no focus point / manual step for this camera in "
                          "Halvo yet.");
    }
    const std::string widget = *open_camera->af_widget;
    const auto write = [&](const char *value) {
      HVGPhotoError error;
      if (!bridge->setConfig(widget, HVBridgeValue(value), &error)) {
        throw tetherError(HVDriverError::from(error));
      }
    };
    if (request.kind() == HVTetherAFRequest::Kind::halfPress) {
      write("1");
      queue->sleepFor(kHalfPressHold);
    }
    write("0");
  });
}

bool HVGPhotoDriver::announceFile(const std::string &folder, const std::string &name) {
  OpenCamera &state = openCamera();
  const std::string handle = cameraPath(folder, name);
  const bool fujifilm = isFujifilm();

  std::optional<HVBridgeDictionary> info;
  std::optional<std::string> signature;
  const auto readInfo = [&] {
    HVGPhotoError error;
    info = bridge->fileInfo(folder, name, &error);
  };
  if (fujifilm) {
    // The same object may be listed under two folders; its size and date tell.
    readInfo();
    const auto size = info ? info->integer(HVBridgeKey::size) : std::nullopt;
    const auto mtime = info ? info->integer(HVBridgeKey::mtime) : std::nullopt;
    if (size && mtime && *size > 0 && *mtime > 0) {
      signature =
          lowercasedExtension(name) + ":" + std::to_string(*size) + ":" + std::to_string(*mtime);
    }
  }

  switch (state.ledger.announce(handle, signature, queue->wallNow())) {
    case HVTetherAnnounceLedger::Verdict::alreadyAnnounced:
      log_.notice(HV_LOG_TAG "%s already announced: skipped (no second download)", handle.c_str());
      return false;
    case HVTetherAnnounceLedger::Verdict::sameObject:
      log_.notice(HV_LOG_TAG
                  "%s has the size and date of a file just announced: skipped as the same "
                  "object",
                  handle.c_str());
      return false;
    case HVTetherAnnounceLedger::Verdict::deletedEcho:
      log_.notice(HV_LOG_TAG
                  "%s was deleted from the camera moments ago: stale handle skipped (no "
                  "second download)",
                  handle.c_str());
      return false;
    case HVTetherAnnounceLedger::Verdict::announce:
      break;
  }

  if (state.brand == HVTetherBrand::generic) learnFile(folder, name);
  if (!fujifilm) readInfo();
  HVTetherRemoteFile file;
  file.handle = handle;
  file.name = name;
  if (info) {
    file.size = info->integer(HVBridgeKey::size);
    if (const auto mtime = info->number(HVBridgeKey::mtime)) file.date = dateFromSeconds(*mtime);
  }
  if (isRAMFolder(folder)) state.announced_ram_files.insert(handle);
  sendEvent(HVTetherEvent::fileAdded(std::move(file)));
  return true;
}

void HVGPhotoDriver::learnCardFolders() {
  OpenCamera &state = openCamera();
  state.card_folders_learnt = true;
  // Breadth first from each storage's own folder, with each folder's depth.
  std::vector<std::pair<std::string, int>> work;
  HVGPhotoError error;
  for (const HVBridgeDictionary &storage :
       bridge->storageInfo(&error).value_or(std::vector<HVBridgeDictionary>{})) {
    if (const auto base = storage.text(HVBridgeKey::base); base && !base->empty())
      work.emplace_back(*base, 0);
  }
  for (std::size_t next = 0; next < work.size() && bridge->isOpen(); ++next) {
    const auto [folder, depth] = work[next];
    // A folder that cannot be read now is learnt when a file is announced in it.
    if (!state.known_files.count(folder)) {
      if (auto files = bridge->filesInFolder(folder, &error))
        state.known_files[folder] = std::set<std::string>(files->begin(), files->end());
    }
    if (depth >= kCardWalkDepth) continue;
    for (const std::string &sub :
         bridge->foldersInFolder(folder, &error).value_or(std::vector<std::string>{})) {
      if (work.size() >= kCardWalkFolders) break;
      work.emplace_back(cameraPath(folder, sub), depth + 1);
    }
  }
}

void HVGPhotoDriver::learnFile(const std::string &folder, const std::string &name) {
  OpenCamera &state = openCamera();
  state.shot_folders.insert(folder);
  auto known = state.known_files.find(folder);
  if (known == state.known_files.end()) {
    HVGPhotoError error;
    const auto files = bridge->filesInFolder(folder, &error);
    if (!files) return;
    known = state.known_files.emplace(folder, std::set<std::string>(files->begin(), files->end()))
                .first;
  }
  known->second.insert(name);
}

void HVGPhotoDriver::recoverUnreportedShot(bool again) {
  OpenCamera &state = openCamera();
  state.unreported_shot_owed = false;
  state.unreported_shot_searches = again ? state.unreported_shot_searches + 1 : 1;
  if (state.known_files.empty()) {
    log_.notice(
        "%sthe camera was busy reporting a new file and no folder is known to look for it "
        "in: it stays on the camera unannounced",
        HVLog::kTag);
    return;
  }
  HVGPhotoError error;
  if (!bridge->restartSession(&error)) {
    log_.error("%sa new session to find an unreported file failed: %s", HVLog::kTag,
               error.description.c_str());
    cameraLost(HVDriverError::from(error));
    return;
  }
  std::vector<std::string> folders(state.shot_folders.begin(), state.shot_folders.end());
  if (folders.empty()) {
    for (const auto &entry : state.known_files)
      folders.push_back(entry.first);
  }
  long found = 0;
  for (const std::string &folder : folders) {
    const auto known = state.known_files.find(folder);
    if (known == state.known_files.end()) continue;
    // libgphoto2 drops an object whose information the camera was too busy to give
    // while listing too, for the rest of the session: reported when it lists the
    // object's folder, silently when it looks for the object as part of a path, where
    // the folders below then list empty. Each folder on the path is listed first, from
    // the storage down, and only a listing in another new session makes up for a
    // failure. A folder missing from its parent's listing may be gone or dropped: it
    // is tried again as well.
    error = {};
    std::optional<std::vector<std::string>> listed;
    if (folderReachable(folder, &error)) listed = bridge->filesInFolder(folder, &error);
    if (!listed) {
      if (error.code == 0 || HVGPhotoBridge::isTransient(error.code)) {
        state.unreported_shot_owed = true;
      }
      continue;
    }
    for (const std::string &name : *listed) {
      if (!known->second.count(name) && announceFile(folder, name)) found += 1;
    }
  }
  const char *next = "";
  if (state.unreported_shot_owed && state.unreported_shot_searches >= kUnreportedShotSearches) {
    state.unreported_shot_owed = false;
    next = "; a listing failed again: new files there stay on the camera unannounced";
  } else if (state.unreported_shot_owed) {
    state.unreported_shot_retry_at = wallNow() + kUnreportedShotRetrySeconds;
    next = "; a listing failed and is tried again";
  }
  log_.notice(
      "%sthe camera was busy reporting a new file: %ld new file(s) found by listing in a new "
      "session%s",
      HVLog::kTag, found, next);
}

bool HVGPhotoDriver::folderReachable(const std::string &folder, HVGPhotoError *error) {
  // "/store_00010001/DCIM/100HVSIM": the storage's own folder, then each below it.
  std::size_t end = folder.find('/', 1);
  while (end != std::string::npos) {
    const std::size_t next = folder.find('/', end + 1);
    const std::string name =
        folder.substr(end + 1, next == std::string::npos ? next : next - end - 1);
    const auto folders = bridge->foldersInFolder(folder.substr(0, end), error);
    if (!folders || std::find(folders->begin(), folders->end(), name) == folders->end())
      return false;
    end = next;
  }
  return true;
}
