/*
 * Hashes a titled step and converts it to and from JSON; both directions use the same two key
 * constants, so what toJSON writes is what fromJSON requires.
 */
#include "kit/knowledge/HVTetherSetupStep.h"

#include "kit/model/HVTetherHash.h"

namespace {

constexpr const char *kTitle = "title";
constexpr const char *kText = "text";

}  // namespace

// Covers the two fields that the defaulted equality compares, so equal steps hash alike.
std::size_t HVTetherSetupStep::hashValue() const {
  return HVHasher().combine(title).combine(text).finalize();
}

HVTetherSetupStep HVTetherSetupStep::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  std::string title = reader.required<std::string>(kTitle);
  std::string text = reader.required<std::string>(kText);
  return HVTetherSetupStep(std::move(title), std::move(text));
}

nlohmann::json HVTetherSetupStep::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kTitle, title);
  hvPut(out, kText, text);
  return out;
}
