/*
 * Sorts file names by extension. Each test goes through one helper, which cuts out the extension,
 * lower-cases it and looks it up in a table, so table entries must be lower case to match.
 */
#include "kit/model/HVTetherShotFile.h"

#include <algorithm>

#include "kit/model/HVTetherText.h"

namespace {

template <std::size_t N>
bool extensionIn(std::string_view fileName, const std::array<std::string_view, N> &set) {
  const std::string ext = HVTetherText::lowercased(HVTetherShotFile::extension(fileName));
  if (ext.empty()) return false;
  return std::find(set.begin(), set.end(), ext) != set.end();
}

}  // namespace

std::string HVTetherShotFile::extension(std::string_view fileName) {
  // Only the last component counts, so "a.b/shot" has no extension.
  const std::size_t slash = fileName.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(last.substr(dot + 1));
}

std::string HVTetherShotFile::deletingExtension(std::string_view fileName) {
  const std::string ext = extension(fileName);
  // "shot." also has an empty extension and keeps its dot.
  if (ext.empty()) return std::string(fileName);
  // The extra 1 is the dot: "a/b.JPG" keeps 7 - 3 - 1 = 3 bytes, "a/b".
  return std::string(fileName.substr(0, fileName.size() - ext.size() - 1));
}

bool HVTetherShotFile::isRawSecondary(std::string_view fileName) {
  return extensionIn(fileName, jpegExtensions);
}

bool HVTetherShotFile::isHEIF(std::string_view fileName) {
  return extensionIn(fileName, heifExtensions);
}

bool HVTetherShotFile::isVideo(std::string_view fileName) {
  return extensionIn(fileName, videoExtensions);
}
