// engines/value.cpp — display texts, text capping, type classes and the
// browse statement shared by every engine.
#include "engines/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace db_client {

std::string_view engine_label(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite:
      return "SQLite";
    case EngineKind::PostgreSQL:
      return "PostgreSQL";
    case EngineKind::MySQL:
      return "MySQL";
  }
  // Reached only for a value outside the three enumerators; it falls back to PostgreSQL, as
  // parse_engine_key does for unknown keys.
  return "PostgreSQL";
}

std::string_view engine_key(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite:
      return "sqlite";
    case EngineKind::PostgreSQL:
      return "postgres";
    case EngineKind::MySQL:
      return "mysql";
  }
  return "postgres";
}

EngineKind parse_engine_key(std::string_view key) {
  if (key == "sqlite") return EngineKind::SQLite;
  if (key == "mysql") return EngineKind::MySQL;
  return EngineKind::PostgreSQL;
}

std::uint16_t default_port(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite:
      return 0;
    case EngineKind::PostgreSQL:
      return 5432;
    case EngineKind::MySQL:
      return 3306;
  }
  return 0;
}

char identifier_quote(EngineKind kind) {
  return kind == EngineKind::MySQL ? '`' : '"';
}

std::string format_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  // Whole values below 1e15 in magnitude print with one decimal: 3 gives "3.0" and -0.0 gives
  // "-0.0". From 1e15 up they take the shortest-digits path, where 1e15 prints as
  // "1000000000000000".
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
  }
  // The shortest digits that read back as x; positional while the decimal
  // exponent stays within -7 < e < 21, otherwise with an exponent.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped, while a '-' is parsed with the digits. For
  // "1e-07" the exponent is -7 and the scientific text is returned. For "1e-01" it is -1, and the
  // fixed form "0.1" is written over buf.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  if (exponent <= -7 || exponent >= 21) return std::string(scientific);
  const auto [fixed_end, fixed_ec] =
      std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(fixed_end - buf));
}

