/*
 * Logs, hashes and converts a camera's whole widget list, leaving the wording of each widget to
 * HVTetherWidgetInfo. The JSON keys are shared by both directions.
 */
#include "kit/model/HVTetherWidgetTree.h"

namespace {

constexpr const char *kKeyBrand = "brand";
constexpr const char *kKeyModel = "model";
constexpr const char *kKeyWidgets = "widgets";

}  // namespace

std::vector<std::string> HVTetherWidgetTree::logLines() const {
  std::vector<std::string> lines;
  lines.reserve(widgets.size());
  // Line i belongs to widget i, as no widget is skipped.
  for (const HVTetherWidgetInfo &widget : widgets)
    lines.push_back(widget.logLine());
  return lines;
}

std::size_t HVTetherWidgetTree::hashValue() const {
  return HVHasher().combine(brand).combine(model).combine(widgets).finalize();
}

HVTetherWidgetTree HVTetherWidgetTree::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  const HVTetherBrand brand = reader.required<HVTetherBrand>(kKeyBrand);
  std::string model = reader.required<std::string>(kKeyModel);
  // The braces fill the members by position, so this order must follow their declaration: brand,
  // model, widgets.
  return HVTetherWidgetTree{brand, std::move(model),
                            reader.required<std::vector<HVTetherWidgetInfo>>(kKeyWidgets)};
}

nlohmann::json HVTetherWidgetTree::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kKeyBrand, brand);
  hvPut(out, kKeyModel, model);
  hvPut(out, kKeyWidgets, widgets);
  return out;
}
