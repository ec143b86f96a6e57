/*
 * Maps USB vendor ids, vendor-extension ids and model names to a camera brand, and a brand to its
 * names, through constant tables. vendorExtension() pulls the extension id out of a summary text,
 * and fromVendorExtension() can then turn that id into a brand. What no row matches gives no
 * brand, never the "Other" entry.
 */
#include "kit/model/HVTetherBrand.h"

#include <charconv>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherText.h"

namespace {

struct BrandNames {
  std::string_view title;
  std::string_view shortName;
};

// Indexed by HVTetherBrand::Value.
constexpr BrandNames kNames[] = {
    {"Canon", "Canon"},
    {"Nikon", "Nikon"},
    {"Sony", "Sony"},
    {"Fujifilm", "Fujifilm"},
    {"OM System / Olympus", "OM System"},
    {"Panasonic", "Panasonic"},
    {"Pentax / Ricoh", "Pentax"},
    {"Leica", "Leica"},
    {"Sigma", "Sigma"},
    {"Other (standard PTP)", "Other (standard PTP)"},
};

struct IDBrand {
  std::int64_t id;
  HVTetherBrand::Value brand;
};

// Holds the same twelve ids as cameraVendorIDs in HVTetherWrongMode.h, so a new maker id belongs
// in both. Several ids may share a brand.
constexpr IDBrand kUSBVendors[] = {
    {0x04A9, HVTetherBrand::canon},     {0x04B0, HVTetherBrand::nikon},
    {0x054C, HVTetherBrand::sony},      {0x04CB, HVTetherBrand::fujifilm},
    {0x07B4, HVTetherBrand::olympus},   {0x33A2, HVTetherBrand::olympus},
    {0x04DA, HVTetherBrand::panasonic}, {0x05CA, HVTetherBrand::pentax},
    {0x0A17, HVTetherBrand::pentax},    {0x25FB, HVTetherBrand::pentax},
    {0x1A98, HVTetherBrand::leica},     {0x1003, HVTetherBrand::sigma},
};

constexpr IDBrand kVendorExtensions[] = {
    {0x0A, HVTetherBrand::nikon},     {0x0B, HVTetherBrand::canon},
    {0x0D, HVTetherBrand::pentax},    {0x0E, HVTetherBrand::fujifilm},
    {0x11, HVTetherBrand::sony},      {0x1C, HVTetherBrand::panasonic},
    {0xFFFB, HVTetherBrand::sigma},   {0xFFFC, HVTetherBrand::leica},
    {0xFFFD, HVTetherBrand::olympus}, {0xFFFE, HVTetherBrand::olympus},
};

struct PrefixBrand {
  std::string_view prefix;
  HVTetherBrand::Value brand;
};

// Tried in this order; the first prefix the lower-cased name starts with wins.
constexpr PrefixBrand kModelPrefixes[] = {
    {"canon", HVTetherBrand::canon},        {"nikon", HVTetherBrand::nikon},
    {"sony", HVTetherBrand::sony},          {"fuji", HVTetherBrand::fujifilm},
    {"olympus", HVTetherBrand::olympus},    {"om system", HVTetherBrand::olympus},
    {"om digital", HVTetherBrand::olympus}, {"panasonic", HVTetherBrand::panasonic},
    {"pentax", HVTetherBrand::pentax},      {"ricoh", HVTetherBrand::pentax},
    {"leica", HVTetherBrand::leica},        {"sigma", HVTetherBrand::sigma},
};

// Must stay lower case, because it is compared with lower-cased text.
constexpr std::string_view kVendorExtensionPrefix = "vendor extension id:";

std::optional<HVTetherBrand> lookUp(std::span<const IDBrand> table, std::int64_t id) {
  for (const IDBrand &row : table)
    if (row.id == id) return row.brand;
  return std::nullopt;
}

// A CR LF pair counts as two breaks; the empty line between them is dropped by summaryLines().
bool isSummaryLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The summary's lines, empty ones dropped.
std::vector<std::string> summaryLines(std::string_view summary) {
  std::vector<std::string> lines;
  std::u32string line;
  for (char32_t c : HVTetherText::codePoints(summary)) {
    if (isSummaryLineBreak(c)) {
      if (!line.empty()) lines.push_back(HVTetherText::utf8(line));
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // The last line may end without a break.
  if (!line.empty()) lines.push_back(HVTetherText::utf8(line));
  return lines;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view HVTetherBrand::title() const {
  // value_ indexes the table unchecked, so a new brand needs its row at the matching position.
  return kNames[value_].title;
}

std::string_view HVTetherBrand::shortName() const {
  return kNames[value_].shortName;
}

std::optional<HVTetherBrand> HVTetherBrand::fromUSBVendor(std::int64_t vendorID) {
  return lookUp(kUSBVendors, vendorID);
}

std::optional<HVTetherBrand> HVTetherBrand::fromVendorExtension(std::int64_t extensionID) {
  return lookUp(kVendorExtensions, extensionID);
}

std::optional<HVTetherBrand> HVTetherBrand::fromModelName(std::string_view name) {
  const std::string lowered = HVTetherText::lowercased(name);
  // "OM Digital Solutions OM-1" matches "om digital" and gives olympus; a name without its maker,
  // such as "ILCE-1", gives nothing.
  for (const PrefixBrand &row : kModelPrefixes)
    if (lowered.starts_with(row.prefix)) return row.brand;
  return std::nullopt;
}

std::optional<std::int64_t> HVTetherBrand::vendorExtension(std::string_view summary) {
  for (const std::string &line : summaryLines(summary)) {
    const std::string trimmed = HVTetherText::trimmedOfBlanks(line);
    if (!HVTetherText::lowercased(trimmed).starts_with(kVendorExtensionPrefix)) continue;

    // Only the first such line counts, whatever it holds.
    const std::string rest = HVTetherText::lowercased(HVTetherText::trimmedOfBlanks(
        HVTetherText::droppingFirst(trimmed, kVendorExtensionPrefix.size())));
    // The text is already lower-cased, so "0X" passes too. An id without this prefix ends the
    // search with nothing.
    if (!rest.starts_with("0x")) return std::nullopt;
    // Digits are counted from index 2 up to the first other character: "0xb (1.0)" leaves end at 3
    // and gives 11, which fromVendorExtension() maps to canon.
    std::size_t end = 2;
    while (end < rest.size() && isHexDigit(rest[end]))
      ++end;
    std::int64_t id = 0;
    // In base 16 from_chars takes no "0x" and would stop at the x, hence the two skipped
    // characters.
    const auto [next, error] = std::from_chars(rest.data() + 2, rest.data() + end, id, 16);
    // "0x" without digits fails here, as does a value too large for int64_t, such as sixteen f's.
    if (error != std::errc() || next == rest.data() + 2) return std::nullopt;
    return id;
  }
  return std::nullopt;
}
