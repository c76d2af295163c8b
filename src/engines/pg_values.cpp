// engines/pg_values.cpp — PostgreSQL value texts to cells.
//
// Readers here only ever look at the bytes of one value and fall back to
// that text when it does not follow the form they expect, so a value can
// change how it is shown but never fail.
#include "engines/pg_values.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace db_client {
namespace {

// The years the date forms cover; other dates keep the server's text.
constexpr std::int64_t MIN_YEAR = -262144;
// Both bounds are inclusive; append_date rejects any year outside them, so the caller keeps the
// server's text.
constexpr std::int64_t MAX_YEAR = 262143;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Text that is already known or checked to be UTF-8 is copied as it is; anything else goes through
// lossy_utf8 first, and either way the result passes through cap_text.
std::string text_of(std::string_view text, bool utf8_guaranteed) {
  if (utf8_guaranteed || is_valid_utf8(text)) return cap_text(std::string(text));
  return cap_text(lossy_utf8(text));
}

// Reads exactly `width` ASCII digits (or, with width 0, one or more) at
// `at`, advancing it.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& at, std::size_t width) {
  // With a fixed width, fewer digits than asked fail; the 12-digit limit keeps from_chars from
  // overflowing an int64. Example: "2024-05-01" with width 0 reads 2024 and leaves `at` at 4, on
  // the '-'.
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' &&
         (width == 0 || end - at < width)) {
    ++end;
  }
  if (end == at || (width != 0 && end - at != width) || end - at > 12) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data() + at, text.data() + end, value);
  at = end;
  return value;
}

