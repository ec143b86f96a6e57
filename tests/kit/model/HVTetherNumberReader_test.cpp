/*
 * Checks the readers that turn text into numbers and a double into an integer. Each gives an empty
 * optional instead of a partial, clamped or wrapped result, and the text readers accept the whole
 * text or nothing. The locale test changes state shared by the whole process, so it has to put the
 * C locale back before it ends.
 */
#include "kit/model/HVTetherNumberReader.h"

#include "tests/kit/model/HVDecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

namespace R = HVTetherNumberReader;

TEST(HVTetherNumberReader, IntegerTakesOneSignAndASCIIDigitsOnly) {
  struct Case {
    const char *text;
    std::optional<int64_t> value;
  };
  // Leading zeros do not switch to octal. The two 19-digit limits of int64_t read, and one past
  // the maximum is refused.
  const Case cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits are not ASCII
      {"\uff11", std::nullopt},        // full-width one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(R::integer(c.text), c.value);
  }
}

TEST(HVTetherNumberReader, HexadecimalTakesNoSignAndNoPrefix) {
  struct Case {
    const char *text;
    std::optional<int64_t> value;
  };
  // "1a2b" is 1*4096 + 10*256 + 2*16 + 11 = 6699. The result is signed, so 8000000000000000 is out
  // of range instead of wrapping to INT64_MIN.
  const Case cases[] = {
      {"1a2b", 6699},
      {"1A2B", 6699},
      {"000c", 12},
      {"7fffffffffffffff", INT64_MAX},
      {"8000000000000000", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x1", std::nullopt},
      {"", std::nullopt},
      {"g", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(R::hexadecimal(c.text), c.value);
  }
}

TEST(HVTetherNumberReader, DecimalReadsWholeFiniteTexts) {
  struct Case {
    const char *text;
    std::optional<double> value;
  };
  // strtod by itself would skip leading blanks, accept "inf" and "nan", and turn "1e400" into
  // infinity; all of these must be refused.
  const Case cases[] = {
      {"2.8", 2.8},
      {"1e3", 1000.0},
      {"-0.5", -0.5},
      {"+4", 4.0},
      {".5", 0.5},
      {"1e300", 1e300},
      {"", std::nullopt},
      {" 2.8", std::nullopt},
      {"\n2.8", std::nullopt},
      {"2.8 ", std::nullopt},
      {"2.8x", std::nullopt},
      {"2,8", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(R::decimal(c.text), c.value);
  }
  // The explicit length 3 keeps the embedded NUL in the view; a reader stopping there would return
  // 1. The literal is split because "\02" would be a single octal escape.
  EXPECT_FALSE(
      R::decimal(std::string_view("1\0"
                                  "2",
                                  3)));
}

TEST(HVTetherNumberReader, DecimalIgnoresTheProcessLocale) {
  // Under a decimal-comma locale strtod would stop at the ".".
  ASSERT_TRUE(hvtest::enterDecimalCommaLocale());
  EXPECT_EQ(R::decimal("2.8"), 2.8);
  EXPECT_FALSE(R::decimal("2,8"));
  hvtest::restoreCLocale();
}

TEST(HVTetherNumberReader, RoundedIntegerRefusesWhatDoesNotFit) {
  EXPECT_EQ(R::roundedInteger(2.5), 3);
  EXPECT_EQ(R::roundedInteger(-2.5), -3);
  EXPECT_EQ(R::roundedInteger(0.49), 0);
  // -2^63 is INT64_MIN exactly, while 2^63 is one above INT64_MAX. INT64_MAX itself rounds up to
  // 2^63 as a double, so a "not greater than" test against it would let 2^63 through.
  EXPECT_EQ(R::roundedInteger(-9223372036854775808.0), INT64_MIN);
  EXPECT_FALSE(R::roundedInteger(9223372036854775808.0));
  EXPECT_FALSE(R::roundedInteger(1e19));
  EXPECT_FALSE(R::roundedInteger(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(R::roundedInteger(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
