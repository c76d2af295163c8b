// session/session_test_support.h — a session connected to one engine for
// tests: SQLite on a fresh file at `sqlite_path`, the servers from
// engines/test_servers.h otherwise. Nothing when it could not connect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engines/test_servers.h"
#include "session/session.h"

namespace db_client {

inline std::optional<Session> connected_session(EngineKind engine, const std::string& sqlite_path) {
  ConnectionConfig config;
  if (engine == EngineKind::SQLite) {
    config.engine = EngineKind::SQLite;
    config.name = "file";
    config.create_file = true;
    config.file_path = sqlite_path;
    std::filesystem::remove(config.file_path);
  } else {
    std::optional<ConnectionConfig> server = test_server_config(engine);
    if (!server) return std::nullopt;
    config = *server;
  }
  config.id = Uuid::random();
  std::optional<Session> s(std::in_place);
  s->add_connection(config, config.password);
  s->settle();
  if (!s->connected()) return std::nullopt;
  return s;
}

}  // namespace db_client
