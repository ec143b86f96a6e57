// The console log of the pass-through transport. The transport writes its camera,
// session and PTP lines ("[HV-MAC-165] ...") and its plug-in load failures
// ("[HV-MAC-154] ...") to the console rather than to a category of the service's log;
// here the console is the log's category "console" at the default level, so the lines
// share the log's form and its test sink. Thread-safe.
#pragma once

namespace HVICCConsole {

inline constexpr const char *kCategory = "console";

void log(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace HVICCConsole
