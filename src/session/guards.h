// session/guards.h
//
// The destructive-statement decision that puts a confirmation in front of
// statements that may change data or schema. Pure text work: it never fails
// and never consults a database.
#pragma once

#include <string>
#include <string_view>

namespace db_client {

// True unless the text holds exactly one statement whose words, outside
// literals and comments, include none of ALTER, CREATE, DELETE, DROP, INSERT,
// REPLACE, TRUNCATE, UPDATE, MERGE, GRANT, REVOKE. Empty and comment-only texts are destructive.
// The text is read three times — plainly, with MySQL's comments ("#" to the end of the line, the
// code inside "/*!…*/") and with PostgreSQL's nested block comments — and is destructive when any
// reading says so.
[[nodiscard]] bool is_destructive(std::string_view sql);

// The plain reading: the text with every literal and comment replaced by
// one space (a comment running to the end of the text contributes nothing).
[[nodiscard]] std::string strip_literals_and_comments(std::string_view sql);

}  // namespace db_client
