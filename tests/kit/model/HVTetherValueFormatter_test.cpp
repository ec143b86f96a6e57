/*
 * Checks how camera property values are worded and how text is read back. label and shortLabel
 * turn a value into text, parse goes the other way, and the descriptor's choiceMatchingLabel uses
 * both to find one of the listed choices. The property ID steers each direction, so one number or
 * text can give different results under different IDs. Two file-level tables drive the label and
 * parse tests. One test runs under a decimal-comma locale and restores the C locale when it is
 * done.
 */
#include "kit/model/HVTetherValueFormatter.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/model/HVTetherPropertyDescriptor.h"
#include "tests/kit/model/HVDecimalCommaLocale.h"

namespace {

using ID = HVTetherPropertyID;
using V = HVTetherPropertyValue;
namespace F = HVTetherValueFormatter;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LabelCase {
  V value;
  ID id;
  const char *label;
  const char *shortLabel;  // null when it equals the label
};

// Short exposures become 1/n with n rounded: 2/7 s gives 1 / 0.2857 = 3.5, hence "1/4", and 0.15 s
// gives 6.67, hence "1/7". From 0.3 s on the rows show seconds with at most one decimal. Zero and
// negative times have no wording and show a dash. Ties round away from zero, so f/1.25 reads
// "f/1.3" and ISO 99.5 reads "ISO 100". The sign is chosen after rounding: 0.04 EV is "0.0 EV"
// without a plus, and -0.04 shots is "0" without a minus.
const LabelCase kLabelCases[] = {
    {V::rational(1, 250), ID::shutterSpeed, "1/250", nullptr},
    {V::rational(2, 500), ID::shutterSpeed, "1/250", nullptr},
    {V::rational(10, 4), ID::shutterSpeed, "2.5s", nullptr},
    {V::rational(4, 2), ID::shutterSpeed, "2s", nullptr},
    {V::rational(2, 7), ID::shutterSpeed, "1/4", nullptr},
    {V::rational(-1, -250), ID::shutterSpeed, "1/250", nullptr},
    {V::rational(0, 1), ID::shutterSpeed, "\u2014", nullptr},
    {V::rational(1, 0), ID::shutterSpeed, "\u2014", nullptr},
    {V::rational(1, 1), ID::shutterSpeed, "1s", nullptr},
    {V::decimal(0.004), ID::shutterSpeed, "1/250", nullptr},
    {V::decimal(0.15), ID::shutterSpeed, "1/7", nullptr},
    {V::decimal(0.3), ID::shutterSpeed, "0.3s", nullptr},
    {V::decimal(0.35), ID::shutterSpeed, "0.3s", nullptr},
    {V::decimal(1.3), ID::shutterSpeed, "1.3s", nullptr},
    {V::integer(30), ID::shutterSpeed, "30s", nullptr},
    {V::integer(0), ID::shutterSpeed, "\u2014", nullptr},
    {V::decimal(-2), ID::shutterSpeed, "\u2014", nullptr},
    {V::option("Bulb"), ID::shutterSpeed, "Bulb", nullptr},
    {V::decimal(2.8), ID::aperture, "f/2.8", nullptr},
    {V::decimal(8.0), ID::aperture, "f/8", nullptr},
    {V::decimal(1.25), ID::aperture, "f/1.3", nullptr},
    {V::rational(1, 0), ID::aperture, "\u2014", nullptr},
    {V::integer(400), ID::iso, "ISO 400", "400"},
    {V::decimal(99.5), ID::iso, "ISO 100", "100"},
    {V::option("Auto"), ID::iso, "Auto", nullptr},
    {V::option(""), ID::iso, "", nullptr},
    {V::decimal(0.3333), ID::exposureCompensation, "+0.3 EV", "+0.3"},
    {V::rational(-2, 3), ID::exposureCompensation, "-0.7 EV", "-0.7"},
    {V::integer(1), ID::exposureCompensation, "+1.0 EV", "+1.0"},
    {V::decimal(0.04), ID::exposureCompensation, "0.0 EV", "0.0"},
    {V::decimal(-0.05), ID::exposureCompensation, "-0.1 EV", "-0.1"},
    {V::decimal(5499.5), ID::colorTemperature, "5500 K", nullptr},
    {V::decimal(66.6), ID::batteryLevel, "67 %", nullptr},
    {V::integer(-3), ID::batteryLevel, "-3 %", nullptr},
    {V::decimal(12.0), ID::shotsRemaining, "12", nullptr},
    {V::decimal(12.25), ID::shotsRemaining, "12.3", nullptr},
    {V::rational(7, 2), ID::focusMode, "3.5", nullptr},
    {V::decimal(-0.04), ID::shotsRemaining, "0", nullptr},
    // Numbers that are not finite or do not fit 64 bits are worded as a dash.
    {V::decimal(kInf), ID::shutterSpeed, "\u2014", nullptr},
    {V::decimal(kNaN), ID::shutterSpeed, "\u2014", nullptr},
    {V::decimal(1e-300), ID::shutterSpeed, "\u2014", nullptr},
    {V::decimal(1e300), ID::shutterSpeed, "\u2014", nullptr},
    {V::decimal(kNaN), ID::aperture, "\u2014", nullptr},
    {V::decimal(1e300), ID::aperture, "\u2014", nullptr},
    {V::decimal(kInf), ID::iso, "\u2014", "\u2014"},
    {V::decimal(1e19), ID::iso, "\u2014", "\u2014"},
    {V::decimal(-kInf), ID::exposureCompensation, "\u2014", "\u2014"},
    {V::decimal(1e308), ID::exposureCompensation, "\u2014", "\u2014"},
    {V::decimal(kNaN), ID::colorTemperature, "\u2014", nullptr},
    {V::decimal(-1e19), ID::batteryLevel, "\u2014", nullptr},
    {V::decimal(1e300), ID::shotsRemaining, "\u2014", nullptr},
    {V::decimal(9.2e18), ID::shotsRemaining, "9200000000000000000", nullptr},
    {V::rational(INT64_MIN, -1), ID::shutterSpeed, "\u2014", nullptr},
    {V::rational(1, INT64_MIN), ID::exposureCompensation, "0.0 EV", "0.0"},
};

TEST(HVTetherValueFormatter, LabelsAndShortLabels) {
  for (const LabelCase &c : kLabelCases) {
    SCOPED_TRACE(std::string(c.label) + " for " + std::string(c.id.rawValue()));
    EXPECT_EQ(F::label(c.value, c.id), c.label);
    // In this table a short label differs from the label only for numeric ISO and exposure
    // compensation values, where the "ISO" prefix or the "EV" unit is dropped. Every other row,
    // "Auto" for ISO included, expects the same text twice.
    EXPECT_EQ(F::shortLabel(c.value, c.id), c.shortLabel ? c.shortLabel : c.label);
  }
}

TEST(HVTetherValueFormatter, LabelsIgnoreTheProcessLocale) {
  // An assertion, not an expectation: without a decimal-comma locale in force the checks below
  // would prove nothing, so the test stops here.
  ASSERT_TRUE(hvtest::enterDecimalCommaLocale());
  EXPECT_EQ(F::label(V::decimal(2.8), ID::aperture), "f/2.8");
  EXPECT_EQ(F::label(V::decimal(-0.7), ID::exposureCompensation), "-0.7 EV");
  EXPECT_EQ(F::label(V::decimal(1.3), ID::shutterSpeed), "1.3s");
  // Parsing is at risk as well as printing: under such a locale strtod stops at the point and
  // would read 2.8 as 2.
  EXPECT_EQ(F::parse("f/2.8", ID::aperture), V::decimal(2.8));
  EXPECT_EQ(F::parse("ISO 400", ID::iso), V::integer(400));
  // The locale is process-wide, so it is put back before other tests run.
  hvtest::restoreCLocale();
}

// The result has three outcomes: a number, an option that keeps the trimmed text, or nullopt when
// the text means nothing for that property.
struct ParseCase {
  const char *text;
  ID id;
  std::optional<V> result;
};

// Shutter times become reduced fractions: 2/500 is 1/250, 2.5 is 5/2, and 0.29 is below the 0.3 s
// limit, so 1 / 0.29 = 3.45 gives 1/3. A comma works as a decimal point. Unreadable text is kept
// as an option if it has a letter: "1e-19" stays because of its e, while the same number written
// out in digits gives nothing. Exposure compensation has no such fallback, but accepts 0, which
// shutter, aperture, ISO and color temperature refuse. ISO "0.4" still passes and rounds to 0.
// White balance keeps any text that isn't blank.
const ParseCase kParseCases[] = {
    {"1/250", ID::shutterSpeed, V::rational(1, 250)},
    {"1/250 sec", ID::shutterSpeed, V::rational(1, 250)},
    {"2/500", ID::shutterSpeed, V::rational(1, 250)},
    {"1//250", ID::shutterSpeed, V::rational(1, 250)},
    {"30\"", ID::shutterSpeed, V::rational(30, 1)},
    {"2''", ID::shutterSpeed, V::rational(2, 1)},
    {"0.5", ID::shutterSpeed, V::rational(1, 2)},
    {"2.5s", ID::shutterSpeed, V::rational(5, 2)},
    {"1,3", ID::shutterSpeed, V::rational(13, 10)},
    {"0.3", ID::shutterSpeed, V::rational(3, 10)},
    {"0.29", ID::shutterSpeed, V::rational(1, 3)},
    {"0.004", ID::shutterSpeed, V::rational(1, 250)},
    {"Bulb", ID::shutterSpeed, V::option("Bulb")},
    {"0", ID::shutterSpeed, std::nullopt},
    {"1/0", ID::shutterSpeed, std::nullopt},
    {"-1/250", ID::shutterSpeed, std::nullopt},
    {"1/2/3", ID::shutterSpeed, std::nullopt},
    {"2ss", ID::shutterSpeed, V::option("2ss")},  // one suffix only
    // Readings that would not fit 64 bits read as nothing, then fall back.
    {"1e-19", ID::shutterSpeed, V::option("1e-19")},
    {"1e18", ID::shutterSpeed, V::option("1e18")},
    {"inf", ID::shutterSpeed, V::option("inf")},
    {"0.0000000000000000001", ID::shutterSpeed, std::nullopt},
    {"99999999999999999999/3", ID::shutterSpeed, std::nullopt},
    {"f/2.8", ID::aperture, V::decimal(2.8)},
    {"F4", ID::aperture, V::decimal(4)},
    {"f 5,6", ID::aperture, V::decimal(5.6)},
    {"0", ID::aperture, std::nullopt},
    {"f/", ID::aperture, V::option("f/")},
    {"ISO 400", ID::iso, V::integer(400)},
    {"iso100", ID::iso, V::integer(100)},
    {"99.5", ID::iso, V::integer(100)},
    {"0.4", ID::iso, V::integer(0)},
    {"Auto ISO", ID::iso, V::option("Auto ISO")},
    {"0", ID::iso, std::nullopt},
    {"1e300", ID::iso, V::option("1e300")},
    {"\u0664\u0660\u0660", ID::iso, std::nullopt},  // Arabic-Indic digits: no letter, no number
    {"+1/3", ID::exposureCompensation, V::decimal(0.33)},
    {"\u22120,7 EV", ID::exposureCompensation, V::decimal(-0.7)},
    {"-2/3", ID::exposureCompensation, V::decimal(-0.67)},
    {"0", ID::exposureCompensation, V::decimal(0)},
    {"Auto", ID::exposureCompensation, std::nullopt},
    {"+", ID::exposureCompensation, std::nullopt},
    {"1/0", ID::exposureCompensation, std::nullopt},
    {"1e300/1e-300", ID::exposureCompensation, std::nullopt},
    {"1e307", ID::exposureCompensation, std::nullopt},
    {"5500K", ID::colorTemperature, V::integer(5500)},
    {"5500 k", ID::colorTemperature, V::integer(5500)},
    {"Auto", ID::colorTemperature, V::option("Auto")},
    {"0", ID::colorTemperature, std::nullopt},
    {"80%", ID::batteryLevel, V::integer(80)},
    {"66.6 %", ID::batteryLevel, V::integer(67)},
    {"Full", ID::batteryLevel, V::option("Full")},
    {"1e19", ID::batteryLevel, V::option("1e19")},
    {"-1", ID::shotsRemaining, V::integer(-1)},
    {" Daylight\n", ID::whiteBalance, V::option("Daylight")},
    {"", ID::whiteBalance, std::nullopt},
    {" \u2028", ID::whiteBalance, std::nullopt},
    {"1,5", ID::whiteBalance, V::option("1,5")},
};

TEST(HVTetherValueFormatter, Parses) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(std::string(c.text) + " as " + std::string(c.id.rawValue()));
    const std::optional<V> result = F::parse(c.text, c.id);
    EXPECT_EQ(result.has_value(), c.result.has_value());
    // EXPECT_EQ lets the test go on after a mismatch, so both optionals have to be checked before
    // they are dereferenced.
    if (result && c.result) {
      EXPECT_EQ(result->toJSON(), c.result->toJSON());
    }
  }
}

