/*
 * Runs the shared UTF-8 case table through lossy decoding, through decoding followed by
 * re-encoding, and through validation, expecting the same text from each path. It also checks that
 * encoding single characters writes boundary values exactly and replaces surrogates and values
 * above U+10FFFF.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/utf8_test_cases.h"

namespace base {
namespace {

TEST(Utf8, EveryMaximalInvalidSubpartBecomesOneReplacement) {
  for (const testing::Utf8Case& c : testing::UTF8_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    // Character by character the same: decoding and encoding again.
    std::string reencoded;
    for (char32_t ch : utf8_decode(c.bytes)) utf8_append(reencoded, ch);
    EXPECT_EQ(reencoded, c.text);
    EXPECT_TRUE(is_valid_utf8(c.text));
    // Any replacement changes the bytes, so the input is valid exactly when its lossy text equals
    // it.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

// 0x7FF and 0x800 are the last two-byte and first three-byte values; 0x10FFFF is the largest
// four-byte one.
TEST(Utf8, EncodingReplacesWhatIsNoScalarValue) {
  const struct {
    char32_t c;
    std::string_view encoded;
  } cases[] = {
      {U'a', "a"},          {0x7FF, "\xDF\xBF"},    {0x800, "\xE0\xA0\x80"},
      {0xD800, "\uFFFD"},   {0xDFFF, "\uFFFD"},     {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\uFFFD"}, {0xFFFFFFFF, "\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out;
    utf8_append(out, c.c);
    EXPECT_EQ(out, c.encoded) << static_cast<unsigned long>(c.c);
  }
}

}  // namespace
}  // namespace base
