/*
 * Turns a capture without arguments into the virtual capture(options) call.
 */
#include "kit/model/HVTetherSession.h"

std::future<void> HVTetherSession::capture() {
  HVTetherCaptureOptions options;
  options.autofocus = false;
  options.bulbSeconds = std::nullopt;
  return capture(options);
}
