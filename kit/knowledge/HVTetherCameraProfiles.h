// The built-in table of known camera bodies and its lookups. The table is built
// once on first use (thread-safe) and never changes; every lookup is a pure
// linear search, first match wins, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/knowledge/HVTetherCameraProfile.h"
#include "kit/knowledge/HVTetherSetupStep.h"

struct HVTetherCameraDescriptor;

namespace HVTetherCameraProfiles {

const HVTetherCameraProfile &sonyAlpha1();
// Every built-in profile, in lookup order.
const std::vector<HVTetherCameraProfile> &all();

// Exact, case-sensitive id.
std::optional<HVTetherCameraProfile> profileByID(std::string_view id);
// The first profile with an entry for both ids. An id a profile lists only for
// its off / charging mode never identifies it: such ids are shared by many bodies.
std::optional<HVTetherCameraProfile> profileByUSB(int64_t vendorID, int64_t productID);
// By libgphoto2's model string, compared in normalizedLibraryModel form.
std::optional<HVTetherCameraProfile> profileByLibraryModel(std::string_view libraryModel);
// By maker and model text: the library model first, then the body's names by the
// token rule of HVTetherWrongMode, among the profiles of the guessed brand.
std::optional<HVTetherCameraProfile> profileByName(std::string_view vendor, std::string_view model);
// By the descriptor's USB ids, else by its maker and model text.
std::optional<HVTetherCameraProfile> profileFor(const HVTetherCameraDescriptor &descriptor);

// The body's own steps, then those of its brand that it neither replaces nor
// repeats by title.
std::vector<HVTetherSetupStep> setupSteps(const HVTetherCameraProfile &profile);

// Trimmed, the first ":" made a space, lower-cased ("sony ilce-1 (control)").
std::string normalizedLibraryModel(std::string_view libraryModel);

}  // namespace HVTetherCameraProfiles
