// host/ui/sql_highlight.h
//
// The SQL tokens the code editor colours: keywords (case-insensitive),
// '…' strings with doubled quotes, "…" and `…` identifiers, -- line and
// /* */ block comments, and numbers. Everything else is plain text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vumo_ui {

enum class SqlToken { Keyword, String, Identifier, Comment, Number };

struct SqlSpan {
  std::size_t begin = 0;  // byte offsets into the text
  std::size_t end = 0;
  SqlToken kind = SqlToken::Keyword;
  friend bool operator==(const SqlSpan&, const SqlSpan&) = default;
};

// The highlighted spans of `text`, in order and not overlapping. An
// unterminated string or comment runs to the end of the text.
[[nodiscard]] std::vector<SqlSpan> highlight_sql(std::string_view text);

[[nodiscard]] bool is_sql_keyword(std::string_view word);

}  // namespace vumo_ui
