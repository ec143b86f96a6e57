// Which libgphoto2 configuration widgets carry each tether property, per camera
// maker, for the libgphoto2 version named below; which widgets drive autofocus,
// switch live view and drive manual focus; and the known peculiarities of each
// maker's cameras under libgphoto2, with references into its sources.
// Thread-safe: the tables are built once, on first use, and never change; every
// function is pure.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherSaveTarget.h"

// The widgets that may carry one setting.
struct HVTetherWidgetRow {
  // libgphoto2 widget names, tried in this order.
  std::vector<std::string> names;
  // Where libgphoto2's sources define them; for the reader of the tables only.
  std::string source;

  bool operator==(const HVTetherWidgetRow &) const = default;
  std::size_t hashValue() const;
};

// A peculiarity of one maker's cameras under libgphoto2.
struct HVTetherKnownCase {
  std::string text;
  std::string source;  // the reference in libgphoto2's sources

  bool operator==(const HVTetherKnownCase &) const = default;
  std::size_t hashValue() const;
};

// Everything the tables know about one maker.
struct HVTetherBrandWidgets {
  std::map<HVTetherPropertyID, HVTetherWidgetRow> properties;
  std::optional<HVTetherWidgetRow> autofocus;
  // Switches the camera's live view (viewfinder) on and off.
  std::optional<HVTetherWidgetRow> liveViewSwitch;
  std::optional<HVTetherWidgetRow> manualFocus;
  std::vector<HVTetherKnownCase> knownCases;
};

namespace HVTetherWidgetTable {

// The libgphoto2 version whose widget names the tables describe.
inline constexpr std::string_view libgphoto2Version = "2.5.34";

// The maker-independent rows (none for colorTemperature, saveTarget and shotsRemaining).
const std::map<HVTetherPropertyID, HVTetherWidgetRow> &generic();
// One entry per brand except generic.
const std::map<HVTetherBrand, HVTetherBrandWidgets> &brands();

// The widget names to try for a property on a brand's camera: the brand's own
// row, then the generic row, without repeats. The generic brand tries every
// maker's names as well, in brand order.
std::vector<std::string> widgetNames(HVTetherPropertyID id, HVTetherBrand brand);
// The properties, in id order, that have at least one widget name on the brand.
std::vector<HVTetherPropertyID> properties(HVTetherBrand brand);
// The widgets that drive autofocus; empty when the brand has none.
std::vector<std::string> autofocusWidgets(HVTetherBrand brand);
// The widget that switches live view off; nothing when the brand has none.
std::optional<std::string> liveViewSwitch(HVTetherBrand brand);
// Every widget name of the tables (not the texts of known cases).
const std::set<std::string> &allNames();

// Where a libgphoto2 capture-target choice stores a capture: "Internal RAM" and
// "sdram" keep it off the card, "card+sdram" stores it on both, anything else
// (an empty text too) on the card.
HVTetherSaveTarget saveTargetFromLibgphoto2Choice(std::string_view choice);

}  // namespace HVTetherWidgetTable
