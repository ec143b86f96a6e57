/*
 * Finds attached USB devices that look like a known maker's camera but cannot be controlled as
 * they are, and writes the text that tells the user what to do. devices filters by vendor and by
 * what is already detected, weighs evidence from the libgphoto2 models and the product name, and
 * yields one record per id. The text functions take such a record later and look its profile up
 * again, since it stores only the profile's id. Names are compared as lists of whole words,
 * through tokens and tokensDesignate.
 */
#include "kit/knowledge/HVTetherWrongMode.h"

#include <algorithm>

#include "kit/knowledge/HVTetherCameraProfiles.h"
#include "kit/knowledge/HVTetherCameraSetupGuide.h"
#include "kit/model/HVTetherCameraDescriptor.h"
#include "kit/model/HVTetherLibraryModel.h"
#include "kit/model/HVTetherText.h"
#include "kit/model/HVTetherUSBDevice.h"

namespace {

bool holdsNumber(std::string_view token) {
  const std::u32string points = HVTetherText::codePoints(token);
  return std::any_of(points.begin(), points.end(), HVTetherText::isNumeric);
}

// Whether `longer` ends with the whole of `shorter`.
bool endsWith(const std::vector<std::string> &longer, const std::vector<std::string> &shorter) {
  // The size test must come first, or the start iterator would lie before the beginning of
  // `longer`.
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(),
                    longer.end() - static_cast<std::ptrdiff_t>(shorter.size()));
}

}  // namespace

namespace HVTetherWrongMode {

// Strips a maker prefix and a bracketed mode, so "Sony:Alpha-A7 III (PC Control)" becomes
// "Alpha-A7 III". A name with neither is only trimmed.
std::string modelBase(std::string_view model) {
  std::string_view rest = model;
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos)
    rest = rest.substr(colon + 1);
  if (const size_t paren = rest.find('('); paren != std::string_view::npos)
    rest = rest.substr(0, paren);
  return HVTetherText::trimmedOfBlanks(rest);
}

// Splits at everything that is neither letter nor number, so "Alpha-A7 III" gives alpha, a7, iii.
// Runs of separators produce no empty tokens.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::u32string piece;
  for (const char32_t c : HVTetherText::codePoints(HVTetherText::lowercased(text))) {
    if (HVTetherText::isAlphabetic(c) || HVTetherText::isNumeric(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      out.push_back(HVTetherText::utf8(piece));
      piece.clear();
    }
  }
  // The last word has no separator after it to push it out.
  if (!piece.empty()) out.push_back(HVTetherText::utf8(piece));
  return out;
}

// Equal lists match even without a number. Otherwise the shorter list must be the tail of the
// longer and hold a number: x, t3 matches fujifilm, x, t3, but camera does not match digital,
// camera. Since whole tokens are compared, t3 never matches t30.
bool tokensDesignate(const std::vector<std::string> &candidate,
                     const std::vector<std::string> &reference) {
  if (candidate.empty() || reference.empty()) return false;
  if (candidate == reference) return true;
  if (std::none_of(candidate.begin(), candidate.end(), holdsNumber)) return false;
  if (candidate.size() < reference.size()) return endsWith(reference, candidate);
  if (reference.size() < candidate.size())
    return endsWith(candidate, reference) &&
           std::any_of(reference.begin(), reference.end(), holdsNumber);
  return false;
}

}  // namespace HVTetherWrongMode

// ----- Detection ------------------------------------------------------------------

