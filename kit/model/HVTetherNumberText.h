// The kit's writer of doubles as text: the shortest text that reads back (strtod in
// the "C" locale) as the very same double, whatever the process locale. Numbers of
// every magnitude a camera setting carries are written in plain digits; only beyond
// that is the exponent form kept, where plain digits would not be shorter to read
// ("1e+16", "1e-05"). Thread-safe: pure functions.
#pragma once

#include <string>

namespace HVTetherNumberText {

// "0.5", "100", "100000", "-2.5", "0.0001", "1e-05", "1e+16"; plain digits for a
// magnitude of 0 or from 1e-4 up to 2^53, the shortest exponent form beyond.
// Not-a-number and infinities give "nan", "inf" and "-inf".
std::string shortest(double value);

// The same, with a whole number written in plain digits given one decimal zero, so
// that the text always shows a fractional part: "100.0", "0.5", "-0.0", "1e+16".
std::string shortestWithFraction(double value);

}  // namespace HVTetherNumberText
