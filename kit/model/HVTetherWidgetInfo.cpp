/*
 * Words one widget as a log line, hashes it and converts it to and from JSON. Both JSON directions
 * use the same key constants, so a renamed key changes reading and writing together. Reading
 * requires name, label, type and readonly; the other fields are optional.
 */
#include "kit/model/HVTetherWidgetInfo.h"

#include "kit/model/HVTetherNumberText.h"

namespace {

constexpr const char *kKeyName = "name";
constexpr const char *kKeyLabel = "label";
constexpr const char *kKeyType = "type";
constexpr const char *kKeyReadonly = "readonly";
constexpr const char *kKeyValue = "value";
constexpr const char *kKeyChoices = "choices";
constexpr const char *kKeyMin = "min";
constexpr const char *kKeyMax = "max";
constexpr const char *kKeyStep = "step";

}  // namespace

std::string HVTetherWidgetInfo::logLine() const {
  std::string line = name + " (" + type;
  if (readonly) line += ", read-only";
  line += ")";
  // An empty value still prints " = ", which tells it from an absent one.
  if (value) line += " = " + *value;
  // An empty list prints no brackets, just like an absent one.
  if (choices && !choices->empty()) {
    line += " [";
    for (std::size_t i = 0; i < choices->size(); ++i) {
      if (i > 0) line += " | ";
      line += (*choices)[i];
    }
    line += "]";
  }
  // A range needs both ends; a step without them is not printed.
  if (min && max) {
    line += " range " + HVTetherNumberText::shortestWithFraction(*min) + "\u2026" +
            HVTetherNumberText::shortestWithFraction(*max);
    if (step) line += " step " + HVTetherNumberText::shortestWithFraction(*step);
  }
  return line;
}

std::size_t HVTetherWidgetInfo::hashValue() const {
  // Covers the fields that the defaulted operator== compares. A new field must be added here by
  // hand, while the comparison picks it up by itself.
  return HVHasher()
      .combine(name)
      .combine(label)
      .combine(type)
      .combine(readonly)
      .combine(value)
      .combine(choices)
      .combine(min)
      .combine(max)
      .combine(step)
      .finalize();
}

HVTetherWidgetInfo HVTetherWidgetInfo::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherWidgetInfo info;
  info.name = reader.required<std::string>(kKeyName);
  info.label = reader.required<std::string>(kKeyLabel);
  info.type = reader.required<std::string>(kKeyType);
  info.readonly = reader.required<bool>(kKeyReadonly);
  info.value = reader.optional<std::string>(kKeyValue);
  info.choices = reader.optional<std::vector<std::string>>(kKeyChoices);
  info.min = reader.optional<double>(kKeyMin);
  info.max = reader.optional<double>(kKeyMax);
  info.step = reader.optional<double>(kKeyStep);
  return info;
}

nlohmann::json HVTetherWidgetInfo::toJSON() const {
  // Starts as an empty object, since a default-constructed json is null.
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyName, name);
  hvPut(out, kKeyLabel, label);
  hvPut(out, kKeyType, type);
  hvPut(out, kKeyReadonly, readonly);
  hvPut(out, kKeyValue, value);
  hvPut(out, kKeyChoices, choices);
  hvPut(out, kKeyMin, min);
  hvPut(out, kKeyMax, max);
  hvPut(out, kKeyStep, step);
  return out;
}
