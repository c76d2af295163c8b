// engines/mysql_test_support.h — the throwaway MariaDB server of the tests
// and benchmarks: its coordinates from DBC_MY_*.
#pragma once

#include <cstdlib>
#include <optional>

#include "engines/engine.h"

namespace db_client {

// The server's coordinates, or none when a DBC_MY_* variable is missing.
inline std::optional<ConnectionConfig> mysql_test_config() {
  const char* host = std::getenv("DBC_MY_HOST");
  const char* port = std::getenv("DBC_MY_PORT");
  const char* user = std::getenv("DBC_MY_USER");
  const char* password = std::getenv("DBC_MY_PASSWORD");
  const char* database = std::getenv("DBC_MY_DATABASE");
  if (!host || !port || !user || !password || !database) return std::nullopt;
  ConnectionConfig config;
  config.engine = EngineKind::MySQL;
  config.name = "test server";
  config.host = host;
  config.port = static_cast<std::uint16_t>(std::atoi(port));
  config.user = user;
  config.password = password;
  config.database = database;
  return config;
}

}  // namespace db_client
