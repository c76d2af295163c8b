// engines/mysql_values.cpp — cells from MySQL values, error texts from
// MySQL client errors.
#include "engines/mysql_values.h"

#include <errmsg.h>
#include <netdb.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace db_client::mysql {

ValueClass value_class(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
      return ValueClass::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ValueClass::Float;
    default:
      return ValueClass::Text;
  }
}

ValueClass column_class(const MYSQL_FIELD& field) {
  if ((field.flags & ZEROFILL_FLAG) != 0) return ValueClass::Text;
  return value_class(field.type);
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i >= text.size()) return std::nullopt;
  // The magnitude may reach 2^63 only for a negative number (INT64_MIN).
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    if (digit > 9) return std::nullopt;
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range magnitudes are still numbers the server printed; keep the
  // infinity or zero from_chars reports for them only when it parsed them all.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

namespace {

// A capped Text built from at most one byte past the limit, so a long value
// is never copied whole only to be cut.
std::string capped(std::string_view bytes) {
  const std::size_t cap = cell_cap_bytes();
  if (bytes.size() <= cap) return std::string(bytes);
  return cap_text(std::string(bytes.substr(0, cap + 1)));
}

// is_valid_utf8 with a fast path over the ASCII prefix, eight bytes at a
// time: most values are plain ASCII, and every cell passes through here.
bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    // The ASCII prefix ends on a character boundary.
    if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) return is_valid_utf8(bytes.substr(i));
  }
  return true;
}

}  // namespace

CellValue convert_text_value(const char* data, std::size_t length, ValueClass value_class) {
  if (data == nullptr) return NullValue{};
  const std::string_view bytes(data, length);
  // A number that parses is pure ASCII, so it needs no UTF-8 check.
  switch (value_class) {
    case ValueClass::Integer:
      if (auto v = parse_int64(bytes)) return *v;
      break;
    case ValueClass::Float:
      if (auto v = parse_double(bytes)) return *v;
      break;
    case ValueClass::Text:
      break;
  }
  if (!valid_utf8(bytes)) return bytes_value(bytes);
  return capped(bytes);
}

CellValue typed_unsigned(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  return std::to_string(value);
}

std::string format_datetime(const MYSQL_TIME& t) {
  char buffer[64];
  if (t.hour == 0 && t.minute == 0 && t.second == 0 && t.second_part == 0) {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", t.year, t.month, t.day);
  } else if (t.second_part == 0) {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%06lu", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.second_part);
  }
  return buffer;
}

std::string format_time(const MYSQL_TIME& t) {
  const char* sign = t.neg ? "-" : "";
  const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
  char buffer[64];
  if (t.second_part == 0) {
    std::snprintf(buffer, sizeof buffer, "%s%02lu:%02u:%02u", sign, hours, t.minute, t.second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s%02lu:%02u:%02u.%06lu", sign, hours, t.minute, t.second,
                  t.second_part);
  }
  return buffer;
}

CellValue typed_bytes(std::string_view bytes) {
  if (!valid_utf8(bytes)) return bytes_value(bytes);
  return capped(bytes);
}

namespace {

// The system error number the library writes at the end of a network
// message, as "(111)", "(-2)" or "system error: 110".
std::optional<int> trailing_errno(std::string_view message) {
  std::size_t end = message.size();
  if (end > 0 && message[end - 1] == ')') --end;
  std::size_t begin = end;
  while (begin > 0 && message[begin - 1] >= '0' && message[begin - 1] <= '9') --begin;
  if (begin == end) return std::nullopt;
  if (begin > 0 && message[begin - 1] == '-') --begin;
  const bool parenthesised = end < message.size() && begin > 0 && message[begin - 1] == '(';
  const bool labelled = end == message.size() && message.substr(0, begin).ends_with("error: ");
  if (!parenthesised && !labelled) return std::nullopt;
  int value = 0;
  const auto [p, ec] = std::from_chars(message.data() + begin, message.data() + end, value);
  if (ec != std::errc() || p != message.data() + end) return std::nullopt;
  return value;
}

std::string describe_errno(int number) {
  // Negative numbers come from the resolver (getaddrinfo).
  if (number < 0) return gai_strerror(number);
  char buffer[256];
  return strerror_r(number, buffer, sizeof buffer);  // GNU form: returns the text
}

bool is_network_error(unsigned int code) {
  switch (code) {
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string error_text(unsigned int error_number, std::string_view sqlstate,
                       std::string_view message) {
  std::string text = "ERROR " + std::to_string(error_number) + " (" +
                     std::string(sqlstate.empty() ? std::string_view("HY000") : sqlstate) +
                     "): " + std::string(message);
  // The library ends a network failure with the bare system error number;
  // its description is what tells "refused" from "unreachable". EINPROGRESS
  // is the non-blocking connect's own number, which explains nothing.
  if (is_network_error(error_number)) {
    if (const std::optional<int> sys = trailing_errno(message);
        sys && *sys != 0 && *sys != EINPROGRESS) {
      text += ": " + describe_errno(*sys);
    }
  }
  return text;
}

std::optional<std::size_t> error_offset(std::string_view message, std::string_view sql) {
  // "… near 'FROM x WHERE' at line 2": the text the server stopped at (cut
  // to its first 80 characters), on that line of the statement.
  constexpr std::string_view NEAR = "near '";
  constexpr std::string_view AT_LINE = "' at line ";
  const std::size_t at_line = message.rfind(AT_LINE);
  if (at_line == std::string_view::npos) return std::nullopt;
  const std::size_t near = message.rfind(NEAR, at_line);
  if (near == std::string_view::npos) return std::nullopt;
  std::size_t line = 0;
  const std::string_view digits = message.substr(at_line + AT_LINE.size());
  if (std::from_chars(digits.data(), digits.data() + digits.size(), line).ptr !=
          digits.data() + digits.size() ||
      line == 0) {
    return std::nullopt;
  }
  std::size_t line_start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    line_start = sql.find('\n', line_start);
    if (line_start == std::string_view::npos) return std::nullopt;
    ++line_start;
  }
  const std::string_view quoted = message.substr(near + NEAR.size(), at_line - near - NEAR.size());
  // Nothing quoted: the statement ended where more was expected.
  if (quoted.empty()) return sql.size();
  const std::size_t found = sql.find(quoted, line_start);
  if (found == std::string_view::npos) return std::nullopt;
  return found;
}

}  // namespace db_client::mysql
