// engines/text_decoding_test.cpp
//
// Text a database hands back with invalid UTF-8 reads as base/utf8 reads the
// same bytes: one U+FFFD per maximal invalid subpart, in values and in column
// names alike. SQLite returns the stored bytes unchanged, so it shows the
// engines' decoding itself.
#include <gtest/gtest.h>

#include "base/utf8_test_cases.h"
#include "engines/engine.h"

namespace db_client {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 15];
  }
  return out;
}

TEST(EngineText, InvalidBytesReadAsTheOneReplacementPolicy) {
  ConnectionConfig config;
  config.engine = EngineKind::SQLite;
  config.file_path = ":memory:";
  auto connection = connect(config);
  ASSERT_TRUE(connection) << connection.error();
  for (const base::testing::Utf8Case& c : base::testing::UTF8_CASES) {
    SCOPED_TRACE(c.name);
    const std::string sql =
        "SELECT CAST(x'" + hex(c.bytes) + "' AS TEXT) AS \"n" + std::string(c.bytes) + "\"";
    auto result = (*connection)->run_statement(sql);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->rows.size(), 1u);
    ASSERT_EQ(result->rows[0].size(), 1u);
    EXPECT_EQ(result->rows[0][0], CellValue(std::string(c.text)));
    ASSERT_EQ(result->columns.size(), 1u);
    EXPECT_EQ(result->columns[0], std::string("n").append(c.text));
  }
}

}  // namespace
}  // namespace db_client
