// engines/pg_errors.h
//
// libpq failures as the texts users read. What the server reported reads as
// psql writes it: "ERROR: message (SQLSTATE)", then a "DETAIL: …" and a
// "HINT: …" line when the server sent them. Failures of the client side (a
// refused connection, a lost session) are libpq's own message, tidied into
// plain lines. Worker thread (they read the connection).
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace db_client {

// A failed command: the server's report when `result` carries one (it has a
// SQLSTATE), otherwise libpq's message for the result or, failing that, for
// the connection. `result` may be null (a send that failed).
[[nodiscard]] std::string pg_error_text(PGconn* conn, const PGresult* result);

// True when the server refused a text because it holds several statements
// (an unnamed prepared statement takes one).
[[nodiscard]] bool pg_refused_several_statements(const PGresult* result);

// Where the server located the error in the statement `sql` it was given:
// its position (1-based, counted in characters) as a byte offset into `sql`.
// None when the report names no position or the position lies outside `sql`.
[[nodiscard]] std::optional<std::size_t> pg_error_offset(const PGresult* result,
                                                         std::string_view sql);

// libpq's message tidied for the status line: no trailing line break, no
// tab indentation, one space after a severity ("FATAL:  x" → "FATAL: x").
[[nodiscard]] std::string pg_tidy_message(std::string_view message);

}  // namespace db_client
