/*
 * Exercises the JSON layer under the tether models: strict typed reads, key lookup, ISO 8601 dates
 * and the nesting limit. Text enters through hvParseJSON or hvDecodeJSON, and HVJSONReader turns a
 * parsed value into a typed one. Failures there arrive as HVTetherDecodingError, whose kind tells
 * bad text, wrong type, absent key and null apart. Date parsing reports failure differently, by an
 * empty optional.
 */
#include "kit/model/HVTetherJSON.h"

#include <gtest/gtest.h>

namespace {

using Kind = HVTetherDecodingError::Kind;

// A call that throws nothing is recorded as a failure, so the dataCorrupted returned at the end is
// just a filler: a test expecting that very kind still fails. Exceptions of another type pass
// through to gtest.
Kind kindOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const HVTetherDecodingError &e) {
    return e.kind();
  }
  ADD_FAILURE() << "no decoding error";
  return Kind::dataCorrupted;
}

TEST(HVJSONReader, IntegerFieldsAreStrict) {
  struct Case {
    const char *json;
    bool ok;
  };
  // The long numbers sit at the edge of int64_t: -9223372036854775808 is its minimum and reads,
  // while 9223372036854775808 is one past its maximum and must throw instead of wrapping.
  const Case signedCases[] = {{"8", true},     {"-9223372036854775808", true}, {"1.7", false},
                              {"1e30", false}, {"9223372036854775808", false}, {"\"8\"", false}};
  for (const Case &c : signedCases) {
    SCOPED_TRACE(c.json);
    const nlohmann::json v = nlohmann::json::parse(c.json);
    if (c.ok) {
      EXPECT_NO_THROW(HVJSONReader(v).as<int64_t>());
    } else {
      EXPECT_THROW(HVJSONReader(v).as<int64_t>(), HVTetherDecodingError);
    }
  }
  const nlohmann::json maxU = nlohmann::json::parse("18446744073709551615");
  EXPECT_EQ(HVJSONReader(maxU).as<uint64_t>(), UINT64_MAX);
  EXPECT_THROW(HVJSONReader(nlohmann::json::parse("-1")).as<uint64_t>(), HVTetherDecodingError);
  // Strictness runs one way: an integer token reads as a double, but 1.7 above is refused as an
  // int64_t.
  EXPECT_DOUBLE_EQ(HVJSONReader(nlohmann::json::parse("8")).as<double>(), 8.0);
}

TEST(HVJSONReader, MissingNullAndMistypedKeys) {
  const nlohmann::json v = nlohmann::json::parse(R"({"a":null,"b":"x","c":3})");
  const HVJSONReader r(v);
  EXPECT_FALSE(r.optional<std::string>("a"));
  EXPECT_FALSE(r.optional<std::string>("missing"));
  EXPECT_EQ(r.optional<std::string>("b"), "x");
  // optional() forgives an absent key and a null, not a wrong type: "c" holds 3, so asking for a
  // string throws.
  EXPECT_EQ(kindOf([&] { r.optional<std::string>("c"); }), Kind::typeMismatch);
  EXPECT_EQ(kindOf([&] { r.required<std::string>("missing"); }), Kind::keyNotFound);
  EXPECT_EQ(kindOf([&] { r.required<std::string>("a"); }), Kind::valueNotFound);
  try {
    r.required<int64_t>("b");
    FAIL();
  } catch (const HVTetherDecodingError &e) {
    EXPECT_EQ(e.codingPath(), std::vector<std::string>{"b"});
  }
}

TEST(HVJSONDate, WholeSecondsFloorAlsoBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(hvISO8601(HVTetherDate(seconds(0))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(hvISO8601(HVTetherDate(milliseconds(1999))), "1970-01-01T00:00:01Z");
  // One millisecond before the epoch belongs to second -1. Truncating toward zero would give
  // second 0 and print 1970-01-01T00:00:00Z.
  EXPECT_EQ(hvISO8601(HVTetherDate(milliseconds(-1))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(hvISO8601(HVTetherDate(seconds(1797412454))), "2026-12-16T09:14:14Z");
}

TEST(HVJSONDate, ParsesZuluAndOffsetsRejectsOthers) {
  using namespace std::chrono;
  EXPECT_EQ(hvParseISO8601("2026-12-16T09:14:14Z"), HVTetherDate(seconds(1797412454)));
  EXPECT_EQ(hvParseISO8601("2026-12-16T10:14:14+01:00"), HVTetherDate(seconds(1797412454)));
  // The first and the last whole second the clock holds.
  EXPECT_EQ(hvParseISO8601("1677-09-21T00:12:44Z"), HVTetherDate(seconds(-9223372036)));
  EXPECT_EQ(hvParseISO8601("2262-04-11T23:47:16Z"), HVTetherDate(seconds(9223372036)));
  // The last text looks in range as written, but its offset of -00:01 moves it to 23:48:16Z, past
  // the final second 23:47:16Z. The range therefore has to be judged after the offset is applied.
  for (const char *bad : {"", "2026-12-16", "2026-12-16T09:14:14", "2026-13-01T00:00:00Z",
                          "2026-12-16T09:14:14.5Z", "2026-12-16 09:14:14Z", "2026-02-30T00:00:00Z",
                          // Beyond the clock's nanoseconds: converting them overflowed.
                          "0226-12-16T09:14:14Z", "9999-12-31T23:59:59Z", "1677-09-21T00:12:43Z",
                          "2262-04-11T23:47:17Z", "2262-04-11T23:47:16-00:01"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(hvParseISO8601(bad));
  }
}

TEST(HVJSONDecode, MalformedTextIsDataCorrupted) {
  // Numbers beyond a double's range fail in the parser too, as out of range.
  for (const char *text : {"{\"a\":", "1e999", "{\"kind\":-1e400}", "[\"\\ud800\"]"}) {
    EXPECT_EQ(kindOf([&] { hvDecodeJSON<std::string>(text); }), Kind::dataCorrupted) << text;
  }
  EXPECT_EQ(hvDecodeJSON<std::vector<int64_t>>("[1,2]"), (std::vector<int64_t>{1, 2}));
}

TEST(HVJSONDecode, NestingDeeperThanTheLimitIsRefusedWhileParsing) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Builds depth objects around a scalar: objects(2) is {"a":{"a":1}}. The innermost 1 adds no
  // level, since objects(limit) has to parse.
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
      text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  const auto limit = static_cast<std::size_t>(kHVJSONMaxDepth);
  struct Case {
    std::string text;
    bool ok;
  };
  // The "pad" text is limit + 2 levels deep, because the enclosing object adds one to arrays(limit
  // + 1).
  const Case cases[] = {
      {arrays(limit), true},
      {objects(limit), true},
      {arrays(limit + 1), false},
      {objects(limit + 1), false},
      {"{\"kind\":\"ping\",\"pad\":" + arrays(limit + 1) + "}", false},
      // Thirteen million levels, as a hostile client sent them: refused at the limit,
      // not after the whole document was built.
      {std::string(13u << 20, '['), false},
  };
  for (const Case &c : cases) {
    // The trace is cut to 40 characters because the last text is over 13 million long.
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.ok) {
      EXPECT_NO_THROW(hvParseJSON(c.text));
      continue;
    }
    try {
      hvParseJSON(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), Kind::dataCorrupted);
      // The depths above follow kHVJSONMaxDepth but 256 is spelled out here, so look at this text
      // when that constant changes.
      EXPECT_NE(e.description().find("nests deeper than 256 levels"), std::string::npos)
          << e.description();
    }
  }
}

}  // namespace
