// engines/mysql_values.h
//
// Turning MySQL values into cells, and MySQL client errors into the error
// texts users read. Pure functions of their arguments: no connection is
// touched, so any thread may call them.
//
// The text protocol delivers every value as bytes (or NULL); the column's
// protocol type code decides whether those bytes become an Int, a Float or a
// Text. Prepared statements deliver values already typed; those conversions
// are here too, so both paths agree.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/value.h"

namespace db_client::mysql {

// What the bytes of a text-protocol value become.
enum class ValueClass { Integer, Float, Text };

// Integer codes (TINY, SHORT, LONG, LONGLONG, INT24) → Integer; FLOAT,
// DOUBLE → Float; every other code (DECIMAL, strings, BLOBs, dates, YEAR,
// BIT, JSON, ENUM, SET …) → Text. YEAR keeps the server's four digits, so
// the zero year reads 0000.
[[nodiscard]] ValueClass value_class(enum_field_types type);
// The class of a result column: its type's, except that a ZEROFILL column
// keeps the server's zero-padded text.
[[nodiscard]] ValueClass column_class(const MYSQL_FIELD& field);

// An optional "+" or "-" followed by one or more ASCII digits and nothing
// else, without overflow. Anything else is nullopt.
[[nodiscard]] std::optional<std::int64_t> parse_int64(std::string_view text);
// A decimal floating-point number (also "inf" and "nan" spellings), nothing
// after it. Anything else is nullopt.
[[nodiscard]] std::optional<double> parse_double(std::string_view text);

// One text-protocol value: `data` == nullptr is NULL; bytes that are not
// valid UTF-8 become Bytes with their length; otherwise the class of `type`
// decides, and every Text is capped.
[[nodiscard]] CellValue convert_text_value(const char* data, std::size_t length,
                                           ValueClass value_class);
[[nodiscard]] inline CellValue convert_text_value(const char* data, std::size_t length,
                                                  enum_field_types type) {
  return convert_text_value(data, length, value_class(type));
}

// Already-typed values (prepared statements).
[[nodiscard]] CellValue typed_unsigned(std::uint64_t value);  // Text digits above INT64_MAX
// DATE/DATETIME/TIMESTAMP: "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss" or with
// ".ffffff" microseconds, whichever drops only zero fields.
[[nodiscard]] std::string format_datetime(const MYSQL_TIME& t);
// TIME: "[-]hh:mm:ss[.ffffff]", hours = days × 24 + hours.
[[nodiscard]] std::string format_time(const MYSQL_TIME& t);
// A byte string: Text (capped) when valid UTF-8, otherwise Bytes.
[[nodiscard]] CellValue typed_bytes(std::string_view bytes);

// The error text for a failure the client library reports, as the mariadb
// client prints it: "ERROR {errno} ({sqlstate}): {message}", for the
// server's errors and the client library's own alike; a network failure
// also names the system's description of its cause
// ("… on '127.0.0.1' (111): Connection refused").
[[nodiscard]] std::string error_text(unsigned int error_number, std::string_view sqlstate,
                                     std::string_view message);

// Where a syntax error lies in `sql`, the statement the server was given:
// the server's "near '…' at line N" found on that line, as a byte offset
// (the end of `sql` when nothing is quoted). None when the message names no
// place or the quoted text cannot be found.
[[nodiscard]] std::optional<std::size_t> error_offset(std::string_view message,
                                                      std::string_view sql);

}  // namespace db_client::mysql
