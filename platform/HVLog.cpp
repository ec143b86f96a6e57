/*
 * Filters log records, formats them and delivers each to the installed sink or, without one, to
 * standard error. The printf-style methods pass their arguments through logv() to write(), which
 * makes the choice. Two pieces of process-wide state steer this, an atomic debug flag and a sink
 * slot behind a mutex, and both come into being on first use. clientText() stands apart from that
 * path: it prepares text for a caller to log.
 */
#include "platform/HVLog.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"

namespace {

std::atomic<bool> &debugFlag() {
  // The environment is read once, at the first use of the flag; a later setDebugEnabled()
  // overrides it. An empty value also turns debug records on, since only presence is tested.
  static std::atomic<bool> flag{std::getenv("HALVO_LOG_DEBUG") != nullptr};
  return flag;
}

// The sink is swapped rarely (tests) and read for every record; a shared_ptr
// copied under the mutex lets a record be delivered outside the lock.
struct SinkSlot {
  HVMutex mutex;
  std::shared_ptr<HVLog::Sink> sink HV_GUARDED_BY(mutex);
};
SinkSlot &sinkSlot() {
  // Never destroyed: threads that live as long as the process log while static
  // objects are torn down at exit.
  static SinkSlot *slot = new SinkSlot;
  return *slot;
}

std::string formatted(const char *format, va_list arguments) {
  va_list copy;
  // vsnprintf() uses up the list it is given, and a long message needs a second pass, so the first
  // pass works on a copy.
  va_copy(copy, arguments);
  char small[512];
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // Formatting failed, so the bare format string is logged rather than nothing.
  if (length < 0) return format;
  // The length excludes the terminating zero: 511 characters still fit, while 512 take the second
  // pass, which allocates one byte more and trims it afterwards.
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  // gmtime_r() fills a local structure, while gmtime() would share one buffer among threads.
  gmtime_r(&now.tv_sec, &utc);
  char text[64];
  // tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded, so 123999999
  // gives .123 and the field never reaches 1000.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

void writeLine(HVLogLevel level, const std::string &category, std::string_view message) {
  std::string line = timestamp();
  line += " halvo[";
  line += std::to_string(getpid());
  line += "] <";
  line += hvLogLevelName(level);
  line += "> ";
  line += HVLog::kSubsystem;
  line += ':';
  line += category;
  line += ": ";
  // Only line breaks are replaced. A backslash stays single, so a message that already contains
  // the two characters "\n" looks the same as an escaped break.
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  const char *data = line.data();
  size_t left = line.size();
  // A partial write continues with the remaining bytes, and an interrupted one is simply repeated.
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report a broken standard error
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

const char *hvLogLevelName(HVLogLevel level) {
  switch (level) {
    case HVLogLevel::debug:
      return "Debug";
    case HVLogLevel::info:
      return "Info";
    case HVLogLevel::defaultLevel:
      return "Default";
    case HVLogLevel::error:
      return "Error";
  }
  // Reached only by a value outside the enumeration.
  return "Default";
}

const HVLog &HVLog::tether() {
  static const HVLog log(kCategoryTether);
  return log;
}

const HVLog &HVLog::gphoto2() {
  static const HVLog log(kCategoryGPhoto2);
  return log;
}

const HVLog &HVLog::iccPTP() {
  static const HVLog log(kCategoryICCPTP);
  return log;
}

std::string HVLog::clientText(std::string_view text) {
  std::size_t kept = std::min(text.size(), kClientTextBytes);
  // Not inside a UTF-8 sequence: back to the byte that starts the cut character.
  if (kept < text.size()) {
    // UTF-8 continuation bytes have the form 10xxxxxx. If a three-byte character starts at byte
    // 255, text[256] is such a byte, so kept drops to 255 and the character is left out whole.
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80)
      --kept;
  }
  std::string safe;
  safe.reserve(kept + 32);
  // The limit applies to the bytes taken in, not to the result: 256 control characters grow to
  // 1024 characters of output.
  for (char c : text.substr(0, kept)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Room for the backslash, the x, two hex digits and the terminating zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      safe += escaped;
    } else if (c == '\\') {
      // Doubled so that a backslash in the input cannot be mistaken for the start of an escape
      // written here.
      safe += "\\\\";
    } else {
      safe += c;
    }
  }
  if (kept < text.size()) safe += "\u2026[cut, " + std::to_string(text.size()) + " bytes]";
  return safe;
}

bool HVLog::isEnabled(HVLogLevel level) {
  // Relaxed order is enough because the flag guards no other data; another thread may just notice
  // a change a little later.
  return level != HVLogLevel::debug || debugFlag().load(std::memory_order_relaxed);
}

void HVLog::setDebugEnabled(bool enabled) {
  debugFlag().store(enabled, std::memory_order_relaxed);
}

void HVLog::setSink(Sink sink) {
  SinkSlot &slot = sinkSlot();
  HVMutexLock lock(slot.mutex);
  // An empty function is stored as null, which write() takes as standard error. A thread that
  // copied the previous sink before the swap may still deliver a record to it after this returns.
  slot.sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

void HVLog::write(HVLogLevel level, std::string_view message) const {
  if (!isEnabled(level)) return;
  std::shared_ptr<Sink> sink;
  {
    SinkSlot &slot = sinkSlot();
    HVMutexLock lock(slot.mutex);
    // The copy keeps the sink alive during the call even if setSink() replaces it meanwhile. As
    // the lock is released first, a sink may call setSink() itself, but it must also cope with
    // calls from several threads at once.
    sink = slot.sink;
  }
  if (sink) {
    (*sink)(HVLogRecord{level, category_, std::string(message)});
  } else {
    writeLine(level, category_, message);
  }
}

void HVLog::logv(HVLogLevel level, const char *format, va_list arguments) const {
  // write() tests the level again; testing it here spares a dropped debug record the cost of
  // formatting.
  if (!isEnabled(level)) return;
  write(level, formatted(format, arguments));
}

void HVLog::log(HVLogLevel level, const char *format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  logv(level, format, arguments);
  va_end(arguments);
}

// A variadic method cannot hand its "..." on to log(), so each of these opens its own va_list and
// goes straight to logv().
#define HV_LOG_LEVEL_FUNCTION(name, level)          \
  void HVLog::name(const char *format, ...) const { \
    va_list arguments;                              \
    va_start(arguments, format);                    \
    logv(level, format, arguments);                 \
    va_end(arguments);                              \
  }

HV_LOG_LEVEL_FUNCTION(debug, HVLogLevel::debug)
HV_LOG_LEVEL_FUNCTION(info, HVLogLevel::info)
HV_LOG_LEVEL_FUNCTION(notice, HVLogLevel::defaultLevel)
HV_LOG_LEVEL_FUNCTION(error, HVLogLevel::error)

#undef HV_LOG_LEVEL_FUNCTION
