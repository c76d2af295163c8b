// session/statement_splitter.cpp — one pass over the text that steps over
// literals and comments by the engine's rules, watches the words for routine
// bodies, and cuts at the delimiter wherever no body is open.
#include "session/statement_splitter.h"

#include <array>
#include <string>

namespace db_client {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_word_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80;
}

// Identifiers of every engine may hold digits and "$" after their first
// character.
bool is_word_char(char c) {
  return is_word_start(c) || (c >= '0' && c <= '9') || c == '$';
}

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

// Words a routine keyword may stand after in its CREATE statement
// (CREATE OR REPLACE DEFINER = user @ host TEMPORARY TRIGGER …).
constexpr std::size_t ROUTINE_KEYWORD_REACH = 8;

class Splitter {
 public:
  Splitter(std::string_view text, EngineKind engine) : text_(text), engine_(engine) {}

  std::vector<StatementSpan> run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      if (delimiter_ != ";" && text_.compare(i, delimiter_.size(), delimiter_) == 0) {
        cut(i, i + delimiter_.size());
        i += delimiter_.size();
        continue;
      }
      const char c = text_[i];
      if (is_space(c)) {
        ++i;
        continue;
      }
      if (const std::size_t after = skip_comment(i); after != i) {
        i = after;
        continue;
      }
      if (const std::size_t after = skip_literal(i); after != i) {
        code(i, after);
        i = after;
        continue;
      }
      if (c == ';' && delimiter_ == ";") {
        resolve_pending_end();
        if (depth_ == 0) {
          cut(i, i + 1);
          ++i;
          continue;
        }
        code(i, i + 1);
        ++i;
        continue;
      }
      if (is_word_start(c)) {
        std::size_t j = i + 1;
        while (j < n && is_word_char(text_[j])) ++j;
        const std::string word = upper(text_.substr(i, j - i));
        if (engine_ == EngineKind::MySQL && code_begin_ == NONE && word == "DELIMITER" &&
            (j == n || text_[j] == ' ' || text_[j] == '\t')) {
          i = change_delimiter(j);
          region_begin_ = i;
          continue;
        }
        code(i, j);
        on_word(word);
        i = j;
        continue;
      }
      if (c >= '0' && c <= '9') {
        // A number, with whatever letters follow it (1e5, 0x1F).
        std::size_t j = i + 1;
        while (j < n && is_word_char(text_[j])) ++j;
        code(i, j);
        i = j;
        continue;
      }
      code(i, i + 1);
      ++i;
    }
    if (code_begin_ != NONE) {
      spans_.push_back({code_begin_, code_end_, region_begin_, n});
    }
    return std::move(spans_);
  }

 private:
  static constexpr std::size_t NONE = std::string_view::npos;

  void code(std::size_t from, std::size_t to) {
    if (code_begin_ == NONE) code_begin_ = from;
    code_end_ = to;
  }

  void cut(std::size_t at, std::size_t after) {
    (void)at;
    if (code_begin_ != NONE) spans_.push_back({code_begin_, code_end_, region_begin_, after});
    region_begin_ = after;
    code_begin_ = NONE;
    code_end_ = 0;
    words_ = 0;
    creates_ = false;
    routine_ = false;
    depth_ = 0;
    pending_end_ = false;
  }

  // The DELIMITER command of the MySQL client: the rest of its line names
  // the new delimiter. Returns where the next statement may start.
  std::size_t change_delimiter(std::size_t from) {
    const std::size_t n = text_.size();
    std::size_t i = from;
    while (i < n && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < n && !is_space(text_[j])) ++j;
    if (j > i) delimiter_ = std::string(text_.substr(i, j - i));
    const std::size_t line_end = text_.find('\n', j);
    return line_end == NONE ? n : line_end + 1;
  }

  // An END inside a body closes the innermost BEGIN or CASE unless the word
  // after it says it closes a block that was never counted (END IF, END
  // LOOP, …); that word is only known once it comes.
  void resolve_pending_end() {
    if (!pending_end_) return;
    pending_end_ = false;
    if (depth_ > 0) --depth_;
  }

  void on_word(const std::string& word) {
    ++words_;
    if (pending_end_) {
      pending_end_ = false;
      if (one_of(word, {"IF", "LOOP", "WHILE", "REPEAT", "FOR"})) return;
      if (depth_ > 0) --depth_;
      if (word == "CASE") return;
    }
    if (words_ == 1) creates_ = word == "CREATE";
    if (creates_ && !routine_ && words_ <= ROUTINE_KEYWORD_REACH &&
        one_of(word, {"TRIGGER", "FUNCTION", "PROCEDURE", "EVENT"})) {
      routine_ = true;
      return;
    }
    if (!routine_) return;
    if (word == "BEGIN") {
      ++depth_;
    } else if (word == "CASE" && depth_ > 0) {
      ++depth_;
    } else if (word == "END" && depth_ > 0) {
      pending_end_ = true;
    }
  }

  // Past the comment that starts at `i`, or `i` when none starts there.
  std::size_t skip_comment(std::size_t i) const {
    const std::size_t n = text_.size();
    const char c = text_[i];
    const char next = i + 1 < n ? text_[i + 1] : '\0';
    bool line_comment = false;
    if (c == '-' && next == '-') {
      // MySQL reads "--" as a comment only before white space or a control
      // character ("1--1" is arithmetic there).
      line_comment = engine_ != EngineKind::MySQL || i + 2 >= n ||
                     static_cast<unsigned char>(text_[i + 2]) <= ' ';
    } else if (c == '#' && engine_ == EngineKind::MySQL) {
      line_comment = true;
    }
    if (line_comment) {
      const std::size_t end = text_.find('\n', i);
      return end == NONE ? n : end + 1;
    }
    if (c == '/' && next == '*') {
      const bool nests = engine_ == EngineKind::PostgreSQL;
      std::size_t depth = 1;
      std::size_t j = i + 2;
      while (depth > 0) {
        const std::size_t close = text_.find("*/", j);
        if (close == NONE) return n;
        const std::size_t open = nests ? text_.find("/*", j) : NONE;
        if (open < close) {
          ++depth;
          j = open + 2;
        } else {
          --depth;
          j = close + 2;
        }
      }
      return j;
    }
    return i;
  }

  // Past the quoted literal or identifier that starts at `i`, or `i`.
  std::size_t skip_literal(std::size_t i) const {
    const char c = text_[i];
    const bool word_before = i > 0 && is_word_char(text_[i - 1]);
    switch (engine_) {
      case EngineKind::PostgreSQL:
        if (c == '\'') return quoted(i, '\'', false);
        if (c == '"') return quoted(i, '"', false);
        if ((c == 'E' || c == 'e') && !word_before && i + 1 < text_.size() && text_[i + 1] == '\'')
          return quoted(i + 1, '\'', true);
        if (c == '$' && !word_before) return dollar_quoted(i);
        return i;
      case EngineKind::MySQL:
        if (c == '\'' || c == '"') return quoted(i, c, true);
        if (c == '`') return quoted(i, '`', false);
        return i;
      case EngineKind::SQLite:
        if (c == '\'' || c == '"' || c == '`') return quoted(i, c, false);
        if (c == '[') {
          const std::size_t close = text_.find(']', i + 1);
          return close == NONE ? text_.size() : close + 1;
        }
        return i;
    }
    return i;
  }

  // A literal opened by `quote` at `open`: a doubled quote stays inside it,
  // and with `backslashes` a backslash escapes the next byte.
  std::size_t quoted(std::size_t open, char quote, bool backslashes) const {
    const std::size_t n = text_.size();
    std::size_t j = open + 1;
    while (j < n) {
      const char c = text_[j];
      if (backslashes && c == '\\') {
        j += 2;
        continue;
      }
      if (c == quote) {
        if (j + 1 < n && text_[j + 1] == quote) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }

  // $tag$ … $tag$, the tag empty or an identifier without "$".
  std::size_t dollar_quoted(std::size_t open) const {
    const std::size_t n = text_.size();
    std::size_t j = open + 1;
    if (j < n && is_word_start(text_[j])) {
      while (j < n && is_word_char(text_[j]) && text_[j] != '$') ++j;
    }
    if (j >= n || text_[j] != '$') return open;
    const std::string_view tag = text_.substr(open, j - open + 1);
    const std::size_t close = text_.find(tag, j + 1);
    return close == NONE ? n : close + tag.size();
  }

  std::string_view text_;
  EngineKind engine_;
  std::string delimiter_ = ";";
  std::vector<StatementSpan> spans_;
  std::size_t region_begin_ = 0;
  std::size_t code_begin_ = NONE;
  std::size_t code_end_ = 0;
  // Words of the current statement, and what they say about a routine body.
  std::size_t words_ = 0;
  bool creates_ = false;
  bool routine_ = false;
  std::size_t depth_ = 0;
  bool pending_end_ = false;
};

}  // namespace

std::vector<StatementSpan> split_statements(std::string_view sql, EngineKind engine) {
  return Splitter(sql, engine).run();
}

std::optional<StatementSpan> statement_at(std::string_view sql, std::size_t caret,
                                          EngineKind engine) {
  const std::vector<StatementSpan> spans = split_statements(sql, engine);
  if (spans.empty()) return std::nullopt;
  const StatementSpan* previous = nullptr;
  for (const StatementSpan& span : spans) {
    if (caret >= span.begin && caret <= span.region_end) return span;
    if (span.begin > caret) {
      if (previous != nullptr &&
          sql.substr(previous->end, caret - previous->end).find('\n') == std::string_view::npos) {
        return *previous;
      }
      return span;
    }
    previous = &span;
  }
  return *previous;
}

}  // namespace db_client
