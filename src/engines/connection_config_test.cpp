#include "engines/connection_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engines/engine.h"
#include "engines/test_servers.h"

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

namespace db_client {
namespace {

// The password prompt opens only when the password is what failed.
TEST(ConnectionConfig, ConnectSaysWhenThePasswordIsTheProblem) {
  for (EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL}) {
    const auto server = test_server_config(engine);
    ASSERT_TRUE(server);
    const struct {
      const char* what;
      std::string password;
      std::string database;
      AuthProblem auth;
    } cases[] = {
        {"none given", "", server->database, AuthProblem::PasswordMissing},
        {"wrong", "not the password", server->database, AuthProblem::PasswordRefused},
        {"right password, no such database", server->password, "dbc_no_such_database",
         AuthProblem::None},
    };
    for (const auto& c : cases) {
      ConnectionConfig config = *server;
      config.password = c.password;
      config.database = c.database;
      AuthProblem auth = AuthProblem::None;
      auto r = connect(config, &auth);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(auth, c.auth) << engine_label(engine) << ", " << c.what << ": " << r.error();
    }
    AuthProblem untouched = AuthProblem::PasswordRefused;
    ASSERT_TRUE(connect(*server, &untouched));
    EXPECT_EQ(untouched, AuthProblem::PasswordRefused) << "left alone on success";
  }
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

// The throwaway servers speak TLS with a certificate for "localhost" signed
// by the test CA (DBC_TLS_CA): every mode on both engines, Verify full
// refusing the address the certificate does not name, and the Verify modes
// refusing a server whose authority is not trusted.
TEST(ConnectionConfig, EachTlsModeOnBothServers) {
  const char* ca = std::getenv("DBC_TLS_CA");
  ASSERT_NE(ca, nullptr) << "needs the TLS-enabled servers of scripts/test";
  for (EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL}) {
    const auto server = test_server_config(engine);
    ASSERT_TRUE(server);
    const struct {
      TlsMode mode;
      std::string host;
      std::string ca_file;
      bool connects;
      bool encrypted;
    } cases[] = {
        {TlsMode::Off, "127.0.0.1", "", true, false},
        {TlsMode::Prefer, "127.0.0.1", "", true, true},
        {TlsMode::Require, "127.0.0.1", "", true, true},
        {TlsMode::VerifyCa, "127.0.0.1", ca, true, true},
        {TlsMode::VerifyCa, "127.0.0.1", "", false, false},  // the system's authorities
        {TlsMode::VerifyFull, "localhost", ca, true, true},
        {TlsMode::VerifyFull, "127.0.0.1", ca, false, false},  // not the certificate's name
        {TlsMode::VerifyFull, "localhost", "", false, false},
    };
    for (const auto& c : cases) {
      ConnectionConfig config = *server;
      config.tls_mode = c.mode;
      config.host = c.host;
      config.tls_ca_file = c.ca_file;
      const std::string what = std::string(engine_label(engine)) + ", " +
                               std::string(tls_mode_label(c.mode)) + ", " + c.host +
                               (c.ca_file.empty() ? ", system CAs" : ", test CA");
      auto live = connect(config);
      ASSERT_EQ(live.has_value(), c.connects) << what << ": " << (live ? "" : live.error());
      if (!live) continue;
      EXPECT_EQ(!(*live)->encryption().empty(), c.encrypted) << what;
      if (c.encrypted) {
        EXPECT_TRUE((*live)->encryption().starts_with("TLS")) << what;
      }
      // The session works, encrypted or not.
      auto answer = (*live)->run_statement("SELECT 1");
      EXPECT_TRUE(answer) << what << ": " << (answer ? "" : answer.error());
    }
  }
}

}  // namespace
}  // namespace db_client
