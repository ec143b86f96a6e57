/*
 * Queries the descriptor behind a stdio stream; a reported width of zero counts as unknown and
 * gives the fallback.
 */
#include "platform/HVTerminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool HVTerminal::isTerminal(std::FILE *stream) {
  return ::isatty(::fileno(stream)) == 1;
}

int HVTerminal::columns(std::FILE *stream, int fallback) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return fallback;
}