TEST(HVTetherValueFormatter, UnknownCameraCodes) {
  struct Case {
    V value;
    std::optional<int64_t> code;
    const char *note;
  };
  // After "Unknown value" the digits are hexadecimal with or without 0x: 1A2B is 6699, and
  // 123456789 means 0x123456789. After "Unknown" alone they are decimal, so 12 becomes 0x000C. The
  // note pads to at least four uppercase digits. Only the decimal form takes a minus sign, and -1
  // is then shown as its 64-bit pattern of sixteen Fs. Surrounding blanks are ignored, but a
  // lowercase "unknown" doesn't match.
  const Case cases[] = {
      {V::option("Unknown value 0x1a2b"), 6699, "Camera value 0x1A2B (not in libgphoto2's table)"},
      {V::option("Unknown value 1A2B"), 6699, "Camera value 0x1A2B (not in libgphoto2's table)"},
      {V::option(" Unknown 12 "), 12, "Camera value 0x000C (not in libgphoto2's table)"},
      {V::option("Unknown value 0x"), std::nullopt, nullptr},
      {V::option("Unknown value -1"), std::nullopt, nullptr},
      {V::option("Unknown value 0x0x1"), std::nullopt, nullptr},
      {V::option("Unknown value"), std::nullopt, nullptr},
      {V::option("Unknown "), std::nullopt, nullptr},
      {V::option("unknown value 12"), std::nullopt, nullptr},
      {V::option("Unknown -1"), -1, "Camera value 0xFFFFFFFFFFFFFFFF (not in libgphoto2's table)"},
      {V::option("Unknown value 123456789"), 0x123456789,
       "Camera value 0x123456789 (not in libgphoto2's table)"},
      {V::integer(12), std::nullopt, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.ifOption() ? *c.value.ifOption() : "not an option");
    // Both functions have to agree on each row: a code always comes with a note, and no code means
    // no note.
    EXPECT_EQ(F::unknownCameraCode(c.value), c.code);
    EXPECT_EQ(F::unknownCameraCodeNote(c.value),
              c.note ? std::optional<std::string>(c.note) : std::nullopt);
  }
}

