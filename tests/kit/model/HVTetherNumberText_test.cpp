/*
 * Checks how doubles become text: shortest() uses the fewest digits that still identify the value,
 * and shortestWithFraction() adds ".0" where that text would look like an integer. A table fixes
 * the exact spelling, then 2000 generated values go through both functions and back through
 * strtod.
 */
#include "kit/model/HVTetherNumberText.h"

#include "tests/kit/model/HVDecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace T = HVTetherNumberText;

TEST(HVTetherNumberText, WritesPlainDigitsForCameraMagnitudesAndTheExponentBeyond) {
  struct Case {
    double value;
    const char *shortest;
    const char *withFraction;
  };
  // The ".0" goes on plain digits alone; texts with a point or an exponent, and infinities, stay
  // as they are. 0.1 + 0.2 needs 17 digits because 0.3 would read back as a different double. 2^53
  // is still written out, while 1e16 already takes the exponent.
  const Case cases[] = {
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {0.5, "0.5", "0.5"},
      {-2.5, "-2.5", "-2.5"},
      {100, "100", "100.0"},
      {100000, "100000", "100000.0"},
      {1e6, "1000000", "1000000.0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {0x1p53 - 1, "9007199254740991", "9007199254740991.0"},
      {0x1p53, "9007199254740992", "9007199254740992.0"},
      {1e16, "1e+16", "1e+16"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324", "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(T::shortest(c.value), c.shortest);
    EXPECT_EQ(T::shortestWithFraction(c.value), c.withFraction);
  }
  EXPECT_EQ(T::shortest(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Whatever the magnitude, the text reads back as the very same double in the C
// locale, and the process locale changes nothing.
TEST(HVTetherNumberText, ReadsBackAsTheSameDoubleInAnyLocale) {
  // The fixed seed repeats the same values on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937_64 random(14);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> values;
  for (int i = 0; i < 2000; ++i)
    values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  const auto check = [&] {
    for (double value : values) {
      for (const std::string &text : {T::shortest(value), T::shortestWithFraction(value)}) {
        char *end = nullptr;
        const double back = std::strtod(text.c_str(), &end);
        // strtod must have consumed the whole text; otherwise a correct prefix could hide trailing
        // characters.
        ASSERT_EQ(*end, '\0') << text;
        ASSERT_EQ(back, value) << text;
      }
    }
  };
  // Where no such locale can be entered this part is skipped, and the round trip below still runs.
  if (hvtest::enterDecimalCommaLocale()) {
    EXPECT_EQ(T::shortestWithFraction(2.5), "2.5");
    EXPECT_EQ(T::shortestWithFraction(100), "100.0");
    hvtest::restoreCLocale();
  }
  // strtod follows the process locale and would stop at the "." under a decimal comma, so the
  // round trip has to wait until the C locale is back.
  check();
}

}  // namespace
