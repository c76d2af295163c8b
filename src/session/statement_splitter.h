// session/statement_splitter.h
//
// Splits an editor text into the statements a server would see, by the
// quoting and comment rules of each engine:
//   every engine   '…' literals with doubled quotes, "…" with doubled
//                  quotes, "--" line comments, /* … */ block comments;
//   PostgreSQL     E'…' literals with backslash escapes, $tag$…$tag$ dollar
//                  quotes, nested block comments;
//   MySQL          backslash escapes inside '…' and "…", `…` identifiers,
//                  "#" line comments, "-- " only before white space, and
//                  the client's DELIMITER command;
//   SQLite         `…` and […] identifiers.
// The body of a CREATE TRIGGER / FUNCTION / PROCEDURE / EVENT between BEGIN
// and its END (with CASE … END inside) stays in its statement, semicolons
// and all.
//
// Pure text work on byte offsets; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/value.h"

namespace db_client {

// One statement of a text, as byte offsets into it.
struct StatementSpan {
  // The statement's code: from its first byte that is neither white space
  // nor comment to the end of its last such byte (delimiter excluded).
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where the text that belongs to it starts (just after the previous
  // statement's delimiter) and ends (just after its own delimiter, or the
  // end of the text).
  std::size_t region_begin = 0;
  std::size_t region_end = 0;

  [[nodiscard]] std::string_view of(std::string_view text) const {
    return text.substr(begin, end - begin);
  }
  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};

// Every statement of `sql` in order; pieces holding only white space and
// comments are not statements. An unterminated literal or comment runs to
// the end of the text.
[[nodiscard]] std::vector<StatementSpan> split_statements(std::string_view sql, EngineKind engine);

// The statement the caret at byte `caret` stands in: the one whose region
// holds it. A caret in the white space or comments between two statements
// belongs to the previous one while it is on the line where that one ends,
// otherwise to the next one (the previous one when none follows). None for
// a text without statements.
[[nodiscard]] std::optional<StatementSpan> statement_at(std::string_view sql, std::size_t caret,
                                                        EngineKind engine);

}  // namespace db_client
