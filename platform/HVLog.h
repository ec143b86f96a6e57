// The unified log of the service: records of subsystem "com.app.vorn.image.halvo" in
// the categories "tether" (service, driver, bridge, load monitors), "gphoto2"
// (libgphoto2's own lines) and "icc-ptp" (the PTP trace), at four levels.
//
// On Linux every record becomes one line on standard error (journald keeps it when
// the service runs under systemd):
//   2026-12-16T09:20:01.123Z halvo[4711] <Default> com.app.vorn.image.halvo:tether: text
// Line breaks inside a record are written as "\n" so that a record never spans two
// lines. Debug records are dropped unless debug logging is enabled, either with
// HVLog::setDebugEnabled(true) or by starting the process with the environment
// variable HALVO_LOG_DEBUG set to any value.
//
// Messages are printf formats with their arguments (the compiler checks them). Where
// a status line of the design marks an argument "%{public}s" or "%{public}@", the
// code writes "%s": nothing here is redacted.
//
// Thread-safe: every function may be called from any thread; a record is written
// with a single write(2), so records of concurrent threads do not interleave.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The tag that opens the service's own log lines, as a literal so that it joins a
// format string: HVLog::tether().error(HV_LOG_TAG "ipc: %s", ...).
#define HV_LOG_TAG "[HV-MAC-154] "

enum class HVLogLevel { debug, info, defaultLevel, error };

// The name a level carries in a line: "Debug", "Info", "Default", "Error".
const char *hvLogLevelName(HVLogLevel level);

// One record as a test sink receives it (the message unescaped).
struct HVLogRecord {
  HVLogLevel level;
  std::string category;
  std::string message;
};

class HVLog {
 public:
  static constexpr const char *kSubsystem = "com.app.vorn.image.halvo";
  static constexpr const char *kTag = HV_LOG_TAG;
  static constexpr const char *kCategoryTether = "tether";
  static constexpr const char *kCategoryGPhoto2 = "gphoto2";
  static constexpr const char *kCategoryICCPTP = "icc-ptp";

  // The process-wide handles of the three categories, created on first use.
  static const HVLog &tether();
  static const HVLog &gphoto2();
  static const HVLog &iccPTP();

  explicit HVLog(std::string category) : category_(std::move(category)) {}
  const std::string &category() const { return category_; }

  void debug(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // The "default" level of the unified log.
  void notice(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  void log(HVLogLevel level, const char *format, ...) const __attribute__((format(printf, 3, 4)));
  void logv(HVLogLevel level, const char *format, va_list arguments) const
      __attribute__((format(printf, 3, 0)));
  // A preformatted message, written as it stands.
  void write(HVLogLevel level, std::string_view message) const;

  // Text that a client chose (a request kind, a widget name or value, a file handle),
  // fit to enter a log line: at most kClientTextBytes of it, cut on a character
  // boundary and marked "…[cut, N bytes]" when longer, with control characters,
  // DEL and the backslash escaped ("\x1b", "\\"), so that a client can neither
  // flood the log nor write into the terminal that shows it.
  static constexpr std::size_t kClientTextBytes = 256;
  static std::string clientText(std::string_view text);

  // Whether records of this level are kept (debug only while enabled).
  static bool isEnabled(HVLogLevel level);
  static void setDebugEnabled(bool enabled);

  // Records go to this function instead of standard error while it is set (tests
  // use it to read what was logged); an empty function restores standard error.
  using Sink = std::function<void(const HVLogRecord &)>;
  static void setSink(Sink sink);

 private:
  std::string category_;
};
