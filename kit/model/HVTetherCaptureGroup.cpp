/*
 * Derives the lower-cased base and extension by which members are compared, and the stored name of
 * a group's file, which keeps the camera's letter case.
 */
#include "kit/model/HVTetherCaptureGroup.h"

#include <algorithm>

#include "kit/model/HVTetherShotFile.h"
#include "kit/model/HVTetherText.h"

std::string HVTetherCaptureGroup::Member::cameraBase() const {
  return HVTetherText::lowercased(HVTetherShotFile::deletingExtension(cameraName));
}

std::string HVTetherCaptureGroup::Member::ext() const {
  return HVTetherText::lowercased(HVTetherShotFile::extension(cameraName));
}

// False for a group without members, as is hasNonRaw.
bool HVTetherCaptureGroup::hasRaw() const {
  return std::any_of(members.begin(), members.end(), [](const Member &m) { return m.isRaw; });
}

bool HVTetherCaptureGroup::hasNonRaw() const {
  return std::any_of(members.begin(), members.end(), [](const Member &m) { return !m.isRaw; });
}

std::string HVTetherCaptureGroup::fileName(std::string_view cameraName) const {
  const std::string ext = HVTetherShotFile::extension(cameraName);
  // Without this a file lacking an extension would be stored with a trailing dot.
  if (ext.empty()) return baseName;
  return baseName + "." + ext;
}
