// session/guards.cpp — the destructive-statement decision.
#include "session/guards.h"

#include <array>
#include <vector>

#include "engines/value.h"

namespace db_client {

namespace {

// How a reading of the text treats the comment forms that differ between
// servers.
struct Reading {
  // "#" starts a line comment (MySQL, MariaDB).
  bool hash_comments = false;
  // "/*!" and "/*M!" comments hold code that the server runs (MySQL,
  // MariaDB).
  bool executable_comments = false;
  // Block comments nest (PostgreSQL).
  bool nested_comments = false;
};

std::string strip(std::string_view sql, const Reading& reading) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool in_executable = false;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote stays inside the literal; backslashes mean nothing.
      std::size_t j = i + 1;
      for (;;) {
        const std::size_t close = sql.find(c, j);
        if (close == std::string_view::npos) {
          j = n;
          break;
        }
        if (close + 1 < n && sql[close + 1] == c) {
          j = close + 2;
          continue;
        }
        j = close + 1;
        break;
      }
      out.push_back(' ');
      i = j;
    } else if ((c == '-' && i + 1 < n && sql[i + 1] == '-') ||
               (c == '#' && reading.hash_comments)) {
      const std::size_t end = sql.find('\n', i + 1);
      if (end == std::string_view::npos) break;
      out.push_back(' ');
      i = end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      if (reading.executable_comments && !in_executable &&
          (sql.substr(i + 2, 1) == "!" || sql.substr(i + 2, 2) == "M!" ||
           sql.substr(i + 2, 2) == "m!")) {
        // Its content is read as code; its end is a separator.
        in_executable = true;
        out.push_back(' ');
        i += sql[i + 2] == '!' ? 3 : 4;
        continue;
      }
      std::size_t depth = 1;
      std::size_t j = i + 2;
      while (depth > 0) {
        const std::size_t close = sql.find("*/", j);
        if (close == std::string_view::npos) {
          j = n;
          break;
        }
        const std::size_t open =
            reading.nested_comments ? sql.find("/*", j) : std::string_view::npos;
        if (open < close) {
          ++depth;
          j = open + 2;
        } else {
          --depth;
          j = close + 2;
        }
      }
      if (depth > 0) break;
      out.push_back(' ');
      i = j;
    } else if (in_executable && c == '*' && i + 1 < n && sql[i + 1] == '/') {
      in_executable = false;
      out.push_back(' ');
      i += 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string strip_literals_and_comments(std::string_view sql) {
  return strip(sql, Reading{});
}

namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::size_t count_statements(std::string_view stripped) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = stripped.find(';', start);
    const std::string_view piece = stripped.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!trim_unicode(piece).empty()) ++count;
    if (end == std::string_view::npos) return count;
    start = end + 1;
  }
}

constexpr std::array<std::string_view, 11> DESTRUCTIVE_WORDS = {
    "ALTER",    "CREATE", "DELETE", "DROP",  "INSERT", "REPLACE",
    "TRUNCATE", "UPDATE", "MERGE",  "GRANT", "REVOKE"};

}  // namespace

namespace {

bool is_destructive_reading(const std::string& stripped) {
  if (count_statements(stripped) != 1) return true;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < stripped.size();) {
    if (!is_letter(stripped[i])) {
      ++i;
      continue;
    }
    std::string word;
    while (i < stripped.size() && is_letter(stripped[i])) {
      const char c = stripped[i++];
      word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    words.push_back(std::move(word));
  }
  // A common table expression only reads unless it holds one of the words
  // below (PostgreSQL's data-modifying WITH … INSERT / UPDATE / DELETE).
  if (words.empty()) return true;
  for (const std::string& word : words) {
    for (std::string_view bad : DESTRUCTIVE_WORDS) {
      if (word == bad) return true;
    }
  }
  return false;
}

}  // namespace

bool is_destructive(std::string_view sql) {
  // The plain reading decides; the servers' own comment forms can hide from
  // it code that the server runs ("# don't…" on MySQL turns the rest of the
  // text into a literal for the plain reading), so a text is also
  // destructive when the reading of MySQL or of PostgreSQL says so. These
  // readings only ever add a confirmation.
  static constexpr Reading READINGS[] = {
      {},
      {.hash_comments = true, .executable_comments = true},
      {.nested_comments = true},
  };
  for (const Reading& reading : READINGS) {
    if (is_destructive_reading(strip(sql, reading))) return true;
  }
  return false;
}

}  // namespace db_client
