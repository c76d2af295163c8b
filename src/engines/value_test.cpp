/*
 * Tests the value helpers shared by the engines: how cells display, how type names are classified,
 * capping and repairing UTF-8 texts, browse statements, summaries, connection targets, reading
 * results page by page, and UUIDs. Most tests are tables of cases checked in a loop, so each pins
 * an exact output. SyntheticCursor feeds the reading tests rows numbered from 0, or copies of one
 * text, through the RowCursor interface. This lets those tests check how many rows a page keeps
 * and that reading on loses and repeats no row.
 */
#include "engines/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/connection_config.h"
#include "engines/rows.h"

namespace db_client {
namespace {

// Whole doubles keep ".0" up to 999999999999999.0, yet 1e15 shows no point. Exponent form starts
// at 1e21 and below 0.000001, with at least two exponent digits as in "1e-07". These cases fix
// those boundaries.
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
      {3.14159265, "3.14159265"},
      {3.141592653589793, "3.141592653589793"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.7, "123456.7"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {0.000001, "0.000001"},
      {1e-7, "1e-07"},
      {-1.5e-7, "-1.5e-07"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::string("it's"), "it's"},
      {BytesValue{16}, "\u00ab16 bytes\u00bb"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.cell), c.text);
}

// The expected classes fix classify_type's results exactly, unusual ones included: POINT and
// INTERVAL come out Integer and the empty name Binary. Any change to its checks shows up here.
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

// A text of exactly 16384 bytes comes back unchanged, and a longer one is cut with the marker
// appended. With 2-byte é the cut falls on a character boundary. With 3-byte €, 5461 characters
// make 16383 bytes and the next one would cross the limit, so the cut comes one byte early rather
// than split it.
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

// A sequence cut short gives one U+FFFD, while a surrogate or a code point above U+10FFFF gives
// one per byte. The overlong C0 80 is invalid. trim_unicode also strips U+3000 and U+00A0, not
// only ASCII whitespace.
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

// The identifier's own quote character is doubled inside its quotes, for each engine's quote
// character.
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

// For SQLite the target is the file path, with ":memory:" and the empty path named in words. For
// MySQL it is host:port/database, even with an empty host and port 0.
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

// `n` rows of `width` cells: integers counting the rows, or copies of `text`.
class SyntheticCursor final : public RowCursor {
 public:
  SyntheticCursor(int n, int width, std::string text)
      : n_(n), width_(width), text_(std::move(text)) {}
  // current_ starts at -1, so the first advance makes it 0 and advance succeeds exactly n_ times,
  // numbering the rows 0 to n_-1.
  Result<bool> advance() override { return ++current_ < n_; }
  // Appends width_ cells to the row it is given. Text cells pass through cap_text, so a
  // 100000-byte text arrives as 16384 bytes plus the marker.
  Status convert(Row& row) override {
    for (int i = 0; i < width_; ++i) {
      if (text_.empty()) {
        row.emplace_back(std::int64_t{current_});
      } else {
        row.emplace_back(cap_text(text_));
      }
    }
    return {};
  }

 private:
  int n_, width_;
  std::string text_;
  int current_ = -1;
};

// The expected counts fix how many rows read_first_page keeps for each shape. A truncated page
// must leave the result continuable, and even an empty result has a result set.
TEST(ReadResult, FirstPageLimits) {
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
    OpenResult open(std::make_unique<SyntheticCursor>(c.rows, c.width, c.text));
    auto r = read_first_page(std::vector<std::string>(c.width, "c"), Stopwatch(), open);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rows.size(), c.kept) << c.rows << "x" << c.width;
    EXPECT_EQ(r->truncated, c.truncated) << c.rows << "x" << c.width;
    EXPECT_EQ(open.continuable(), c.truncated) << c.rows << "x" << c.width;
    EXPECT_TRUE(r->has_result_set);
  }
}

// Works through the first page, then chunks by row count, by bytes and by cells, and then
// unlimited chunks until the end. Because cell 0 of row r holds r, every row must appear exactly
// once and in order.
TEST(ReadResult, ReadingOnLosesAndRepeatsNoRow) {
  // Rows stop at every limit in turn: the page's row limit, then chunks cut
  // by bytes (the refused row comes first in the next chunk) and by cells.
  OpenResult open(std::make_unique<SyntheticCursor>(5000, 2, ""));
  auto page = read_first_page({"a", "b"}, Stopwatch(), open);
  ASSERT_TRUE(page);
  RowStore all = page->rows;
  const RowLimits chunks[] = {{.rows = 7}, {.bytes = 16 * 100 + 8}, {.cells = 999}, {}};
  // i stops at 3, so after the three limited chunks every later read uses the empty, unlimited
  // limits.
  for (std::size_t i = 0; !open.ended(); i = std::min<std::size_t>(i + 1, 3)) {
    RowBudget budget(chunks[i]);
    Result<bool> ended = open.read(budget);
    ASSERT_TRUE(ended);
    all.append(budget.take_rows());
  }
  ASSERT_EQ(all.size(), 5000u);
  for (std::size_t r = 0; r < all.size(); ++r) {
    ASSERT_EQ(all.cell(r, 0), CellValue(static_cast<std::int64_t>(r))) << r;
  }
  // Reading an ended result gives nothing more.
  RowBudget after;
  // Reading an ended result reports true, meaning ended. value_or(false) makes an error fail this
  // check.
  EXPECT_TRUE(open.read(after).value_or(false));
  EXPECT_TRUE(after.take_rows().empty());
}

TEST(Uuid, ParseAndPrint) {
  const Uuid id = Uuid::random();
  EXPECT_EQ(Uuid::parse(id.to_string()), id);
  EXPECT_EQ(id.to_string().size(), 36u);
  // The high nibble of byte 6 holds the UUID version, which is 4 for a random UUID.
  EXPECT_EQ(id.bytes[6] >> 4, 4);
  EXPECT_FALSE(Uuid::parse("not-a-uuid").has_value());
  EXPECT_FALSE(Uuid::parse("").has_value());
}

}  // namespace
}  // namespace db_client
