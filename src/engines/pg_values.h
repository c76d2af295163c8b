// engines/pg_values.h
//
// PostgreSQL's binary value format turned into cells: the common scalar
// types directly, numerics and one-dimensional arrays through decoders of
// our own, and a placeholder text for every other type. Decoding is strict:
// bytes that do not follow the format give a failure reason, and the caller
// fails the whole run with it. Pure functions; any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// Built-in type OIDs the decoders know by number.
namespace pg_oid {
inline constexpr std::uint32_t BOOL = 16, BYTEA = 17, NAME = 19, INT8 = 20, INT2 = 21, INT4 = 23,
                               TEXT = 25, JSON = 114, FLOAT4 = 700, FLOAT8 = 701, BPCHAR = 1042,
                               VARCHAR = 1043, DATE = 1082, TIME = 1083, TIMESTAMP = 1114,
                               TIMESTAMPTZ = 1184, NUMERIC = 1700, UUID = 2950, JSONB = 3802;
}

// What decoding needs to know of a column's type: its pg_type name, whether
// it is of the array kind and, for an array, its element type.
struct PgType {
  std::uint32_t oid = 0;
  std::string name;
  bool is_array = false;
  std::uint32_t element_oid = 0;
  std::string element_name;
};

// The type for a built-in OID of the decoders' tables (the scalars and their
// one-dimensional arrays); none for every other OID, which the engine
// resolves from pg_type.
[[nodiscard]] std::optional<PgType> builtin_pg_type(std::uint32_t oid);

// One result value in binary format (`value` is null for SQL NULL) → a cell
// appended to `row`, or the failure reason. With `utf8_guaranteed` (the server converts every
// text to UTF-8) texts are not checked again; otherwise invalid sequences
// are replaced.
namespace pg_detail {
[[nodiscard]] Status append_cell(Row& row, const char* value, std::size_t length,
                                 const PgType& type, bool utf8_guaranteed);
template <class U>
[[nodiscard]] inline U big_endian(const char* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}
}  // namespace pg_detail

// The common types of well-formed values are converted right here, inside
// the caller's row loop; every other value, and every malformed one, goes
// through the full decoder.
[[nodiscard, gnu::always_inline]] inline Status append_pg_cell(Row& row, const char* value,
                                                               std::size_t length,
                                                               const PgType& type,
                                                               bool utf8_guaranteed = false) {
  using pg_detail::big_endian;
  if (value != nullptr && !type.is_array) {
    switch (type.oid) {
      case pg_oid::INT2:
        if (length != 2) break;
        row.emplace_back(std::int64_t{static_cast<std::int16_t>(big_endian<std::uint16_t>(value))});
        return {};
      case pg_oid::INT4:
        if (length != 4) break;
        row.emplace_back(std::int64_t{static_cast<std::int32_t>(big_endian<std::uint32_t>(value))});
        return {};
      case pg_oid::INT8:
        if (length != 8) break;
        row.emplace_back(static_cast<std::int64_t>(big_endian<std::uint64_t>(value)));
        return {};
      case pg_oid::FLOAT8:
        if (length != 8) break;
        row.emplace_back(std::bit_cast<double>(big_endian<std::uint64_t>(value)));
        return {};
      case pg_oid::NAME:
      case pg_oid::TEXT:
      case pg_oid::BPCHAR:
      case pg_oid::VARCHAR:
        if (!utf8_guaranteed || length > MAX_CELL_TEXT_BYTES) break;
        row.emplace_back(std::in_place_type<std::string>, value, length);
        return {};
      default:
        break;
    }
  }
  return pg_detail::append_cell(row, value, length, type, utf8_guaranteed);
}
// The same for one cell on its own.
[[nodiscard]] Result<CellValue> convert_pg_cell(const char* value, std::size_t length,
                                                const PgType& type, bool utf8_guaranteed = false);

// A binary numeric → exact decimal text ("NaN", "Infinity", "-Infinity"
// included), or the failure reason.
[[nodiscard]] Result<std::string> decode_pg_numeric(std::string_view bytes);

// A binary array of a column of type `type` → "[a, b, NULL]" or one of the
// placeholders, at most 16384 bytes; or the failure reason.
[[nodiscard]] Result<std::string> decode_pg_array(std::string_view bytes, const PgType& type);

// The text of an array value of which only the first bytes are at hand
// (`prefix` of a value `length` bytes long), or its failure reason, when
// those bytes decide it: empty, several dimensions, too many elements, an
// element type that is not rendered. None when the elements must be read.
// PG_ARRAY_DECIDING_BYTES bytes of prefix are always enough to tell.
inline constexpr std::size_t PG_ARRAY_DECIDING_BYTES = 16;
[[nodiscard]] std::optional<Result<std::string>> pg_array_header_text(std::string_view prefix,
                                                                      std::size_t length,
                                                                      const PgType& type);

// Texts of dates and times. The year has four digits from 0 to 9999 and a
// sign otherwise; the fraction of a second is written only when not zero,
// with 3 or 6 digits.
// Days since 2000-01-01 → YYYY-MM-DD.
[[nodiscard]] Result<std::string> pg_date_text(std::int32_t days);
// Microseconds since midnight → HH:MM:SS[.fff[fff]].
[[nodiscard]] Result<std::string> pg_time_text(std::int64_t micros);
// Microseconds since 2000-01-01 00:00:00 → "YYYY-MM-DD HH:MM:SS[.f]", or with
// `rfc3339` "YYYY-MM-DDTHH:MM:SS[.f]+00:00".
[[nodiscard]] Result<std::string> pg_timestamp_text(std::int64_t micros, bool rfc3339);

}  // namespace db_client
