/*
 * Decides from libgphoto2's text summary whether an opened camera refuses capture, and words the
 * advice for the user. check applies its cheap gates first, then has summaryCapture scan the text,
 * and builds a Result only when that scan ends on a "No Image Capture" line. The wording comes
 * from message, which takes the mode's name from the small table here and the instruction from
 * HVTetherWrongMode. No state is kept between calls.
 */
#include "kit/knowledge/HVTetherUSBModeCheck.h"

#include <algorithm>

#include "kit/knowledge/HVTetherWrongMode.h"
#include "kit/model/HVTetherText.h"

namespace {

constexpr std::string_view kCapabilitiesMarker = "Device Capabilities:";

struct ModeName {
  HVTetherBrand::Value brand;
  std::string_view name;
};

constexpr ModeName kUSBModeNames[] = {
    {HVTetherBrand::fujifilm, "card reader"},
};

// Covers LF through CR (0x0A to 0x0D), NEL and the two Unicode separators. Both halves of a CR LF
// pair count, which leaves an empty piece that the scan skips.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

namespace HVTetherUSBModeCheck {

std::string Result::logReason() const {
  return "No Image Capture in the summary, " + std::to_string(widgetCount) + " widgets";
}

std::optional<std::string_view> usbModeName(HVTetherBrand brand) {
  for (const ModeName &row : kUSBModeNames)
    if (row.brand == brand.value()) return row.name;
  return std::nullopt;
}

std::optional<SummaryCapture> summaryCapture(std::string_view summary) {
  const size_t marker = summary.find(kCapabilitiesMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // Decoded to code points because the break test compares whole characters, and NEL and the
  // separators take several bytes in UTF-8.
  const std::u32string rest =
      HVTetherText::codePoints(summary.substr(marker + kCapabilitiesMarker.size()));
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isLineBreak(rest[end]))
      ++end;
    if (end > start) {
      const std::string line =
          HVTetherText::trimmedOfBlanks(HVTetherText::utf8(rest.substr(start, end - start)));
      if (line.starts_with("Generic Image Capture")) return SummaryCapture::generic;
      if (line.starts_with("No Image Capture")) return SummaryCapture::noCapture;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Result> check(HVTetherBrand brand, std::string_view cameraName,
                            const std::optional<std::string> &summary, int64_t widgetCount,
                            bool rowDeclaresCapture) {
  if (!summary || !rowDeclaresCapture) return std::nullopt;
  if (std::find(std::begin(summaryCheckedBrands), std::end(summaryCheckedBrands), brand.value()) ==
      std::end(summaryCheckedBrands))
    return std::nullopt;
  // An empty optional also differs from noCapture, so a summary with neither line gives no result.
  if (summaryCapture(*summary) != SummaryCapture::noCapture) return std::nullopt;
  // fewWidgets is only recorded: 29 widgets set it and 30 do not, but a result is returned either
  // way.
  return Result{.brand = brand,
                .summaryCapture = SummaryCapture::noCapture,
                .widgetCount = widgetCount,
                .fewWidgets = widgetCount < fewWidgetsThreshold,
                .message = message(brand, cameraName, widgetCount)};
}

std::string message(HVTetherBrand brand, std::string_view cameraName, int64_t widgetCount) {
  const std::optional<std::string_view> modeName = usbModeName(brand);
  const std::string mode = modeName ? " (" + std::string(*modeName) + ")" : "";
  const std::string settings =
      widgetCount == 1 ? "1 setting" : std::to_string(widgetCount) + " settings";
  std::string text = std::string(cameraName) + " is connected in a USB mode Halvo cannot control" +
                     mode + ": it answers no capture command and exposes " + settings + ".";
  if (const std::optional<HVTetherSetupStep> step = HVTetherWrongMode::usbModeStep(brand)) {
    // Only the instruction itself, the first sentence, fits into this sentence.
    std::string instruction = step->text;
    // The cut needs a full stop followed by a space, so "Choose USB 2.0. Restart." becomes "Choose
    // USB 2.0" and the stop inside the number is kept.
    if (const size_t cut = instruction.find(". "); cut != std::string::npos)
      instruction.resize(cut);
    // A text of one sentence passes the cut with its final stop, which has to go because a comma
    // follows.
    while (instruction.ends_with("."))
      instruction.pop_back();
    text +=
        " On the camera: " + instruction + ", then switch it off and on with the cable attached.";
  } else {
    text += " Set its USB mode to tethering, then switch it off and on with the cable attached.";
  }
  return text;
}

}  // namespace HVTetherUSBModeCheck
