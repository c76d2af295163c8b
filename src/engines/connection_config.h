// engines/connection_config.h
//
// One saved connection as the program holds it in memory. The password and
// the connected flag live only in this process; the rest is the stored form
// of the shared document.
#pragma once

#include <cstdint>
#include <string>

#include "engines/uuid.h"
#include "engines/value.h"

namespace db_client {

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
  bool is_sample = false;
  bool connected = false;  // runtime flag, never stored

  friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// Where a connection points, on one line: "in-memory", "no file" or the file
// path for SQLite; "{host}:{port}/{database}" as stored for the servers.
[[nodiscard]] std::string target_text(const ConnectionConfig& config);

}  // namespace db_client
