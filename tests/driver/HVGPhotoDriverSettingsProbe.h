// Test support: reaches the driver's settings state and its private mapping rules.
// Every member that takes a driver must run on the driver's queue.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/HVGPhotoDriver.h"

struct HVGPhotoDriverSettingsProbe {
  using Mapped = HVGPhotoDriver::MappedWidgets;

  static Mapped map(const std::vector<HVBridgeDictionary> &rows, HVTetherBrand brand) {
    return HVGPhotoDriver::mapWidgets(rows, brand);
  }
  static std::string widgetText(HVTetherPropertyID id, const HVGPhotoDriver::Mapping &mapping,
                                const HVTetherPropertyValue &value) {
    return HVGPhotoDriver::widgetText(id, mapping, value);
  }
  static void apply(HVGPhotoDriver &d, const std::vector<HVBridgeDictionary> &rows) {
    d.sequence_.check();
    d.applyWidgets(rows);
  }
  static void schedule(HVGPhotoDriver &d, const std::vector<std::string> &names,
                       const std::string &reason, double after) {
    d.sequence_.check();
    d.scheduleSingleReads(names, reason, after);
  }
  static void eventText(HVGPhotoDriver &d, const std::string &text) {
    d.sequence_.check();
    d.handleCameraEventText(text);
  }
  static std::vector<std::string> refreshNames(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.refreshWidgetNames();
  }
  static void setLastAnyRead(HVGPhotoDriver &d, std::optional<HVInstant> at) {
    d.sequence_.check();
    d.last_any_read = at;
  }
  static std::optional<HVInstant> lastAnyRead(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.last_any_read;
  }
  static std::optional<HVInstant> due(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.single_reads_due;
  }
  static std::set<std::string> pending(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.pending_single_reads;
  }
  static std::string reason(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.single_reads_reason;
  }
  static void setAutofocusWidget(HVGPhotoDriver &d, std::optional<std::string> widget) {
    d.sequence_.check();
    d.af_widget = std::move(widget);
  }
  static std::vector<HVBridgeDictionary> cache(HVGPhotoDriver &d) {
    d.sequence_.check();
    return d.last_widgets;
  }
};
