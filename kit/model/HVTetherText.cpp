/*
 * Implements the text rules by decoding UTF-8 into ICU's UTF-16 strings or into code points,
 * working there, and encoding the result again. Trimming and the character tests run on code
 * points, while length and droppingFirst build on the grapheme split in characters(). Case and
 * break rules use the root locale, which keeps results the same on every machine setting.
 */
#include "kit/model/HVTetherText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace HVTetherText {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString &text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isLineBreak(UChar32 c) {
  // These controls, and U+0085 below, are in the control category, so the separator test at the
  // end would miss them.
  if (c >= 0x0A && c <= 0x0D) return true;
  if (c == 0x85) return true;
  const int8_t type = u_charType(c);
  return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

template <class Predicate>
std::string trimmed(std::string_view text, Predicate strip) {
  // Working on whole code points means a multi-byte character is never cut in half.
  const std::u32string points = codePoints(text);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && strip(points[begin]))
    ++begin;
  // The bound on begin stops this loop when everything was stripped, and the result is then empty.
  while (end > begin && strip(points[end - 1]))
    --end;
  return utf8(std::u32string_view(points).substr(begin, end - begin));
}

}  // namespace

bool isBlank(char32_t c) {
  // Tab is named separately because Unicode classes it as a control, not as a space separator.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmedOfBlanks(std::string_view text) {
  return trimmed(text, isBlank);
}

std::string trimmedOfBlanksAndLineBreaks(std::string_view text) {
  return trimmed(text,
                 [](char32_t c) { return isBlank(c) || isLineBreak(static_cast<UChar32>(c)); });
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString s = fromUTF8(text);
  s.toLower(icu::Locale::getRoot());
  return toUTF8(s);
}

std::string uppercased(std::string_view text) {
  icu::UnicodeString s = fromUTF8(text);
  // Full mapping can lengthen the text: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  return toUTF8(s);
}

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const icu::UnicodeString s = fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without break data each code point counts as one character.
    for (char32_t c : codePoints(text))
      out.push_back(utf8(std::u32string_view(&c, 1)));
    return out;
  }
  // The iterator refers to s instead of copying it, so s must stay alive and unchanged during the
  // loop.
  it->setText(s);
  int32_t start = it->first();
  // Each boundary ends one character and starts the next; "e" followed by U+0301 comes out as a
  // single entry.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(toUTF8(s.tempSubStringBetween(start, end)));
  }
  return out;
}

std::size_t length(std::string_view text) {
  return characters(text).size();
}

std::string droppingFirst(std::string_view text, std::size_t count) {
  const std::vector<std::string> chars = characters(text);
  std::string out;
  // A count at or past the number of characters skips the loop and gives an empty string.
  for (std::size_t i = count; i < chars.size(); ++i)
    out += chars[i];
  return out;
}

bool containsLetterOrMark(std::string_view text) {
  for (char32_t c : codePoints(text)) {
    // The mask has one bit set, that of the character's category, so a single test covers all
    // letter and mark categories.
    const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & (U_GC_L_MASK | U_GC_M_MASK)) return true;
  }
  return false;
}

bool containsWhitespace(std::string_view text) {
  for (char32_t c : codePoints(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
  }
  return false;
}

bool isAlphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t c) {
  // Wider than the digits 0 to 9: "½" and "²" also have a numeric type.
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string foldedIgnoringCaseAndDiacritics(std::string_view text) {
  icu::UnicodeString s = fromUTF8(text);
  s.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
  // If normalization fails, the text stays case-folded but undecomposed, and only marks that were
  // already separate are removed below.
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(s, status);
    if (U_SUCCESS(status)) s = decomposed;
  }
  icu::UnicodeString out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    // Decomposition has to come first: "é" is a single letter until NFD splits it into "e" and
    // U+0301, which is dropped here.
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    // A code point above U+FFFF takes two UTF-16 units, so the step is 1 or 2.
    i += U16_LENGTH(c);
  }
  return toUTF8(out);
}

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
  return foldedIgnoringCaseAndDiacritics(a) == foldedIgnoringCaseAndDiacritics(b);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Nothing is normalized here, so "ß" equals "ss", but a precomposed "é" differs from "e" with
  // U+0301.
  return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::u32string codePoints(std::string_view text) {
  const icu::UnicodeString s = fromUTF8(text);
  std::u32string out;
  // The UTF-16 length is an upper bound for the number of code points.
  out.reserve(static_cast<std::size_t>(s.length()));
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string utf8(std::u32string_view points) {
  icu::UnicodeString s;
  for (char32_t c : points)
    s.append(static_cast<UChar32>(c));
  return toUTF8(s);
}

}  // namespace HVTetherText
