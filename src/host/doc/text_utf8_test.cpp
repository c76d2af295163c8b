// host/doc/text_utf8_test.cpp
//
// Text spliced into the document reads back, here and on another replica,
// as base/utf8 reads the same bytes: one U+FFFD per maximal invalid subpart.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "base/utf8_test_cases.h"
#include "host/doc/crdt.h"

namespace vumo_ui::doc {
namespace {

TEST(DocumentText, SplicedBytesReadAsTheOneReplacementPolicy) {
  for (const base::testing::Utf8Case& c : base::testing::UTF8_CASES) {
    SCOPED_TRACE(c.name);
    Document local;
    auto text = local.put_object(ROOT, "sql", ObjKind::Text);
    ASSERT_TRUE(text);
    ASSERT_TRUE(local.splice_text(*text, 0, 0, "<>"));
    ASSERT_TRUE(local.splice_text(*text, 1, 0, c.bytes));
    const auto change = local.commit();
    ASSERT_NE(change, nullptr);

    const std::string expected = std::string("<").append(c.text).append(">");
    EXPECT_EQ(local.text(*text), expected);
    EXPECT_EQ(local.length(*text), base::utf8_decode(expected).size());

    Document remote;
    ASSERT_TRUE(remote.apply_encoded(encode_change(*change)));
    EXPECT_EQ(remote.text(*text), expected);
  }
}

}  // namespace
}  // namespace vumo_ui::doc
