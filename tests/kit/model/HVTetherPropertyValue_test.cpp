/*
 * Checks the camera property types from the id up to the full descriptor. A closed set of 15 ids
 * is matched by a catalog with one row for each; a value holds a rational, a decimal, an integer
 * or an option text; a descriptor joins an id with its choices, a writable flag and perhaps a
 * current value. Values compare in two ways: == is exact, matches() tolerates rounding and
 * spelling. In JSON, ids travel as raw values, and unreadable input throws HVTetherDecodingError.
 */
#include "kit/model/HVTetherPropertyValue.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherPropertyCatalog.h"
#include "kit/model/HVTetherPropertyDescriptor.h"
#include "kit/model/HVTetherPropertyID.h"

namespace {

using ID = HVTetherPropertyID;
using V = HVTetherPropertyValue;
namespace Catalog = HVTetherPropertyCatalog;

TEST(HVTetherPropertyID, RawValuesKeysAndOrder) {
  const auto &all = ID::allCases();
  // The count 15 recurs in the map and catalog checks, so a new id needs all of them changed along
  // with a catalog row.
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front(), ID::shutterSpeed);
  EXPECT_EQ(all.back(), ID::shotsRemaining);
  std::unordered_set<std::string_view> raws;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // An id's number is its position in allCases(), so inserting one in the middle renumbers those
    // after it; driveMode is pinned to 9 further down.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    raws.insert(all[i].rawValue());
    EXPECT_EQ(ID::fromRawValue(all[i].rawValue()), all[i]);
    EXPECT_EQ(ID::fromKey(all[i].key()), all[i]);
  }
  EXPECT_EQ(raws.size(), 15u);
  EXPECT_EQ(ID(ID::colorTemperature).key(), "color_temperature");
  EXPECT_EQ(ID(ID::exposureCompensation).rawValue(), "exposureCompensation");
  EXPECT_EQ(ID(ID::saveTarget).title(), "Save To");
}

TEST(HVTetherPropertyID, FromKeyAndFromRawValue) {
  struct Case {
    const char *text;
    std::optional<ID> byKey;
    std::optional<ID> byRawValue;
  };
  // fromKey ignores case, hyphens and underscores but not blanks, so "white balance" finds
  // nothing. fromRawValue wants the exact camel-case text.
  const Case cases[] = {
      {"Shutter-Speed", ID::shutterSpeed, std::nullopt},
      {"shutter_speed", ID::shutterSpeed, std::nullopt},
      {"SHUTTERSPEED", ID::shutterSpeed, std::nullopt},
      {"shutterSpeed", ID::shutterSpeed, ID::shutterSpeed},
      {"white balance", std::nullopt, std::nullopt},
      {"ISO", ID::iso, std::nullopt},
      {"iso", ID::iso, ID::iso},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ID::fromKey(c.text), c.byKey);
    EXPECT_EQ(ID::fromRawValue(c.text), c.byRawValue);
  }
}

