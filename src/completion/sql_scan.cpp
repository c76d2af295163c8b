// completion/sql_scan.cpp — a one-pass lexer over the region of the
// statement at the caret.
#include "completion/sql_scan.h"

#include "session/statement_splitter.h"

namespace db_client {

bool sql_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         u == '_' || u == '$';
}

namespace {

// End of a quoted run opened at `i`; a doubled quote stays inside, and so
// does an escaped character when `backslash`. `closed` tells whether the
// run ends before the text does.
std::size_t quoted_end(std::string_view s, std::size_t i, char quote, bool backslash,
                       bool& closed) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (backslash && s[j] == '\\') {
      j += 2;
      continue;
    }
    if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        j += 2;
        continue;
      }
      closed = true;
      return j + 1;
    }
    ++j;
  }
  closed = false;
  return s.size();
}

// A PostgreSQL dollar quote opened at `i` ("$$" or "$tag$"): its end, or
// npos when `i` does not open one.
std::size_t dollar_end(std::string_view s, std::size_t i, bool& closed) {
  std::size_t j = i + 1;
  while (j < s.size() && s[j] != '$') {
    const char c = s[j];
    const bool tag_char = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (j > i + 1 && c >= '0' && c <= '9') ||
                          static_cast<unsigned char>(c) >= 0x80;
    if (!tag_char) return std::string_view::npos;
    ++j;
  }
  if (j >= s.size()) return std::string_view::npos;
  const std::string_view tag = s.substr(i, j - i + 1);
  const std::size_t close = s.find(tag, j + 1);
  closed = close != std::string_view::npos;
  return closed ? close + tag.size() : s.size();
}

// End of a block comment opened at `i`; nested when `nested`.
std::size_t block_comment_end(std::string_view s, std::size_t i, bool nested, bool& closed) {
  std::size_t depth = 1;
  std::size_t j = i + 2;
  while (j + 1 < s.size()) {
    if (s[j] == '*' && s[j + 1] == '/') {
      j += 2;
      if (--depth == 0) {
        closed = true;
        return j;
      }
    } else if (nested && s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else {
      ++j;
    }
  }
  closed = false;
  return s.size();
}

}  // namespace

StatementAt scan_statement(std::string_view text, std::size_t caret, EngineKind engine) {
  // The splitter decides where statements begin and end; the lexer reads
  // the one region, offsets kept relative to the whole text.
  std::size_t region_begin = 0;
  std::size_t region_end = text.size();
  if (const auto span = statement_at(text, caret, engine)) {
    region_begin = span->region_begin;
    region_end = span->region_end;
    // A delimiter that ends the region is not part of what is lexed.
    if (region_end > region_begin && text[region_end - 1] == ';' && caret < region_end) {
      --region_end;
    }
  }
  const std::string_view s = text.substr(0, region_end);
  const bool pg = engine == EngineKind::PostgreSQL;
  const bool lite = engine == EngineKind::SQLite;
  const bool my = engine == EngineKind::MySQL;
  StatementAt current;
  std::vector<SqlToken> tokens;
  bool in_literal = false;
  const auto push = [&](SqlToken::Kind kind, std::size_t a, std::size_t b, std::string word) {
    tokens.push_back(SqlToken{kind, a, b, std::move(word)});
  };
  // A run [a, b) that is not code: the caret inside it (or at the end of
  // an unclosed one) is in a literal.
  const auto opaque = [&](std::size_t a, std::size_t b, bool closed) {
    if (caret > a && (caret < b || (caret == b && !closed))) in_literal = true;
  };

  std::size_t i = region_begin;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    bool closed = true;
    if ((c == '-' && next == '-') || (my && c == '#')) {
      // Typing at the end of a line comment goes on with the comment.
      const std::size_t end = std::min(s.find('\n', i), n);
      opaque(i, end, false);
      i = end;
    } else if (c == '/' && next == '*') {
      const std::size_t end = block_comment_end(s, i, pg, closed);
      opaque(i, end, closed);
      i = end;
    } else if (c == '\'' || (pg && (c == 'e' || c == 'E') && next == '\'' &&
                             (i == 0 || !sql_word_byte(s[i - 1])))) {
      const std::size_t open = c == '\'' ? i : i + 1;
      const std::size_t end = quoted_end(s, open, '\'', my || open != i, closed);
      opaque(open, end, closed);
      push(SqlToken::Kind::Other, i, end, {});
      i = end;
    } else if (c == '"' || c == '`' || (lite && c == '[')) {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = quoted_end(s, i, close, false, closed);
      opaque(i, end, closed);
      std::string name;
      for (std::size_t j = i + 1; j < end - (closed ? 1 : 0); ++j) {
        name += s[j];
        if (s[j] == close && j + 1 < end && s[j + 1] == close) ++j;
      }
      push(SqlToken::Kind::Quoted, i, end, std::move(name));
      i = end;
    } else if (pg && c == '$' && (i == 0 || !sql_word_byte(s[i - 1]))) {
      const std::size_t end = dollar_end(s, i, closed);
      if (end == std::string_view::npos) {
        push(SqlToken::Kind::Other, i, i + 1, "$");
        ++i;
      } else {
        opaque(i, end, closed);
        push(SqlToken::Kind::Other, i, end, {});
        i = end;
      }
    } else if (sql_word_byte(c)) {
      std::size_t j = i;
      while (j < n && sql_word_byte(s[j])) ++j;
      push(SqlToken::Kind::Word, i, j, std::string(s.substr(i, j - i)));
      i = j;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else {
      const SqlToken::Kind kind = c == '.'   ? SqlToken::Kind::Dot
                                  : c == ',' ? SqlToken::Kind::Comma
                                  : c == '(' ? SqlToken::Kind::Open
                                  : c == ')' ? SqlToken::Kind::Close
                                             : SqlToken::Kind::Other;
      push(kind, i, i + 1, std::string(1, c));
      ++i;
    }
  }
  current.begin = region_begin;
  current.end = region_end;
  current.in_literal = in_literal;
  current.tokens = std::move(tokens);
  return current;
}

}  // namespace db_client
