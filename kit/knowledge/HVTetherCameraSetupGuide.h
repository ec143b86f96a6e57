// What a user must do on a camera before it can be driven: the setup guide of
// each brand, the steps common to all brands, and the brand guess from maker,
// model and USB vendor id that picks a guide. The tables are constant, built
// once on first use (thread-safe); every function is pure and callable from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/knowledge/HVTetherSetupStep.h"
#include "kit/model/HVTetherBrand.h"

struct HVTetherCameraSetupGuide {
  HVTetherBrand brand = HVTetherBrand::generic;
  std::vector<HVTetherSetupStep> steps;  // the brand's own steps

  // "Sony (α)", "Other cameras (standard PTP)".
  std::string_view title() const;
  // The brand's own steps followed by the common ones.
  std::vector<HVTetherSetupStep> allSteps() const;

  bool operator==(const HVTetherCameraSetupGuide &) const = default;
  std::size_t hashValue() const;

  // The four steps that hold for every brand.
  static const std::vector<HVTetherSetupStep> &common();
  // One guide per brand, generic last; sigma is left out (guideFor still has it).
  static const std::vector<HVTetherCameraSetupGuide> &all();
  static HVTetherCameraSetupGuide guideFor(HVTetherBrand brand);
  // The brand's own steps, without the common ones. Sigma and generic share theirs.
  static const std::vector<HVTetherSetupStep> &stepsFor(HVTetherBrand brand);

  // The first that fits: the USB vendor id, the maker text, the model text as a
  // maker name, the model prefixes of brandFromModel; generic otherwise.
  static HVTetherBrand guessBrand(std::string_view vendor, std::string_view model,
                                  std::optional<int64_t> usbVendorID);
  // The brand whose model prefix begins the lower-cased text, else the Nikon rule
  // ("z" or "d" followed by a number, a blank or "_"); nothing otherwise. Leica
  // bodies are never found by their model text.
  static std::optional<HVTetherBrand> brandFromModel(std::string_view model);
};
