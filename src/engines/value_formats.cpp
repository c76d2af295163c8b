// engines/value_formats.cpp — CSV, TSV, JSON, SQL INSERT and Markdown texts
// of result rows.
//
// Floating-point values are written as the shortest text that reads back to
// the same double, so a file never holds fewer digits than the value has.
#include "engines/value_formats.h"

#include <charconv>
#include <cmath>
#include <set>

namespace db_client {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// std::to_chars with no precision writes the shortest text that parses back to the same double:
// 0.1 + 0.2 gives "0.30000000000000004" and -1.5 gives "-1.5". NaN and the infinities go to
// display_text instead, so they read "NaN", "inf" and "-inf" as in the grid. 64 bytes is more than
// any shortest double text needs.
std::string exact_float_text(double x) {
  if (!std::isfinite(x)) return display_text(CellValue(x));
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// [+-] digits [. digits] [e [+-] digits], or [+-] . digits [...]: the texts a
// spreadsheet reads as a number and never as a formula.
bool is_plain_number(std::string_view t) {
  // Worked cases: "-10.50" passes (sign, two digits, point, two digits, end). "-2+3" stops at '+'
  // with i at 2 of 4, so it fails. ".5" passes because digits after the point count, while "1e"
  // and "-" fail.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // At least one digit is needed on either side of the point, so "+" or "." alone is not a number.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent;
    // An 'e' must be followed by digits, so "3e" and "3e+" are rejected.
    if (exponent == 0) return false;
  }
  // Anything left after the number, even a trailing space, makes the text not plain.
  return i == t.size();
}

// Wraps the text in double quotes and doubles each inner quote. With guard set, an apostrophe goes
// right after the opening quote and before any leading spaces, so "  =x" is written as '  =x
// inside the quotes.
void append_quoted(std::string& out, std::string_view text, bool guard) {
  out.push_back('"');
  if (guard) out.push_back('\'');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Unlike CSV, a TSV field stays bare unless it holds a tab, line break or quote, and it is never
// guarded against formulas. exchange_text gives NULL as the empty text, so NULL and the empty
// string both come out as an empty field.
void append_tsv_field(std::string& out, const CellValue& cell) {
  const std::string text = exchange_text(cell);
  if (text.find_first_of("\t\n\r\"") == std::string::npos) {
    out += text;
    return;
  }
  append_quoted(out, text, false);
}

// Writes " text |", and the caller writes the row's opening '|'. Pipes are backslash-escaped so
// they do not split the cell, and each line break becomes <br> so the table row stays on one line.
void append_markdown_cell(std::string& out, std::string_view text) {
  out += ' ';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r') {
      // A CR LF pair counts as one break: the LF is skipped, so the pair makes one <br> rather
      // than two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  out += " |";
}

void append_json_value(std::string& out, const CellValue& cell) {
  // The variant's alternatives by index are 0 NULL, 1 int64, 2 double and 3 text, with any later
  // index a binary value. exchange_text, append_csv_field and append_sql_literal switch on the
  // same order.
  switch (cell.index()) {
    case 0:
      out += "null";
      return;
    case 1:
      out += std::to_string(std::get<std::int64_t>(cell));
      return;
    case 2: {
      const double x = std::get<double>(cell);
      // JSON has no NaN or infinity: they travel as texts.
      if (std::isfinite(x)) {
        out += exact_float_text(x);
      } else {
        append_json_string(out, exact_float_text(x));
      }
      return;
    }
    case 3:
      append_json_string(out, std::get<std::string>(cell));
      return;
    default:
      // A binary value is written as a JSON string holding its hex literal, built from head alone.
      append_json_string(out, hex_literal(std::get<BytesValue>(cell).head));
      return;
  }
}

}  // namespace

// The returns after each switch cover values outside the five enumerators and fall back to CSV.
std::string_view text_format_label(TextFormat format) {
  switch (format) {
    case TextFormat::Csv:
      return "CSV";
    case TextFormat::Tsv:
      return "tab-separated text";
    case TextFormat::Json:
      return "JSON";
    case TextFormat::SqlInsert:
      return "SQL INSERT statements";
    case TextFormat::Markdown:
      return "Markdown";
  }
  return "CSV";
}

std::string_view text_format_key(TextFormat format) {
  switch (format) {
    case TextFormat::Csv:
      return "csv";
    case TextFormat::Tsv:
      return "tsv";
    case TextFormat::Json:
      return "json";
    case TextFormat::SqlInsert:
      return "sql";
    case TextFormat::Markdown:
      return "md";
  }
  return "csv";
}

// The key must match text_format_key exactly, case included, so "CSV" or "markdown" give none.
std::optional<TextFormat> parse_text_format(std::string_view key) {
  for (TextFormat f : {TextFormat::Csv, TextFormat::Tsv, TextFormat::Json, TextFormat::SqlInsert,
                       TextFormat::Markdown}) {
    if (text_format_key(f) == key) return f;
  }
  return std::nullopt;
}

// Skips leading bytes up to 0x20 and DEL, so spaces, tabs and line breaks before "=" still count,
// and a text made only of them is not a formula. A leading '+' or '-' is harmless when the rest is
// a plain number: "-5" is no formula, but "-2+3" is.
bool looks_like_formula(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto c = static_cast<unsigned char>(text[start]);
    if (c > 0x20 && c != 0x7F) break;
    ++start;
  }
  if (start == text.size()) return false;
  const char first = text[start];
  if (first != '=' && first != '+' && first != '-' && first != '@') return false;
  return !is_plain_number(text.substr(start));
}

