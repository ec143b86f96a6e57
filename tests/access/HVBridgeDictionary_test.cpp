/*
 * Checks how bridge dictionaries and values convert between types, in four tests that share no
 * state. Three of them build a dictionary from literals or from nlohmann JSON and read it back
 * through typed getters, which give an empty optional or a null pointer when the key is missing or
 * its value has no reading of that type. The last runs a table of single values through the
 * conversions.
 */
#include "access/HVBridgeDictionary.h"

#include <gtest/gtest.h>

namespace {

TEST(HVBridgeDictionaryTest, TypedReadsTreatAnotherTypeAsAbsent) {
  HVBridgeDictionary row{{"model", "Sony:ILME-FX30 (PC Control)"},
                         {"usb_vendor", 1356},
                         {"usb_product", 3600.9},
                         {"provisional", true},
                         {"source", 7},
                         {"ports", HVBridgeList{"usb", "ptpip"}},
                         {"nested", HVBridgeDictionary{{"inner", false}}}};
  EXPECT_EQ(row.text("model"), "Sony:ILME-FX30 (PC Control)");
  EXPECT_EQ(row.integer("usb_vendor"), 1356);
  EXPECT_EQ(row.integer("usb_product"), 3600);  // through the integer value
  EXPECT_EQ(row.number("usb_vendor"), 1356.0);
  EXPECT_EQ(row.integer("provisional"), 1);
  EXPECT_EQ(row.boolean("provisional"), true);
  EXPECT_EQ(row.boolean("usb_vendor"), true);
  EXPECT_EQ(row.text("source"), std::nullopt);    // a number is no text
  EXPECT_EQ(row.integer("model"), std::nullopt);  // nor a text a number
  EXPECT_EQ(row.boolean("model"), std::nullopt);
  EXPECT_EQ(row.integer("missing"), std::nullopt);
  EXPECT_EQ(row.list("model"), nullptr);
  ASSERT_NE(row.list("ports"), nullptr);
  EXPECT_EQ(row.list("ports")->at(1).text(), "ptpip");
  ASSERT_NE(row.dictionary("nested"), nullptr);
  // The getter returns an optional, so comparing with false also proves that the key was found.
  EXPECT_EQ(row.dictionary("nested")->boolean("inner"), false);
}

TEST(HVBridgeDictionaryTest, SetReplacesAndKeysStaySorted) {
  HVBridgeDictionary entry{{"port", "usb:001,004"}, {"model", "Detected Name"}};
  // For a key that both hold, the merged-in value wins: model changes, port stays and config is
  // added.
  entry.merge(HVBridgeDictionary{{"model", "Listed Name"}, {"config", true}});
  EXPECT_EQ(entry.text("model"), "Listed Name");
  EXPECT_EQ(entry.keys(), (std::vector<std::string>{"config", "model", "port"}));
  EXPECT_TRUE(entry.erase("config"));
  EXPECT_FALSE(entry.erase("config"));
  EXPECT_EQ(entry.toJSON().dump(), R"({"model":"Listed Name","port":"usb:001,004"})");
}

TEST(HVBridgeDictionaryTest, ReadsTheKitsJSONEntries) {
  nlohmann::json entry = {{"model", "Sony:ILME-FX30 (PC Control)"},
                          {"usb_vendor", 1356},
                          {"usb_product", 18446744073709551615ull},
                          {"provisional", false},
                          {"scale", 0.5},
                          {"gone", nullptr},
                          {"ports", {"usb", nullptr, 4}},
                          {"nested", {{"inner", true}}}};
  HVBridgeDictionary row = HVBridgeDictionary::fromJSON(entry);
  // The null under "gone" leaves no key behind, so eight JSON members give seven keys.
  EXPECT_EQ(row.keys(), (std::vector<std::string>{"model", "nested", "ports", "provisional",
                                                  "scale", "usb_product", "usb_vendor"}));
  EXPECT_EQ(row.integer("usb_vendor"), 1356);
  // 18446744073709551615 is 2^64 - 1, above the largest signed 64-bit integer, so the value is
  // held as a double.
  EXPECT_TRUE(std::holds_alternative<double>(row.find("usb_product")->storage()));
  EXPECT_EQ(row.boolean("provisional"), false);
  EXPECT_EQ(row.number("scale"), 0.5);
  // The null between "usb" and 4 is dropped too.
  EXPECT_EQ(row.list("ports")->size(), 2u);
  EXPECT_EQ(row.dictionary("nested")->boolean("inner"), true);
  EXPECT_TRUE(HVBridgeDictionary::fromJSON(nlohmann::json::array()).empty());
}

TEST(HVBridgeValueTest, ConversionsForCameraWrites) {
  struct Case {
    HVBridgeValue value;
    double number;
    std::int64_t integer;
    const char *text;
  };
  // Text gives the number it starts with, after leading spaces, and 0 when it starts with none: "
  // -2.25 EV" gives -2.25, "f/2.8" gives 0. The integer drops the fraction toward zero, so -2.25
  // becomes -2, not -3. The description keeps text as it was, spaces included.
  const Case cases[] = {
      {HVBridgeValue("1.5"), 1.5, 1, "1.5"}, {HVBridgeValue("  -2.25 EV"), -2.25, -2, "  -2.25 EV"},
      {HVBridgeValue("+3"), 3, 3, "+3"},     {HVBridgeValue("f/2.8"), 0, 0, "f/2.8"},
      {HVBridgeValue(""), 0, 0, ""},         {HVBridgeValue(0.5), 0.5, 0, "0.5"},
      {HVBridgeValue(1.0), 1, 1, "1"},       {HVBridgeValue(42), 42, 42, "42"},
      {HVBridgeValue(true), 1, 1, "1"},      {HVBridgeValue(false), 0, 0, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.doubleValue(), c.number);
    EXPECT_EQ(c.value.integerValue(), c.integer);
    EXPECT_EQ(c.value.description(), c.text);
  }
}

}  // namespace
