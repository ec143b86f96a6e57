/*
 * Turns an autofocus request into JSON and back, and hashes it. The kind is the object's single
 * key and its value is always an object, empty for the kinds without a payload; toJSON() and
 * fromJSON() must agree on this form.
 */
#include "kit/model/HVTetherAFRequest.h"

#include "kit/model/HVJSONChoice.h"
#include "kit/model/HVTetherJSON.h"

namespace {

constexpr const char *kHalfPress = "halfPress";
constexpr const char *kRelease = "release";
constexpr const char *kPoint = "point";
constexpr const char *kManualStep = "manualStep";
// The key of an unlabelled payload.
constexpr const char *kPayload = "_0";

}  // namespace

std::size_t HVTetherAFRequest::hashValue() const {
  HVHasher hasher;
  hasher.combine(static_cast<int>(kind_));
  // Only the kind's own payload is hashed; the factories leave the other at its default, so equal
  // requests still hash alike.
  if (kind_ == Kind::point) hasher.combine(rect_);
  if (kind_ == Kind::manualStep) hasher.combine(steps_);
  return hasher.finalize();
}

HVTetherAFRequest HVTetherAFRequest::fromJSON(const HVJSONReader &reader) {
  const std::string which = hvChoiceCase(reader, {kHalfPress, kRelease, kPoint, kManualStep});
  const HVJSONReader payload = reader.member(which);
  payload.requireObject();
  if (which == kHalfPress) return halfPress();
  if (which == kRelease) return release();
  if (which == kPoint) return point(payload.required<HVTetherRect>(kPayload));
  // hvChoiceCase() returns only one of the four names, so manualStep is what remains.
  return manualStep(payload.required<int64_t>(kPayload));
}

nlohmann::json HVTetherAFRequest::toJSON() const {
  nlohmann::json payload = nlohmann::json::object();
  const char *name = kHalfPress;
  switch (kind_) {
    case Kind::halfPress:
      break;
    case Kind::release:
      name = kRelease;
      break;
    case Kind::point:
      name = kPoint;
      hvPut(payload, kPayload, rect_);
      break;
    case Kind::manualStep:
      name = kManualStep;
      hvPut(payload, kPayload, steps_);
      break;
  }
  nlohmann::json out = nlohmann::json::object();
  out[name] = std::move(payload);
  return out;
}
