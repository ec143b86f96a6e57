/*
 * Supplies rows that let a Sony body borrow the abilities of a listed model. The fixed table is
 * consulted first; the inventory overload of provisional then derives rows for bodies that neither
 * the table nor the known list covers. The name suffix alone marks such a row, and isProvisional
 * reads it back, so the descriptor overload can rebuild the row later without the inventory.
 */
#include "kit/knowledge/HVTetherExtraModels.h"

#include <algorithm>

#include "kit/model/HVTetherText.h"

namespace HVTetherExtraModels {
namespace {

constexpr std::int64_t kTableProductID = 0x0E10;

// A device whose interface classes were not read counts as having no still-image interface.
bool hasStillImageInterface(const HVTetherUSBDevice &device) {
  return device.interfaceClasses &&
         std::ranges::find(*device.interfaceClasses, HVTetherUSBDevice::stillImageClass) !=
             device.interfaceClasses->end();
}

bool hasSonyProvisionalPrefix(std::string_view name) {
  const std::string upper = HVTetherText::uppercased(name);
  return std::ranges::any_of(sonyProvisionalPrefixes,
                             [&](std::string_view prefix) { return upper.starts_with(prefix); });
}

// libgphoto2 already lists the body under a name of its own.
bool knownUnderPlainName(std::int64_t productID, const std::vector<HVTetherLibraryModel> &known) {
  // Provisional names do not count as known. If the list already holds a row registered earlier by
  // this code, counting it would make the next call drop that body.
  return std::ranges::any_of(known, [&](const HVTetherLibraryModel &model) {
    return model.usbVendorID == sonyVendorID && model.usbProductID == productID &&
           !isProvisional(model.model);
  });
}

}  // namespace

const std::vector<HVTetherExtraModel> &table() {
  static const std::vector<HVTetherExtraModel> rows = {
      {
          .vendorID = sonyVendorID,
          .productID = kTableProductID,
          .model = "Sony:ILME-FX30 (PC Control)",
          .cloneOf = std::string(sonyTemplate),
          .source = "USB id read from the bus on 30/09/2026 (ILME-FX30 in PC Remote)",
          .provisional = false,
      },
  };
  return rows;
}

std::optional<HVTetherExtraModel> row(std::int64_t vendorID, std::int64_t productID) {
  for (const HVTetherExtraModel &model : table())
    if (model.vendorID == vendorID && model.productID == productID) return model;
  return std::nullopt;
}

// " ILCE-7M4 " becomes "Sony:ILCE-7M4 (PC Control, provisional)". The suffix must stay last, since
// isProvisional tests the end of the text, case included.
std::string provisionalModel(std::string_view usbName) {
  return "Sony:" + HVTetherText::trimmedOfBlanks(usbName) + std::string(provisionalSuffix);
}

bool isProvisional(std::string_view model) {
  return model.ends_with(provisionalSuffix);
}

// Keeps the order of the inventory. Devices without a usable name are passed over, because the
// model name is made from it.
std::vector<HVTetherExtraModel> provisional(const std::vector<HVTetherUSBDevice> &usb,
                                            const std::vector<HVTetherLibraryModel> &known) {
  std::vector<HVTetherExtraModel> rows;
  for (const HVTetherUSBDevice &device : usb) {
    if (device.vendorID != sonyVendorID || !hasStillImageInterface(device)) continue;
    if (!device.name) continue;
    const std::string name = HVTetherText::trimmedOfBlanks(*device.name);
    if (name.empty() || !hasSonyProvisionalPrefix(name)) continue;
    if (row(sonyVendorID, device.productID)) continue;
    if (knownUnderPlainName(device.productID, known)) continue;
    // Two bodies with the same product id give one row, named after the first.
    const bool already = std::ranges::any_of(rows, [&](const HVTetherExtraModel &r) {
      return r.vendorID == sonyVendorID && r.productID == device.productID;
    });
    if (already) continue;

    HVTetherExtraModel model{
        .vendorID = sonyVendorID,
        .productID = device.productID,
        .model = provisionalModel(name),
        .cloneOf = std::string(sonyTemplate),
        .source = "",
        .provisional = true,
    };
    // Set after construction because usbID() reads the ids of the finished row.
    model.source = "USB id " + model.usbID() + " of \"" + name + "\" on this bus";
    rows.push_back(std::move(model));
  }
  return rows;
}

// Works from the descriptor alone and keeps its model name unchanged. The source text differs from
// that of the inventory overload, so the two rows for one body are not equal under ==.
std::optional<HVTetherExtraModel> provisional(const HVTetherCameraDescriptor &camera) {
  if (camera.backend.rawValue() != kHVBackendGPhoto2 || !isProvisional(camera.model) ||
      !camera.usbVendorID || !camera.usbProductID)
    return std::nullopt;
  return HVTetherExtraModel{
      .vendorID = *camera.usbVendorID,
      .productID = *camera.usbProductID,
      .model = camera.model,
      .cloneOf = std::string(sonyTemplate),
      .source = "descriptor of the detection",
      .provisional = true,
  };
}

}  // namespace HVTetherExtraModels