TEST(HVTetherPropertyID, JSONAndHashing) {
  EXPECT_EQ(ID(ID::whiteBalance).toJSON().dump(), "\"whiteBalance\"");
  EXPECT_EQ(hvDecodeJSON<ID>("\"iso\""), ID::iso);
  for (const char *bad : {"\"ISO\"", "\"iso \"", "3", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(hvDecodeJSON<ID>(bad), HVTetherDecodingError);
  }
  try {
    // The key spelling is not accepted in JSON. The token is a string, as it should be, but names
    // no id, hence dataCorrupted.
    hvDecodeJSON<ID>("\"white_balance\"");
    FAIL();
  } catch (const HVTetherDecodingError &e) {
    EXPECT_EQ(e.kind(), HVTetherDecodingError::Kind::dataCorrupted);
  }
  std::unordered_map<ID, int> map;
  for (ID id : ID::allCases())
    map[id] = static_cast<int>(id);
  EXPECT_EQ(map.size(), 15u);
  EXPECT_EQ(map.at(ID::driveMode), 9);
}

TEST(HVTetherPropertyCatalog, Table) {
  const auto &entries = Catalog::entries();
  ASSERT_EQ(entries.size(), 15u);
  std::unordered_set<ID> seen;
  for (const Catalog::Entry &e : entries) {
    seen.insert(e.id);
    // Lookup by id must return the same row. With 15 rows and 15 distinct ids seen, no id is
    // doubled or left out.
    EXPECT_EQ(Catalog::entry(e.id), e);
  }
  EXPECT_EQ(seen.size(), 15u);
  EXPECT_EQ(entries[4].id, ID::exposureCompensation);
  EXPECT_EQ(entries[5].id, ID::colorTemperature);
  const Catalog::Entry kelvin = Catalog::entry(ID::colorTemperature);
  EXPECT_EQ(kelvin.kind, Catalog::ValueKind::kelvin);
  EXPECT_FALSE(kelvin.inBar);
  EXPECT_EQ(kelvin.caption, "Kelvin");
  EXPECT_EQ(Catalog::entry(ID::saveTarget).title, "Save To");
  // Title and caption are separate texts: "Save To" and "Save to" differ in case on purpose of the
  // table, so do not merge them.
  EXPECT_EQ(Catalog::entry(ID::saveTarget).caption, "Save to");
  EXPECT_EQ(Catalog::entry(ID::batteryLevel).kind, Catalog::ValueKind::percent);
  EXPECT_EQ(Catalog::entry(ID::shotsRemaining).kind, Catalog::ValueKind::count);
  // Comparing vectors checks the order of the bar as well as its members.
  EXPECT_EQ(Catalog::barProperties(),
            (std::vector<ID>{ID::shutterSpeed, ID::aperture, ID::iso, ID::whiteBalance,
                             ID::exposureCompensation}));
  EXPECT_EQ(Catalog::rawValue(Catalog::ValueKind::fNumber), "fNumber");
}

TEST(HVTetherPropertyValue, NumberAndExactEquality) {
  EXPECT_EQ(V::rational(1, 4).number(), 0.25);
  // A zero denominator yields no number, not an infinity.
  EXPECT_FALSE(V::rational(1, 0).number());
  EXPECT_EQ(V::integer(-3).number(), -3.0);
  EXPECT_FALSE(V::option("1").number());
  // == compares the stored form, so 1/250 and 2/500 differ here although matches() pairs them
  // below.
  EXPECT_NE(V::rational(1, 250), V::rational(2, 500));
  EXPECT_NE(V::integer(1), V::decimal(1));
  EXPECT_EQ(V::decimal(0.0), V::decimal(-0.0));
  const V nan = V::decimal(std::numeric_limits<double>::quiet_NaN());
  // NaN differs even from itself, so a descriptor or set holding one will not compare as a reader
  // might expect.
  EXPECT_NE(nan, nan);
  EXPECT_NE(V::option("Auto"), V::option("auto"));

  // Seven values leave five: the repeated 1/2 collapses, and so do 0.0 and -0.0, which are equal
  // and must therefore hash alike despite their different bits. The rational 1/2 and the decimal
  // 0.5 stay apart.
  const std::unordered_set<V> set = {V::rational(1, 2), V::rational(1, 2), V::decimal(0.5),
                                     V::integer(0),     V::option(""),     V::decimal(0.0),
                                     V::decimal(-0.0)};
  EXPECT_EQ(set.size(), 5u);
}

TEST(HVTetherPropertyValue, Matches) {
  struct Case {
    V a;
    V b;
    bool match;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Numbers match within a relative tolerance: 100 takes 102 but not 103, and 1/250 takes 0.00405,
  // which is 1.25 percent off. Two decimals may also differ by up to 0.04, which lets 1.0 match
  // 1.03; with a rational that floor is gone, so 1/3 and 0.3 stay apart though 0.033 is less than
  // 0.04. Options ignore case and accents and do not match numbers. Zero denominators and
  // infinities match just their exact equals.
  const Case cases[] = {
      {V::rational(1, 250), V::decimal(0.00405), true},
      {V::rational(1, 250), V::rational(2, 500), true},
      {V::integer(100), V::integer(102), true},
      {V::integer(100), V::integer(103), false},
      {V::decimal(1.0), V::decimal(1.03), true},
      {V::decimal(0.0), V::decimal(0.04), true},
      {V::decimal(0.0), V::decimal(0.05), false},
      {V::rational(1, 3), V::decimal(0.3), false},
      {V::rational(0, 1), V::decimal(0.01), false},  // no 0.04 floor with a rational
      {V::option("AUTO"), V::option("auto"), true},
      {V::option("\u00c9clair"), V::option("eclair"), true},
      {V::option("Auto"), V::integer(0), false},
      {V::option("1"), V::integer(1), false},
      {V::rational(1, 0), V::rational(1, 0), true},
      {V::rational(1, 0), V::rational(2, 0), false},
      {V::rational(1, 0), V::decimal(1e300), false},
      {V::decimal(inf), V::decimal(inf), true},
      {V::decimal(inf), V::decimal(1), false},
      {V::decimal(inf), V::decimal(-inf), false},
      {V::decimal(std::numeric_limits<double>::quiet_NaN()), V::decimal(1), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(c.a.matches(c.b), c.match);
    // Matching has to give the same answer from either side.
    EXPECT_EQ(c.b.matches(c.a), c.match);
  }
}

TEST(HVTetherPropertyValue, ReadsTheFirstUsableCase) {
  struct Case {
    const char *json;
    std::optional<V> value;
    const char *error;  // exact description when given
  };
  // Keys are tried in a fixed order, whatever else the object holds: rational goes before decimal,
  // integer before option. A null, or a rational array without exactly two elements, is passed
  // over for the next key. A wrong type is not: [1,2.5] or "1/2" throws. The key decides the case,
  // so {"decimal":8} is a decimal although 8 is a whole number.
  const Case cases[] = {
      {R"({"rational":[1,250],"decimal":0.5})", V::rational(1, 250), nullptr},
      {R"({"rational":[1,250,3],"decimal":0.5})", V::decimal(0.5), nullptr},
      {R"({"rational":[],"option":"x"})", V::option("x"), nullptr},
      {R"({"rational":null,"integer":3})", V::integer(3), nullptr},
      {R"({"decimal":8})", V::decimal(8), nullptr},
      {R"({"integer":-4,"option":"x"})", V::integer(-4), nullptr},
      {R"({"option":"Auto","other":1})", V::option("Auto"), nullptr},
      {R"({})", std::nullopt, "a tether value is {rational|decimal|integer|option}"},
      {R"({"Rational":[1,2]})", std::nullopt,
       "a tether value is {rational|decimal|integer|option}"},
      {R"({"rational":[1,2.5]})", std::nullopt, nullptr},
      {R"({"rational":"1/2"})", std::nullopt, nullptr},
      {R"({"integer":1.5})", std::nullopt, nullptr},
      {R"({"decimal":"1"})", std::nullopt, nullptr},
      {R"({"option":3})", std::nullopt, nullptr},
      {R"([1,2])", std::nullopt, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    if (c.value) {
      EXPECT_EQ(hvDecodeJSON<V>(c.json), *c.value);
      continue;
    }
    try {
      hvDecodeJSON<V>(c.json);
      ADD_FAILURE() << "read without error";
    } catch (const HVTetherDecodingError &e) {
      // Rows without a text check merely that HVTetherDecodingError is thrown, leaving its kind
      // and wording open.
      if (c.error) {
        EXPECT_EQ(e.description(), c.error);
        EXPECT_EQ(e.kind(), HVTetherDecodingError::Kind::dataCorrupted);
      }
    }
  }
}

TEST(HVTetherPropertyValue, WritesOneKey) {
  EXPECT_EQ(V::rational(-1, 3).toJSON().dump(), R"({"rational":[-1,3]})");
  EXPECT_EQ(V::decimal(2.5).toJSON().dump(), R"({"decimal":2.5})");
  // Written as a JSON integer, INT64_MIN keeps all its digits; passing through a double would lose
  // precision for other large values.
  EXPECT_EQ(V::integer(INT64_MIN).toJSON().dump(), R"({"integer":-9223372036854775808})");
  EXPECT_EQ(V::option("Auto").toJSON().dump(), R"({"option":"Auto"})");
  for (const V &v : {V::rational(1, 250), V::decimal(0.1), V::integer(7), V::option("\u00e9")})
    EXPECT_EQ(hvDecodeJSON<V>(v.toJSON().dump()), v);
}

TEST(HVTetherPropertyDescriptor, JSON) {
  HVTetherPropertyDescriptor d;
  d.id = ID::iso;
  d.choices = {V::option("Auto"), V::integer(100)};
  d.writable = true;
  // An unset current value leaves its key out.
  EXPECT_EQ(d.toJSON().dump(),
            R"({"choices":[{"option":"Auto"},{"integer":100}],"id":"iso","writable":true})");
  EXPECT_EQ(hvDecodeJSON<HVTetherPropertyDescriptor>(d.toJSON().dump()), d);
  d.current = V::integer(100);
  EXPECT_EQ(hvDecodeJSON<HVTetherPropertyDescriptor>(d.toJSON().dump()), d);

  // In turn: writable missing, choices missing, an id in the wrong case, a choice with no usable
  // key, and a current value of the wrong type. One bad choice fails the whole descriptor, and an
  // optional current that is present must still be readable.
  const char *failing[] = {
      R"({"id":"iso","choices":[]})",
      R"({"id":"iso","writable":true})",
      R"({"id":"ISO","choices":[],"writable":true})",
      R"({"id":"iso","choices":[{}],"writable":true})",
      R"({"id":"iso","choices":[],"writable":true,"current":{"integer":"1"}})",
  };
  for (const char *json : failing) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherPropertyDescriptor>(json), HVTetherDecodingError);
  }
  // A null current reads as unset, the same as an absent key.
  const auto nullCurrent = hvDecodeJSON<HVTetherPropertyDescriptor>(
      R"({"id":"iso","choices":[],"writable":false,"current":null})");
  EXPECT_FALSE(nullCurrent.current);

  HVTetherPropertyDescriptor other = d;
  other.writable = false;
  // The flag takes part in equality, so other stays beside d while the second d collapses.
  const std::unordered_set<HVTetherPropertyDescriptor> set = {d, d, other};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
