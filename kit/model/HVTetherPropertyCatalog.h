// Per-property titles, captions, value kinds and quick-bar membership. A stateless
// namespace over one constant table, built once on first use; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherPropertyID.h"

namespace HVTetherPropertyCatalog {

// How a property's values are worded and read. Raw values are the case names.
enum class ValueKind { shutter, fNumber, iso, ev, kelvin, percent, count, option };

std::string_view rawValue(ValueKind kind);

struct Entry {
  HVTetherPropertyID id = HVTetherPropertyID::shutterSpeed;
  std::string title;
  std::string caption;  // the short title
  ValueKind kind = ValueKind::option;
  bool inBar = false;  // shown in the quick bar

  bool operator==(const Entry &) const = default;
};

// Every property once, in catalog order (exposure compensation before color
// temperature, unlike the id order).
const std::vector<Entry> &entries();
// The table's entry of the id.
Entry entry(HVTetherPropertyID id);
// The ids of the quick bar, in table order.
std::vector<HVTetherPropertyID> barProperties();

}  // namespace HVTetherPropertyCatalog
