/*
 * Gives the camera record and its USB entries their working parts: JSON reading and writing,
 * hashing, and small lookups over their lists. Reading and writing take each key text from one
 * shared constant, so a record written by toJSON carries the keys that fromJSON asks for. A field
 * added to either struct has to be entered by hand in its fromJSON, toJSON and hashValue, while
 * the defaulted equality in the header picks it up by itself. No state is shared between calls.
 */
#include "kit/knowledge/HVTetherCameraProfile.h"

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherUSBID.h"

namespace {

using Mode = HVTetherCameraProfileUSBID::Mode;

// Indexed by Mode::Value.
constexpr std::string_view kModeTitles[] = {
    "PC Remote (PTP control)",
    "Mass Storage",
    "MTP",
    "off / charging only",
};

namespace key {
// These texts are the stored format: changing one changes reading and writing together, and JSON
// that holds the old key no longer supplies the field.
constexpr const char *vendorID = "vendor_id";
constexpr const char *productID = "product_id";
constexpr const char *mode = "mode";
constexpr const char *productName = "product_name";
constexpr const char *source = "source";

constexpr const char *id = "id";
constexpr const char *brand = "brand";
constexpr const char *marketingName = "marketing_name";
constexpr const char *modelName = "model_name";
constexpr const char *displayName = "display_name";
constexpr const char *aliases = "aliases";
constexpr const char *libraryModel = "library_model";
constexpr const char *usbIDs = "usb_ids";
constexpr const char *setupSteps = "setup_steps";
constexpr const char *replacesBrandStepTitles = "replaces_brand_step_titles";
constexpr const char *captureNotes = "capture_notes";
constexpr const char *verified = "verified";
}  // namespace key

}  // namespace

// ----- Mode -----------------------------------------------------------------------

std::string_view Mode::title() const {
  // The enumerator's number is the index, unchecked: offCharging is 3 and gives "off / charging
  // only". Reordering Value or adding to it needs the same change in kModeTitles.
  return kModeTitles[value_];
}

// ----- USB id ---------------------------------------------------------------------

std::string HVTetherCameraProfileUSBID::usbID() const {
  return HVTetherUSBID::text(vendorID, productID);
}

// Hashes the five fields that equality compares, source included, so two entries with the same ids
// but different origins count as different values.
std::size_t HVTetherCameraProfileUSBID::hashValue() const {
  return HVHasher()
      .combine(vendorID)
      .combine(productID)
      .combine(mode)
      .combine(productName)
      .combine(source)
      .finalize();
}

HVTetherCameraProfileUSBID HVTetherCameraProfileUSBID::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherCameraProfileUSBID entry;
  entry.vendorID = reader.required<int64_t>(key::vendorID);
  entry.productID = reader.required<int64_t>(key::productID);
  entry.mode = reader.required<Mode>(key::mode);
  // The only key here that may be missing, because the product string is not known for every mode.
  entry.productName = reader.optional<std::string>(key::productName);
  entry.source = reader.required<std::string>(key::source);
  return entry;
}

// Starts from an explicit object, since a default nlohmann::json is null. The order of the puts
// does not show in the result, as that type keeps its keys sorted.
nlohmann::json HVTetherCameraProfileUSBID::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, key::vendorID, vendorID);
  hvPut(out, key::productID, productID);
  hvPut(out, key::mode, mode);
  hvPut(out, key::productName, productName);
  hvPut(out, key::source, source);
  return out;
}

// ----- Profile --------------------------------------------------------------------

std::vector<std::string> HVTetherCameraProfile::names() const {
  std::vector<std::string> out{modelName, marketingName};
  out.insert(out.end(), aliases.begin(), aliases.end());
  return out;
}

// Compares the full 64-bit numbers, not the 16-bit cut that usbID() prints: vendor 66892 (hex
// 1054C) does not match 1356 (hex 054C). The entry is returned as a copy.
std::optional<HVTetherCameraProfileUSBID> HVTetherCameraProfile::usbEntry(int64_t vendorID,
                                                                          int64_t productID) const {
  for (const HVTetherCameraProfileUSBID &entry : usbIDs)
    if (entry.vendorID == vendorID && entry.productID == productID) return entry;
  return std::nullopt;
}

// A field missing here would still leave equal profiles with equal hashes, but profiles that
// differ only in that field would collide.
std::size_t HVTetherCameraProfile::hashValue() const {
  return HVHasher()
      .combine(id)
      .combine(brand)
      .combine(marketingName)
      .combine(modelName)
      .combine(displayName)
      .combine(aliases)
      .combine(libraryModel)
      .combine(usbIDs)
      .combine(setupSteps)
      .combine(replacesBrandStepTitles)
      .combine(captureNotes)
      .combine(verified)
      .finalize();
}

HVTetherCameraProfile HVTetherCameraProfile::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherCameraProfile p;
  p.id = reader.required<std::string>(key::id);
  p.brand = reader.required<HVTetherBrand>(key::brand);
  p.marketingName = reader.required<std::string>(key::marketingName);
  p.modelName = reader.required<std::string>(key::modelName);
  p.displayName = reader.required<std::string>(key::displayName);
  p.aliases = reader.required<std::vector<std::string>>(key::aliases);
  // Without this text profileByLibraryModel passes the profile over, leaving its USB ids and its
  // names as the ways to find it.
  p.libraryModel = reader.optional<std::string>(key::libraryModel);
  p.usbIDs = reader.required<std::vector<HVTetherCameraProfileUSBID>>(key::usbIDs);
  p.setupSteps = reader.required<std::vector<HVTetherSetupStep>>(key::setupSteps);
  // The titles are not checked against the brand's steps here; one that matches no step simply
  // removes nothing in setupSteps().
  p.replacesBrandStepTitles =
      reader.required<std::vector<std::string>>(key::replacesBrandStepTitles);
  p.captureNotes = reader.required<std::vector<std::string>>(key::captureNotes);
  p.verified = reader.required<bool>(key::verified);
  return p;
}

// Leaving out a required key here would make the output unreadable for fromJSON.
nlohmann::json HVTetherCameraProfile::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, key::id, id);
  hvPut(out, key::brand, brand);
  hvPut(out, key::marketingName, marketingName);
  hvPut(out, key::modelName, modelName);
  hvPut(out, key::displayName, displayName);
  hvPut(out, key::aliases, aliases);
  hvPut(out, key::libraryModel, libraryModel);
  hvPut(out, key::usbIDs, usbIDs);
  hvPut(out, key::setupSteps, setupSteps);
  hvPut(out, key::replacesBrandStepTitles, replacesBrandStepTitles);
  hvPut(out, key::captureNotes, captureNotes);
  hvPut(out, key::verified, verified);
  return out;
}
