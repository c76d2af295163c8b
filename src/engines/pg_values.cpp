// engines/pg_values.cpp — binary PostgreSQL values to cells.
//
// Every read is bounds-checked against the value's own length; integers are
// big-endian. An array is walked once, and its rendering stops growing at
// ARRAY_TEXT_LIMIT bytes, so a huge value costs one pass and a bounded text.
#include "engines/pg_values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace db_client {
namespace {

constexpr std::int64_t MAX_ARRAY_ELEMENTS = 100000;
constexpr std::size_t ARRAY_TEXT_LIMIT = 16368;

// The date range our date texts cover: years -262144 to 262143.
constexpr std::int64_t MIN_YEAR = -262144;
constexpr std::int64_t MAX_YEAR = 262143;
constexpr std::int64_t MICROS_PER_DAY = 86400000000LL;
// 2000-01-01 counted in days from 1970-01-01.
constexpr std::int64_t PG_EPOCH_DAYS = 10957;

std::uint16_t read_u16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
std::uint32_t read_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}
std::uint64_t read_u64(const char* p) {
  return (std::uint64_t{read_u32(p)} << 32) | read_u32(p + 4);
}
std::int16_t read_i16(const char* p) {
  return static_cast<std::int16_t>(read_u16(p));
}
std::int32_t read_i32(const char* p) {
  return static_cast<std::int32_t>(read_u32(p));
}
std::int64_t read_i64(const char* p) {
  return static_cast<std::int64_t>(read_u64(p));
}

// Howard Hinnant's civil_from_days: days since 1970-01-01 → (y, m, d).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

void append_padded(std::string& out, std::uint64_t value, int width) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  const auto digits = static_cast<std::size_t>(end - buf.data());
  if (digits < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - digits, '0');
  out.append(buf.data(), digits);
}

Status append_date(std::string& out, std::int64_t days_since_2000) {
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days_since_2000 + PG_EPOCH_DAYS, y, m, d);
  if (y < MIN_YEAR || y > MAX_YEAR) return fail("date out of range");
  if (y < 0 || y > 9999) out.push_back(y < 0 ? '-' : '+');
  append_padded(out, static_cast<std::uint64_t>(y < 0 ? -y : y), 4);
  out.push_back('-');
  append_padded(out, m, 2);
  out.push_back('-');
  append_padded(out, d, 2);
  return {};
}