std::string display_text(const CellValue& cell) {
  struct Visitor {
    std::string operator()(NullValue) const { return "NULL"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return format_float(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const BytesValue& v) const {
      return "\u00ab" + std::to_string(v.length) + " bytes\u00bb";
    }
  };
  return std::visit(Visitor{}, cell);
}

namespace {
// Counts the WholeValues scopes alive on this thread only. Each constructor adds one and each
// destructor removes one, so nested scopes keep values whole until the outermost ends, and other
// threads keep the cap.
thread_local int whole_value_scopes = 0;
}  // namespace

WholeValues::WholeValues() {
  ++whole_value_scopes;
}
WholeValues::~WholeValues() {
  --whole_value_scopes;
}

std::size_t cell_cap_bytes() {
  return whole_value_scopes > 0 ? std::numeric_limits<std::size_t>::max() / 2 : MAX_CELL_TEXT_BYTES;
}

// length keeps the full size even when the head is cut: a 1 MiB value outside a WholeValues scope
// keeps 16384 bytes and a length of 1048576.
BytesValue bytes_value(std::string_view bytes) {
  return BytesValue{bytes.size(), std::string(bytes.substr(0, cell_cap_bytes()))};
}

std::string cap_text(std::string text) {
  const std::size_t cap = cell_cap_bytes();
  if (text.size() <= cap) return text;
  std::size_t cut = cap;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(TRUNCATION_MARKER);
  return text;
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, n] = base::utf8_decode_at(text, begin);
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to find where the last character starts.
    // Trimming stops if the decoded character does not end exactly at end, as with an invalid
    // sequence, or if it is not white space.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    const auto [c, n] = base::utf8_decode_at(text, start);
    if (start + n != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string result_summary(const QueryResult& result) {
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", result.elapsed_ms);
  if (result.has_result_set) {
    return std::to_string(result.rows.size()) + " rows" + (result.truncated ? "+" : "") +
           " \u00b7 " + elapsed + " ms";
  }
  // Statements without a result set show affected_rows, or 0 when it is absent. A "+" after the
  // row count marks a truncated result, as in "1000 rows+ · 12.5 ms".
  return std::to_string(result.affected_rows.value_or(0)) + " rows affected \u00b7 " + elapsed +
         " ms";
}

double Stopwatch::elapsed_ms() const {
  const auto d = std::chrono::steady_clock::now() - start_;
  // Splits the nanoseconds into whole seconds and a remainder before converting to double, so each
  // part converts exactly.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const auto secs = ns / 1000000000;
  const auto sub = ns % 1000000000;
  return (static_cast<double>(secs) + static_cast<double>(sub) / 1e9) * 1000.0;
}

TypeClass classify_type(std::string_view data_type) {
  std::string upper(data_type);
  // Upper-cases ASCII letters only. The tests below match substrings in a fixed order: "DATETIME"
  // misses every earlier test and lands on Temporal, and an empty type counts as Binary.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto has = [&](std::string_view needle) { return upper.find(needle) != std::string::npos; };
  if (has("INT")) return TypeClass::Integer;
  if (has("BOOL")) return TypeClass::Boolean;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return TypeClass::Textual;
  if (has("BLOB") || upper.empty()) return TypeClass::Binary;
  if (has("REAL") || has("FLOA") || has("DOUB")) return TypeClass::Real;
  if (has("DATE") || has("TIME")) return TypeClass::Temporal;
  if (has("NUMERIC") || has("DECIMAL") || has("MONEY")) return TypeClass::Decimal;
  return TypeClass::Other;
}

const CatalogSchema* Catalog::find_schema(std::string_view schema) const {
  for (const auto& s : schemas) {
    if (s.name == schema) return &s;
  }
  return nullptr;
}

// Looks the schema up first; returns nullptr when either name has no exact match, and the first
// match wins among duplicates.
const Relation* Catalog::find(std::string_view schema, std::string_view name) const {
  const CatalogSchema* s = find_schema(schema);
  if (s == nullptr) return nullptr;
  for (const auto& r : s->relations) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

std::optional<std::string> nul_refusal(std::string_view sql, std::optional<std::size_t>& offset) {
  const std::size_t nul = sql.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  offset = nul;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < nul; ++i) {
    if (sql[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "The SQL text contains a NUL character at line " + std::to_string(line) + ", column " +
         std::to_string(column) + "; it was not run.";
}

std::optional<std::string> nul_refusal_in(std::string_view field, std::string_view value) {
  if (value.find('\0') == std::string_view::npos) return std::nullopt;
  return "The " + std::string(field) + " contains a NUL character.";
}

std::string quote_identifier(EngineKind kind, std::string_view identifier) {
  const char q = identifier_quote(kind);
  std::string out;
  out.reserve(identifier.size() + 2);
  out.push_back(q);
  for (char c : identifier) {
    out.push_back(c);
    // Doubling the quote keeps an inner quote from ending the identifier: for MySQL, a`b becomes
    // `a``b`.
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

std::string browse_statement(EngineKind kind, std::string_view schema, std::string_view relation,
                             std::uint64_t limit, std::uint64_t offset) {
  return "SELECT * FROM " + quote_identifier(kind, schema) + "." +
         quote_identifier(kind, relation) + " LIMIT " + std::to_string(limit) + " OFFSET " +
         std::to_string(offset);
}

namespace {

std::string where_clause(std::string_view filter) {
  // A filter of only white space adds no clause. The newlines put the user's text on lines of its
  // own, so a trailing "--" comment in it ends before the closing parenthesis.
  if (trim_unicode(filter).empty()) return {};
  std::string clause = " WHERE (\n";
  clause += filter;
  clause += "\n)";
  return clause;
}

}  // namespace

std::string browse_statement(EngineKind kind, std::string_view schema, std::string_view relation,
                             const PageQuery& page) {
  std::string sql = "SELECT * FROM " + quote_identifier(kind, schema) + "." +
                    quote_identifier(kind, relation) + where_clause(page.filter);
  if (page.order_column) {
    sql += " ORDER BY " + quote_identifier(kind, *page.order_column) +
           (page.descending ? " DESC" : " ASC");
    for (const std::string& column : page.tie_breakers) {
      // A tie breaker equal to the order column is skipped, so that column appears only once in
      // ORDER BY.
      if (column != *page.order_column) sql += ", " + quote_identifier(kind, column) + " ASC";
    }
  }
  sql += " LIMIT " + std::to_string(page.limit) + " OFFSET " + std::to_string(page.offset);
  return sql;
}

std::string count_statement(EngineKind kind, std::string_view schema, std::string_view relation,
                            std::string_view filter) {
  // Uses the same where_clause as browse_statement, so the count covers the rows the filtered
  // pages walk through.
  return "SELECT COUNT(*) FROM " + quote_identifier(kind, schema) + "." +
         quote_identifier(kind, relation) + where_clause(filter);
}

}  // namespace db_client
