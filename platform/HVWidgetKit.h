// The widget-extension machinery of this operating system, as much of it as an
// extension with a widget bundle needs: the bundle interface, the process-wide
// registry the extension's bundle is entered in, the extension entry point and the
// bundle main, which registers the bundle and keeps the process idle until the
// system ends it with SIGTERM (or SIGINT), then returns 0.
//
// Thread-safety: the registry may be used from any thread. hvExtensionMain and
// hvWidgetBundleMain belong to the process's main thread and must run before any
// other thread is started, so that every thread inherits the blocked stop signals.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One widget a bundle declares, named by its kind.
struct HVWidget {
  std::string kind;

  bool operator==(const HVWidget &) const = default;
};

// A bundle of widgets: a type made without arguments whose body lists its widgets.
class HVWidgetBundle {
 public:
  virtual ~HVWidgetBundle() = default;
  virtual std::vector<HVWidget> body() const = 0;
};

// The bundles this process has registered, each with the widgets of its body.
class HVWidgetBundleRegistry {
 public:
  struct Entry {
    std::string name;
    std::vector<HVWidget> widgets;
  };

  static HVWidgetBundleRegistry &shared();

  // Enters the bundle under its name with the widgets of its body; false when a
  // bundle of that name is registered already (the first one stays).
  bool registerBundle(std::string name, const HVWidgetBundle &bundle);
  std::vector<Entry> entries() const;
  // Forgets every bundle (tests).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

// The extension entry point: blocks SIGTERM and SIGINT for the whole process, so
// that a stop request is never lost while the extension starts, then hands control
// to `entry` and returns its status. The arguments are the process's, unchanged.
int hvExtensionMain(int argc, char **argv, int (*entry)());

// Blocks until SIGTERM or SIGINT arrives (blocking both first if they are not) and
// gives the signal's number; -1 when waiting fails.
int hvWaitForStopSignal();

// The start of the line a registered bundle writes to standard error, followed by
// the bundle's name and its widget count ("HalvoActivitiesBundle (0 widgets)").
inline constexpr const char *kHVWidgetBundleRegisteredLine = "widget bundle registered:";

// The widget-bundle main: makes the bundle, registers it under `name`, writes the
// registered line, stays idle until the system stops the process, and returns 0
// (1 when registration or the wait fails).
int hvRunWidgetBundle(std::string_view name, const HVWidgetBundle &bundle);

template <class Bundle>
int hvWidgetBundleMain(std::string_view name) {
  const Bundle bundle;
  return hvRunWidgetBundle(name, bundle);
}
