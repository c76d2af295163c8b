#include "engines/connection_config.h"

#include <gtest/gtest.h>

#include "engines/engine.h"

namespace db_client {
namespace {

// An entry of the shared document may come from another participant: the
// engines refuse what the dialog would have refused, before any network or
// file is touched.
TEST(ConnectionConfig, ConnectRefusesFieldsThatWouldBecomeOptions) {
  const struct {
    EngineKind engine;
    std::string host, database, user;
    std::string message_start;
  } cases[] = {
      {EngineKind::PostgreSQL, "localhost sslmode=disable", "db", "u", "The host may not"},
      {EngineKind::PostgreSQL, "a,b", "db", "u", "The host may contain only"},
      {EngineKind::MySQL, "host=evil", "db", "u", "The host is a host name"},
      {EngineKind::MySQL, "-x", "db", "u", "The host may contain only"},
      {EngineKind::PostgreSQL, "localhost", "x' OR '1", "u", "The database name"},
      {EngineKind::MySQL, "localhost", "db", std::string("u\0v", 3), "The user name"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config;
    config.engine = c.engine;
    config.host = c.host;
    config.port = 1;  // nothing listens: a refusal here never reached a server
    config.database = c.database;
    config.user = c.user;
    auto r = connect(config);
    ASSERT_FALSE(r) << c.host;
    EXPECT_TRUE(r.error().starts_with(c.message_start)) << r.error();
  }
}

TEST(ConnectionConfig, SuggestedNames) {
  const struct {
    EngineKind engine;
    std::string host, database, file_path, name;
  } cases[] = {
      {EngineKind::PostgreSQL, "db.internal", "analytics", "", "analytics @ db.internal"},
      {EngineKind::MySQL, "", "shop", "", "shop @ localhost"},
      {EngineKind::MySQL, "h", "", "", "h"},
      {EngineKind::SQLite, "h", "d", "/srv/music.sqlite", "music"},
      {EngineKind::SQLite, "", "", "/srv/archive.tar.gz", "archive.tar"},
      {EngineKind::SQLite, "", "", "/srv/.hidden", ".hidden"},
      {EngineKind::SQLite, "", "", "plain", "plain"},
      {EngineKind::SQLite, "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggested_connection_name(c.engine, c.host, c.database, c.file_path), c.name);
  }
}

}  // namespace
}  // namespace db_client
