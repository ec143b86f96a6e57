/*
 * Converts the error value and its code to and from JSON, and hashes it by the two fields equality
 * compares. A single table of case names serves rawValue and codeFromRawValue, so both directions
 * agree.
 */
#include "kit/model/HVTetherError.h"

#include <array>
#include <utility>

namespace {

using Code = HVTetherError::Code;

// A new case needs a row here and a larger array size; without its row it would be written as
// "failed" and read back as that.
constexpr std::array<std::pair<Code, std::string_view>, 9> kCodeNames = {{
    {Code::notBuiltIn, "notBuiltIn"},
    {Code::notAvailable, "notAvailable"},
    {Code::busy, "busy"},
    {Code::notSupported, "notSupported"},
    {Code::invalidValue, "invalidValue"},
    {Code::disconnected, "disconnected"},
    {Code::serviceStopped, "serviceStopped"},
    {Code::timeout, "timeout"},
    {Code::failed, "failed"},
}};

}  // namespace

std::string_view HVTetherError::rawValue(Code code) {
  for (const auto &[c, name] : kCodeNames)
    if (c == code) return name;
  return "failed";
}

std::optional<HVTetherError::Code> HVTetherError::codeFromRawValue(std::string_view text) {
  for (const auto &[c, name] : kCodeNames)
    if (name == text) return c;
  return std::nullopt;
}

std::size_t HVTetherError::hashValue() const {
  return HVHasher().combine(static_cast<int>(code)).combine(message).finalize();
}

HVTetherError HVTetherError::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  // Read before the message, so a bad code is reported first when both are wrong.
  const Code code = reader.required<Code>(kKeyCode);
  return HVTetherError(code, reader.required<std::string>(kKeyMessage));
}

nlohmann::json HVTetherError::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  // Passing data() works because the key views cover whole string literals, which end in a null
  // character.
  hvPut(out, kKeyCode.data(), code);
  hvPut(out, kKeyMessage.data(), message);
  return out;
}

HVTetherError::Code HVJSONCoding<HVTetherError::Code>::decode(const HVJSONReader &reader) {
  return hvDecodeRawValue(reader, "Code", HVTetherError::codeFromRawValue);
}
