// Exchange formats: the CSV field rules as a table of cases, and one small
// result written in every format.
#include "engines/value_formats.h"

#include <gtest/gtest.h>

#include <limits>

namespace db_client {
namespace {

// Writes one cell through append_csv_field into a fresh string, so each case sees the field alone,
// with no separator.
std::string csv(const CellValue& cell) {
  std::string out;
  append_csv_field(out, cell);
  return out;
}

TEST(CsvField, Cases) {
  // 100 KiB of one letter, to show that CSV writes long texts whole rather than capping them.
  const std::string big(100 * 1024, 'k');
  struct Case {
    const char* what;
    CellValue cell;
    std::string expected;
  } cases[] = {
      {"NULL is an empty unquoted field", NullValue{}, ""},
      {"the empty text is two quotes", std::string(), "\"\""},
      {"the text NULL is not NULL", std::string("NULL"), "\"NULL\""},
      {"negative integers stay numbers", std::int64_t{-5}, "\"-5\""},
      {"negative floats stay numbers", -2.5, "\"-2.5\""},
      {"a negative decimal held as text stays a number", std::string("-10.50"), "\"-10.50\""},
      {"a signed exponent held as text stays a number", std::string("+1e-7"), "\"+1e-7\""},
      {"floats keep every digit", 3.14159265358979, "\"3.14159265358979\""},
      {"a formula gains an apostrophe", std::string("=1+1"), "\"'=1+1\""},
      {"so does a minus that is not a number", std::string("-2+3"), "\"'-2+3\""},
      {"and an at sign", std::string("@SUM(A1)"), "\"'@SUM(A1)\""},
      {"leading spaces stay, after the apostrophe", std::string("  =x"), "\"'  =x\""},
      {"a tab before the formula is skipped too", std::string("\t+x"), "\"'\t+x\""},
      {"quotes are doubled", std::string("\"x"), "\"\"\"x\""},
      {"comma and line break stay inside", std::string("a,b\nc"), "\"a,b\nc\""},
      {"binary as hex", BytesValue{3, std::string("\x00\xff\x10", 3)}, "\"\\x00ff10\""},
      {"empty binary", BytesValue{0, ""}, "\"\\x\""},
      {"long texts are written whole", big, "\"" + big + "\""},
  };
  // Each case's description goes into its failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(csv(c.cell), c.expected) << c.what;
}

// Header names pass through the same guard as texts: "=cmd" gains an apostrophe, while "-5" stays
// a plain number.
TEST(CsvField, HeaderNamesAreGuardedAsTexts) {
  std::string out;
  RowEncoder encoder(TextFormat::Csv, {"id", "=cmd", "-5"});
  encoder.begin(out);
  // Two cells for three columns: the third is padded as NULL, and NULL writes nothing, which gives
  // the line "1",, with two bare commas.
  encoder.row({std::int64_t{1}, NullValue{}}, out);  // a short row: missing cells are NULL
  encoder.end(out);
  EXPECT_EQ(out, "\"id\",\"'=cmd\",\"-5\"\n\"1\",,\n");
}

// One result with the awkward values every format must keep apart.
const std::vector<std::string> COLUMNS = {"id", "name", "data", "price"};
// Between them the rows hold a text with a quote, pipe and tab, binary bytes, a NULL beside the
// text "NULL", a backslash with a line break, an empty text and a NaN.
const std::vector<Row> ROWS = {
    {std::int64_t{1}, std::string("O'Brien|\"x\"\tz"), BytesValue{2, std::string("\x01\xab", 2)},
     -1.5},
    {std::int64_t{-2}, NullValue{}, NullValue{}, std::string("NULL")},
    {std::int64_t{3}, std::string("back\\slash\nline"), std::string(""),
     std::numeric_limits<double>::quiet_NaN()},
};

// Options built by a function: g++ 12 at -O3 takes designated initializers of
// this aggregate inside an array for uninitialized strings.
EncoderOptions options(bool header, EngineKind engine = EngineKind::PostgreSQL,
                       std::string table = "query_result") {
  EncoderOptions o;
  o.header = header;
  o.engine = engine;
  o.table = std::move(table);
  return o;
}

// Each format's whole output is compared byte for byte. The two SQL cases show the same values
// under PostgreSQL and MySQL rules: the NaN becomes 'NaN'::float8 in one and NULL in the other,
// and the backslash is doubled only for MySQL.
TEST(TextFormats, EveryFormatOfOneResult) {
  struct Case {
    TextFormat format;
    EncoderOptions options;
    std::string expected;
  } cases[] = {
      {TextFormat::Csv, options(true),
       "\"id\",\"name\",\"data\",\"price\"\n"
       "\"1\",\"O'Brien|\"\"x\"\"\tz\",\"\\x01ab\",\"-1.5\"\n"
       "\"-2\",,,\"NULL\"\n"
       "\"3\",\"back\\slash\nline\",\"\",\"NaN\"\n"},
      {TextFormat::Tsv, options(false),
       "1\t\"O'Brien|\"\"x\"\"\tz\"\t\\x01ab\t-1.5\n"
       "-2\t\t\tNULL\n"
       "3\t\"back\\slash\nline\"\t\tNaN\n"},
      {TextFormat::Json, options(true),
       "[\n{\"id\":1,\"name\":\"O'Brien|\\\"x\\\"\\tz\",\"data\":\"\\\\x01ab\",\"price\":-1.5},\n"
       "{\"id\":-2,\"name\":null,\"data\":null,\"price\":\"NULL\"},\n"
       "{\"id\":3,\"name\":\"back\\\\slash\\nline\",\"data\":\"\",\"price\":\"NaN\"}\n]\n"},
      {TextFormat::SqlInsert, options(true, EngineKind::PostgreSQL, "t"),
       "INSERT INTO \"t\" (\"id\", \"name\", \"data\", \"price\") VALUES (1, 'O''Brien|\"x\"\tz', "
       "'\\x01ab'::bytea, -1.5);\n"
       "INSERT INTO \"t\" (\"id\", \"name\", \"data\", \"price\") VALUES (-2, NULL, NULL, "
       "'NULL');\n"
       "INSERT INTO \"t\" (\"id\", \"name\", \"data\", \"price\") VALUES (3, "
       "'back\\slash\nline', '', 'NaN'::float8);\n"},
      {TextFormat::SqlInsert, options(true, EngineKind::MySQL, "t"),
       "INSERT INTO `t` (`id`, `name`, `data`, `price`) VALUES (1, 'O''Brien|\"x\"\tz', X'01ab', "
       "-1.5);\n"
       "INSERT INTO `t` (`id`, `name`, `data`, `price`) VALUES (-2, NULL, NULL, 'NULL');\n"
       "INSERT INTO `t` (`id`, `name`, `data`, `price`) VALUES (3, 'back\\\\slash\nline', '', "
       "NULL);\n"},
      {TextFormat::Markdown, options(true),
       "| id | name | data | price |\n| --- | --- | --- | --- |\n"
       "| 1 | O'Brien\\|\"x\"\tz | \\x01ab | -1.5 |\n"
       "| -2 |  |  | NULL |\n"
       "| 3 | back\\slash<br>line |  | NaN |\n"},
  };
  // The format label and the engine in the message tell which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(encode_rows(c.format, COLUMNS, ROWS, c.options), c.expected)
        << text_format_label(c.format) << " " << engine_label(c.options.engine);
  }
}

TEST(TextFormats, JsonKeysStayUniqueAndEmptyResultsAreWellFormed) {
  // The second "a" takes "a_2", which pushes the real "a_2" column on to "a_2_2".
  EXPECT_EQ(
      encode_rows(TextFormat::Json, {"a", "a", "a_2"}, {{std::int64_t{1}, 2.0, std::string("x")}}),
      "[\n{\"a\":1,\"a_2\":2,\"a_2_2\":\"x\"}\n]\n");
  // With no rows, JSON still forms a valid empty array and CSV writes only its header record.
  EXPECT_EQ(encode_rows(TextFormat::Json, {"a"}, {}), "[]\n");
  EXPECT_EQ(encode_rows(TextFormat::Csv, {"a"}, {}), "\"a\"\n");
}

}  // namespace
}  // namespace db_client
