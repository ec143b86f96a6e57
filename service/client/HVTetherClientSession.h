// One session of the halvo-tether client with the camera service: one connection,
// on which commands run in order, and the events and live-view frames the
// service sends meanwhile. What a command prints goes to `out`; the camera's own
// notices go to `err`.
//
// Threading: run() and tether() are called from one thread; the IPC client's
// delivery thread only hands events and frames over under the session's mutex,
// which also orders the lines both threads write to `err`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherEvent.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherXPCEnvelope.h"
#include "platform/HVIPCClient.h"
#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"
#include "service/client/HVTetherCommand.h"

class HVTetherClientSession {
 public:
  struct Options {
    std::string socket;
    // The longest wait for a reply (an open waits for the camera) and for a download.
    std::chrono::seconds timeout{60};
    std::chrono::seconds downloadTimeout{600};
    // Prints every event's JSON to `err`.
    bool verbose = false;
    // Draws a progress bar while tethering (a terminal), else one line per file.
    bool progressBar = false;
  };

  // Connects; nothing and `error` set when the service cannot be reached.
  static std::unique_ptr<HVTetherClientSession> connect(const Options &options, std::ostream &out,
                                                        std::ostream &err, std::string *error);
  ~HVTetherClientSession();

  // Throws std::invalid_argument, with the command's usage, for a command written
  // wrong; needs no service.
  static void check(const HVTetherCommand &command);
  // Runs one command. Throws HVTetherError with the service's message when the
  // service refuses, and std::invalid_argument for a command written wrong.
  void run(const HVTetherCommand &command);
  // Opens the first camera, then downloads every file the camera announces into
  // `directory` until `stop` is set or the camera is lost.
  void tether(const std::filesystem::path &directory, const std::atomic<bool> &stop);

  // Closes a camera this session opened, unless the camera or the service is gone: a
  // run that ends so leaves the camera free for the next client at once.
  void closeOpenedCamera() noexcept;

  static const char *help();

  // The client's own next step for a text of the service that names a menu of the
  // desktop application ("Tethered Capture Settings ▸ Network Cameras…"), or nothing.
  static std::optional<std::string> localStep(std::string_view text);
  // Writes the text as one line, then its local step when it has one.
  static void tell(std::ostream &stream, const std::string &text);

  // Use connect().
  HVTetherClientSession(Options options, std::ostream &out, std::ostream &err);

 private:
  using Envelope = HVTetherXPCEnvelope;

  Envelope::Reply call(const Envelope::Request &request);
  // The service's reason, when `error` is the end of a connection it refused.
  std::optional<std::string> refusal(const HVIPCError &error) const;
  Envelope::Request request(Envelope::Kind kind) const;
  void onEvent(const HVIPCBytes &data);
  void onFrame(HVIPCBytes jpeg, const HVIPCBytes &info);

  // run() without the check, and with the service's words as they come.
  void dispatch(const HVTetherCommand &command);
  void cameras();
  void models();
  void open(const std::optional<std::string> &which);
  void properties();
  void setProperty(const std::string &name, const std::string &text);
  void capture(bool autofocus);
  void download(const std::string &handle, const std::filesystem::path &target, bool deleteAfter);
  void liveView(long frames, const std::filesystem::path &directory);
  // Writes one frame under the first free name "liveview-NNNN.jpg" from `*number`
  // on, which is left at the number used; creates the folder when it is missing.
  static void saveFrame(const HVIPCBytes &jpeg, const std::filesystem::path &directory,
                        int *number);
  void widgets();
  void getWidget(const std::string &name);
  void setWidget(const std::string &name, const std::string &value);
  void ping();

  // The file the handle names: "last" is the newest file announced.
  HVTetherRemoteFile fileFor(const std::string &handle);
  struct Saved {
    std::filesystem::path path;
    std::uintmax_t bytes = 0;
  };
  // Downloads into a temporary file beside `wanted` and, once the service reports
  // it complete, flushes it to the disk and names it `wanted` or, when that is
  // taken, the first free of "-2", "-3"...: no file is ever replaced. On a failure
  // or Ctrl-C the temporary file goes only while the camera surely keeps its copy
  // (the download was never asked for, or no delete-after and a file the service
  // never announced, so not in camera RAM); otherwise a copy of the announced size
  // is named as finished and any other stays under its temporary name, as after a
  // time-out (the service may still complete it), unless the service answered and
  // nothing arrived.
  Saved downloadInto(const HVTetherRemoteFile &file, const std::filesystem::path &wanted,
                     bool deleteAfter, bool drawProgress);
  void reportSaved(const Saved &saved, const std::filesystem::path &wanted);
  void throwIfCameraLost() HV_EXCLUDES(mutex_);
  // Live view has something for the command: a frame, its end, or a lost camera
  // or service.
  bool liveViewHasNews() const HV_REQUIRES(mutex_);

  const Options options_;
  std::ostream &out_;
  std::shared_ptr<HVIPCClient> client_;
  std::vector<HVTetherCameraDescriptor> listed_;
  bool listedOnce_ = false;
  // What the camera this run opened last can do; nothing before the run's first open.
  std::optional<HVTetherCapabilities> openedCapabilities_;

  HVMutex mutex_;
  std::condition_variable changed_;
  // The delivery thread writes the camera's notices here while a command runs.
  std::ostream &err_ HV_GUARDED_BY(mutex_);
  std::vector<HVTetherRemoteFile> announced_ HV_GUARDED_BY(mutex_);
  // While the capture command waits: its captureStarted came, then its
  // captureFinished; the service's messages in between are held as its reason.
  bool captureWaiting_ HV_GUARDED_BY(mutex_) = false;
  bool captureStarted_ HV_GUARDED_BY(mutex_) = false;
  bool captureEnded_ HV_GUARDED_BY(mutex_) = false;
  std::vector<std::string> captureNotes_ HV_GUARDED_BY(mutex_);
  std::optional<std::string> lost_ HV_GUARDED_BY(mutex_);
  bool collectingFrames_ HV_GUARDED_BY(mutex_) = false;
  // While the live-view command runs: the service stopped live view, and its
  // last reason.
  bool inLiveView_ HV_GUARDED_BY(mutex_) = false;
  bool liveViewStopped_ HV_GUARDED_BY(mutex_) = false;
  std::optional<std::string> liveViewStopReason_ HV_GUARDED_BY(mutex_);
  std::deque<std::pair<HVIPCBytes, std::uint64_t>> frames_ HV_GUARDED_BY(mutex_);
  bool serviceGone_ HV_GUARDED_BY(mutex_) = false;
};
