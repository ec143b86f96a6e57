/*
 * Finds which of the offered choices a value or a typed text stands for, and converts the
 * descriptor to and from JSON. Text is compared with the choices' labels first and parsed only
 * when no label fits; the parsed value then takes the same route as a value given directly. The
 * result is thus one of the choices themselves, never the caller's own approximation.
 */
#include "kit/model/HVTetherPropertyDescriptor.h"

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"
#include "kit/model/HVTetherValueFormatter.h"

namespace {

constexpr const char *kID = "id";
constexpr const char *kCurrent = "current";
constexpr const char *kChoices = "choices";
constexpr const char *kWritable = "writable";

}  // namespace

std::optional<HVTetherPropertyValue> HVTetherPropertyDescriptor::choiceMatching(
    const HVTetherPropertyValue &value) const {
  // Exact equality gets a full pass of its own, because neighbours can lie within the tolerance:
  // with decimal choices 5.6 and 5.7, a single tolerant pass for 5.7 would stop at 5.6.
  for (const HVTetherPropertyValue &c : choices)
    if (c == value) return c;
  for (const HVTetherPropertyValue &c : choices)
    if (c.matches(value)) return c;
  return std::nullopt;
}

std::optional<HVTetherPropertyValue> HVTetherPropertyDescriptor::choiceMatchingLabel(
    std::string_view text) const {
  const std::string t = HVTetherText::trimmedOfBlanks(text);
  for (const HVTetherPropertyValue &c : choices)
    if (HVTetherText::equalIgnoringCase(HVTetherValueFormatter::label(c, id), t)) return c;
  // The id goes along because the same text can mean different values for different properties.
  const std::optional<HVTetherPropertyValue> parsed = HVTetherValueFormatter::parse(t, id);
  if (!parsed) return std::nullopt;
  return choiceMatching(*parsed);
}

std::optional<std::string> HVTetherPropertyDescriptor::currentLabel() const {
  if (!current) return std::nullopt;
  return HVTetherValueFormatter::label(*current, id);
}

std::size_t HVTetherPropertyDescriptor::hashValue() const {
  return HVHasher().combine(id).combine(current).combine(choices).combine(writable).finalize();
}

HVTetherPropertyDescriptor HVTetherPropertyDescriptor::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherPropertyDescriptor d;
  d.id = reader.required<HVTetherPropertyID>(kID);
  // The only member that may be missing; the other three keys are required.
  d.current = reader.optional<HVTetherPropertyValue>(kCurrent);
  d.choices = reader.required<std::vector<HVTetherPropertyValue>>(kChoices);
  d.writable = reader.required<bool>(kWritable);
  return d;
}

nlohmann::json HVTetherPropertyDescriptor::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kID, id);
  hvPut(out, kCurrent, current);
  hvPut(out, kChoices, choices);
  hvPut(out, kWritable, writable);
  return out;
}
