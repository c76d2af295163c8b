// engines/reference_client.h — the servers' own command-line clients (psql,
// mariadb, sqlite3) run on one statement, for tests that compare the
// values the program shows with what those clients print. The statement
// travels in a file, never through the shell; the clients are told to print
// one row's values separated by NUL bytes (psql) or tabs (the others).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engines/connection_config.h"

namespace db_client::reference {

// Runs a shell command; its standard output, or none when it failed.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// A temporary file holding `sql`, removed with the object.
class SqlFile {
 public:
  explicit SqlFile(const std::string& sql) {
    char name[] = "/tmp/dbc-reference-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
      ::close(fd);
      path = name;
      std::ofstream(path) << sql;
    }
  }
  ~SqlFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  SqlFile(const SqlFile&) = delete;
  SqlFile& operator=(const SqlFile&) = delete;
  std::string path;
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// The values of the one row `sql` returns, as psql prints them (NULL as an
// empty text).
inline std::optional<std::vector<std::string>> psql_row(const ConnectionConfig& server,
                                                        const std::string& sql) {
  SqlFile file(sql);
  const std::string command = "PGCLIENTENCODING=UTF8 PGPASSWORD=" + shell_quoted(server.password) +
                              " psql -X -q -A -t -z -0 -v ON_ERROR_STOP=1" + " -h " +
                              shell_quoted(server.host) + " -p " + std::to_string(server.port) +
                              " -U " + shell_quoted(server.user) + " -d " +
                              shell_quoted(server.database) + " -f " + shell_quoted(file.path);
  std::optional<std::string> out = run(command);
  if (!out) return std::nullopt;
  // Values are separated by a NUL, and the row ends with one.
  if (!out->empty() && out->back() == '\0') out->pop_back();
  return split(*out, '\0');
}

// The values of the one row `sql` returns, as the mariadb client prints
// them in batch mode without escaping (NULL as "NULL").
inline std::optional<std::vector<std::string>> mariadb_row(const ConnectionConfig& server,
                                                           const std::string& sql) {
  SqlFile file(sql);
  const std::string command = "MYSQL_PWD=" + shell_quoted(server.password) +
                              " mariadb --batch --raw --skip-column-names -h " +
                              shell_quoted(server.host) + " -P " + std::to_string(server.port) +
                              " -u " + shell_quoted(server.user) + " " +
                              shell_quoted(server.database) + " < " + shell_quoted(file.path);
  std::optional<std::string> out = run(command);
  if (!out) return std::nullopt;
  if (!out->empty() && out->back() == '\n') out->pop_back();
  return split(*out, '\t');
}

// The values of the one row `sql` returns from an in-memory database, as the
// sqlite3 shell prints them (NULL as "NULL").
inline std::optional<std::vector<std::string>> sqlite3_row(const std::string& sql) {
  SqlFile file(sql);
  std::optional<std::string> out =
      run("sqlite3 -batch -noheader -nullvalue NULL -separator '\t' "
          ":memory: < " +
          shell_quoted(file.path));
  if (!out) return std::nullopt;
  if (!out->empty() && out->back() == '\n') out->pop_back();
  return split(*out, '\t');
}

}  // namespace db_client::reference
