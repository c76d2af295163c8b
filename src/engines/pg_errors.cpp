// engines/pg_errors.cpp — libpq failures as texts.
//
// A server's report comes as fields (severity, SQLSTATE, message, detail,
// hint, position); libpq's own failures only as a message whose layout is
// made for a terminal (tab-indented continuation lines, a trailing line
// feed).
#include "engines/pg_errors.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace db_client {
namespace {

const char* field(const PGresult* result, int code) {
  return result == nullptr ? nullptr : PQresultErrorField(result, code);
}

bool has_text(const char* text) {
  return text != nullptr && *text != '\0';
}

}  // namespace

std::string pg_tidy_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // A continuation line: its indentation goes, the line break stays.
    if (c == '\t' && (out.empty() || out.back() == '\n')) continue;
    out.push_back(c);
    // libpq writes two spaces after a severity ("FATAL:  …").
    if (c == ':' && i + 2 < message.size() && message[i + 1] == ' ' && message[i + 2] == ' ') {
      const std::size_t word = out.find_last_of(" \n", out.size() - 2);
      const std::string_view severity =
          std::string_view(out).substr(word == std::string::npos ? 0 : word + 1);
      if (severity == "ERROR:" || severity == "FATAL:" || severity == "PANIC:") ++i;
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

std::string pg_error_text(PGconn* conn, const PGresult* result) {
  const char* sqlstate = field(result, PG_DIAG_SQLSTATE);
  if (has_text(sqlstate)) {
    const char* severity = field(result, PG_DIAG_SEVERITY);
    const char* primary = field(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string text = has_text(severity) ? severity : "ERROR";
    text += ": ";
    text += has_text(primary) ? primary : "(no message)";
    text += " (";
    text += sqlstate;
    text += ")";
    if (const char* detail = field(result, PG_DIAG_MESSAGE_DETAIL); has_text(detail)) {
      text += "\nDETAIL: ";
      text += detail;
    }
    if (const char* hint = field(result, PG_DIAG_MESSAGE_HINT); has_text(hint)) {
      text += "\nHINT: ";
      text += hint;
    }
    return base::lossy_utf8(text);
  }
  std::string_view message;
  if (result != nullptr) message = PQresultErrorMessage(result);
  if (message.empty() && conn != nullptr) message = PQerrorMessage(conn);
  std::string text = pg_tidy_message(message);
  if (text.empty()) text = "the PostgreSQL client failed without a message";
  return base::lossy_utf8(text);
}

bool pg_refused_several_statements(const PGresult* result) {
  const char* sqlstate = field(result, PG_DIAG_SQLSTATE);
  const char* primary = field(result, PG_DIAG_MESSAGE_PRIMARY);
  // 42601 is every syntax error; the message tells this one apart (in the
  // server's language: a translated message simply gets no prefix).
  return has_text(sqlstate) && std::strcmp(sqlstate, "42601") == 0 && has_text(primary) &&
         std::strstr(primary, "cannot insert multiple commands") != nullptr;
}

std::optional<std::size_t> pg_error_offset(const PGresult* result, std::string_view sql) {
  const char* position = field(result, PG_DIAG_STATEMENT_POSITION);
  if (!has_text(position)) return std::nullopt;
  std::size_t character = 0;
  const char* end = position + std::strlen(position);
  if (std::from_chars(position, end, character).ptr != end || character == 0) return std::nullopt;
  // Count characters (UTF-8 lead bytes) up to the one the server names.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if ((static_cast<unsigned char>(sql[i]) & 0xC0) == 0x80) continue;
    if (++seen == character) return i;
  }
  // Just past the end: the text ended where more was expected.
  if (seen + 1 == character) return sql.size();
  return std::nullopt;
}

}  // namespace db_client