// Consumes `c` only on a match, so callers can probe for optional parts like the fraction's '.'
// without moving `at`.
bool read_char(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Pads with leading zeros to `width` and never truncates: 7 at width 2 gives "07", and 12345 at
// width 4 stays "12345". Callers pass non-negative values.
void append_padded(std::string& out, std::int64_t value, int width) {
  std::array<char, 24> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  const auto digits = static_cast<int>(end - buf.data());
  if (digits < width) out.append(static_cast<std::size_t>(width - digits), '0');
  out.append(buf.data(), static_cast<std::size_t>(digits));
}

struct CivilDate {
  std::int64_t year = 0;  // astronomical: 1 BC is 0
  unsigned month = 0;
  unsigned day = 0;
};

struct TimeOfDay {
  std::int64_t seconds = 0;  // since midnight
  std::int64_t micros = 0;   // fraction of the second
};

// "YYYY-MM-DD" (four or more year digits) at `at`; the era suffix is read
// by the caller, which knows where the value ends.
std::optional<CivilDate> read_date(std::string_view text, std::size_t& at) {
  const std::optional<std::int64_t> year = read_digits(text, at, 0);
  if (!year || !read_char(text, at, '-')) return std::nullopt;
  const std::optional<std::int64_t> month = read_digits(text, at, 2);
  if (!month || !read_char(text, at, '-')) return std::nullopt;
  const std::optional<std::int64_t> day = read_digits(text, at, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return CivilDate{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

// "HH:MM:SS[.ffffff]" with hours below 24.
std::optional<TimeOfDay> read_time(std::string_view text, std::size_t& at) {
  // A second of 60 is accepted for a leap second. The fraction is scaled to microseconds by its
  // digit count: ".5" reads 5 from one digit and becomes 500000, and more than six digits fail.
  const std::optional<std::int64_t> hour = read_digits(text, at, 2);
  if (!hour || !read_char(text, at, ':')) return std::nullopt;
  const std::optional<std::int64_t> minute = read_digits(text, at, 2);
  if (!minute || !read_char(text, at, ':')) return std::nullopt;
  const std::optional<std::int64_t> second = read_digits(text, at, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  TimeOfDay time{*hour * 3600 + *minute * 60 + *second, 0};
  if (read_char(text, at, '.')) {
    const std::size_t start = at;
    const std::optional<std::int64_t> fraction = read_digits(text, at, 0);
    const std::size_t digits = at - start;
    if (!fraction || digits > 6) return std::nullopt;
    time.micros = *fraction;
    for (std::size_t i = digits; i < 6; ++i) time.micros *= 10;
  }
  return time;
}

// " BC" at `at`: the era of the date read before.
bool read_era(std::string_view text, std::size_t& at, CivilDate& date) {
  // Only a text that ends in exactly " BC" counts as the era; anything else leaves `at` where it
  // was, so the caller's end-of-text check then rejects it. Year 0 BC does not exist and fails;
  // "0005 BC" becomes astronomical year 1 - 5 = -4.
  if (text.substr(at) != " BC") return true;
  at = text.size();
  if (date.year == 0) return false;
  date.year = 1 - date.year;
  return true;
}

// Years 0 to 9999 print as four bare digits. Other years get a sign and at least four digits: year
// -4 prints as "-0004-01-01" and year 12345 as "+12345-01-01".
bool append_date(std::string& out, const CivilDate& date) {
  if (date.year < MIN_YEAR || date.year > MAX_YEAR) return false;
  if (date.year < 0 || date.year > 9999) out.push_back(date.year < 0 ? '-' : '+');
  append_padded(out, date.year < 0 ? -date.year : date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  return true;
}

// A zero fraction is left out. A whole number of milliseconds prints three digits and anything
// finer prints six: 500000 µs gives ".500", and 123456 µs gives ".123456".
void append_time(std::string& out, const TimeOfDay& time) {
  append_padded(out, time.seconds / 3600, 2);
  out.push_back(':');
  append_padded(out, time.seconds / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, time.seconds % 60, 2);
  if (time.micros != 0) {
    out.push_back('.');
    if (time.micros % 1000 == 0) {
      append_padded(out, time.micros / 1000, 3);
    } else {
      append_padded(out, time.micros, 6);
    }
  }
}

// Howard Hinnant's days_from_civil and civil_from_days (days since
// 1970-01-01, proleptic Gregorian calendar).
std::int64_t days_from_civil(const CivilDate& date) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at the end. The era is floored by hand, because C++ division truncates toward zero
  // for negative years.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = date.month > 2 ? date.month - 3 : date.month + 9;
  const unsigned doy = (153 * mp + 2) / 5 + date.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. It moves to the same March-based 400-year eras and floors
// negative day counts the same way, then maps the month back so January and February get the
// following calendar year.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = doy - (153 * mp + 2) / 5 + 1;
  date.month = mp < 10 ? mp + 3 : mp - 9;
  date.year = static_cast<std::int64_t>(yoe) + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

// A zone offset "+HH", "+HH:MM" or "+HH:MM:SS" at `at`, in seconds east of
// UTC.
std::optional<std::int64_t> read_offset(std::string_view text, std::size_t& at) {
  // The sign is required, and the minutes and seconds parts are each optional. Example: "-05:30"
  // gives -(5·3600 + 30·60) = -19800.
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const bool west = text[at] == '-';
  ++at;
  const std::optional<std::int64_t> hours = read_digits(text, at, 2);
  if (!hours) return std::nullopt;
  std::int64_t seconds = *hours * 3600;
  for (int part = 0; part < 2 && at < text.size() && text[at] == ':'; ++part) {
    ++at;
    const std::optional<std::int64_t> more = read_digits(text, at, 2);
    if (!more) return std::nullopt;
    seconds += part == 0 ? *more * 60 : *more;
  }
  return west ? -seconds : seconds;
}

}  // namespace

// Every OID not listed, numeric included, is Text and shows the server's text unchanged.
PgCellKind pg_cell_kind(std::uint32_t type_oid) {
  switch (type_oid) {
    case pg_oid::INT2:
    case pg_oid::INT4:
    case pg_oid::INT8:
      return PgCellKind::Int;
    case pg_oid::FLOAT4:
    case pg_oid::FLOAT8:
      return PgCellKind::Float;
    case pg_oid::BOOL:
      return PgCellKind::Bool;
    case pg_oid::BYTEA:
      return PgCellKind::Bytea;
    case pg_oid::JSON:
    case pg_oid::JSONB:
      return PgCellKind::Json;
    case pg_oid::DATE:
      return PgCellKind::Date;
    case pg_oid::TIME:
      return PgCellKind::Time;
    case pg_oid::TIMESTAMP:
      return PgCellKind::Timestamp;
    case pg_oid::TIMESTAMPTZ:
      return PgCellKind::TimestampTz;
    default:
      return PgCellKind::Text;
  }
}

// The whole text must be used up: anything left after the date and an optional " BC" fails, and
// the caller then keeps the raw text.
std::optional<std::string> pg_date_form(std::string_view text) {
  std::size_t at = 0;
  std::optional<CivilDate> date = read_date(text, at);
  if (!date || !read_era(text, at, *date) || at != text.size()) return std::nullopt;
  std::string out;
  if (!append_date(out, *date)) return std::nullopt;
  return out;
}

std::optional<std::string> pg_time_form(std::string_view text) {
  std::size_t at = 0;
  const std::optional<TimeOfDay> time = read_time(text, at);
  if (!time || at != text.size()) return std::nullopt;
  std::string out;
  append_time(out, *time);
  return out;
}

// The era suffix comes after the time ("0044-03-15 12:00:00 BC"), which is why read_date leaves it
// to the caller.
std::optional<std::string> pg_timestamp_form(std::string_view text) {
  std::size_t at = 0;
  std::optional<CivilDate> date = read_date(text, at);
  if (!date || !read_char(text, at, ' ')) return std::nullopt;
  const std::optional<TimeOfDay> time = read_time(text, at);
  if (!time || !read_era(text, at, *date) || at != text.size()) return std::nullopt;
  std::string out;
  if (!append_date(out, *date)) return std::nullopt;
  out.push_back(' ');
  append_time(out, *time);
  return out;
}

// The offset sits between the time and the era, and the result is the same instant written in UTC
// in ISO form with a 'T' and "+00:00".
std::optional<std::string> pg_timestamptz_form(std::string_view text) {
  std::size_t at = 0;
  std::optional<CivilDate> date = read_date(text, at);
  if (!date || !read_char(text, at, ' ')) return std::nullopt;
  std::optional<TimeOfDay> time = read_time(text, at);
  if (!time) return std::nullopt;
  const std::optional<std::int64_t> offset = read_offset(text, at);
  if (!offset || !read_era(text, at, *date) || at != text.size()) return std::nullopt;
  // The instant in UTC: local time minus the zone's offset.
  std::int64_t seconds = days_from_civil(*date) * SECONDS_PER_DAY + time->seconds - *offset;
  // Truncating division leaves a negative remainder for instants before 1970. For example, -3600
  // seconds gives days 0 and rest -3600, which the correction turns into days -1 and rest 82800,
  // that is 1969-12-31T23:00:00. Example: "2024-01-01 01:30:00+02" becomes
  // 2023-12-31T23:30:00+00:00.
  std::int64_t days = seconds / SECONDS_PER_DAY;
  std::int64_t rest = seconds % SECONDS_PER_DAY;
  if (rest < 0) {
    rest += SECONDS_PER_DAY;
    --days;
  }
  std::string out;
  if (!append_date(out, civil_from_days(days))) return std::nullopt;
  out.push_back('T');
  append_time(out, TimeOfDay{rest, time->micros});
  out.append("+00:00");
  return out;
}

// Drops spaces, tabs and line breaks outside string literals only. Inside a string, a backslash
// copies the next byte too, so an escaped quote does not end the string.
std::string compact_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

// `length` is always the full decoded size, while `head` keeps at most cell_cap_bytes() bytes of
// it.
std::optional<BytesValue> pg_bytea_value(std::string_view text) {
  const std::size_t cap = cell_cap_bytes();
  BytesValue value;
  if (text.starts_with("\\x")) {
    // A hex text is "\x" plus two digits per byte, so its size must be even: "\x4142" has size 6
    // and length 2. Only the pairs that are kept get decoded.
    if (text.size() % 2 != 0) return std::nullopt;
    value.length = (text.size() - 2) / 2;
    const std::size_t kept = std::min<std::uint64_t>(value.length, cap);
    value.head.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      unsigned byte = 0;
      const char* digits = text.data() + 2 + 2 * i;
      if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) return std::nullopt;
      value.head.push_back(static_cast<char>(byte));
    }
    return value;
  }
  // The escape format: "\\" for a backslash, "\ooo" for other bytes.
  for (std::size_t i = 0; i < text.size(); ++i, ++value.length) {
    char byte = text[i];
    if (byte == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        ++i;
      } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
                 text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' &&
                 text[i + 3] <= '7') {
        byte = static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
        i += 3;
      } else {
        return std::nullopt;
      }
    }
    if (value.head.size() < cap) value.head.push_back(byte);
  }
  return value;
}

void pg_detail::append_cell(Row& row, std::string_view text, PgCellKind kind,
                            bool utf8_guaranteed) {
  // Each reader falls through to the server's text when the value does not
  // have the form it expects.
  switch (kind) {
    // Integers are kept as their text, so no width or sign conversion can change them.
    case PgCellKind::Text:
    case PgCellKind::Int:
      break;
    // Only a number that uses up the whole text becomes a double. Texts such as "NaN" or
    // "Infinity" that from_chars does not take whole fall through to the text.
    case PgCellKind::Float: {
      // float4 texts are the shortest digits of the 32-bit value, so the
      // double read from them shows those digits again.
      double number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (ec == std::errc() && end == text.data() + text.size()) {
        row.emplace_back(number);
        return;
      }
      break;
    }
    case PgCellKind::Bool:
      // Both bool texts become words: "t" is shown as "true" and "f" as "false".
      if (text == "t" || text == "f") {
        row.emplace_back(std::string(text == "t" ? "true" : "false"));
        return;
      }
      break;
    case PgCellKind::Bytea:
      if (std::optional<BytesValue> bytes = pg_bytea_value(text)) {
        row.emplace_back(std::move(*bytes));
        return;
      }
      // Unlike the other kinds, a bytea that does not decode gets a fixed placeholder instead of
      // its text.
      row.emplace_back(std::string("<bytea: value in an unknown format>"));
      return;
    // JSON is always compacted and then goes through the same UTF-8 handling as plain text.
    case PgCellKind::Json:
      row.emplace_back(text_of(compact_json(text), utf8_guaranteed));
      return;
    case PgCellKind::Date:
    case PgCellKind::Time:
    case PgCellKind::Timestamp:
    case PgCellKind::TimestampTz: {
      std::optional<std::string> form = kind == PgCellKind::Date        ? pg_date_form(text)
                                        : kind == PgCellKind::Time      ? pg_time_form(text)
                                        : kind == PgCellKind::Timestamp ? pg_timestamp_form(text)
                                                                        : pg_timestamptz_form(text);
      if (form) {
        row.emplace_back(std::move(*form));
        return;
      }
      break;
    }
  }
  // The common fallback for Text, Int and every kind whose reader rejected the value.
  row.emplace_back(text_of(text, utf8_guaranteed));
}

}  // namespace db_client
