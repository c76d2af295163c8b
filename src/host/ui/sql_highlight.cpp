// host/ui/sql_highlight.cpp
#include "host/ui/sql_highlight.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/ui/utf8_edit.h"

namespace vumo_ui {
namespace {

// Sorted, upper case: the statements, clauses, operators, common types and
// functions of SQLite, PostgreSQL and MySQL that read best emphasised.
constexpr std::array<std::string_view, 150> KEYWORDS = {
    "ABORT",        "ADD",
    "ALL",          "ALTER",
    "ANALYZE",      "AND",
    "ANY",          "AS",
    "ASC",          "AUTOINCREMENT",
    "AVG",          "BEGIN",
    "BETWEEN",      "BIGINT",
    "BLOB",         "BOOLEAN",
    "BY",           "CASCADE",
    "CASE",         "CAST",
    "CHAR",         "CHECK",
    "COALESCE",     "COLLATE",
    "COLUMN",       "COMMIT",
    "CONFLICT",     "CONSTRAINT",
    "COUNT",        "CREATE",
    "CROSS",        "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "DATABASE",     "DATE",
    "DECIMAL",      "DEFAULT",
    "DELETE",       "DESC",
    "DESCRIBE",     "DISTINCT",
    "DO",           "DOUBLE",
    "DROP",         "ELSE",
    "END",          "ESCAPE",
    "EXCEPT",       "EXISTS",
    "EXPLAIN",      "FALSE",
    "FETCH",        "FIRST",
    "FLOAT",        "FOR",
    "FOREIGN",      "FROM",
    "FULL",         "GLOB",
    "GRANT",        "GROUP",
    "HAVING",       "IF",
    "ILIKE",        "IN",
    "INDEX",        "INNER",
    "INSERT",       "INT",
    "INTEGER",      "INTERSECT",
    "INTERVAL",     "INTO",
    "IS",           "JOIN",
    "JSON",         "KEY",
    "LAST",         "LEFT",
    "LIKE",         "LIMIT",
    "MAX",          "MIN",
    "NATURAL",      "NEXT",
    "NO",           "NOT",
    "NOTHING",      "NULL",
    "NULLS",        "NUMERIC",
    "OFFSET",       "ON",
    "ONLY",         "OR",
    "ORDER",        "OUTER",
    "OVER",         "PARTITION",
    "PRAGMA",       "PRIMARY",
    "REAL",         "RECURSIVE",
    "REFERENCES",   "RELEASE",
    "RENAME",       "REPLACE",
    "RESTRICT",     "RETURNING",
    "REVOKE",       "RIGHT",
    "ROLLBACK",     "ROUND",
    "ROW",          "ROWS",
    "SAVEPOINT",    "SCHEMA",
    "SELECT",       "SERIAL",
    "SET",          "SHOW",
    "SMALLINT",     "SUM",
    "TABLE",        "TEMP",
    "TEMPORARY",    "TEXT",
    "THEN",         "TIME",
    "TIMESTAMP",    "TO",
    "TRANSACTION",  "TRIGGER",
    "TRUE",         "TRUNCATE",
    "UNION",        "UNIQUE",
    "UPDATE",       "USE",
    "USING",        "VACUUM",
    "VALUES",       "VARCHAR",
    "VIEW",         "WHEN",
    "WHERE",        "WINDOW",
    "WITH",         "WITHOUT",
};

// ASCII decimal digits only, tested directly on the byte, so the check does not depend on the
// locale or on whether char is signed.
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// End of a quoted run starting at `i` (on the quote); a doubled quote is
// part of the run.
std::size_t quoted_end(std::string_view s, std::size_t i, char quote) {
  // Scanning starts after the opening quote. Example: for 'it''s' at offset 0, the quote at 3 is
  // followed by another quote, so j jumps to 5, and the quote at 6 closes the run, which ends at
  // 7.
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == quote) {
      // Two quotes in a row are an escaped quote inside the run, not its end, so both are skipped.
      if (j + 1 < s.size() && s[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  // With no closing quote, the run reaches the end of the text, which is how an unterminated
  // string or identifier gets highlighted.
  return s.size();
}

}  // namespace

bool is_sql_keyword(std::string_view word) {
  // A word longer than 24 bytes cannot be a keyword, and the limit also bounds the fixed stack
  // buffer that is filled below.
  if (word.empty() || word.size() > 24) return false;
  std::array<char, 24> upper{};
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    // Any non-ASCII byte means the word is not a keyword, which also keeps toupper on plain ASCII.
    if (c >= 0x80) return false;
    upper[i] = static_cast<char>(std::toupper(c));
  }
  // The binary search works only while KEYWORDS stays sorted in byte order and in upper case, so a
  // new entry must be placed where that order puts it.
  return std::binary_search(KEYWORDS.begin(), KEYWORDS.end(),
                            std::string_view(upper.data(), word.size()));
}

std::vector<SqlSpan> highlight_sql(std::string_view s) {
  // A single left-to-right pass. Each branch moves i past the token it read, so the spans come out
  // in order and never overlap, and bytes that match no branch get no span and stay plain text.
  std::vector<SqlSpan> spans;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    if (c == '-' && next == '-') {
      // A line comment ends before the newline, which stays plain. When there is no newline, find
      // returns npos and min clamps the end to n.
      const std::size_t end = std::min(s.find('\n', i), n);
      spans.push_back({i, end, SqlToken::Comment});
      i = end;
    } else if (c == '/' && next == '*') {
      const std::size_t close = s.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 2;
      spans.push_back({i, end, SqlToken::Comment});
      i = end;
    } else if (c == '\'') {
      const std::size_t end = quoted_end(s, i, '\'');
      spans.push_back({i, end, SqlToken::String});
      i = end;
    } else if (c == '"' || c == '`') {
      // Double quotes and backticks both mark identifiers. Passing c means each one closes only on
      // its own kind of quote.
      const std::size_t end = quoted_end(s, i, c);
      spans.push_back({i, end, SqlToken::Identifier});
      i = end;
    } else if ((digit(c) || (c == '.' && digit(next))) && (i == 0 || !utf8::word_byte(s[i - 1]))) {
      std::size_t j = i;
      if (c == '0' && (next == 'x' || next == 'X')) {
        // The "0x" prefix is taken even when no hex digits follow it.
        j += 2;
        while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
      } else {
        while (j < n && digit(s[j])) ++j;
        // The fraction is optional, and a trailing dot belongs to the number, so "1." is a single
        // number span.
        if (j < n && s[j] == '.') {
          ++j;
          while (j < n && digit(s[j])) ++j;
        }
        if (j < n && (s[j] == 'e' || s[j] == 'E')) {
          std::size_t k = j + 1;
          if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
          // The exponent is taken only when a digit follows the optional sign. In "2e+", j stays
          // on 'e', and the check below then reads "2e" as a word with no span.
          if (k < n && digit(s[k])) {
            j = k;
            while (j < n && digit(s[j])) ++j;
          }
        }
      }
      if (j < n && utf8::word_byte(s[j])) {
        // Not a number but a word that starts with digits (1st, 2fa).
        while (j < n && utf8::word_byte(s[j])) ++j;
      } else {
        spans.push_back({i, j, SqlToken::Number});
      }
      i = j;
    } else if (utf8::word_byte(c)) {
      std::size_t j = i;
      while (j < n && utf8::word_byte(s[j])) ++j;
      if (is_sql_keyword(s.substr(i, j - i))) spans.push_back({i, j, SqlToken::Keyword});
      i = j;
    } else {
      // Operators, blanks and punctuation advance by one byte and produce no span.
      ++i;
    }
  }
  return spans;
}

}  // namespace vumo_ui
