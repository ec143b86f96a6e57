// Lets a test replace the client's file system calls (HVTetherLocalFiles::systemCalls())
// and puts the real ones back when it ends, however it ends.
#pragma once

#include "service/client/HVTetherLocalFiles.h"

class HVSystemCallsOverride {
 public:
  HVSystemCallsOverride() : real_(HVTetherLocalFiles::systemCalls()) {}
  ~HVSystemCallsOverride() { HVTetherLocalFiles::systemCalls() = real_; }
  HVSystemCallsOverride(const HVSystemCallsOverride &) = delete;
  HVSystemCallsOverride &operator=(const HVSystemCallsOverride &) = delete;

  // The calls in force, for the test to replace.
  HVTetherLocalFiles::SystemCalls &calls() { return HVTetherLocalFiles::systemCalls(); }
  // The calls as they were, for a replacement that passes on to them.
  const HVTetherLocalFiles::SystemCalls &real() const { return real_; }

 private:
  const HVTetherLocalFiles::SystemCalls real_;
};