TEST(HVTetherPropertyDescriptor, ChoiceMatchingLabelGoesThroughLabelsThenParsing) {
  HVTetherPropertyDescriptor shutter;
  shutter.id = ID::shutterSpeed;
  shutter.choices = {V::rational(1, 200), V::rational(1, 250), V::option("Bulb")};
  EXPECT_EQ(shutter.choiceMatchingLabel("1/250"), V::rational(1, 250));
  // No label equals "1/251", so the text is parsed and compared by value. 1/251 is about 0.4
  // percent away from 1/250 and is accepted, while 1/200 is much too far off. "1/8000" below is
  // near none of the choices and finds nothing.
  EXPECT_EQ(shutter.choiceMatchingLabel(" 1/251 "), V::rational(1, 250));
  // Found through its label, which is compared without regard to case.
  EXPECT_EQ(shutter.choiceMatchingLabel("BULB"), V::option("Bulb"));
  EXPECT_FALSE(shutter.choiceMatchingLabel("1/8000"));
  EXPECT_FALSE(shutter.choiceMatchingLabel(""));

  HVTetherPropertyDescriptor iso;
  iso.id = ID::iso;
  iso.choices = {V::option("Auto"), V::integer(100), V::integer(400)};
  EXPECT_EQ(iso.choiceMatchingLabel("iso 400"), V::integer(400));
  EXPECT_EQ(iso.choiceMatchingLabel("auto"), V::option("Auto"));
  // No label reads "102", so it is parsed as a number; 100 is 2 percent away and still within the
  // tolerance.
  EXPECT_EQ(iso.choiceMatchingLabel("102"), V::integer(100));

  // Line breaks stay: the label comparison fails, parsing trims them.
  HVTetherPropertyDescriptor wb;
  wb.id = ID::whiteBalance;
  wb.choices = {V::option("Daylight")};
  EXPECT_EQ(wb.choiceMatchingLabel("daylight\n"), V::option("Daylight"));
  EXPECT_EQ(wb.choiceMatchingLabel("D\u00e4ylight"), V::option("Daylight"));  // matches()
}

