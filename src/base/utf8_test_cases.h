// base/utf8_test_cases.h
//
// Byte sequences and the text every decoder of ours must read them as: each
// maximal invalid subpart (the longest start of a sequence that could still
// have become valid, at least one byte) becomes one U+FFFD. The tests of
// base/utf8, of the engines' text values and of the document's text run
// this one table, so the same bytes give the same text everywhere.
#pragma once

#include <string_view>

namespace base::testing {

struct Utf8Case {
  std::string_view name;
  std::string_view bytes;
  std::string_view text;  // as every decoder reads `bytes`
};

inline constexpr Utf8Case UTF8_CASES[] = {
    {"valid text stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"two-byte sequence cut at the end", "a\xC3", "a\uFFFD"},
    {"three-byte sequence cut after two", "a\xE2\x82", "a\uFFFD"},
    {"four-byte sequence cut after three", "\xF0\x9F\x98z", "\uFFFDz"},
    {"cut sequence before another lead", "\xE2\x82\xC3\xA9", "\uFFFD\xC3\xA9"},
    {"lone continuation bytes", "\x80\xBFz", "\uFFFD\uFFFDz"},
    {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate U+D800", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
    {"surrogate U+DFFF", "x\xED\xBF\xBFy", "x\uFFFD\uFFFD\uFFFDy"},
    {"overlong slash in two bytes", "\xC0\xAF", "\uFFFD\uFFFD"},
    {"overlong slash in three bytes", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
    {"overlong in four bytes", "\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"largest scalar U+10FFFF stays", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    // Unicode's own example of substituting maximal subparts (chapter 3).
    {"the standard's example",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d",
     "a\uFFFD\uFFFD\uFFFD"
     "b\uFFFD"
     "c\uFFFD\uFFFD"
     "d"},
};

}  // namespace base::testing
