/*
 * Keeps one table that says how each property is titled, which kind of value it has and whether it
 * belongs in the quick bar. Lookups by id and the bar list both scan that table in order, so a
 * row's position decides where its property appears in the bar.
 */
#include "kit/model/HVTetherPropertyCatalog.h"

namespace HVTetherPropertyCatalog {

// There is no default case, so a compiler with switch warnings on can point out a kind that was
// added but not handled.
std::string_view rawValue(ValueKind kind) {
  switch (kind) {
    case ValueKind::shutter:
      return "shutter";
    case ValueKind::fNumber:
      return "fNumber";
    case ValueKind::iso:
      return "iso";
    case ValueKind::ev:
      return "ev";
    case ValueKind::kelvin:
      return "kelvin";
    case ValueKind::percent:
      return "percent";
    case ValueKind::count:
      return "count";
    case ValueKind::option:
      return "option";
  }
  // Reached only by a number cast to ValueKind that matches no case.
  return "option";
}

const std::vector<Entry> &entries() {
  using ID = HVTetherPropertyID;
  static const std::vector<Entry> table = {
      {ID::shutterSpeed, "Shutter Speed", "Shutter", ValueKind::shutter, true},
      {ID::aperture, "Aperture", "Aperture", ValueKind::fNumber, true},
      {ID::iso, "ISO", "ISO", ValueKind::iso, true},
      {ID::whiteBalance, "White Balance", "WB", ValueKind::option, true},
      {ID::exposureCompensation, "Exposure Compensation", "EV", ValueKind::ev, true},
      {ID::colorTemperature, "Color Temperature", "Kelvin", ValueKind::kelvin, false},
      {ID::exposureMode, "Exposure Mode", "Mode", ValueKind::option, false},
      {ID::meteringMode, "Metering Mode", "Metering", ValueKind::option, false},
      {ID::focusMode, "Focus Mode", "Focus", ValueKind::option, false},
      {ID::driveMode, "Drive Mode", "Drive", ValueKind::option, false},
      {ID::imageQuality, "Image Quality", "Quality", ValueKind::option, false},
      {ID::imageSize, "Image Size", "Size", ValueKind::option, false},
      {ID::saveTarget, "Save To", "Save to", ValueKind::option, false},
      {ID::batteryLevel, "Battery Level", "Battery", ValueKind::percent, false},
      {ID::shotsRemaining, "Shots Remaining", "Shots", ValueKind::count, false},
  };
  return table;
}

Entry entry(HVTetherPropertyID id) {
  for (const Entry &e : entries())
    if (e.id == id) return e;
  // An id without a row still gets an entry: its raw value serves as title and caption, and it
  // stays out of the bar.
  const std::string name(id.rawValue());
  return Entry{id, name, name, ValueKind::option, false};
}

std::vector<HVTetherPropertyID> barProperties() {
  std::vector<HVTetherPropertyID> out;
  // With the present rows this gives shutter speed, aperture, ISO, white balance and exposure
  // compensation.
  for (const Entry &e : entries())
    if (e.inBar) out.push_back(e.id);
  return out;
}

}  // namespace HVTetherPropertyCatalog
