// The record of one known camera body: its names, its USB ids in each USB mode
// (with where each id was learnt), its setup steps and capture notes. Plain
// values with a JSON form; thread-safe to copy and read from anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/knowledge/HVTetherSetupStep.h"
#include "kit/model/HVTetherBrand.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherRawValueEnum.h"

// One USB identity of a body in one USB mode.
struct HVTetherCameraProfileUSBID {
  // The USB function a body shows under one product id.
  class Mode : public HVTetherRawValueEnum<Mode, 4> {
   public:
    enum Value : std::uint8_t { control, massStorage, mtp, offCharging };

    constexpr Mode(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }

    // The JSON form ("mass_storage"); exact and case-sensitive.
    static constexpr std::string_view kTypeName = "Mode";
    static constexpr std::array<std::string_view, 4> kRawValues = {"control", "mass_storage", "mtp",
                                                                   "off_charging"};
    // The display text ("off / charging only").
    std::string_view title() const;

    constexpr auto operator<=>(const Mode &) const = default;

   private:
    friend class HVTetherRawValueEnum<Mode, 4>;
    Value value_;
  };

  int64_t vendorID = 0;
  int64_t productID = 0;
  Mode mode = Mode::control;
  // The USB product string the body reports in this mode, when it was read.
  std::optional<std::string> productName = std::nullopt;
  // Where the entry comes from: a libgphoto2 source line or a measurement on the bus.
  std::string source = {};

  // "054c:0d1c": both ids cut to 16 bits, four lower-case hexadecimal digits each.
  std::string usbID() const;

  bool operator==(const HVTetherCameraProfileUSBID &) const = default;
  std::size_t hashValue() const;

  static HVTetherCameraProfileUSBID fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};

// One known camera body.
struct HVTetherCameraProfile {
  std::string id;  // stable identifier ("sony-ilce-1")
  HVTetherBrand brand = HVTetherBrand::generic;
  std::string marketingName;
  std::string modelName;
  std::string displayName;
  std::vector<std::string> aliases;
  // libgphoto2's model string: maker, ":", model, a blank and the mode in parentheses.
  std::optional<std::string> libraryModel = std::nullopt;
  std::vector<HVTetherCameraProfileUSBID> usbIDs;  // one per mode
  std::vector<HVTetherSetupStep> setupSteps;       // shown before the brand's own steps
  // Titles of the brand's steps that this body's steps supersede.
  std::vector<std::string> replacesBrandStepTitles;
  std::vector<std::string> captureNotes;
  bool verified = false;  // confirmed on real hardware

  // The model name, the marketing name, then every alias (duplicates kept).
  std::vector<std::string> names() const;
  // The first USB entry with both ids equal, or nothing.
  std::optional<HVTetherCameraProfileUSBID> usbEntry(int64_t vendorID, int64_t productID) const;

  bool operator==(const HVTetherCameraProfile &) const = default;
  std::size_t hashValue() const;

  // Every key but "library_model" is required.
  static HVTetherCameraProfile fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