namespace {

bool declaresControl(const HVTetherLibraryModel &m) {
  return m.captureImage || m.triggerCapture || m.config;
}

bool isTransportModeTitle(const std::string &title) {
  const std::string lowered = HVTetherText::lowercased(title);
  for (const std::string_view word : {"usb", "mode", "connection", "ptp"})
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

// Whether detection already lists the device: the same ids, unless both sides
// name a bus and the buses differ.
bool isDetected(const HVTetherUSBDevice &d, const std::vector<HVTetherCameraDescriptor> &detected) {
  for (const HVTetherCameraDescriptor &c : detected) {
    if (c.usbVendorID != d.vendorID || c.usbProductID != d.productID) continue;
    if (!c.usbBus || !d.bus() || *c.usbBus == *d.bus()) return true;
  }
  return false;
}

}  // namespace

namespace HVTetherWrongMode {

std::optional<HVTetherBrand> brandForUSBVendor(int64_t vendorID) {
  // The list is consulted first so that a vendor outside it gives nothing, whatever brand
  // fromUSBVendor would name.
  if (std::find(cameraVendorIDs.begin(), cameraVendorIDs.end(), vendorID) == cameraVendorIDs.end())
    return std::nullopt;
  return HVTetherBrand::fromUSBVendor(vendorID);
}

bool nameMatches(std::string_view productName, std::string_view model) {
  return tokensDesignate(tokens(productName), tokens(modelBase(model)));
}

std::optional<HVTetherLibraryModel> controlModel(int64_t vendorID, int64_t productID,
                                                 const std::optional<std::string> &productName,
                                                 const std::vector<HVTetherLibraryModel> &models) {
  if (!productName || HVTetherText::trimmedOfBlanks(*productName).empty()) return std::nullopt;
  std::vector<const HVTetherLibraryModel *> candidates;
  for (const HVTetherLibraryModel &m : models) {
    // The device's own product id is skipped because the search is for the id the same camera
    // shows in another mode.
    if (m.usbVendorID != vendorID || !m.usbProductID || *m.usbProductID == productID) continue;
    if (!declaresControl(m) || !nameMatches(*productName, m.model)) continue;
    candidates.push_back(&m);
  }
  if (candidates.empty()) return std::nullopt;
  // A model whose name mentions control, as in "(PC Control)", wins over an earlier match; without
  // one, list order decides.
  for (const HVTetherLibraryModel *m : candidates)
    if (HVTetherText::lowercased(m->model).find("control") != std::string::npos) return *m;
  return *candidates.front();
}

std::optional<HVTetherSetupStep> usbModeStep(HVTetherBrand brand) {
  std::vector<HVTetherSetupStep> steps;
  // Filtering before the choice keeps texts that begin with "No " out of both the title match and
  // the fallback to the first step.
  for (const HVTetherSetupStep &s : HVTetherCameraSetupGuide::stepsFor(brand))
    if (!s.text.starts_with("No ")) steps.push_back(s);
  if (steps.empty()) return std::nullopt;
  for (const HVTetherSetupStep &s : steps)
    if (isTransportModeTitle(s.title)) return s;
  return steps.front();
}

std::vector<HVTetherWrongModeDevice> devices(const std::vector<HVTetherUSBDevice> &usb,
                                             const std::vector<HVTetherCameraDescriptor> &detected,
                                             const std::vector<HVTetherLibraryModel> &models) {
  std::vector<HVTetherWrongModeDevice> out;
  for (const HVTetherUSBDevice &d : usb) {
    const std::optional<HVTetherBrand> brand = brandForUSBVendor(d.vendorID);
    if (!brand || isDetected(d, detected)) continue;

    std::optional<std::string> name;
    if (d.name) name = HVTetherText::trimmedOfBlanks(*d.name);
    const std::optional<HVTetherLibraryModel> control =
        controlModel(d.vendorID, d.productID, name, models);

    // Entries for the id the device shows right now. They count as evidence that it is a camera
    // and later tell whether libgphoto2 can already drive it.
    std::vector<const HVTetherLibraryModel *> exact;
    for (const HVTetherLibraryModel &m : models)
      if (m.usbVendorID == d.vendorID && m.usbProductID == d.productID) exact.push_back(&m);

    bool nameFits = false;
    if (name) {
      nameFits = std::any_of(models.begin(), models.end(), [&](const HVTetherLibraryModel &m) {
        return m.usbVendorID == d.vendorID && nameMatches(*name, m.model);
      });
      // When no model name fits, it is enough that the brand read from the name agrees with the
      // brand of the vendor id.
      if (!nameFits) nameFits = HVTetherCameraSetupGuide::brandFromModel(*name) == *brand;
    }
    // One of the three signs suffices. With none, the device merely shares a vendor id with
    // cameras, as a maker's printer might.
    if (!control && exact.empty() && !nameFits) continue;

    HVTetherWrongModeDevice::Reason reason = HVTetherWrongModeDevice::Reason::wrongMode;
    // Tested before the model check, so a body without a camera interface is reported even when
    // its id belongs to a controllable model.
    if (d.exposesNoCameraInterface()) {
      reason = HVTetherWrongModeDevice::Reason::noPTPInterface;
    } else if (std::any_of(exact.begin(), exact.end(),
                           [](const HVTetherLibraryModel *m) { return declaresControl(*m); })) {
      continue;  // libgphoto2 drives the device as it is attached
    }

    std::optional<HVTetherCameraProfile> profile =
        HVTetherCameraProfiles::profileByUSB(d.vendorID, d.productID);
    // A profile found by name is kept only if its brand agrees with the vendor id; one found by
    // USB ids needs no such check.
    if (!profile && name && !name->empty()) {
      profile = HVTetherCameraProfiles::profileByName("", *name);
      if (profile && profile->brand != *brand) profile.reset();
    }

    HVTetherWrongModeDevice record{
        .reason = reason,
        .vendorID = d.vendorID,
        .productID = d.productID,
        .productName = name && !name->empty() ? name : std::nullopt,
        .brand = *brand,
        .controlModel = control ? std::optional<std::string>(control->model) : std::nullopt,
        .controlProductID = control ? control->usbProductID : std::nullopt,
        .location = d.location,
        .profileID = profile ? std::optional<std::string>(profile->id) : std::nullopt,
    };
    // On equal ids the first device wins and later ones are dropped.
    const std::string id = record.id();
    if (std::none_of(out.begin(), out.end(),
                     [&](const HVTetherWrongModeDevice &r) { return r.id() == id; }))
      out.push_back(std::move(record));
  }
  return out;
}

// ----- Texts of a device ----------------------------------------------------------

namespace {

using Mode = HVTetherCameraProfileUSBID::Mode;

std::string displayNameWithout(const HVTetherWrongModeDevice &d) {
  const std::string shortName(d.brand.shortName());
  if (d.productName) {
    std::string name = HVTetherText::trimmedOfBlanks(*d.productName);
    if (!name.empty()) {
      // Avoids doubling the maker: with the short name "Canon", "EOS R5" becomes "Canon EOS R5",
      // while "canon EOS R5" is returned unchanged.
      if (HVTetherText::lowercased(name).starts_with(HVTetherText::lowercased(shortName)))
        return name;
      return shortName + " " + name;
    }
  }
  return shortName + " camera";
}

std::optional<HVTetherSetupStep> stepOf(const HVTetherWrongModeDevice &d,
                                        const std::optional<HVTetherCameraProfile> &profile) {
  // The profile's first step takes precedence over the brand's general one. The result is empty
  // when neither source has a step, so callers must test it.
  if (profile && !profile->setupSteps.empty()) return profile->setupSteps.front();
  return usbModeStep(d.brand);
}

}  // namespace

std::optional<HVTetherCameraProfile> profile(const HVTetherWrongModeDevice &device) {
  // The stored id goes first because devices may have found the profile by name, which a lookup by
  // USB ids would not repeat. An id that is no longer known falls through to that lookup.
  if (device.profileID)
    if (std::optional<HVTetherCameraProfile> p =
            HVTetherCameraProfiles::profileByID(*device.profileID))
      return p;
  return HVTetherCameraProfiles::profileByUSB(device.vendorID, device.productID);
}

std::string displayName(const HVTetherWrongModeDevice &device) {
  if (const std::optional<HVTetherCameraProfile> p = profile(device)) return p->displayName;
  return displayNameWithout(device);
}

std::optional<HVTetherSetupStep> setupStep(const HVTetherWrongModeDevice &device) {
  return stepOf(device, profile(device));
}

std::string message(const HVTetherWrongModeDevice &device) {
  const std::optional<HVTetherCameraProfile> p = profile(device);
  // The profile is fetched once and passed on, where setupStep and displayName would each look it
  // up again.
  const std::optional<HVTetherSetupStep> step = stepOf(device, p);
  const std::string name = p ? p->displayName : displayNameWithout(device);
  const std::string usbID = device.usbID();
  std::string text;

  if (device.reason == HVTetherWrongModeDevice::Reason::noPTPInterface) {
    if (p) {
      text = p->displayName + " is attached but off or charging only (USB " + usbID +
             "). Switch it on with the cable attached";
    } else {
      text = std::string(device.brand.shortName()) + " camera (USB " + usbID +
             ") is attached but exposes no PTP interface: it is off, charging only, or still "
             "starting. Switch it on with the cable attached";
    }
    if (!step) return text + ".";
    // A menu path reads as what to set; a sentence stands on its own.
    if (step->text.find("▸") != std::string::npos) return text + " and set " + step->text;
    return text + ". " + step->text;
  }

  // Only a profile entry for the current ids can tell which mode the device is in. Without one, or
  // with a mode other than these two, the text names no mode.
  const std::optional<HVTetherCameraProfileUSBID> entry =
      p ? p->usbEntry(device.vendorID, device.productID) : std::nullopt;
  if (entry && (entry->mode == Mode::massStorage || entry->mode == Mode::mtp)) {
    text = name + " is connected in " + (entry->mode == Mode::mtp ? "MTP" : "Mass Storage") +
           ", a USB mode Halvo cannot control (USB " + usbID + ").";
  } else {
    text = name + " is connected, but in a USB mode Halvo cannot control (USB " + usbID + ").";
  }
  if (step) text += " On the camera: " + step->text;
  return text;
}

}  // namespace HVTetherWrongMode
