// engines/pg_errors.cpp — libpq failures by kind.
//
// libpq marks what the server said with a SQLSTATE; everything else is its
// own message text, which we sort by the phrases libpq uses for each kind.
#include "engines/pg_errors.h"

#include <initializer_list>

namespace db_client {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string pg_io_error_text(std::string_view message) {
  if (contains_any(message, {"server closed the connection", "no connection to the server",
                             "connection not open", "connection pointer is NULL"})) {
    return "connection closed";
  }
  if (contains_any(message, {"timeout expired", "timed out"})) return "timeout waiting for server";
  if (contains_any(message,
                   {"lost synchronization", "unexpected response", "arrived from server while idle",
                    "unexpected message", "unexpected asyncStatus", "server sent data"})) {
    return "unexpected message from server";
  }
  if (contains_any(message, {"insufficient data", "do not agree with length", "invalid message",
                             "message too long", "extraneous data"})) {
    return "error parsing response from server";
  }
  if (contains_any(message, {"could not encode"})) {
    return "error encoding message to server";
  }
  return "error communicating with the server";
}

std::string pg_connect_error_text(std::string_view message) {
  // A refusal by the server carries its severity: "FATAL:  password
  // authentication failed …", "FATAL:  database … does not exist".
  if (contains_any(message, {"FATAL:", "ERROR:", "PANIC:"})) return "db error";
  if (contains_any(message,
                   {"no password supplied", "invalid connection option", "invalid port number",
                    "invalid integer value", "could not match", "invalid sslmode", "invalid value",
                    "missing \"=\"", "unterminated quoted string"})) {
    return "invalid configuration";
  }
  if (contains_any(message, {"SCRAM", "authentication method", "fe_sendauth", "GSSAPI", "SSPI",
                             "Kerberos", "channel binding"})) {
    return "authentication error";
  }
  return "error connecting to server";
}

std::string pg_error_text(PGconn* conn, const PGresult* result) {
  if (result != nullptr && PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr) {
    return "db error";
  }
  std::string_view message;
  if (result != nullptr) message = PQresultErrorMessage(result);
  if (message.empty() && conn != nullptr) message = PQerrorMessage(conn);
  return pg_io_error_text(message);
}

}  // namespace db_client
