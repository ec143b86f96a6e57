// The capture hint: for a camera that libgphoto2 cannot trigger from the
// computer, the text that says what the user can do instead.
// Thread-safe: pure functions without state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherLibraryModel.h"

namespace HVTetherCaptureHint {

// libgphoto2's model entry for the camera: by USB ids for a USB camera (by name
// among several entries with the same ids, else the first of them), otherwise by
// name alone.
std::optional<HVTetherLibraryModel> libraryModel(const HVTetherCameraDescriptor &camera,
                                                 const std::vector<HVTetherLibraryModel> &models);

// The hint for the camera shown as `cameraName`; nothing when libgphoto2 can
// capture with it, when its entry is not found, or for another backend.
std::optional<std::string> text(std::string_view cameraName, const HVTetherCameraDescriptor &camera,
                                const std::vector<HVTetherLibraryModel> &models);

}  // namespace HVTetherCaptureHint
