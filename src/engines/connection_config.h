// engines/connection_config.h
//
// One saved connection as the program holds it in memory. The password and
// the runtime flags live only in this process; the rest is the stored form
// of the shared document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/uuid.h"
#include "engines/value.h"

namespace db_client {

// How a server connection uses TLS. Prefer encrypts when the server offers
// it and goes on in the clear otherwise; Require insists on encryption but
// checks no certificate; Verify CA also checks that a trusted authority
// signed the server's certificate; Verify full also checks that the
// certificate names the host connected to.
enum class TlsMode { Off, Prefer, Require, VerifyCa, VerifyFull };

// "off", "prefer", "require", "verify-ca", "verify-full": the stored form.
[[nodiscard]] std::string_view tls_mode_key(TlsMode mode);
// The stored form back; Prefer for any other text.
[[nodiscard]] TlsMode parse_tls_mode(std::string_view key);
// "Off", "Prefer", "Require", "Verify CA", "Verify full".
[[nodiscard]] std::string_view tls_mode_label(TlsMode mode);
// Whether the mode checks the server's certificate.
[[nodiscard]] inline bool verifies_certificate(TlsMode mode) {
  return mode == TlsMode::VerifyCa || mode == TlsMode::VerifyFull;
}

struct ConnectionConfig {
  Uuid id;
  std::string name;
  EngineKind engine = EngineKind::PostgreSQL;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;  // memory only
  std::string file_path;
  TlsMode tls_mode = TlsMode::Prefer;
  // The trusted authorities' certificates (PEM) for the Verify modes; empty
  // for the system's.
  std::string tls_ca_file;
  // The SSH tunnel the server is reached through (OpenSSH's client): none
  // while ssh_host is empty. Port 0 stands for 22; an empty user for the
  // local one; an empty key file for the agent and ssh's own defaults.
  std::string ssh_host;
  std::uint16_t ssh_port = 0;
  std::string ssh_user;
  std::string ssh_key_file;
  bool is_sample = false;
  bool connected = false;  // runtime flag, never stored
  // Runtime flag, never stored: the user of this process asked for a new
  // SQLite file at file_path, so opening it may create the file. A path
  // read from the shared document is only ever opened, never created.
  bool create_file = false;
  // Runtime, never stored: the local end of this connection's SSH tunnel.
  // When set the engine connects to 127.0.0.1 at this port and keeps `host`
  // for what TLS checks.
  std::uint16_t tunnel_port = 0;

  friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// Where a connection points, on one line: "in-memory", "no file" or the file
// path for SQLite; "{host}:{port}/{database}" as stored for the servers.
[[nodiscard]] std::string target_text(const ConnectionConfig& config);

// The fields of a connection that input checks name.
enum class ConfigField {
  Name,
  Host,
  Port,
  Database,
  User,
  Password,
  FilePath,
  TlsCaFile,
  SshHost,
  SshUser,
  SshKeyFile
};

// A field whose text cannot be used as it stands, and what to tell the user.
struct FieldProblem {
  ConfigField field;
  std::string message;
  friend bool operator==(const FieldProblem&, const FieldProblem&) = default;
};

// The first field (the name last) whose text no engine should
// be given: a host that is not a host name or an address (spaces, quotes,
// '=' or ',' would read as further connection options or hosts), a database
// name with quotes or backslashes, control characters or NUL anywhere, an
// empty SQLite path. Checks only the fields the engine uses; the files
// themselves are not looked at. None when every field is usable.
[[nodiscard]] std::optional<FieldProblem> find_field_problem(const ConnectionConfig& config);

// The name a new connection gets unless the user types one: the file name
// without its extension for SQLite, "{database} @ {host}" for the servers
// (the host alone without a database, "localhost" for an empty host). Empty
// when a SQLite connection has no file yet.
[[nodiscard]] std::string suggested_connection_name(EngineKind engine, std::string_view host,
                                                    std::string_view database,
                                                    std::string_view file_path);

}  // namespace db_client