Status append_time(std::string& out, std::int64_t micros) {
  if (micros < 0 || micros >= MICROS_PER_DAY) return fail("time out of range");
  const std::int64_t seconds = micros / 1000000;
  const std::int64_t fraction = micros % 1000000;
  append_padded(out, static_cast<std::uint64_t>(seconds / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(seconds / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(seconds % 60), 2);
  if (fraction != 0) {
    out.push_back('.');
    if (fraction % 1000 == 0) {
      append_padded(out, static_cast<std::uint64_t>(fraction / 1000), 3);
    } else {
      append_padded(out, static_cast<std::uint64_t>(fraction), 6);
    }
  }
  return {};
}

Status append_timestamp(std::string& out, std::int64_t micros, bool rfc3339) {
  std::int64_t days = micros / MICROS_PER_DAY;
  std::int64_t rest = micros % MICROS_PER_DAY;
  if (rest < 0) {
    rest += MICROS_PER_DAY;
    --days;
  }
  if (Status s = append_date(out, days); !s) return s;
  out.push_back(rfc3339 ? 'T' : ' ');
  if (Status s = append_time(out, rest); !s) return s;
  if (rfc3339) out.append("+00:00");
  return {};
}

// Appends `text` as a JSON string literal; invalid UTF-8 fails.
Status append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return fail("invalid UTF-8 in PostgreSQL text array element");
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(HEX[(c >> 4) & 0xF]);
          out.push_back(HEX[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return {};
}

// The shortest decimal text that reads back as the same value, without an
// exponent.
template <class F>
void append_float(std::string& out, F value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return;
  }
  std::array<char, 400> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

Result<std::string> decode_json(std::string_view bytes, bool jsonb) {
  if (jsonb) {
    if (bytes.empty() || bytes[0] != 1) return fail("unsupported JSONB encoding version");
    bytes.remove_prefix(1);
  }
  try {
    return nlohmann::ordered_json::parse(bytes.begin(), bytes.end()).dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string uuid_text(const char* p) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(p[i]);
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

// The date, time and timestamp texts shared by scalar cells and array
// elements; `oid` is one of the four temporal types.
Result<std::string> temporal_text(std::uint32_t oid, std::string_view v) {
  std::string out;
  Status s;
  switch (oid) {
    case pg_oid::DATE:
      if (v.size() != 4) return fail("invalid PostgreSQL date length");
      s = append_date(out, read_i32(v.data()));
      break;
    case pg_oid::TIME:
      if (v.size() != 8) return fail("invalid PostgreSQL time length");
      s = append_time(out, read_i64(v.data()));
      break;
    default:
      if (v.size() != 8) return fail("invalid PostgreSQL timestamp length");
      s = append_timestamp(out, read_i64(v.data()), oid == pg_oid::TIMESTAMPTZ);
  }
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

bool supported_element(std::uint32_t oid) {
  switch (oid) {
    case pg_oid::BOOL:
    case pg_oid::INT2:
    case pg_oid::INT4:
    case pg_oid::INT8:
    case pg_oid::FLOAT4:
    case pg_oid::FLOAT8:
    case pg_oid::TEXT:
    case pg_oid::NAME:
    case pg_oid::BPCHAR:
    case pg_oid::VARCHAR:
    case pg_oid::JSON:
    case pg_oid::JSONB:
    case pg_oid::DATE:
    case pg_oid::TIME:
    case pg_oid::TIMESTAMP:
    case pg_oid::TIMESTAMPTZ:
    case pg_oid::NUMERIC:
    case pg_oid::UUID:
      return true;
    default:
      return false;
  }
}

// Renders one non-NULL element of a supported type into `out` (cleared first).
Status render_element(std::string& out, std::string_view v, const PgType& type) {
  out.clear();
  const auto wrong_length = [&] {
    return fail("invalid " + type.element_name + " array element length");
  };
  switch (type.element_oid) {
    case pg_oid::BOOL:
      if (v.size() != 1 || (v[0] != 0 && v[0] != 1))
        return fail("invalid PostgreSQL bool array element");
      out.append(v[0] == 1 ? "true" : "false");
      return {};
    case pg_oid::INT2:
      if (v.size() != 2) return wrong_length();
      out.append(std::to_string(read_i16(v.data())));
      return {};
    case pg_oid::INT4:
      if (v.size() != 4) return wrong_length();
      out.append(std::to_string(read_i32(v.data())));
      return {};
    case pg_oid::INT8:
      if (v.size() != 8) return wrong_length();
      out.append(std::to_string(read_i64(v.data())));
      return {};
    case pg_oid::FLOAT4: {
      if (v.size() != 4) return wrong_length();
      float f = 0;
      const std::uint32_t bits = read_u32(v.data());
      std::memcpy(&f, &bits, sizeof f);
      append_float(out, f);
      return {};
    }
    case pg_oid::FLOAT8: {
      if (v.size() != 8) return wrong_length();
      double f = 0;
      const std::uint64_t bits = read_u64(v.data());
      std::memcpy(&f, &bits, sizeof f);
      append_float(out, f);
      return {};
    }
    case pg_oid::TEXT:
    case pg_oid::NAME:
    case pg_oid::BPCHAR:
    case pg_oid::VARCHAR:
      return append_json_string(out, v);
    case pg_oid::JSON:
    case pg_oid::JSONB: {
      Result<std::string> json = decode_json(v, type.element_oid == pg_oid::JSONB);
      if (!json) return std::unexpected(std::move(json.error()));
      out = std::move(*json);
      return {};
    }
    case pg_oid::NUMERIC: {
      Result<std::string> numeric = decode_pg_numeric(v);
      if (!numeric) return std::unexpected(std::move(numeric.error()));
      out = std::move(*numeric);
      return {};
    }
    case pg_oid::UUID:
      if (v.size() != 16) return fail("invalid PostgreSQL uuid length");
      out.push_back('"');
      out.append(uuid_text(v.data()));
      out.push_back('"');
      return {};
    default: {
      Result<std::string> text = temporal_text(type.element_oid, v);
      if (!text) return std::unexpected(std::move(text.error()));
      out.push_back('"');
      out.append(*text);
      out.push_back('"');
      return {};
    }
  }
}

// Length of the UTF-8 character starting with byte `lead` (1 for stray bytes).
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Appends `piece` character by character while the output stays within the
// limit; returns false (and appends nothing more) once a character would not
// fit.
bool append_within_limit(std::string& out, std::string_view piece) {
  if (out.size() + piece.size() <= ARRAY_TEXT_LIMIT) {
    out.append(piece);
    return true;
  }
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t n =
        std::min(utf8_length(static_cast<unsigned char>(piece[i])), piece.size() - i);
    if (out.size() + n > ARRAY_TEXT_LIMIT) break;
    out.append(piece.substr(i, n));
    i += n;
  }
  return false;
}

std::string array_type_name(const std::string& name) {
  if (!name.empty() && name[0] == '_') return name.substr(1) + "[]";
  return name;
}

}  // namespace

std::optional<PgType> builtin_pg_type(std::uint32_t oid) {
  struct Entry {
    std::uint32_t oid;
    const char* name;
    std::uint32_t array_oid;
  };
  static constexpr Entry SCALARS[] = {
      {pg_oid::BOOL, "bool", 1000},           {pg_oid::BYTEA, "bytea", 1001},
      {pg_oid::NAME, "name", 1003},           {pg_oid::INT2, "int2", 1005},
      {pg_oid::INT4, "int4", 1007},           {pg_oid::TEXT, "text", 1009},
      {pg_oid::BPCHAR, "bpchar", 1014},       {pg_oid::VARCHAR, "varchar", 1015},
      {pg_oid::INT8, "int8", 1016},           {pg_oid::FLOAT4, "float4", 1021},
      {pg_oid::FLOAT8, "float8", 1022},       {pg_oid::JSON, "json", 199},
      {pg_oid::JSONB, "jsonb", 3807},         {pg_oid::UUID, "uuid", 2951},
      {pg_oid::DATE, "date", 1182},           {pg_oid::TIME, "time", 1183},
      {pg_oid::TIMESTAMP, "timestamp", 1115}, {pg_oid::TIMESTAMPTZ, "timestamptz", 1185},
      {pg_oid::NUMERIC, "numeric", 1231},
  };
  for (const Entry& e : SCALARS) {
    if (e.oid == oid) return PgType{oid, e.name, false, 0, {}};
    if (e.array_oid == oid) return PgType{oid, std::string("_") + e.name, true, e.oid, e.name};
  }
  return std::nullopt;
}

Result<std::string> decode_pg_numeric(std::string_view bytes) {
  if (bytes.size() < 8) return fail("invalid PostgreSQL numeric");
  const std::int16_t ndigits = read_i16(bytes.data());
  if (ndigits < 0) return fail("negative numeric digit count");
  if (bytes.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) {
    return fail("invalid PostgreSQL numeric length");
  }
  const std::int64_t weight = read_i16(bytes.data() + 2);
  const std::uint16_t sign = read_u16(bytes.data() + 4);
  const std::int64_t dscale = read_u16(bytes.data() + 6);
  if (sign == 0xC000) return std::string("NaN");
  if (sign == 0xD000) return std::string("Infinity");
  if (sign == 0xF000) return std::string("-Infinity");
  if (sign != 0x0000 && sign != 0x4000) return fail("invalid PostgreSQL numeric sign");
  std::vector<std::uint16_t> digits(static_cast<std::size_t>(ndigits));
  bool all_zero = true;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    digits[i] = read_u16(bytes.data() + 8 + 2 * i);
    if (digits[i] > 9999) return fail("invalid PostgreSQL numeric digit");
    if (digits[i] != 0) all_zero = false;
  }
  std::string out;
  if (all_zero) {
    out = "0";
    if (dscale > 0) {
      out.push_back('.');
      out.append(static_cast<std::size_t>(dscale), '0');
    }
    return out;
  }
  const auto digit = [&](std::int64_t i) -> std::uint64_t {
    return i < 0 || i >= ndigits ? 0 : digits[static_cast<std::size_t>(i)];
  };
  if (sign == 0x4000) out.push_back('-');
  if (weight < 0) {
    out.push_back('0');
  } else {
    out.append(std::to_string(digit(0)));
    for (std::int64_t i = 1; i <= weight; ++i) append_padded(out, digit(i), 4);
  }
  if (dscale > 0) {
    out.push_back('.');
    const std::size_t start = out.size();
    for (std::int64_t i = weight + 1; static_cast<std::int64_t>(out.size() - start) < dscale; ++i) {
      append_padded(out, digit(i), 4);
    }
    out.resize(start + static_cast<std::size_t>(dscale));
  }
  return out;
}

std::optional<Result<std::string>> pg_array_header_text(std::string_view prefix, std::size_t length,
                                                        const PgType& type) {
  const auto at_least = [&](std::uint64_t n) { return length >= n && prefix.size() >= n; };
  if (!at_least(4)) return fail("truncated PostgreSQL array header");
  const std::int32_t ndim = read_i32(prefix.data());
  if (ndim < 0) return fail("invalid PostgreSQL array dimensions");
  // 12 + 8 * ndim cannot overflow 64 bits for a 32-bit ndim.
  const std::uint64_t header = 12 + 8 * static_cast<std::uint64_t>(ndim);
  if (length < header) return fail("truncated PostgreSQL array header");
  if (!type.is_array) return fail("expected PostgreSQL array type");
  if (!at_least(12)) return std::nullopt;
  const std::int32_t element_oid = read_i32(prefix.data() + 8);
  if (element_oid < 0) return fail("invalid PostgreSQL array element OID");
  if (static_cast<std::uint32_t>(element_oid) != type.element_oid) {
    return fail("PostgreSQL array element OID does not match its declared type");
  }
  const std::string type_name = array_type_name(type.name);
  if (ndim == 0) {
    if (length != 12) return fail("invalid PostgreSQL empty array length");
    return std::string("[]");
  }
  if (ndim > 1) {
    return "<" + type_name + ": " + std::to_string(ndim) + "-dimensional array unsupported>";
  }
  if (!at_least(16)) return std::nullopt;
  const std::int32_t count = read_i32(prefix.data() + 12);
  if (count < 0) return fail("negative PostgreSQL array length");
  if (count > MAX_ARRAY_ELEMENTS) {
    return "<" + type_name + ": " + std::to_string(count) + " elements exceeds display limit of " +
           std::to_string(MAX_ARRAY_ELEMENTS) + ">";
  }
  if (!supported_element(type.element_oid)) {
    return "<" + type_name + ": unsupported array element type " + type.element_name + ">";
  }
  return std::nullopt;
}

Result<std::string> decode_pg_array(std::string_view bytes, const PgType& type) {
  if (std::optional<Result<std::string>> decided =
          pg_array_header_text(bytes, bytes.size(), type)) {
    return std::move(*decided);
  }
  const std::int32_t ndim = read_i32(bytes.data());
  const std::uint64_t header = 12 + 8 * static_cast<std::uint64_t>(ndim);
  const std::int32_t length = read_i32(bytes.data() + 12);
  std::string out = "[";
  bool cut = false;
  std::string element;
  std::size_t offset = static_cast<std::size_t>(header);
  for (std::int32_t k = 0; k < length; ++k) {
    if (bytes.size() - offset < 4) return fail("truncated PostgreSQL array element length");
    const std::int32_t n = read_i32(bytes.data() + offset);
    offset += 4;
    if (n == -1) {
      element = "NULL";
    } else {
      if (n < -1) return fail("negative PostgreSQL array element length");
      const std::size_t end = offset + static_cast<std::size_t>(n);
      if (end < offset) return fail("PostgreSQL array element length overflow");
      if (end > bytes.size()) return fail("truncated PostgreSQL array element");
      Status rendered =
          render_element(element, bytes.substr(offset, static_cast<std::size_t>(n)), type);
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      offset = end;
    }
    if (!cut) {
      if (k > 0 && !append_within_limit(out, ", ")) {
        cut = true;
        continue;
      }
      if (!append_within_limit(out, element)) cut = true;
    }
  }
  if (offset != bytes.size()) return fail("invalid trailing PostgreSQL array bytes");
  out.append(cut ? "]\u2026 [truncated]" : "]");
  return cap_text(std::move(out));
}

Result<std::string> pg_date_text(std::int32_t days) {
  std::string out;
  if (Status s = append_date(out, days); !s) return std::unexpected(std::move(s.error()));
  return out;
}

Result<std::string> pg_time_text(std::int64_t micros) {
  std::string out;
  if (Status s = append_time(out, micros); !s) return std::unexpected(std::move(s.error()));
  return out;
}

Result<std::string> pg_timestamp_text(std::int64_t micros, bool rfc3339) {
  std::string out;
  if (Status s = append_timestamp(out, micros, rfc3339); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

namespace {

bool has_scalar_decoder(std::uint32_t oid) {
  switch (oid) {
    case pg_oid::BOOL:
    case pg_oid::BYTEA:
    case pg_oid::NAME:
    case pg_oid::TEXT:
    case pg_oid::BPCHAR:
    case pg_oid::VARCHAR:
    case pg_oid::INT2:
    case pg_oid::INT4:
    case pg_oid::INT8:
    case pg_oid::FLOAT4:
    case pg_oid::FLOAT8:
    case pg_oid::NUMERIC:
    case pg_oid::JSON:
    case pg_oid::JSONB:
    case pg_oid::UUID:
    case pg_oid::DATE:
    case pg_oid::TIME:
    case pg_oid::TIMESTAMP:
    case pg_oid::TIMESTAMPTZ:
      return true;
    default:
      return false;
  }
}

std::string placeholder_text(const PgType& type) {
  return "<" + type.name + ": binary value>";
}

}  // namespace

Status pg_detail::append_cell(Row& row, const char* value, std::size_t length, const PgType& type,
                              bool utf8_guaranteed) {
  const std::string_view v =
      value == nullptr ? std::string_view() : std::string_view(value, length);
  const auto text_cell = [&row](Result<std::string> text) -> Status {
    if (!text) return std::unexpected(std::move(text.error()));
    row.emplace_back(cap_text(std::move(*text)));
    return {};
  };
  const auto put = [&row](auto&& cell) -> Status {
    row.emplace_back(std::forward<decltype(cell)>(cell));
    return {};
  };
  if (type.is_array) {
    if (value == nullptr) return put(NullValue{});
    return text_cell(decode_pg_array(v, type));
  }
  if (value == nullptr) {
    // A type without a decoder shows its placeholder even for NULL.
    if (has_scalar_decoder(type.oid)) return put(NullValue{});
    return put(placeholder_text(type));
  }
  switch (type.oid) {
    case pg_oid::BOOL:
      if (v.size() != 1) return fail("invalid PostgreSQL bool length");
      return put(std::string(v[0] != 0 ? "true" : "false"));
    case pg_oid::BYTEA:
      return put(bytes_value(v));
    case pg_oid::NAME:
    case pg_oid::TEXT:
    case pg_oid::BPCHAR:
    case pg_oid::VARCHAR:
      // The session's client encoding is UTF-8; a SQL_ASCII database may still
      // hand out other bytes, which are shown rather than failing the run.
      if (!utf8_guaranteed && !is_valid_utf8(v)) return put(cap_text(lossy_utf8(v)));
      if (v.size() <= cell_cap_bytes()) return put(std::string(v));
      return put(cap_text(std::string(v)));
    case pg_oid::INT2:
      if (v.size() != 2) return fail("invalid PostgreSQL int2 length");
      return put(std::int64_t{read_i16(v.data())});
    case pg_oid::INT4:
      if (v.size() != 4) return fail("invalid PostgreSQL int4 length");
      return put(std::int64_t{read_i32(v.data())});
    case pg_oid::INT8:
      if (v.size() != 8) return fail("invalid PostgreSQL int8 length");
      return put(read_i64(v.data()));
    case pg_oid::FLOAT4: {
      if (v.size() != 4) return fail("invalid PostgreSQL float4 length");
      float f = 0;
      const std::uint32_t bits = read_u32(v.data());
      std::memcpy(&f, &bits, sizeof f);
      return put(static_cast<double>(f));
    }
    case pg_oid::FLOAT8: {
      if (v.size() != 8) return fail("invalid PostgreSQL float8 length");
      double f = 0;
      const std::uint64_t bits = read_u64(v.data());
      std::memcpy(&f, &bits, sizeof f);
      return put(f);
    }
    case pg_oid::NUMERIC:
      return text_cell(decode_pg_numeric(v));
    case pg_oid::JSON:
    case pg_oid::JSONB:
      return text_cell(decode_json(v, type.oid == pg_oid::JSONB));
    case pg_oid::UUID:
      if (v.size() != 16) return fail("invalid PostgreSQL uuid length");
      return put(uuid_text(v.data()));
    case pg_oid::DATE:
    case pg_oid::TIME:
    case pg_oid::TIMESTAMP:
    case pg_oid::TIMESTAMPTZ:
      return text_cell(temporal_text(type.oid, v));
    default:
      return put(placeholder_text(type));
  }
}

Result<CellValue> convert_pg_cell(const char* value, std::size_t length, const PgType& type,
                                  bool utf8_guaranteed) {
  Row row;
  if (Status s = append_pg_cell(row, value, length, type, utf8_guaranteed); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return std::move(row.front());
}

}  // namespace db_client
