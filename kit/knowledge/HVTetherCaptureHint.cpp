/*
 * Advises the user what to do when libgphoto2 has no way to trigger a camera. The camera is first
 * matched to an entry of the model list passed in, by USB ids where it has them and otherwise by
 * normalised names. Only an entry that cannot capture leads to a built hint; a provisional model
 * gets a fixed text before any matching. The same list is then searched for a network entry of
 * that camera, which decides between advising Wi-Fi and advising a watched folder.
 */
#include "kit/knowledge/HVTetherCaptureHint.h"

#include "kit/knowledge/HVTetherExtraModels.h"
#include "kit/model/HVTetherText.h"

namespace HVTetherCaptureHint {
namespace {

// ":" read as a space, runs of spaces and tabs as one space, no blanks at the
// ends, lower-cased: "Sony:ILCE-7M4" and "sony  ilce-7m4" compare equal.
std::string normalForm(std::string_view name) {
  std::string joined;
  std::string piece;
  // An empty piece adds nothing, which is how runs of separators and those at either end vanish.
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  for (char c : name) {
    if (c == ':' || c == ' ' || c == '\t')
      flush();
    else
      piece += c;
  }
  flush();
  return HVTetherText::lowercased(joined);
}

// A short name without its trailing parenthetical: "ILCE-7M4 (PC Control)" -> "ILCE-7M4 ".
std::string_view withoutParenthetical(std::string_view name) {
  const std::size_t open = name.rfind('(');
  if (open == std::string_view::npos || !name.ends_with(')')) return name;
  return name.substr(0, open);
}

// The vendor is put in front only if the model lacks it: "Sony" and "ILCE-7M4" give "sony
// ilce-7m4", which equals the entry "Sony:ILCE-7M4". Full names are tried over the whole list
// before short ones, so a full match late in the list beats an earlier short match.
std::optional<HVTetherLibraryModel> matchByName(const HVTetherCameraDescriptor &camera,
                                                const std::vector<HVTetherLibraryModel> &models) {
  const std::string m = normalForm(camera.model);
  const std::string v = normalForm(camera.vendor);
  const std::string full = !v.empty() && !m.starts_with(v) ? v + " " + m : m;
  for (const HVTetherLibraryModel &model : models) {
    const std::string name = normalForm(model.model);
    if (name == m || name == full) return model;
  }
  for (const HVTetherLibraryModel &model : models)
    if (normalForm(model.name()) == m) return model;
  return std::nullopt;
}

// For "ILCE-7M4 (PC Control)" the bracket is at 9 and the size is 21, so 21 - 9 - 2 = 10
// characters remain: "PC Control".
std::optional<std::string> parenthetical(std::string_view text) {
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  if (inside.empty()) return std::nullopt;
  return std::string(inside);
}

// The PTP/IP entry of the same camera.
std::optional<HVTetherLibraryModel> networkVariant(
    const HVTetherLibraryModel &model, const std::vector<HVTetherLibraryModel> &models) {
  const std::string brand = normalForm(model.brand());
  const std::string name = normalForm(withoutParenthetical(model.name()));
  // A name that is nothing but a parenthetical ends up empty here and would match any other such
  // name of the brand.
  if (name.empty()) return std::nullopt;
  for (const HVTetherLibraryModel &candidate : models)
    if (candidate.isNetwork() && normalForm(candidate.brand()) == brand &&
        normalForm(withoutParenthetical(candidate.name())) == name)
      return candidate;
  return std::nullopt;
}

}  // namespace

std::optional<HVTetherLibraryModel> libraryModel(const HVTetherCameraDescriptor &camera,
                                                 const std::vector<HVTetherLibraryModel> &models) {
  // Both ids are needed. If no USB entry carries them, the search falls through to the names of
  // the whole list.
  if (!camera.isNetwork() && camera.usbVendorID && camera.usbProductID) {
    std::vector<HVTetherLibraryModel> candidates;
    for (const HVTetherLibraryModel &model : models)
      if (model.isUSB() && model.usbVendorID == camera.usbVendorID &&
          model.usbProductID == camera.usbProductID)
        candidates.push_back(model);
    // A single entry with these ids is taken without comparing names; names only decide between
    // several.
    if (candidates.size() == 1) return candidates.front();
    if (!candidates.empty()) {
      if (auto byName = matchByName(camera, candidates)) return byName;
      return candidates.front();
    }
  }
  return matchByName(camera, models);
}

std::optional<std::string> text(std::string_view cameraName, const HVTetherCameraDescriptor &camera,
                                const std::vector<HVTetherLibraryModel> &models) {
  if (camera.backend.rawValue() != kHVBackendGPhoto2) return std::nullopt;
  // Comes before the lookup, so the hint does not depend on the list holding the provisional
  // model.
  if (HVTetherExtraModels::isProvisional(camera.model))
    return std::string(HVTetherExtraModels::provisionalHint);
  const std::optional<HVTetherLibraryModel> entry = libraryModel(camera, models);
  if (!entry || entry->canCapture()) return std::nullopt;

  std::string hint = "libgphoto2 cannot trigger " + std::string(cameraName) + " ";
  hint += camera.isNetwork() ? "over the network" : "over USB";
  if (const auto mode = parenthetical(entry->name())) hint += " (" + *mode + ")";
  hint += ": press the shutter on the camera (each photo still downloads)";
  const std::optional<HVTetherLibraryModel> wireless =
      camera.isNetwork() ? std::nullopt : networkVariant(*entry, models);
  if (wireless && wireless->canCapture())
    hint += " or, for this model, connect it over Wi\u2011Fi with Network Cameras\u2026 (\u201c" +
            wireless->model + "\u201d)";
  else
    hint += " or shoot with the vendor's app into a watched folder";
  hint += ".";
  return hint;
}

}  // namespace HVTetherCaptureHint
