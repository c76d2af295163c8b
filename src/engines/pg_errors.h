// engines/pg_errors.h
//
// The short texts by which libpq failures reach the user: the kind of the
// failure ("db error", "connection closed", …), never the server's own
// message, detail or hint. Worker thread (they read the connection).
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace db_client {

// A failed command: "db error" when the server reported it (the result
// carries a SQLSTATE), otherwise the kind of the client-side failure read
// from libpq's message. `result` may be null (a send that failed).
[[nodiscard]] std::string pg_error_text(PGconn* conn, const PGresult* result);

// A connection that could not be opened: "db error" when the server refused
// it (wrong password, unknown database), "invalid configuration",
// "authentication error" or "error connecting to server".
[[nodiscard]] std::string pg_connect_error_text(std::string_view message);

// The kind of a client-side failure on an open connection, from libpq's
// message.
[[nodiscard]] std::string pg_io_error_text(std::string_view message);

}  // namespace db_client
