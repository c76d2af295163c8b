// engines/test_servers.h — the throwaway servers of the tests and
// benchmarks: their coordinates from the environment that scripts/test and
// scripts/with-servers set (DBC_PG_* for PostgreSQL, DBC_MY_* for MySQL).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engines/engine.h"

namespace db_client {

// The server's coordinates, or none (with a line on stderr) when one of the
// variables is missing.
inline std::optional<ConnectionConfig> test_server_config(EngineKind kind) {
  const std::string prefix = kind == EngineKind::MySQL ? "DBC_MY_" : "DBC_PG_";
  const auto get = [&](const char* name) { return std::getenv((prefix + name).c_str()); };
  const char* host = get("HOST");
  const char* port = get("PORT");
  const char* user = get("USER");
  const char* password = get("PASSWORD");
  const char* database = get("DATABASE");
  if (!host || !port || !user || !password || !database) {
    std::fprintf(stderr,
                 "%sHOST/PORT/USER/PASSWORD/DATABASE are not set: run under scripts/with-servers\n",
                 prefix.c_str());
    return std::nullopt;
  }
  ConnectionConfig config;
  config.engine = kind;
  config.name = "test server";
  config.host = host;
  config.port = static_cast<std::uint16_t>(std::atoi(port));
  config.user = user;
  config.password = password;
  config.database = database;
  return config;
}

}  // namespace db_client
