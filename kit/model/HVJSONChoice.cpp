/*
 * Finds which one of the offered case names an object has as a key, and throws unless exactly one
 * is there.
 */
#include "kit/model/HVJSONChoice.h"

std::string hvChoiceCase(const HVJSONReader &reader,
                         std::initializer_list<std::string_view> cases) {
  reader.requireObject();
  const nlohmann::json &object = reader.value();
  std::string found;
  int count = 0;
  for (std::string_view name : cases) {
    if (object.find(name) != object.end()) {
      found = std::string(name);
      ++count;
    }
  }
  // With both names offered, {"usb":{},"point":{}} counts 2 and fails rather than giving the last
  // match.
  if (count != 1)
    throw HVTetherDecodingError(HVTetherDecodingError::Kind::typeMismatch, reader.codingPath(),
                                kHVJSONChoiceKeyCountMessage);
  return found;
}
