/*
 * Decides whether an arriving file joins a capture group. belongs first refuses a repeated
 * extension, then accepts an equal base name, and only then compares the running numbers that
 * cameraNumber reads from the two bases.
 */
#include "kit/model/HVTetherCapturePairing.h"

#include <chrono>
#include <vector>

#include "kit/model/HVTetherText.h"

namespace {

// Keeps the number, and the power of ten that belongs computes from its width, well inside 64
// bits.
constexpr std::size_t kMaxDigits = 9;

// A digit carrying a combining mark is longer than one byte and so does not count.
bool isSingleASCIIDigit(const std::string &character) {
  return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

}  // namespace

std::optional<HVTetherCapturePairing::CameraNumber> HVTetherCapturePairing::cameraNumber(
    std::string_view name) {
  const std::vector<std::string> characters = HVTetherText::characters(name);
  std::size_t start = characters.size();
  while (start > 0 && isSingleASCIIDigit(characters[start - 1]))
    --start;
  const std::size_t digits = characters.size() - start;
  // "IMG_0123" gives prefix "img_", number 123 and 4 digits; a run of ten digits is refused, not
  // shortened.
  if (digits == 0 || digits > kMaxDigits) return std::nullopt;

  std::string prefix;
  for (std::size_t i = 0; i < start; ++i)
    prefix += characters[i];
  int64_t number = 0;
  for (std::size_t i = start; i < characters.size(); ++i)
    number = number * 10 + (characters[i][0] - '0');
  return CameraNumber{HVTetherText::lowercased(prefix), number, static_cast<int64_t>(digits)};
}

bool HVTetherCapturePairing::belongs(std::string_view cameraName, bool isRaw, HVTetherDate at,
                                     const HVTetherCaptureGroup &group) {
  const HVTetherCaptureGroup::Member arriving{std::string(cameraName), isRaw};
  const std::string base = arriving.cameraBase();
  if (base.empty()) return false;
  const std::string ext = arriving.ext();
  // Checked before the base, so a second file with the same base and extension is refused.
  for (const HVTetherCaptureGroup::Member &member : group.members)
    if (member.ext() == ext) return false;
  // A match by base has no time limit and no need for a RAW file on either side.
  for (const HVTetherCaptureGroup::Member &member : group.members)
    if (member.cameraBase() == base) return true;

  if (group.members.size() != 1) return false;
  const HVTetherCaptureGroup::Member &only = group.members.front();
  if (only.isRaw == isRaw) return false;
  if (std::chrono::duration<double>(at - group.openedAt).count() > consecutiveWindow) return false;
  const std::optional<CameraNumber> memberNumber = cameraNumber(only.cameraBase());
  const std::optional<CameraNumber> arrivingNumber = cameraNumber(base);
  if (!memberNumber || !arrivingNumber) return false;
  // Equal widths are required, so "dsc99" and "dsc100" do not pair although their numbers follow
  // on.
  if (memberNumber->prefix != arrivingNumber->prefix ||
      memberNumber->digits != arrivingNumber->digits)
    return false;

  const CameraNumber &raw = only.isRaw ? *memberNumber : *arrivingNumber;
  const CameraNumber &other = only.isRaw ? *arrivingNumber : *memberNumber;
  // Order matters: RAW 0123 pairs with JPEG 0124, but JPEG 0123 does not pair with RAW 0124.
  if (other.number == raw.number + 1) return true;
  int64_t largest = 1;
  for (int64_t i = 0; i < raw.digits; ++i)
    largest *= 10;
  // With 4 digits largest is 10000, so RAW 9999 pairs with 0001, not with 0000.
  return raw.number == largest - 1 && other.number == 1;
}
