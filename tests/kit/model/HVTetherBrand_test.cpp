/*
 * Pins down how a camera brand is written, read and recognised. One table ties each brand to its
 * raw string, its titles and its JSON form. The later tables feed USB vendor numbers,
 * vendor-extension numbers, model names and multi-line summaries to the lookup functions, which
 * answer with an empty optional when nothing fits. The two numeric lookups work in separate number
 * spaces, so a value that names a maker in one can mean nothing in the other.
 */
#include "kit/model/HVTetherBrand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "kit/model/HVTetherJSON.h"

namespace {

using B = HVTetherBrand;

TEST(HVTetherBrand, CasesNamesAndJSON) {
  struct Case {
    B brand;
    const char *raw;
    const char *title;
    const char *shortName;
  };
  // Rows must stand in the order of allCases(), because the loop compares by index. Title and
  // short name differ only for olympus and pentax.
  const Case cases[] = {
      {B::canon, "canon", "Canon", "Canon"},
      {B::nikon, "nikon", "Nikon", "Nikon"},
      {B::sony, "sony", "Sony", "Sony"},
      {B::fujifilm, "fujifilm", "Fujifilm", "Fujifilm"},
      {B::olympus, "olympus", "OM System / Olympus", "OM System"},
      {B::panasonic, "panasonic", "Panasonic", "Panasonic"},
      {B::pentax, "pentax", "Pentax / Ricoh", "Pentax"},
      {B::leica, "leica", "Leica", "Leica"},
      {B::sigma, "sigma", "Sigma", "Sigma"},
      {B::generic, "generic", "Other (standard PTP)", "Other (standard PTP)"},
  };
  // A fatal check: the loop indexes allCases() by row, so a shorter list would be read past its
  // end.
  ASSERT_EQ(std::size(cases), B::allCases().size());
  std::unordered_set<B> seen;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(B::allCases()[i], c.brand);
    EXPECT_EQ(c.brand.rawValue(), c.raw);
    EXPECT_EQ(c.brand.title(), c.title);
    EXPECT_EQ(c.brand.shortName(), c.shortName);
    EXPECT_EQ(B::fromRawValue(c.raw), c.brand);
    EXPECT_EQ(c.brand.toJSON(), nlohmann::json(c.raw));
    // dump() adds the JSON quotes, so the decoder gets "canon" as a quoted string and not as a
    // bare word.
    EXPECT_EQ(hvDecodeJSON<B>(nlohmann::json(c.raw).dump()), c.brand);
    // insert() reports false when an equal brand is already in the set, so two rows that compare
    // equal would fail here.
    EXPECT_TRUE(seen.insert(c.brand).second);
  }
}

// The raw lookup neither folds letter case nor trims, whereas fromModelName() does accept a maker
// in another letter case.
TEST(HVTetherBrand, RawValueIsExact) {
  EXPECT_EQ(B::fromRawValue("Canon"), std::nullopt);
  EXPECT_EQ(B::fromRawValue("canon "), std::nullopt);
  EXPECT_EQ(B::fromRawValue(""), std::nullopt);
  try {
    hvDecodeJSON<B>("\"Canon\"");
    FAIL() << "an unknown brand decoded";
  } catch (const HVTetherDecodingError &e) {
    EXPECT_EQ(e.kind(), HVTetherDecodingError::Kind::dataCorrupted);
  }
  EXPECT_THROW(hvDecodeJSON<B>("3"), HVTetherDecodingError);
}

TEST(HVTetherBrand, FromUSBVendor) {
  struct Case {
    std::int64_t vendor;
    std::optional<B> brand;
  };
  // A brand may own several vendor numbers, as olympus does with 0x07B4 and 0x33A2. 0x104A9 has
  // the low 16 bits of Canon's 0x04A9, so the row fails if the argument is ever cut to 16 bits.
  // 0x0A is Nikon's number as a vendor extension and must not match here.
  const Case cases[] = {
      {0x04A9, B::canon},   {0x04B0, B::nikon},     {0x054C, B::sony},       {0x04CB, B::fujifilm},
      {0x07B4, B::olympus}, {0x33A2, B::olympus},   {0x04DA, B::panasonic},  {0x05CA, B::pentax},
      {0x0A17, B::pentax},  {0x25FB, B::pentax},    {0x1A98, B::leica},      {0x1003, B::sigma},
      {0, std::nullopt},    {0x04A8, std::nullopt}, {0x104A9, std::nullopt}, {-1, std::nullopt},
      {0x0A, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vendor);
    EXPECT_EQ(B::fromUSBVendor(c.vendor), c.brand);
  }
}

