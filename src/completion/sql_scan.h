// completion/sql_scan.h
//
// Just enough lexing of SQL for completion: the tokens of the statement
// that holds the caret (its region, as the session's statement splitter
// cuts the text), with each engine's quoting and comments ('…' with
// doubled quotes; "…" and `…` quoted names, […] on SQLite; -- and /* */
// comments; on PostgreSQL nested block comments, E'…' escapes and
// $tag$…$tag$ bodies; on MySQL # comments and backslash escapes). Pure
// functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engines/connection_config.h"

namespace db_client {

struct SqlToken {
  enum class Kind {
    Word,    // a bare word: keyword or name
    Quoted,  // a quoted name ("…", `…`); text holds the name without quotes
    Dot,
    Comma,
    Open,   // (
    Close,  // )
    Other,  // operators, numbers' punctuation, string literals
  };
  Kind kind = Kind::Other;
  std::size_t begin = 0;  // byte offsets in the whole text
  std::size_t end = 0;
  std::string text;  // the word, or the unquoted name
};

struct StatementAt {
  std::size_t begin = 0;  // byte range of the statement's region in the text
  std::size_t end = 0;
  // True when the caret is inside a string literal, a comment or a quoted
  // name that is not closed before it: nothing is completed there.
  bool in_literal = false;
  std::vector<SqlToken> tokens;  // of the whole statement, in order
};

// The tokens of the statement whose region holds the byte offset `caret`
// (session/statement_splitter.h); the whole text when it holds no
// statement yet.
[[nodiscard]] StatementAt scan_statement(std::string_view text, std::size_t caret,
                                         EngineKind engine);

// True for the bytes of a bare word: ASCII letters, digits, '_', '$' and
// every byte of a non-ASCII character.
[[nodiscard]] bool sql_word_byte(char c);

}  // namespace db_client
