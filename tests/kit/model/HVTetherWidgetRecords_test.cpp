/*
 * Holds the widget records to their exact text and JSON forms, and to the errors that broken JSON
 * must raise. A small builder makes a record with its optional fields unset, and each test then
 * fills in what it wants to examine. Expected strings are compared whole, so a change in spacing,
 * key order or number format shows up here. Round trips go through the dumped text rather than the
 * JSON object, which makes them cover parsing as well. Equality is tested separately because the
 * round-trip checks rest on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"
#include "kit/model/HVTetherWidgetWriteResult.h"

namespace {

// Leaves value, choices, min, max and step unset, and readonly at its default, which the JSON test
// shows to be false.
HVTetherWidgetInfo widget(const char *name, const char *type) {
  HVTetherWidgetInfo info;
  info.name = name;
  info.label = "Label of " + std::string(name);
  info.type = type;
  return info;
}

TEST(HVTetherWidgetTree, LogLines) {
  struct Case {
    const char *what;
    HVTetherWidgetInfo info;
    const char *line;
  };
  std::vector<Case> cases;
  {
    // One record is changed step by step and copied into the table at each push, so a case
    // inherits whatever the earlier steps left set. Inserting or moving a step can change the
    // expected lines after it.
    HVTetherWidgetInfo w = widget("iso", "radio");
    cases.push_back({"bare", w, "iso (radio)"});
    w.readonly = true;
    cases.push_back({"read-only", w, "iso (radio, read-only)"});
    w.readonly = false;
    // A list that is present but empty prints like a missing one, with no empty brackets.
    w.choices = std::vector<std::string>{};
    cases.push_back({"empty choices", w, "iso (radio)"});
    w.choices = std::vector<std::string>{"Auto"};
    cases.push_back({"one choice", w, "iso (radio) [Auto]"});
    w.value = "100";
    w.choices = std::vector<std::string>{"Auto", "100", "200"};
    cases.push_back({"value and choices", w, "iso (radio) = 100 [Auto | 100 | 200]"});
    // An empty value still counts as a value. The equals sign is printed, then nothing, then the
    // space that precedes the choices, which is why the expected line has two spaces.
    w.value = "";
    cases.push_back({"empty value", w, "iso (radio) =  [Auto | 100 | 200]"});
  }
  {
    HVTetherWidgetInfo w = widget("zoom", "range");
    // Whole numbers land in floating-point fields, so 0 and 100 are expected as 0.0 and 100.0.
    w.min = 0;
    w.max = 100;
    w.step = 1;
    cases.push_back({"range", w, "zoom (range) range 0.0\u2026100.0 step 1.0"});
    w.step.reset();
    cases.push_back({"range without step", w, "zoom (range) range 0.0\u2026100.0"});
    // The range part needs both ends. With max gone the step is dropped too, although it is set
    // again here.
    w.max.reset();
    w.step = 1;
    cases.push_back({"step without max", w, "zoom (range)"});
    w.min = -2.5;
    // Numbers print in their shortest form that reads back the same: 0.1 stays 0.1, and 1e16 is
    // large enough to switch to an exponent.
    w.max = 1e16;
    w.step = 0.1;
    cases.push_back({"shortest forms", w, "zoom (range) range -2.5\u20261e+16 step 0.1"});
    // 0.0001 is still written in plain digits, while 0.00001 in the next case becomes 1e-05. The
    // two cases together fix where small numbers change form. Negative zero keeps its sign.
    w.min = 0.0001;
    w.max = 100000;
    w.step = -0.0;
    cases.push_back({"round and small numbers in plain digits", w,
                     "zoom (range) range 0.0001\u2026100000.0 step -0.0"});
    w.min = -5e6;
    w.max = 0.00001;
    w.step = 123456.5;
    cases.push_back(
        {"millions and tiny steps", w, "zoom (range) range -5000000.0\u20261e-05 step 123456.5"});
    // With everything set, the order of the parts is fixed: type and read-only mark in the
    // parentheses, then value, choices, range and step.
    w.min = -2.5;
    w.max = 1e16;
    w.step = 0.1;
    w.value = "3";
    w.choices = std::vector<std::string>{"a"};
    w.readonly = true;
    cases.push_back(
        {"every part", w, "zoom (range, read-only) = 3 [a] range -2.5\u20261e+16 step 0.1"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const HVTetherWidgetTree tree{HVTetherBrand::canon, "EOS R5", {c.info}};
    // Comparing the whole vector also checks that one widget gives exactly one line.
    EXPECT_EQ(tree.logLines(), std::vector<std::string>{c.line});
  }

  const HVTetherWidgetTree empty{HVTetherBrand::sony, "ILCE-7M4", {}};
  EXPECT_TRUE(empty.logLines().empty());
  const HVTetherWidgetTree two{
      HVTetherBrand::sony, "ILCE-7M4", {widget("b", "text"), widget("a", "toggle")}};
  // The names are given out of alphabetical order to show that lines follow the order of the
  // widgets and are not sorted.
  EXPECT_EQ(two.logLines(), (std::vector<std::string>{"b (text)", "a (toggle)"}));
}

TEST(HVTetherWidgetRecords, JSONForms) {
  const HVTetherWidgetInfo bare = widget("iso", "radio");
  // Unset optional fields are left out instead of being written as null, and the keys come out in
  // alphabetical order.
  EXPECT_EQ(bare.toJSON().dump(),
            R"({"label":"Label of iso","name":"iso","readonly":false,"type":"radio"})");
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetInfo>(bare.toJSON().dump()), bare);
  // Reading is more lenient than writing: null means unset for an optional field, and an unknown
  // key is skipped.
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetInfo>(
                R"({"label":"Label of iso","name":"iso","readonly":false,"type":"radio",)"
                R"("value":null,"choices":null,"min":null,"unknown":[1]})"),
            bare);

  HVTetherWidgetInfo full = bare;
  full.value = "100";
  full.choices = std::vector<std::string>{"100", "200"};
  full.min = 8;
  full.max = 25600;
  full.step = 0.5;
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetInfo>(full.toJSON().dump()), full);
  // Integers are accepted for the floating-point fields, so 8 reads as the same min that was set
  // above.
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetInfo>(
                R"({"label":"Label of iso","name":"iso","readonly":false,"type":"radio",)"
                R"("value":"100","choices":["100","200"],"min":8,"max":25600,"step":0.5})"),
            full);

  const HVTetherWidgetWriteResult plain{"iso", "100", true, std::nullopt, std::nullopt};
  EXPECT_EQ(plain.toJSON().dump(), R"({"name":"iso","ok":true,"requested":"100"})");
  // The result nests both an error and a complete widget, so its round trip covers the decoding of
  // records inside records.
  const HVTetherWidgetWriteResult failed{
      "iso", "7", false, HVTetherError(HVTetherError::Code::invalidValue, "No such ISO."), full};
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetWriteResult>(failed.toJSON().dump()), failed);
  EXPECT_EQ(failed.toJSON()["error"].dump(), R"({"code":"invalidValue","message":"No such ISO."})");

  const HVTetherWidgetTree tree{HVTetherBrand::fujifilm, "X-T5", {bare, full}};
  EXPECT_EQ(tree.toJSON()["brand"], "fujifilm");
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetTree>(tree.toJSON().dump()), tree);
  EXPECT_EQ(hvDecodeJSON<HVTetherWidgetTree>(R"({"brand":"nikon","model":"Z 8","widgets":[]})"),
            (HVTetherWidgetTree{HVTetherBrand::nikon, "Z 8", {}}));
}

TEST(HVTetherWidgetRecords, ReadingFailures) {
  using Kind = HVTetherDecodingError::Kind;
  struct Case {
    const char *json;
    Kind kind;
  };
  // The error kinds are distinct: a missing key, a null in a required field, a wrong JSON type and
  // an unknown brand are told apart. Brand names are case-sensitive, so "Nikon" is refused where
  // "nikon" reads.
  const Case trees[] = {
      {R"({"brand":"Nikon","model":"Z 8","widgets":[]})", Kind::dataCorrupted},
      {R"({"brand":"nikon","model":"Z 8"})", Kind::keyNotFound},
      {R"({"brand":"nikon","model":"Z 8","widgets":[{"name":"a"}]})", Kind::keyNotFound},
      {R"({"brand":"nikon","model":null,"widgets":[]})", Kind::valueNotFound},
      {R"({"brand":"nikon","model":"Z 8","widgets":{}})", Kind::typeMismatch},
  };
  for (const Case &c : trees) {
    SCOPED_TRACE(c.json);
    try {
      hvDecodeJSON<HVTetherWidgetTree>(c.json);
      // Reached only if the decoding returned normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind) << e.description();
    }
  }
  // Nothing is converted between types: "no" is not a boolean, "1" is not a number, and a number
  // is not a choice. An optional field of the wrong type fails as well instead of counting as
  // unset.
  const Case infos[] = {
      {R"({"label":"l","name":"n","readonly":"no","type":"text"})", Kind::typeMismatch},
      {R"({"label":"l","name":"n","readonly":false,"type":"text","min":"1"})", Kind::typeMismatch},
      {R"({"label":"l","name":"n","readonly":false,"type":"text","choices":[1]})",
       Kind::typeMismatch},
      {R"({"label":"l","name":"n","type":"text"})", Kind::keyNotFound},
  };
  for (const Case &c : infos) {
    SCOPED_TRACE(c.json);
    try {
      hvDecodeJSON<HVTetherWidgetInfo>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind) << e.description();
    }
  }
  EXPECT_THROW(hvDecodeJSON<HVTetherWidgetWriteResult>(R"({"name":"n","requested":"r"})"),
               HVTetherDecodingError);
}

TEST(HVTetherWidgetRecords, EqualityAndHashing) {
  HVTetherWidgetInfo a = widget("x", "range");
  a.min = 0.0;
  HVTetherWidgetInfo b = a;
  // 0.0 and -0.0 compare equal, so their hashes must agree too. Hashing the raw bits would break
  // this, and equal records could then be missed in an unordered container.
  b.min = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  // An unset min differs from a min of zero.
  b.min.reset();
  EXPECT_NE(a, b);
  HVTetherWidgetInfo nan = a;
  nan.min = std::nan("");
  // NaN is unequal to itself, and a record holding one inherits that.
  EXPECT_NE(nan, nan);

  const std::unordered_set<HVTetherWidgetWriteResult> results = {
      {"n", "r", true, std::nullopt, std::nullopt},
      {"n", "r", true, std::nullopt, std::nullopt},
      {"n", "r", false, HVTetherError(HVTetherError::Code::failed, "m"), std::nullopt},
  };
  // The first two entries are equal and collapse into one; the third differs in its outcome and
  // error, which leaves two.
  EXPECT_EQ(results.size(), 2u);
}

}  // namespace
