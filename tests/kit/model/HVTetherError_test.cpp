/*
 * Checks an error value made of a code and a message: its JSON form, the raw strings of its codes,
 * its use as a thrown exception, and its equality and hash. Bad JSON surfaces as
 * HVTetherDecodingError, whose kind tells the sorts of failure apart.
 */
#include "kit/model/HVTetherError.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using Code = HVTetherError::Code;

TEST(HVTetherError, JSONFormAndRawValues) {
  const HVTetherError error(Code::timeout, "The camera did not answer.");
  EXPECT_EQ(error.toJSON().dump(), R"({"code":"timeout","message":"The camera did not answer."})");
  EXPECT_EQ(hvDecodeJSON<HVTetherError>(error.toJSON().dump()), error);

  const char *names[] = {"notBuiltIn",     "notAvailable", "busy",
                         "notSupported",   "invalidValue", "disconnected",
                         "serviceStopped", "timeout",      "failed"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::optional<Code> code = HVTetherError::codeFromRawValue(name);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(code);
    EXPECT_EQ(HVTetherError::rawValue(*code), name);
  }
}

TEST(HVTetherError, ReadingFailures) {
  struct Case {
    const char *json;
    HVTetherDecodingError::Kind kind;
  };
  using Kind = HVTetherDecodingError::Kind;
  // An unknown string, a missing key, a null and a wrong type each have their own kind. The empty
  // code is an unknown string and not a missing value.
  const Case cases[] = {
      {R"({"code":"Timeout","message":"m"})", Kind::dataCorrupted},  // letter case counts
      {R"({"code":"","message":"m"})", Kind::dataCorrupted},
      {R"({"code":"failed"})", Kind::keyNotFound},
      {R"({"code":null,"message":"m"})", Kind::valueNotFound},
      {R"({"code":3,"message":"m"})", Kind::typeMismatch},
      {R"(["failed","m"])", Kind::typeMismatch},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    try {
      hvDecodeJSON<HVTetherError>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind) << e.description();
    }
  }
}

TEST(HVTetherError, ThrownItsDescriptionIsTheMessage) {
  try {
    throw HVTetherError(Code::disconnected, "No camera is open.");
  } catch (const std::exception &e) {
    // Caught through the base class, so the message must come from the overridden what().
    EXPECT_STREQ(e.what(), "No camera is open.");
  }
  const HVTetherError empty(Code::failed, "");
  EXPECT_STREQ(empty.what(), "");
}

TEST(HVTetherError, EqualOnlyWhenCodeAndMessageAgree) {
  const HVTetherError a(Code::busy, "m");
  EXPECT_EQ(a, HVTetherError(Code::busy, "m"));
  EXPECT_NE(a, HVTetherError(Code::failed, "m"));
  EXPECT_NE(a, HVTetherError(Code::busy, "n"));
  const std::unordered_set<HVTetherError> set = {a, HVTetherError(Code::busy, "m"),
                                                 HVTetherError(Code::failed, "m")};
  // The second entry equals the first, and a different code alone keeps the third apart.
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
