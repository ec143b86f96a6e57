// The kit's text rules, written once on ICU and used by every kit type. All
// functions take and give UTF-8; invalid sequences are read as U+FFFD. None of
// them depends on the process locale. Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HVTetherText {

// Leading and trailing Unicode space separators (Zs) and tabs removed.
std::string trimmedOfBlanks(std::string_view text);
// As trimmedOfBlanks, and also Zl, Zp, U+000A to U+000D and U+0085.
std::string trimmedOfBlanksAndLineBreaks(std::string_view text);

// The Unicode default case mappings (root locale: "I" lowers to "i" under any locale).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Number of user-perceived characters (grapheme clusters).
std::size_t length(std::string_view text);
// The text cut into its user-perceived characters, in order.
std::vector<std::string> characters(std::string_view text);
// The text without its first `count` user-perceived characters.
std::string droppingFirst(std::string_view text, std::size_t count);

// True when the text holds a character of the Unicode letter or mark categories (L, M).
bool containsLetterOrMark(std::string_view text);
// True when the text holds a Unicode white-space character (line breaks included).
bool containsWhitespace(std::string_view text);
// The code point tests behind the model-name token rule.
bool isAlphabetic(char32_t c);
bool isNumeric(char32_t c);
bool isBlank(char32_t c);  // Zs or tab

// Case folding, then NFD, then nonspacing marks (Mn) removed: "Été" and "ete" fold alike.
std::string foldedIgnoringCaseAndDiacritics(std::string_view text);
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);
// Equal under full case folding; diacritics count.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Decodes UTF-8 into code points (invalid sequences become U+FFFD) and back.
std::u32string codePoints(std::string_view text);
std::string utf8(std::u32string_view codePoints);

}  // namespace HVTetherText
