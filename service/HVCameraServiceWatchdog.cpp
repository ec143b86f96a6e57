/*
 * Runs a deadline on the global queue and ends the process through the given exit function if the
 * armed flag is still set by then.
 */
#include "service/HVCameraServiceWatchdog.h"

#include <chrono>

#include "platform/HVDispatchQueue.h"
#include "service/HVCameraServiceExit.h"

HVCameraServiceWatchdog &HVCameraServiceWatchdog::shared() {
  // Leaked on purpose: the deadline may fire while the process ends.
  static HVCameraServiceWatchdog *const watchdog = new HVCameraServiceWatchdog(hvServiceExitNow);
  return *watchdog;
}

HVCameraServiceWatchdog::HVCameraServiceWatchdog(Exit exit) : exit_(std::move(exit)) {}

void HVCameraServiceWatchdog::arm(double seconds) {
  const auto delay = std::chrono::duration_cast<HVDuration>(std::chrono::duration<double>(seconds));
  HVGlobalQueue::asyncAfter(delay, [this] { fire(); });
}

void HVCameraServiceWatchdog::fire() {
  // Disarming does not cancel the scheduled call: it still arrives, finds the flag cleared and
  // does nothing.
  if (armed_.load()) {
    HVLog::tether().notice(HV_LOG_TAG "no client connected since the start: exiting");
    exit_(0);
  }
}
