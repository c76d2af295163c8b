// engines/pg_values.h
//
// PostgreSQL values turned into cells. Every value arrives as the text the
// type's output function writes in the session — the text psql shows — and
// most cells are exactly that text: intervals, network addresses, money,
// bit strings, ranges, geometric values, reg* names, enum labels, composite
// values, arrays of any shape. A few types become the program's own kinds or
// forms: integers Int, floating point Float, bytea Bytes (its length and
// first bytes),
// bool "true"/"false", json with the white space between tokens removed
// (digits, key order and escapes untouched), and dates and times in the
// fixed forms below. A text that does not read as its type's usual form
// (a session setting such as DateStyle changed it, or the value lies
// outside the forms: infinity, time 24:00:00) is shown as the server wrote
// it, so no value ever fails a result.
//
// Pure functions; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/value.h"

namespace db_client {

// Built-in type OIDs whose texts are read rather than shown as they are.
namespace pg_oid {
inline constexpr std::uint32_t BOOL = 16, BYTEA = 17, NAME = 19, INT8 = 20, INT2 = 21, INT4 = 23,
                               TEXT = 25, JSON = 114, FLOAT4 = 700, FLOAT8 = 701, BPCHAR = 1042,
                               VARCHAR = 1043, DATE = 1082, TIME = 1083, TIMESTAMP = 1114,
                               TIMESTAMPTZ = 1184, JSONB = 3802;
}

// How the cells of a column are made; decided once per column by its type.
enum class PgCellKind : std::uint8_t {
  Text,  // the server's text (capped)
  Int,
  Float,
  Bool,
  Bytea,
  Json,
  Date,
  Time,
  Timestamp,
  TimestampTz,
};

[[nodiscard]] PgCellKind pg_cell_kind(std::uint32_t type_oid);

namespace pg_detail {
void append_cell(Row& row, std::string_view text, PgCellKind kind, bool utf8_guaranteed);
}

// One value (`value` null for SQL NULL) → one cell appended to `row`. With
// `utf8_guaranteed` (the session hands out valid UTF-8) texts are not
// checked again; otherwise invalid sequences are replaced. Integers and
// short texts are converted right here, inside the caller's row loop.
[[gnu::always_inline]] inline void append_pg_cell(Row& row, const char* value, std::size_t length,
                                                  PgCellKind kind, bool utf8_guaranteed) {
  if (value == nullptr) {
    row.emplace_back(NullValue{});
    return;
  }
  if (kind == PgCellKind::Int) {
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(value, value + length, number);
    if (ec == std::errc() && end == value + length) {
      row.emplace_back(number);
      return;
    }
  } else if (kind == PgCellKind::Text && utf8_guaranteed && length <= MAX_CELL_TEXT_BYTES) {
    row.emplace_back(std::in_place_type<std::string>, value, length);
    return;
  }
  pg_detail::append_cell(row, std::string_view(value, length), kind, utf8_guaranteed);
}

// The forms, for the cell conversion and its tests. Each is none when the
// text does not read as the ISO form PostgreSQL writes by default.
// "2024-02-29" stays; a BC date counts its years astronomically
// ("0044-03-15 BC" → "-0043-03-15"); years outside 0–9999 carry a sign.
[[nodiscard]] std::optional<std::string> pg_date_form(std::string_view text);
// "13:14:15" stays; a fraction of a second gets 3 digits when it is whole
// milliseconds, otherwise 6 ("13:14:15.5" → "13:14:15.500").
[[nodiscard]] std::optional<std::string> pg_time_form(std::string_view text);
// A timestamp: the date form, a space, the time form.
[[nodiscard]] std::optional<std::string> pg_timestamp_form(std::string_view text);
// A timestamp with time zone as the instant in UTC, RFC 3339:
// "2024-02-29 13:14:15+05:30" → "2024-02-29T07:44:15+00:00".
[[nodiscard]] std::optional<std::string> pg_timestamptz_form(std::string_view text);
// JSON text without white space between tokens; strings are kept byte for
// byte.
[[nodiscard]] std::string compact_json(std::string_view text);
// The binary value a bytea text stands for (hex "\x…" or the escape
// format): its length and as many of its first bytes as the cell cap
// allows; none when it reads as neither.
[[nodiscard]] std::optional<BytesValue> pg_bytea_value(std::string_view text);

}  // namespace db_client
