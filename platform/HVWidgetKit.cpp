/*
 * Registers a widget bundle, announces it on standard error and idles until a stop signal. The
 * signals are blocked first, so that they stay pending for sigwait() to collect. A name already
 * taken ends hvRunWidgetBundle() with 1 before anything is written.
 */
#include "platform/HVWidgetKit.h"

#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/HVProcessSignals.h"

namespace {

// Changes the mask of the calling thread only; threads it starts later inherit it.
bool blockStopSignals() {
  const sigset_t set = HVProcessSignals::stopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

}  // namespace

HVWidgetBundleRegistry &HVWidgetBundleRegistry::shared() {
  static HVWidgetBundleRegistry registry;
  return registry;
}

bool HVWidgetBundleRegistry::registerBundle(std::string name, const HVWidgetBundle &bundle) {
  // body() runs before the lock is taken, so a bundle's own code never runs under the mutex here.
  std::vector<HVWidget> widgets = bundle.body();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry &e : entries_)
    if (e.name == name) return false;
  entries_.push_back(Entry{std::move(name), std::move(widgets)});
  return true;
}

std::vector<HVWidgetBundleRegistry::Entry> HVWidgetBundleRegistry::entries() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The caller gets a copy, which later registrations do not change.
  return entries_;
}

void HVWidgetBundleRegistry::clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

int hvExtensionMain(int /*argc*/, char ** /*argv*/, int (*entry)()) {
  if (!blockStopSignals()) return 1;
  return entry();
}

int hvWaitForStopSignal() {
  if (!blockStopSignals()) return -1;
  const sigset_t set = HVProcessSignals::stopSignals();
  while (true) {
    int signal = 0;
    const int result = sigwait(&set, &signal);
    if (result == 0) return signal;
    // An interrupted wait is tried again; other errors end it.
    if (result != EINTR) return -1;
  }
}

int hvRunWidgetBundle(std::string_view name, const HVWidgetBundle &bundle) {
  const std::size_t widgets = bundle.body().size();
  if (!HVWidgetBundleRegistry::shared().registerBundle(std::string(name), bundle)) return 1;
  // One line with a single write(2), so that it stays whole on a shared stderr.
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "%s %.*s (%zu widgets)\n", kHVWidgetBundleRegisteredLine,
                    static_cast<int>(name.size()), name.data(), widgets);
  if (length > 0) {
    // snprintf() returns the length it wanted: for 300 characters the buffer holds only 255 and
    // the terminator, so 255 are written.
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    if (::write(STDERR_FILENO, line, size) < 0) {
      // Nobody reads the line then; the extension runs on all the same.
    }
  }
  return hvWaitForStopSignal() < 0 ? 1 : 0;
}
