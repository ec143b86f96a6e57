/*
 * Answers which libgphoto2 widget names to try for a property, for autofocus and for live view, by
 * merging the maker-independent rows here with the per-maker rows from brands(). widgetNames does
 * the merging and properties is derived from it, so the two agree. The generic brand has no maker
 * entry, so the lookups treat it in branches of their own.
 */
#include "kit/knowledge/HVTetherWidgetTable.h"

#include <unordered_set>

#include "kit/model/HVTetherText.h"

namespace HVTetherWidgetTable {
namespace {

using P = HVTetherPropertyID;

// The brand's own row for the property, if the tables have one.
const HVTetherWidgetRow *brandRow(HVTetherPropertyID id, HVTetherBrand brand) {
  // For the generic brand this lookup ends in null, which appendNames takes as nothing to add.
  const auto entry = brands().find(brand);
  if (entry == brands().end()) return nullptr;
  const auto row = entry->second.properties.find(id);
  return row == entry->second.properties.end() ? nullptr : &row->second;
}

void appendNames(std::vector<std::string> &names, const HVTetherWidgetRow *row) {
  if (row) names.insert(names.end(), row->names.begin(), row->names.end());
}

void insertNames(std::set<std::string> &names, const std::optional<HVTetherWidgetRow> &row) {
  if (row) names.insert(row->names.begin(), row->names.end());
}

}  // namespace

const std::map<HVTetherPropertyID, HVTetherWidgetRow> &generic() {
  // clang-format off
  static const std::map<HVTetherPropertyID, HVTetherWidgetRow> table = {
      {P::shutterSpeed, {{"shutterspeed"}, "config:11776"}},
      {P::aperture, {{"f-number"}, "config:11714"}},
      {P::iso, {{"iso"}, "config:11615"}},
      {P::whiteBalance, {{"whitebalance"}, "config:11634"}},
      {P::exposureCompensation, {{"exposurecompensation"}, "config:11678"}},
      {P::exposureMode, {{"expprogram"}, "config:11737"}},
      {P::meteringMode, {{"exposuremetermode"}, "config:11761"}},
      {P::focusMode, {{"focusmode"}, "config:11729"}},
      {P::driveMode, {{"capturemode"}, "config:11751"}},
      {P::imageQuality, {{"imagequality"}, "config:11721"}},
      {P::imageSize, {{"imagesize"}, "config:11608"}},
      {P::batteryLevel, {{"batterylevel"}, "config:11491"}},
  };
  // clang-format on
  return table;
}

std::vector<std::string> widgetNames(HVTetherPropertyID id, HVTetherBrand brand) {
  std::vector<std::string> names;
  // Order is priority, so the maker's names go in first. Aperture on Canon gives "aperture", then
  // "f-number"; on Nikon the generic "f-number" is a repeat and the list stays "f-number",
  // "aperture".
  appendNames(names, brandRow(id, brand));
  const auto genericRow = generic().find(id);
  if (genericRow != generic().end()) appendNames(names, &genericRow->second);
  // A camera of unknown make may still speak one maker's dialect.
  if (brand == HVTetherBrand::generic)
    for (HVTetherBrand other : HVTetherBrand::allCases())
      appendNames(names, brandRow(id, other));

  // The set only remembers what was seen, while the vector keeps first-seen order, which the set
  // would lose. insert copies the name, so moving it afterwards is harmless.
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (std::string &name : names)
    if (seen.insert(name).second) unique.push_back(std::move(name));
  return unique;
}

std::vector<HVTetherPropertyID> properties(HVTetherBrand brand) {
  std::vector<HVTetherPropertyID> ids;
  for (HVTetherPropertyID id : HVTetherPropertyID::allCases())
    if (!widgetNames(id, brand).empty()) ids.push_back(id);
  return ids;
}

std::vector<std::string> autofocusWidgets(HVTetherBrand brand) {
  // This is the name the Canon, Nikon and Fujifilm rows share; Sony's row has a different one.
  if (brand == HVTetherBrand::generic) return {"autofocusdrive"};
  const auto entry = brands().find(brand);
  if (entry == brands().end() || !entry->second.autofocus) return {};
  return entry->second.autofocus->names;
}

std::optional<std::string> liveViewSwitch(HVTetherBrand brand) {
  if (brand == HVTetherBrand::generic) return "viewfinder";
  const auto entry = brands().find(brand);
  // The emptiness test guards front() below, which is undefined on an empty vector.
  if (entry == brands().end() || !entry->second.liveViewSwitch ||
      entry->second.liveViewSwitch->names.empty())
    return std::nullopt;
  return entry->second.liveViewSwitch->names.front();
}

const std::set<std::string> &allNames() {
  // The lambda runs once, on the first call. A widget kind added to HVTetherBrandWidgets must also
  // be inserted here, or its names will be absent from the set.
  static const std::set<std::string> names = [] {
    std::set<std::string> all;
    for (const auto &[id, row] : generic())
      all.insert(row.names.begin(), row.names.end());
    for (const auto &[brand, widgets] : brands()) {
      for (const auto &[id, row] : widgets.properties)
        all.insert(row.names.begin(), row.names.end());
      insertNames(all, widgets.autofocus);
      insertNames(all, widgets.liveViewSwitch);
      insertNames(all, widgets.manualFocus);
    }
    return all;
  }();
  return names;
}

HVTetherSaveTarget saveTargetFromLibgphoto2Choice(std::string_view choice) {
  const std::string lowered = HVTetherText::lowercased(choice);
  // The test for "ram" comes first, so "Memory card" returns camera at once. "Internal RAM" passes
  // it, lacks "card" and gives host; "card+sdram" contains both words and gives both.
  if (lowered.find("ram") == std::string::npos) return HVTetherSaveTarget::camera;
  return lowered.find("card") != std::string::npos ? HVTetherSaveTarget::both
                                                   : HVTetherSaveTarget::host;
}

}  // namespace HVTetherWidgetTable

std::size_t HVTetherWidgetRow::hashValue() const {
  return HVHasher().combine(names).combine(source).finalize();
}

std::size_t HVTetherKnownCase::hashValue() const {
  return HVHasher().combine(text).combine(source).finalize();
}
