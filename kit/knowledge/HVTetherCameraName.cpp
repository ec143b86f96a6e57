#include "kit/knowledge/HVTetherCameraName.h"

#include <vector>

#include "kit/knowledge/HVTetherCameraProfiles.h"
#include "kit/model/HVTetherText.h"

namespace {

// The text cut at every U+0020, empty pieces dropped.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether a and b look like the same maker word ("Fujifilm" and "FUJIFILM",
// "Nikon" and "Nikon"): both at least three characters, a holding a letter, and
// one beginning the other.
bool isMakerWordPair(std::string_view a, std::string_view b) {
  const std::string x = HVTetherText::lowercased(a);
  const std::string y = HVTetherText::lowercased(b);
  if (HVTetherText::length(x) < 3 || HVTetherText::length(y) < 3) return false;
  if (!HVTetherText::containsLetterOrMark(x)) return false;
  const std::vector<std::string> pieces = words(x);
  const std::string head = pieces.empty() ? x : pieces.front();
  return y.starts_with(head) || head.starts_with(y);
}

}  // namespace

namespace HVTetherCameraName {

std::string display(std::string_view vendor, std::string_view model) {
  if (const auto profile = HVTetherCameraProfiles::profileByName(vendor, model))
    return profile->displayName;

  std::string maker = HVTetherText::trimmedOfBlanks(vendor);
  std::string name = HVTetherText::trimmedOfBlanks(model);
  if (name.empty()) return maker;

  // libgphoto2's mode suffix: "Nikon Z 6 (PTP mode)".
  if (name.ends_with(")")) {
    if (const size_t p = name.rfind(" ("); p != std::string::npos) {
      const std::string before = HVTetherText::trimmedOfBlanks(std::string_view(name).substr(0, p));
      if (!before.empty()) name = before;
    }
  }

  // The maker written twice: "Nikon Nikon Z 6".
  if (!maker.empty() &&
      HVTetherText::lowercased(name).starts_with(HVTetherText::lowercased(maker) + " ")) {
    const std::string rest = HVTetherText::trimmedOfBlanks(
        HVTetherText::droppingFirst(name, HVTetherText::length(maker) + 1));
    const std::vector<std::string> restWords = words(rest);
    if (!restWords.empty() && isMakerWordPair(restWords.front(), maker)) name = rest;
  }

  // A maker word repeated in another spelling: "Fujifilm FUJIFILM X-T4".
  const std::vector<std::string> parts = words(name);
  if (parts.size() >= 3 && isMakerWordPair(parts[0], parts[1])) {
    std::string joined = parts[1];
    for (size_t i = 2; i < parts.size(); ++i)
      joined += " " + parts[i];
    return joined;
  }
  return name;
}

}  // namespace HVTetherCameraName
