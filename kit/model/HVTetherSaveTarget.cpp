#include "kit/model/HVTetherSaveTarget.h"

namespace {

// Indexed by the case.
constexpr std::string_view kTitles[] = {"Computer", "Camera Card", "Computer and Card"};

}  // namespace

std::string_view HVTetherSaveTarget::title() const {
  return kTitles[value_];
}
