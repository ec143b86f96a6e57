/*
 * Checks the Unicode text helpers for trimming, case mapping, length, folding, character classes
 * and UTF-8 decoding. Many inputs lie outside ASCII, where bytes, code points and visible
 * characters differ in number. One test changes the process-wide locale and sets it back to C.
 */
#include "kit/model/HVTetherText.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(HVTetherText, TrimsBlanksButKeepsLineBreaksUnlessAsked) {
  struct Case {
    const char *in;
    const char *blanks;
    const char *blanksAndBreaks;
  };
  // Trimming stops at the first character it doesn't cover. In the fourth row the outermost
  // characters are line breaks, so the plain variant leaves even the inner spaces alone.
  const Case cases[] = {
      {"  Nikon\t", "Nikon", "Nikon"},
      {"\u00a0\u3000Canon\u2009", "Canon", "Canon"},
      {"\nSony\r\n", "\nSony\r\n", "Sony"},
      {"\u2028 x \u0085", "\u2028 x \u0085", "x"},
      {"", "", ""},
      {" \t ", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HVTetherText::trimmedOfBlanks(c.in), c.blanks);
    EXPECT_EQ(HVTetherText::trimmedOfBlanksAndLineBreaks(c.in), c.blanksAndBreaks);
  }
}

TEST(HVTetherText, CaseMappingIgnoresTheProcessLocale) {
  // A Turkish locale would lower "I" to a dotless i if the mapping followed it.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(HVTetherText::lowercased("ISO 400"), "iso 400");
  EXPECT_EQ(HVTetherText::uppercased("zv-e10"), "ZV-E10");
  EXPECT_EQ(HVTetherText::lowercased("ÉCLAIR"), "éclair");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, "C");
}

TEST(HVTetherText, LengthCountsUserPerceivedCharacters) {
  EXPECT_EQ(HVTetherText::length(""), 0u);
  EXPECT_EQ(HVTetherText::length("e\u0301"), 1u);
  EXPECT_EQ(HVTetherText::length("\U0001F1E9\U0001F1EA"), 1u);  // one flag
  EXPECT_EQ(HVTetherText::length("α1"), 2u);
  // Counts characters, not bytes: the four letters and the space go, and the two-byte α stays
  // whole.
  EXPECT_EQ(HVTetherText::droppingFirst("Sony α1", 5), "α1");
}

TEST(HVTetherText, FoldingIgnoresCaseAndDiacritics) {
  EXPECT_TRUE(HVTetherText::equalIgnoringCaseAndDiacritics("Été", "ete"));
  EXPECT_TRUE(HVTetherText::equalIgnoringCaseAndDiacritics("AUTO", "auto"));
  EXPECT_FALSE(HVTetherText::equalIgnoringCaseAndDiacritics("Auto", "Autos"));
  // Folding turns ß into ss, so strings of different length can be equal. Accents still count in
  // this variant.
  EXPECT_TRUE(HVTetherText::equalIgnoringCase("STRASSE", "straße"));
  EXPECT_FALSE(HVTetherText::equalIgnoringCase("Été", "ete"));
}

TEST(HVTetherText, CharacterClasses) {
  EXPECT_TRUE(HVTetherText::containsLetterOrMark("12a"));
  EXPECT_TRUE(HVTetherText::containsLetterOrMark("\u0301"));
  EXPECT_FALSE(HVTetherText::containsLetterOrMark("1/250"));
  EXPECT_TRUE(HVTetherText::containsWhitespace("a\u2028b"));
  EXPECT_FALSE(HVTetherText::containsWhitespace("studio-cam"));
  EXPECT_TRUE(HVTetherText::isAlphabetic(U'α'));
  EXPECT_TRUE(HVTetherText::isNumeric(U'1'));
  EXPECT_FALSE(HVTetherText::isNumeric(U'-'));
}

TEST(HVTetherText, InvalidUTF8ReadsAsReplacementCharacter) {
  // The byte 0xFF never occurs in valid UTF-8; it becomes one U+FFFD instead of an error.
  EXPECT_EQ(HVTetherText::codePoints("a\xff"), std::u32string(U"a\uFFFD"));
}

}  // namespace
