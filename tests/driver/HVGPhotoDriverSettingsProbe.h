// Test support: reaches the driver's settings state and its private mapping rules.
// Every member that takes a driver must run on the driver's queue.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/HVGPhotoDriver.h"

struct HVGPhotoDriverSettingsProbe {
  using Mapped = HVGPhotoDriver::MappedWidgets;
  using State = HVGPhotoDriver::OpenCamera;

  // The open camera's settings state; a driver with no camera gets an empty one, so
  // that the rules that need no camera run without one.
  static State &state(HVGPhotoDriver &d) {
    d.sequence_.check();
    if (!d.open_camera) d.open_camera = std::make_unique<State>();
    return *d.open_camera;
  }

  static Mapped map(const std::vector<HVBridgeDictionary> &rows, HVTetherBrand brand) {
    return HVGPhotoDriver::mapWidgets(rows, brand);
  }
  static std::string widgetText(HVTetherPropertyID id, const HVGPhotoDriver::Mapping &mapping,
                                const HVTetherPropertyValue &value) {
    return HVGPhotoDriver::widgetText(id, mapping, value);
  }
  static void apply(HVGPhotoDriver &d, const std::vector<HVBridgeDictionary> &rows) {
    d.sequence_.check();
    state(d);
    d.applyWidgets(rows);
  }
  static void schedule(HVGPhotoDriver &d, const std::vector<std::string> &names,
                       const std::string &reason, double after) {
    d.sequence_.check();
    state(d);
    d.scheduleSingleReads(names, reason, after);
  }
  static void eventText(HVGPhotoDriver &d, const std::string &text) {
    d.sequence_.check();
    state(d);
    d.handleCameraEventText(text);
  }
  static std::vector<std::string> refreshNames(HVGPhotoDriver &d) {
    d.sequence_.check();
    state(d);
    return d.refreshWidgetNames();
  }
  static void setLastAnyRead(HVGPhotoDriver &d, std::optional<HVInstant> at) {
    state(d).last_any_read = at;
  }
  static std::optional<HVInstant> lastAnyRead(HVGPhotoDriver &d) { return state(d).last_any_read; }
  static std::optional<HVInstant> due(HVGPhotoDriver &d) { return state(d).single_reads_due; }
  static std::set<std::string> pending(HVGPhotoDriver &d) { return state(d).pending_single_reads; }
  static std::string reason(HVGPhotoDriver &d) { return state(d).single_reads_reason; }
  static void setAutofocusWidget(HVGPhotoDriver &d, std::optional<std::string> widget) {
    state(d).af_widget = std::move(widget);
  }
  static std::vector<HVBridgeDictionary> cache(HVGPhotoDriver &d) { return state(d).last_widgets; }
};