TEST(HVTetherPropertyDescriptor, ChoiceMatchingPrefersEqualityThenTolerance) {
  HVTetherPropertyDescriptor d;
  d.id = ID::iso;
  // The order matters: 100 comes first and lies within tolerance of 102, so a single pass that
  // took the first near value would return the wrong choice.
  d.choices = {V::integer(100), V::decimal(102), V::integer(102)};
  EXPECT_EQ(d.choiceMatching(V::integer(102)), V::integer(102));
  // Nothing equals 101, and both 100 and 102 are close enough, so the choice listed first wins.
  EXPECT_EQ(d.choiceMatching(V::decimal(101)), V::integer(100));
  EXPECT_FALSE(d.choiceMatching(V::integer(200)));
  // Values are compared as they are: an option whose text happens to be "100" isn't parsed and
  // matches no number.
  EXPECT_FALSE(d.choiceMatching(V::option("100")));
}

TEST(HVTetherPropertyDescriptor, CurrentLabel) {
  HVTetherPropertyDescriptor d;
  d.id = ID::aperture;
  // Without a current value there is no label at all, not a dash or an empty string. Once one is
  // set, the descriptor's own id decides the wording.
  EXPECT_FALSE(d.currentLabel());
  d.current = V::decimal(5.6);
  EXPECT_EQ(d.currentLabel(), "f/5.6");
}

}  // namespace
