// session/guards.cpp — the destructive-statement decision.
#include "session/guards.h"

#include <array>
#include <vector>

#include "engines/value.h"

namespace db_client {

std::string strip_literals_and_comments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  const std::size_t n = sql.size();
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
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      out.push_back(' ');
      i = end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      out.push_back(' ');
      i = end + 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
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

bool is_destructive(std::string_view sql) {
  const std::string stripped = strip_literals_and_comments(sql);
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
  if (words.empty()) return true;
  if (words.front() == "WITH") return true;
  for (const std::string& word : words) {
    for (std::string_view bad : DESTRUCTIVE_WORDS) {
      if (word == bad) return true;
    }
  }
  return false;
}

}  // namespace db_client
