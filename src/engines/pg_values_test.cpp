// PostgreSQL value texts → cells: the program's own forms of dates, times,
// json and bytea, and the server's text wherever a value does not follow
// them. (Every type against psql itself: engine_pg_test.cpp.)
#include "engines/pg_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace db_client {
namespace {

CellValue cell(std::string_view text, PgCellKind kind, bool utf8 = true) {
  Row row;
  append_pg_cell(row, text.data(), text.size(), kind, utf8);
  EXPECT_EQ(row.size(), 1u);
  return row.empty() ? CellValue{} : row.front();
}

TEST(PgValuesTest, CellsByKind) {
  const struct {
    std::string_view text;
    PgCellKind kind;
    CellValue expected;
  } cases[] = {
      {"-9223372036854775808", PgCellKind::Int, INT64_MIN},
      {"42", PgCellKind::Int, std::int64_t{42}},
      {"0.1", PgCellKind::Float, 0.1},
      // A float4's shortest digits read as the double that shows them again.
      {"123456.7", PgCellKind::Float, 123456.7},
      {"-Infinity", PgCellKind::Float, -HUGE_VAL},
      {"t", PgCellKind::Bool, std::string("true")},
      {"f", PgCellKind::Bool, std::string("false")},
      {"\\x00ff10", PgCellKind::Bytea, BytesValue{3, std::string("\x00\xff\x10", 3)}},
      {"\\x", PgCellKind::Bytea, BytesValue{0, ""}},
      // bytea_output = escape: "\\" is one byte, "\ooo" one byte.
      {"a\\\\b\\000\\377", PgCellKind::Bytea, BytesValue{5, std::string("a\\b\0\xff", 5)}},
      {"\\9", PgCellKind::Bytea, std::string("<bytea: value in an unknown format>")},
      {"{\"b\": [1, 2], \"a\": null}", PgCellKind::Json, std::string("{\"b\":[1,2],\"a\":null}")},
      {"1 day 02:00:00", PgCellKind::Text, std::string("1 day 02:00:00")},
      {"2024-02-29", PgCellKind::Date, std::string("2024-02-29")},
      {"infinity", PgCellKind::Date, std::string("infinity")},
      {"24:00:00", PgCellKind::Time, std::string("24:00:00")},
      {"-infinity", PgCellKind::TimestampTz, std::string("-infinity")},
      // Not what the reader expects (another DateStyle): the server's text.
      {"02/29/2024", PgCellKind::Date, std::string("02/29/2024")},
      {"Thu Feb 29 13:14:15 2024 PST", PgCellKind::TimestampTz,
       std::string("Thu Feb 29 13:14:15 2024 PST")},
      // Integers that do not read (never sent by a server) stay texts.
      {"12abc", PgCellKind::Int, std::string("12abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cell(c.text, c.kind), c.expected);
  }
  EXPECT_TRUE(std::isnan(std::get<double>(cell("NaN", PgCellKind::Float))));
  EXPECT_EQ(cell("caf\xe9", PgCellKind::Text, false), CellValue(std::string("caf\uFFFD")));
  Row row;
  append_pg_cell(row, nullptr, 0, PgCellKind::Bytea, true);
  EXPECT_EQ(row, Row{NullValue{}});
  const std::string long_text(20000, 'x');
  EXPECT_EQ(cell(long_text, PgCellKind::Text),
            CellValue(std::string(16384, 'x') + std::string(TRUNCATION_MARKER)));
}

TEST(PgValuesTest, DateAndTimeForms) {
  const struct {
    std::optional<std::string> (*form)(std::string_view);
    std::string_view text;
    std::optional<std::string> expected;
  } cases[] = {
      {pg_date_form, "2024-02-29", "2024-02-29"},
      {pg_date_form, "0044-03-15 BC", "-0043-03-15"},
      {pg_date_form, "0001-01-01 BC", "0000-01-01"},
      {pg_date_form, "10000-01-01", "+10000-01-01"},
      // Beyond the years the forms cover: the server's text stays.
      {pg_date_form, "5874897-12-31", std::nullopt},
      {pg_date_form, "2024-13-01", std::nullopt},
      {pg_time_form, "13:14:15", "13:14:15"},
      {pg_time_form, "13:14:15.5", "13:14:15.500"},
      {pg_time_form, "13:14:15.1234", "13:14:15.123400"},
      {pg_time_form, "00:00:00.000001", "00:00:00.000001"},
      {pg_time_form, "24:00:00", std::nullopt},
      {pg_timestamp_form, "2024-02-29 13:14:15.123456", "2024-02-29 13:14:15.123456"},
      {pg_timestamp_form, "0044-03-15 10:00:00 BC", "-0043-03-15 10:00:00"},
      {pg_timestamptz_form, "2024-02-29 13:14:15+05:30", "2024-02-29T07:44:15+00:00"},
      {pg_timestamptz_form, "2024-02-29 13:14:15.25+00", "2024-02-29T13:14:15.250+00:00"},
      {pg_timestamptz_form, "2024-12-31 23:30:00-01", "2025-01-01T00:30:00+00:00"},
      // Local mean time offsets have seconds.
      {pg_timestamptz_form, "1850-01-01 00:00:00+00:53:28", "1849-12-31T23:06:32+00:00"},
      {pg_timestamptz_form, "0001-01-01 00:30:00+01 BC", "-0001-12-31T23:30:00+00:00"},
      {pg_timestamptz_form, "2024-02-29 13:14:15", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.form(c.text), c.expected);
  }
}

TEST(PgValuesTest, JsonLosesOnlyTheSpaceBetweenTokens) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"{ \"a\" : 12345678901234567890123 ,\n\t\"a\": 1e400 }",
       "{\"a\":12345678901234567890123,\"a\":1e400}"},
      {"[\"spaces inside \\\" stay \", \"\\ud800\"]", "[\"spaces inside \\\" stay \",\"\\ud800\"]"},
      {"\"a\\\\\" ", "\"a\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace db_client
