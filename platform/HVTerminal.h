// The terminal a command-line program writes to: whether a stream is one, and
// how wide it is. Thread-safe.
#pragma once

#include <cstdio>

namespace HVTerminal {

// True when the stream is an interactive terminal.
bool isTerminal(std::FILE *stream);
// The terminal's width in columns; `fallback` when the stream is no terminal or
// does not say.
int columns(std::FILE *stream, int fallback = 80);

}  // namespace HVTerminal
