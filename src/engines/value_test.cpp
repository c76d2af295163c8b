#include "engines/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/connection_config.h"
#include "engines/rows.h"

namespace db_client {
namespace {

TEST(DisplayText, Cells) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    CellValue cell;
    std::string text;
  } cases[] = {
      {NullValue{}, "NULL"},
      {std::int64_t{-42}, "-42"},
      {std::int64_t{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {999999999999999.0, "999999999999999.0"},
      {2.5, "2.5"},
      {3.14159265, "3.141593"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {1e-7, "0"},
      {-1e-7, "-0"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::string("it's"), "it's"},
      {BytesValue{16}, "\u00ab16 bytes\u00bb"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.cell), c.text);
}

TEST(ClassifyType, OrderOfTests) {
  const struct {
    const char* type;
    TypeClass cls;
  } cases[] = {
      {"POINT", TypeClass::Integer},
      {"INTERVAL", TypeClass::Integer},
      {"bigint", TypeClass::Integer},
      {"DATETIME", TypeClass::Temporal},
      {"timestamp", TypeClass::Temporal},
      {"CHARACTER VARYING", TypeClass::Textual},
      {"DOUBLE PRECISION", TypeClass::Real},
      {"NUMERIC(10,2)", TypeClass::Decimal},
      {"uuid", TypeClass::Other},
      {"", TypeClass::Binary},
      {"BOOLEAN", TypeClass::Boolean},
      {"blob", TypeClass::Binary},
      {"money", TypeClass::Decimal},
      {"clob", TypeClass::Textual},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_type(c.type), c.cls) << c.type;
}

TEST(CapText, NeverSplitsACharacter) {
  const std::string marker(TRUNCATION_MARKER);
  EXPECT_EQ(cap_text(std::string(16384, 'a')), std::string(16384, 'a'));
  EXPECT_EQ(cap_text(std::string(100000, 'a')), std::string(16384, 'a') + marker);
  std::string e_acute;
  for (int i = 0; i < 10000; ++i) e_acute += "\u00e9";  // 2 bytes each
  EXPECT_EQ(cap_text(e_acute).size(), 16384 + marker.size());
  std::string euro;
  for (int i = 0; i < 7000; ++i) euro += "\u20ac";  // 3 bytes each
  EXPECT_EQ(cap_text(euro).size(), 16383 + marker.size());
}

TEST(Utf8, LossyAndTrim) {
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\uFFFD");
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98"
                       "!"),
            "\uFFFD!");                                                   // cut 4-byte sequence
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");            // a surrogate
  EXPECT_EQ(lossy_utf8("\xf4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");  // above U+10FFFF
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98\x80"), "\U0001F600");
  EXPECT_TRUE(is_valid_utf8("\u20ac"));
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));
  EXPECT_EQ(trim_unicode(" \n\u3000SELECT 1\u00a0\t"), "SELECT 1");
  EXPECT_EQ(trim_unicode(" \r\n "), "");
}

TEST(Statements, BrowseQuotesIdentifiers) {
  EXPECT_EQ(browse_statement(EngineKind::MySQL, "shop", "we`ird", 100, 0),
            "SELECT * FROM `shop`.`we``ird` LIMIT 100 OFFSET 0");
  EXPECT_EQ(browse_statement(EngineKind::PostgreSQL, "public", "a\"b", 5, 10),
            "SELECT * FROM \"public\".\"a\"\"b\" LIMIT 5 OFFSET 10");
}

TEST(Summary, Texts) {
  QueryResult rows;
  rows.has_result_set = true;
  rows.rows = std::vector<Row>(1000);
  rows.truncated = true;
  rows.elapsed_ms = 1.26;
  EXPECT_EQ(result_summary(rows), "1000 rows+ \u00b7 1.3 ms");
  QueryResult update;
  update.affected_rows = 3;
  update.elapsed_ms = 2.5;
  EXPECT_EQ(result_summary(update), "3 rows affected \u00b7 2.5 ms");
  EXPECT_EQ(result_summary(QueryResult{}), "0 rows affected \u00b7 0.0 ms");
}

TEST(TargetText, PerEngine) {
  ConnectionConfig c;
  c.engine = EngineKind::SQLite;
  c.file_path = ":memory:";
  EXPECT_EQ(target_text(c), "in-memory");
  c.file_path = "";
  EXPECT_EQ(target_text(c), "no file");
  c.file_path = "/tmp/x.db";
  EXPECT_EQ(target_text(c), "/tmp/x.db");
  c.engine = EngineKind::MySQL;
  c.host = "";
  c.port = 0;
  c.database = "shop";
  EXPECT_EQ(target_text(c), ":0/shop");
}

// A source of `n` rows of `width` integer or text cells.
Result<QueryResult> read_synthetic(int n, int width, const std::string& text) {
  int produced = 0;
  Stopwatch timer;
  std::vector<std::string> columns(width, "c");
  return read_result(
      columns, timer, [&]() -> Result<bool> { return produced++ < n; },
      [&](Row& row) -> Status {
        for (int i = 0; i < width; ++i) {
          if (text.empty()) {
            row.emplace_back(std::int64_t{i});
          } else {
            row.emplace_back(cap_text(text));
          }
        }
        return {};
      });
}

TEST(ReadResult, Limits) {
  const struct {
    int rows, width;
    std::string text;
    std::size_t kept;
    bool truncated;
  } cases[] = {
      {1000, 10, "", 1000, false}, {1001, 10, "", 1000, true},
      {1000, 200, "", 500, true},  {600, 1, std::string(100000, 'x'), 511, true},
      {0, 3, "", 0, false},
  };
  for (const auto& c : cases) {
    auto r = read_synthetic(c.rows, c.width, c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rows.size(), c.kept) << c.rows << "x" << c.width;
    EXPECT_EQ(r->truncated, c.truncated) << c.rows << "x" << c.width;
    EXPECT_TRUE(r->has_result_set);
  }
}

TEST(Uuid, ParseAndPrint) {
  const Uuid id = Uuid::random();
  EXPECT_EQ(Uuid::parse(id.to_string()), id);
  EXPECT_EQ(id.to_string().size(), 36u);
  EXPECT_EQ(id.bytes[6] >> 4, 4);
  EXPECT_FALSE(Uuid::parse("not-a-uuid").has_value());
  EXPECT_FALSE(Uuid::parse("").has_value());
}

}  // namespace
}  // namespace db_client
