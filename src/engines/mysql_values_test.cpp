// Conversions and error texts of the MySQL engine that need no server.
#include "engines/mysql_values.h"

#include <errmsg.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engines/mysql_catalog.h"

namespace db_client::mysql {
namespace {

// Wraps the (data, length, type) overload so each case goes through value_class. bytes.data() is
// never null, even for an empty string, so "" is an empty Text and not NULL; NULL is checked on
// its own below.
CellValue text_value(std::string_view bytes, enum_field_types type) {
  return convert_text_value(bytes.data(), bytes.size(), type);
}

// Each case is traced through convert_text_value. The first digit of "9223372036854775808" past
// the limit INT64_MAX makes parse_int64 return nullopt, so the value falls back to Text. For
// "-9223372036854775808" the limit is 2^63, so it still fits. In "+-5" the '+' is taken as the
// sign, and the '-' then fails the digit test.
TEST(MySqlValues, TextProtocolValuesByTypeCode) {
  // 20000 bytes exceed the cap. The expected cell fixes the kept prefix at 16384 bytes followed by
  // TRUNCATION_MARKER.
  const std::string long_text(20000, 'a');
  const struct {
    const char* name;
    std::string bytes;
    enum_field_types type;
    CellValue expected;
  } cases[] = {
      {"tinyint", "1", MYSQL_TYPE_TINY, std::int64_t{1}},
      {"negative int", "-42", MYSQL_TYPE_LONG, std::int64_t{-42}},
      {"plus sign", "+7", MYSQL_TYPE_SHORT, std::int64_t{7}},
      {"int64 min", "-9223372036854775808", MYSQL_TYPE_LONGLONG, INT64_MIN},
      {"int64 max", "9223372036854775807", MYSQL_TYPE_LONGLONG, INT64_MAX},
      {"just above int64 max", "9223372036854775808", MYSQL_TYPE_LONGLONG,
       std::string("9223372036854775808")},
      {"just below int64 min", "-9223372036854775809", MYSQL_TYPE_LONGLONG,
       std::string("-9223372036854775809")},
      {"leading zeros", "-007", MYSQL_TYPE_LONG, std::int64_t{-7}},
      {"space inside", "1 2", MYSQL_TYPE_LONG, std::string("1 2")},
      {"unsigned above int64", "18446744073709551615", MYSQL_TYPE_LONGLONG,
       std::string("18446744073709551615")},
      {"lone sign", "-", MYSQL_TYPE_LONG, std::string("-")},
      {"sign twice", "+-5", MYSQL_TYPE_LONG, std::string("+-5")},
      {"empty integer", "", MYSQL_TYPE_INT24, std::string("")},
      {"year keeps its four digits", "2024", MYSQL_TYPE_YEAR, std::string("2024")},
      {"the zero year", "0000", MYSQL_TYPE_YEAR, std::string("0000")},
      {"double", "2.5", MYSQL_TYPE_DOUBLE, 2.5},
      {"float exponent", "1e-7", MYSQL_TYPE_FLOAT, 1e-7},
      {"float garbage", "1.5x", MYSQL_TYPE_DOUBLE, std::string("1.5x")},
      {"decimal stays text", "10.50", MYSQL_TYPE_NEWDECIMAL, std::string("10.50")},
      {"datetime stays text", "2024-01-31 12:00:00", MYSQL_TYPE_DATETIME,
       std::string("2024-01-31 12:00:00")},
      {"integer text in a varchar", "12", MYSQL_TYPE_VAR_STRING, std::string("12")},
      {"invalid UTF-8 is bytes", std::string("\xff\x00\x01", 3), MYSQL_TYPE_BLOB,
       BytesValue{3, std::string("\xff\x00\x01", 3)}},
      {"invalid UTF-8 wins over the type", "\xc3", MYSQL_TYPE_LONG, BytesValue{1, "\xc3"}},
      {"long text capped", long_text, MYSQL_TYPE_BLOB,
       std::string(16384, 'a') + std::string(TRUNCATION_MARKER)},
  };
  // SCOPED_TRACE tags any failure with the case name, so one bad row in the table can be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_value(c.bytes, c.type), c.expected);
  }
  // A null pointer is NULL whatever the class, and the length is then ignored.
  EXPECT_EQ(convert_text_value(nullptr, 0, MYSQL_TYPE_LONG), CellValue(NullValue{}));
}

// 2^63 − 1 is the largest unsigned value that still becomes an Int. One more turns into its
// decimal digits as Text.
TEST(MySqlValues, TypedValues) {
  EXPECT_EQ(typed_unsigned(9223372036854775807ULL), CellValue(INT64_MAX));
  EXPECT_EQ(typed_unsigned(9223372036854775808ULL), CellValue(std::string("9223372036854775808")));
  EXPECT_EQ(typed_bytes("\xfe\xff"), CellValue(BytesValue{2, "\xfe\xff"}));
  EXPECT_EQ(typed_bytes("abc"), CellValue(std::string("abc")));

  // A value-initialised MYSQL_TIME has every time field at zero, so only the date is printed. A
  // nonzero hour adds hh:mm:ss. A nonzero second_part adds six zero-padded digits, so 5 prints as
  // ".000005".
  MYSQL_TIME t{};
  t.year = 2024;
  t.month = 1;
  t.day = 31;
  EXPECT_EQ(format_datetime(t), "2024-01-31");
  t.hour = 12;
  EXPECT_EQ(format_datetime(t), "2024-01-31 12:00:00");
  t.second_part = 5;
  EXPECT_EQ(format_datetime(t), "2024-01-31 12:00:00.000005");

  // Hours are days × 24 + hour, so 1 day and 6 hours print as 30. neg adds the leading "-", and
  // second_part 120000 prints as ".120000".
  MYSQL_TIME d{};
  d.day = 1;
  d.hour = 6;
  d.minute = 7;
  d.second = 8;
  d.neg = 1;
  EXPECT_EQ(format_time(d), "-30:07:08");
  d.neg = 0;
  d.second_part = 120000;
  EXPECT_EQ(format_time(d), "30:07:08.120000");
}

// column_class checks ZEROFILL before the type, so "00042" in a LONG column stays Text instead of
// parsing to 42.
TEST(MySqlValues, ZerofillColumnsKeepThePadding) {
  MYSQL_FIELD field{};
  field.type = MYSQL_TYPE_LONG;
  EXPECT_EQ(column_class(field), ValueClass::Integer);
  field.flags = ZEROFILL_FLAG | UNSIGNED_FLAG;
  EXPECT_EQ(column_class(field), ValueClass::Text);
  EXPECT_EQ(convert_text_value("00042", 5, column_class(field)), CellValue(std::string("00042")));
}

// An empty sqlstate becomes HY000. Only network codes get a description: "(111)" and "system
// error: 110" are passed to strerror_r, and "(-2)" to gai_strerror. The (115) case expects no
// description, since error_text skips EINPROGRESS. CR_COMMANDS_OUT_OF_SYNC is not a network code,
// so its "(1)" is left as it is.
TEST(MySqlErrors, TextsAsTheMariadbClientPrintsThem) {
  const struct {
    unsigned int code;
    const char* sqlstate;
    const char* message;
    const char* expected;
  } cases[] = {
      {1146, "42S02", "Table 'shop.x' doesn't exist",
       "ERROR 1146 (42S02): Table 'shop.x' doesn't exist"},
      {1045, "28000", "Access denied", "ERROR 1045 (28000): Access denied"},
      {4025, "", "CONSTRAINT failed", "ERROR 4025 (HY000): CONSTRAINT failed"},
      // Network failures name the cause of the number at their end.
      {CR_CONN_HOST_ERROR, "HY000", "Can't connect to server on 'h' (111)",
       "ERROR 2003 (HY000): Can't connect to server on 'h' (111): Connection refused"},
      {CR_CONNECTION_ERROR, "HY000", "Can't connect to server on 'h' (115)",
       "ERROR 2002 (HY000): Can't connect to server on 'h' (115)"},
      {CR_UNKNOWN_HOST, "HY000", "Unknown server host 'x' (-2)",
       "ERROR 2005 (HY000): Unknown server host 'x' (-2): Name or service not known"},
      {CR_SERVER_LOST, "HY000", "Lost connection to server at 'handshake', system error: 110",
       "ERROR 2013 (HY000): Lost connection to server at 'handshake', system error: 110: "
       "Connection timed out"},
      {CR_SERVER_GONE_ERROR, "HY000", "Server has gone away",
       "ERROR 2006 (HY000): Server has gone away"},
      {CR_COMMANDS_OUT_OF_SYNC, "HY000", "Commands out of sync (1)",
       "ERROR 2014 (HY000): Commands out of sync (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(error_text(c.code, c.sqlstate, c.message), c.expected);
  }
}

TEST(MySqlErrors, SyntaxErrorPositions) {
  const std::string head =
      "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB "
      "server version for the right syntax to use near ";
  const struct {
    const char* sql;
    std::string message;
    std::optional<std::size_t> offset;
  } cases[] = {
      {"SELEC 1", head + "'SELEC 1' at line 1", 0},
      {"SELECT 1 FROM", head + "'' at line 1", 13},
      // The quoted text is searched from the start of its line.
      {"SELECT 'FROM x'\nFROM x WHERE", head + "'WHERE' at line 2", 23},
      {"SELECT a,\nb FROM t t2 t3", head + "'t3' at line 2", 22},
      {"SELECT 1", "Table 'shop.x' doesn't exist", std::nullopt},
      {"SELECT 1", head + "'gone' at line 1", std::nullopt},
      {"SELECT 1", head + "'1' at line 5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(error_offset(c.message, c.sql), c.offset);
  }
}

// These rows are parsed by indexes_from_rows, columns_from_rows and foreign_keys_from_rows. The
// expectations show that a row with a NULL name or too few cells is dropped while the rest of the
// same index is kept, so by_expr keeps only b.
TEST(MySqlCatalogRows, RowsOfTheWrongShapeAreSkipped) {
  const CellValue null = NullValue{};
  auto text = [](const char* s) { return CellValue(std::string(s)); };
  // The NULL column name is what information_schema.statistics reports for
  // an index part that is an expression.
  const std::vector<Row> index_rows = {
      {text("PRIMARY"), std::int64_t{0}, text("id")}, {text("by_expr"), std::int64_t{1}, null},
      {text("by_expr"), std::int64_t{1}, text("b")},  {text("pair"), std::int64_t{1}, text("a")},
      {text("pair"), std::int64_t{1}, text("b")},     {text("short")},
  };
  const std::vector<IndexInfo> indexes = indexes_from_rows(index_rows);
  const std::vector<IndexInfo> expected = {
      {"PRIMARY", {"id"}, true}, {"by_expr", {"b"}, false}, {"pair", {"a", "b"}, false}};
  EXPECT_EQ(indexes, expected);

  const std::vector<Row> column_rows = {
      {text("id"), text("int(11)"), text("NO"), text("PRI"), null},
      {null, text("int(11)"), text("YES"), text(""), null},
      {text("name"), text("varchar(20)"), text("yes"), text(""), text("'x'")},
  };
  // The column row with a NULL name is dropped, so two columns remain. The lowercase "yes" yields
  // not_null false, and the default keeps its quotes.
  const std::vector<ColumnInfo> columns = columns_from_rows(column_rows);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_TRUE(columns[0].not_null);
  EXPECT_TRUE(columns[0].primary_key);
  EXPECT_EQ(columns[0].type_class, TypeClass::Integer);
  EXPECT_FALSE(columns[0].default_value.has_value());
  EXPECT_FALSE(columns[1].not_null);
  EXPECT_EQ(columns[1].default_value, "'x'");
  EXPECT_EQ(columns[1].type_class, TypeClass::Textual);

  // Only the foreign-key row that has a referenced table survives.
  EXPECT_EQ(
      foreign_keys_from_rows({{text("a"), null, text("b")}, {text("a"), text("t"), text("b")}}),
      (std::vector<ForeignKey>{{"a", "t", "b"}}));
}

}  // namespace
}  // namespace db_client::mysql