// Each byte becomes two digits, high nibble first: 0xAB gives "ab", so the bytes 0x01 0xAB give
// "\x01ab" and no bytes give just "\x".
std::string hex_literal(std::string_view bytes) {
  std::string out;
  out.reserve(2 + 2 * bytes.size());
  out += "\\x";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

// NULL becomes the empty text here. append_csv_field checks for NULL before calling, so CSV can
// keep NULL apart from the empty text.
std::string exchange_text(const CellValue& cell) {
  switch (cell.index()) {
    case 0:
      return {};
    case 1:
      return std::to_string(std::get<std::int64_t>(cell));
    case 2:
      return exact_float_text(std::get<double>(cell));
    case 3:
      return std::get<std::string>(cell);
    default:
      return hex_literal(std::get<BytesValue>(cell).head);
  }
}

void append_csv_text(std::string& out, std::string_view text) {
  append_quoted(out, text, looks_like_formula(text));
}

// Only texts are guarded. Numbers and binary values are quoted but never gain an apostrophe, so
// the integer -5 is written as "-5".
void append_csv_field(std::string& out, const CellValue& cell) {
  switch (cell.index()) {
    case 0:
      return;  // NULL: nothing at all, not even quotes
    case 3:
      append_csv_text(out, std::get<std::string>(cell));
      return;
    default:
      append_quoted(out, exchange_text(cell), false);
      return;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(HEX[b >> 4]);
          out.push_back(HEX[b & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_sql_literal(std::string& out, const CellValue& cell, EngineKind engine) {
  switch (cell.index()) {
    case 0:
      out += "NULL";
      return;
    case 1:
      out += std::to_string(std::get<std::int64_t>(cell));
      return;
    case 2: {
      const double x = std::get<double>(cell);
      if (std::isfinite(x)) {
        out += exact_float_text(x);
      } else if (engine == EngineKind::PostgreSQL) {
        out += std::isnan(x) ? "'NaN'" : (x > 0 ? "'Infinity'" : "'-Infinity'");
        out += "::float8";
      } else if (engine == EngineKind::SQLite && !std::isnan(x)) {
        out += x > 0 ? "9e999" : "-9e999";  // SQLite reads these as infinities
      } else {
        out += "NULL";  // MySQL has no NaN or infinity; SQLite stores NaN as NULL
      }
      return;
    }
    case 3: {
      const std::string& text = std::get<std::string>(cell);
      // Single quotes are doubled for every engine. Only MySQL also has its backslash and NUL
      // escaped, so for PostgreSQL "back\slash" goes out unchanged.
      out.push_back('\'');
      for (char c : text) {
        if (c == '\'') {
          out += "''";
        } else if (engine == EngineKind::MySQL && c == '\\') {
          out += "\\\\";  // MySQL reads backslash escapes inside literals
        } else if (engine == EngineKind::MySQL && c == '\0') {
          out += "\\0";
        } else {
          out.push_back(c);
        }
      }
      out.push_back('\'');
      return;
    }
    default: {
      const std::string& head = std::get<BytesValue>(cell).head;
      // PostgreSQL gets '\x01ab'::bytea. Every other engine gets X'01ab', made by dropping the
      // leading "\x" from hex_literal's text.
      if (engine == EngineKind::PostgreSQL) {
        out += '\'';
        out += hex_literal(head);
        out += "'::bytea";
      } else {
        out += "X'";
        out += std::string_view(hex_literal(head)).substr(2);
        out += '\'';
      }
      return;
    }
  }
}

// The per-format text that stays the same for every row is built here once, so row() only appends
// values.
RowEncoder::RowEncoder(TextFormat format, std::vector<std::string> columns, EncoderOptions options)
    : format_(format), columns_(std::move(columns)), options_(std::move(options)) {
  if (format_ == TextFormat::Json) {
    // Two columns of one name would make two members of one name, which
    // most readers silently merge: later ones get a number.
    std::set<std::string> used;
    for (const std::string& name : columns_) {
      std::string key = name;
      // A taken name tries name_2, name_3 and so on until one is free, and the chosen key is then
      // marked as taken too. So columns a, a, a_2 become a, a_2, a_2_2.
      for (int n = 2; used.contains(key); ++n) key = name + "_" + std::to_string(n);
      used.insert(key);
      json_keys_.push_back(std::move(key));
    }
  } else if (format_ == TextFormat::SqlInsert) {
    // quote_identifier applies the engine's identifier quoting to the table and to each column;
    // the tests show "t" for PostgreSQL and `t` for MySQL.
    insert_prefix_ = "INSERT INTO " + quote_identifier(options_.engine, options_.table) + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) insert_prefix_ += ", ";
      insert_prefix_ += quote_identifier(options_.engine, columns_[i]);
    }
    insert_prefix_ += ") VALUES (";
  }
}

// Must run once, before any row(). CSV header names pass through the same formula guard as texts,
// and TSV names follow the bare-unless-needed TSV rule. Markdown always writes its header and
// separator row, whatever options_.header says.
void RowEncoder::begin(std::string& out) {
  switch (format_) {
    case TextFormat::Csv:
      if (!options_.header) return;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_csv_text(out, columns_[i]);
      }
      out.push_back('\n');
      return;
    case TextFormat::Tsv:
      if (!options_.header) return;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back('\t');
        append_tsv_field(out, CellValue(columns_[i]));
      }
      out.push_back('\n');
      return;
    case TextFormat::Json:
      out.push_back('[');
      return;
    case TextFormat::SqlInsert:
      return;
    case TextFormat::Markdown:
      out.push_back('|');
      for (const std::string& name : columns_) append_markdown_cell(out, name);
      out += "\n|";
      for (std::size_t i = 0; i < columns_.size(); ++i) out += " --- |";
      out.push_back('\n');
      return;
  }
}

void RowEncoder::row(const Row& row, std::string& out) {
  // A row shorter than the column list is padded with NULL, and cells past the last column are not
  // written. The padding value is static so the reference returned by cell stays valid.
  static const CellValue missing = NullValue{};
  const auto cell = [&](std::size_t i) -> const CellValue& {
    return i < row.size() ? row[i] : missing;
  };
  switch (format_) {
    case TextFormat::Csv:
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_csv_field(out, cell(i));
      }
      out.push_back('\n');
      break;
    case TextFormat::Tsv:
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back('\t');
        append_tsv_field(out, cell(i));
      }
      out.push_back('\n');
      break;
    case TextFormat::Json:
      // Each object is preceded by a newline and, after the first, by a comma, so no trailing
      // comma ever needs removing.
      out += first_row_ ? "\n{" : ",\n{";
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json_string(out, json_keys_[i]);
        out.push_back(':');
        append_json_value(out, cell(i));
      }
      out.push_back('}');
      break;
    case TextFormat::SqlInsert:
      out += insert_prefix_;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out += ", ";
        append_sql_literal(out, cell(i), options_.engine);
      }
      out += ");\n";
      break;
    case TextFormat::Markdown:
      out.push_back('|');
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        append_markdown_cell(out, exchange_text(cell(i)));
      }
      out.push_back('\n');
      break;
  }
  // end() reads this flag, so it is cleared after a row of any format, not only JSON.
  first_row_ = false;
}

void RowEncoder::end(std::string& out) {
  // With no rows the array closes right after '[' as "[]\n". Otherwise the last object ends its
  // line and ']' goes on a line of its own.
  if (format_ == TextFormat::Json) out += first_row_ ? "]\n" : "\n]\n";
}

// Runs begin, row and end in the order the encoder needs, all into one string. The column names
// are copied into the encoder.
std::string encode_rows(TextFormat format, const std::vector<std::string>& columns,
                        const std::vector<Row>& rows, EncoderOptions options) {
  RowEncoder encoder(format, columns, std::move(options));
  std::string out;
  encoder.begin(out);
  for (const Row& row : rows) encoder.row(row, out);
  encoder.end(out);
  return out;
}

}  // namespace db_client
