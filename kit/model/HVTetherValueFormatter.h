// The one place where property values become display text and text becomes
// values. A stateless namespace of pure functions; thread-safe. Nothing here
// throws: text that cannot be read gives nothing (or an option value), and a value
// that cannot be worded, non-finite and out-of-range numbers included, gives "—".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherPropertyID.h"
#include "kit/model/HVTetherPropertyValue.h"

namespace HVTetherValueFormatter {

// U+2014, the label of a value that cannot be worded.
inline constexpr const char *kNoLabel = "\u2014";

// "1/250", "f/2.8", "ISO 400", "+0.3 EV", "5500 K", "67 %"; option texts unchanged.
std::string label(const HVTetherPropertyValue &value, HVTetherPropertyID id);
// The label without " EV" for exposure compensation and without "ISO " for ISO.
std::string shortLabel(const HVTetherPropertyValue &value, HVTetherPropertyID id);
// The value a person typed, read by the property's kind; text that reads as no
// number becomes an option value when it holds a letter.
std::optional<HVTetherPropertyValue> parse(std::string_view text, HVTetherPropertyID id);
// The number in libgphoto2's name for a value missing from its tables
// ("Unknown value 1a2b" gives 6699, "Unknown 12" gives 12).
std::optional<int64_t> unknownCameraCode(const HVTetherPropertyValue &value);
// "Camera value 0x1A2B (not in libgphoto2's table)" for such a value.
std::optional<std::string> unknownCameraCodeNote(const HVTetherPropertyValue &value);

}  // namespace HVTetherValueFormatter