TEST(HVTetherBrand, FromVendorExtension) {
  struct Case {
    std::int64_t extension;
    std::optional<B> brand;
  };
  // 0x04A9 is Canon's USB vendor number and means nothing as an extension.
  const Case cases[] = {
      {0x0A, B::nikon},     {0x0B, B::canon},       {0x0D, B::pentax},    {0x0E, B::fujifilm},
      {0x11, B::sony},      {0x1C, B::panasonic},   {0xFFFB, B::sigma},   {0xFFFC, B::leica},
      {0xFFFD, B::olympus}, {0xFFFE, B::olympus},   {0x0C, std::nullopt}, {0xFFFF, std::nullopt},
      {0x06, std::nullopt}, {0x04A9, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(B::fromVendorExtension(c.extension), c.brand);
  }
}

TEST(HVTetherBrand, FromModelName) {
  struct Case {
    const char *name;
    std::optional<B> brand;
  };
  // The maker must open the name, in any letter case: "EOS R5 Canon" finds nothing. For olympus
  // the longer forms "OM SYSTEM" and "OM Digital Solutions" count, while a bare "OM-1" or the
  // unspaced "omsystem" does not.
  const Case cases[] = {
      {"Canon EOS R5", B::canon},
      {"NIKON DSC D850", B::nikon},
      {"Sony Alpha-A7 IV", B::sony},
      {"Fujifilm X-T5", B::fujifilm},
      {"FUJI PHOTO FILM", B::fujifilm},
      {"Olympus E-M1", B::olympus},
      {"OM SYSTEM OM-1", B::olympus},
      {"OM Digital Solutions OM-5", B::olympus},
      {"Panasonic DC-S5", B::panasonic},
      {"Pentax K-3 III", B::pentax},
      {"Ricoh GR III", B::pentax},
      {"Leica SL2", B::leica},
      {"Sigma fp", B::sigma},
      {"canon", B::canon},
      // No trimming: a leading blank hides the maker.
      {" Fujifilm X-T5", std::nullopt},
      {" OM SYSTEM OM-1", std::nullopt},
      {" Ricoh GR III", std::nullopt},
      {"Hasselblad X2D", std::nullopt},
      {"OM-1", std::nullopt},
      {"omsystem", std::nullopt},
      {"EOS R5 Canon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(B::fromModelName(c.name), c.brand);
  }
}

TEST(HVTetherBrand, VendorExtensionInSummary) {
  struct Case {
    const char *summary;
    std::optional<std::int64_t> id;
  };
  // The value needs its "0x", so a plain 14 is refused and not read as decimal. In "0xe (1.0)" the
  // digits stop at the blank, which gives 14. Size is judged by value and not by digit count: a
  // long run of leading zeros is fine, 0x7fffffffffffffff just fits, and one more gives nothing
  // instead of wrapping to a negative number.
  const Case cases[] = {
      {"Vendor Extension ID: 0xe (1.0)", 14},
      {"Manufacturer: Fujifilm\nModel: X-T5\n  Version: 1.10\nVendor Extension ID: 0xe (1.0)\n"
       "Vendor Extension Description: fujifilm.co.jp: 1.0;\n",
       14},
      {"Vendor Extension ID: 14", std::nullopt},
      // Only the first vendor-extension line counts.
      {"Vendor Extension ID: 14\nVendor Extension ID: 0xb (1.0)", std::nullopt},
      {"Vendor Extension ID:\nVendor Extension ID: 0xb", std::nullopt},
      {"Model: X\nSerial: 1", std::nullopt},
      {"", std::nullopt},
      // Letter case and leading blanks of the prefix do not matter.
      {"  \tVENDOR EXTENSION ID:\t0X1C", 0x1C},
      {"\u00a0\u2003vendor extension id: 0xFfFd (1.0)", 0xFFFD},
      {"Vendor Extension ID:0xb", 0x0B},
      {"The Vendor Extension ID: 0xb", std::nullopt},
      // Every kind of line break separates lines; empty lines are skipped.
      {"Model: X\r\n\r\nVendor Extension ID: 0xb\r\n", 0x0B},
      {"Model: X\u2028Vendor Extension ID: 0xa", 0x0A},
      {"Model: X\u0085Vendor Extension ID: 0x11", 0x11},
      {"Model: X\vVendor Extension ID: 0x11", 0x11},
      // The number: the longest run of hexadecimal digits after "0x".
      {"Vendor Extension ID: 0x", std::nullopt},
      {"Vendor Extension ID: 0xg1", std::nullopt},
      {"Vendor Extension ID: 0x1cg", 0x1C},
      {"Vendor Extension ID: 0x 1c", std::nullopt},
      {"Vendor Extension ID: 0x0000000000000000000000e", 14},
      {"Vendor Extension ID: 0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
      {"Vendor Extension ID: 0x8000000000000000", std::nullopt},
      {"Vendor Extension ID: -0x1", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(B::vendorExtension(c.summary), c.id);
  }
}

}  // namespace
