#include "kit/model/HVTetherWidgetInfo.h"

#include <charconv>
#include <cmath>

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

// The shortest text that reads back to the same double, a whole number with one
// decimal zero ("100.0", "100000.0", "0.5"). Plain digits for every magnitude a
// widget carries: the shortest form alone would write 100000 as "1e+05". Only
// beyond that ("1e+16", "1e-05") is the exponent form kept.
std::string numberText(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53);
  const auto result =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string HVTetherWidgetInfo::logLine() const {
  std::string line = name + " (" + type;
  if (readonly) line += ", read-only";
  line += ")";
  if (value) line += " = " + *value;
  if (choices && !choices->empty()) {
    line += " [";
    for (std::size_t i = 0; i < choices->size(); ++i) {
      if (i > 0) line += " | ";
      line += (*choices)[i];
    }
    line += "]";
  }
  if (min && max) {
    line += " range " + numberText(*min) + "\u2026" + numberText(*max);
    if (step) line += " step " + numberText(*step);
  }
  return line;
}

std::size_t HVTetherWidgetInfo::hashValue() const {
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
