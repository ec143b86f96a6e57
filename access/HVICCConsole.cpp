/*
 * Forwards printf-style lines to a single log object, created on first use and never destroyed.
 */
#include "access/HVICCConsole.h"

#include <cstdarg>

#include "platform/HVLog.h"

void HVICCConsole::log(const char *format, ...) {
  static const HVLog *console = new HVLog(kCategory);
  va_list arguments;
  va_start(arguments, format);
  console->logv(HVLogLevel::defaultLevel, format, arguments);
  va_end(arguments);
}
