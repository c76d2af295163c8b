/*
 * Checks lower_text over ASCII, several scripts, a mapping that turns one character into two, an
 * embedded NUL, invalid and cut byte sequences, and empty input.
 */
#include "views/text_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace db_client {
namespace {

TEST(LowerText, UnicodeAndOddBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"\u00c9T\u00c9 \u00d8", "\u00e9t\u00e9 \u00f8"},                        // Latin-1
      {"\u0141\u00f3d\u017a", "\u0142\u00f3d\u017a"},                          // Latin Extended-A
      {"\u0391\u0392\u0393 \u0411\u0414", "\u03b1\u03b2\u03b3 \u0431\u0434"},  // Greek, Cyrillic
      {"\u0130", "i\u0307"},                                                   // special case
      {"\uff21", "\uff41"},                                                    // fullwidth A
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"A\xff\xfe\u00c9", "a\xff\xfe\u00e9"},  // invalid bytes kept
      {"\xc3", "\xc3"},                        // cut sequence
      {"", ""},
  };
  // Streaming c.in labels a failing case; it may hold NUL or invalid bytes.
  for (const auto& c : cases) EXPECT_EQ(lower_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace db_client
