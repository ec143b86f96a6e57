// Ends a service process that never gets a client: armed at start-up, it exits
// the process when its delay runs out, unless a connection disarmed it first.
// Disarming is for good. Thread-safe: arm() and disarm() may be called from any
// thread; the deadline runs on the global queue.
#pragma once

#include <atomic>
#include <functional>

class HVCameraServiceWatchdog {
 public:
  // The delay the service arms it with, in seconds.
  static constexpr double kStartupSeconds = 60;

  // How the process ends (with its status). The shared watchdog flushes the log
  // and ends the process at once.
  using Exit = std::function<void(int status)>;

  // The process's watchdog, armed from the start. Never destroyed, so that its
  // deadline may fire at any time.
  static HVCameraServiceWatchdog &shared();

  explicit HVCameraServiceWatchdog(Exit exit);
  HVCameraServiceWatchdog(const HVCameraServiceWatchdog &) = delete;
  HVCameraServiceWatchdog &operator=(const HVCameraServiceWatchdog &) = delete;

  // Schedules fire() after `seconds`. The watchdog must outlive the deadline.
  void arm(double seconds);
  // Exits with status 0 while still armed; otherwise does nothing.
  void fire();
  void disarm() { armed_.store(false); }
  bool isArmed() const { return armed_.load(); }

 private:
  const Exit exit_;
  std::atomic<bool> armed_{true};
};
