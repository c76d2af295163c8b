/*
 * Tests the connection probe against an in-memory SQLite database, a SQLite path that cannot be
 * opened, and the PostgreSQL and MySQL test servers. wait_for polls the probe every 5 ms for up to
 * 30 s, turning a missing answer into a failure. It also checks that an answer is handed out once.
 * For the servers, the summary must end with the encryption wording matching the report, and a
 * wrong password must fail.
 */
#include "session/connection_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engines/test_servers.h"

namespace db_client {
namespace {

// Takes the probe by value so the test owns it until the answer arrives.
Result<ProbeReport> wait_for(ConnectionProbe probe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = probe.poll()) {
      EXPECT_FALSE(probe.poll()) << "an answer is handed out once";
      return *answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fail("no answer");
}

TEST(ConnectionProbe, ReportsVersionAndEncryptionOrTheError) {
  ConnectionConfig memory;
  memory.engine = EngineKind::SQLite;
  memory.file_path = ":memory:";
  auto sqlite = wait_for(start_probe(memory));
  ASSERT_TRUE(sqlite) << sqlite.error();
  EXPECT_TRUE(sqlite->server_version.starts_with("SQLite 3."));
  EXPECT_EQ(probe_summary(EngineKind::SQLite, *sqlite), "Connected: " + sqlite->server_version);

  ConnectionConfig missing = memory;
  missing.file_path = "/nonexistent-dir/x.db";
  auto failed = wait_for(start_probe(missing));
  ASSERT_FALSE(failed);
  // The error text passed through here is the one SQLite gives for an unopenable file.
  EXPECT_EQ(failed.error(), "unable to open database file");

  for (EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL}) {
    auto server = test_server_config(engine);
    ASSERT_TRUE(server);
    auto report = wait_for(start_probe(*server));
    ASSERT_TRUE(report) << report.error();
    // The MySQL test server identifies itself as MariaDB.
    EXPECT_TRUE(report->server_version.starts_with(engine == EngineKind::MySQL ? "MariaDB "
                                                                               : "PostgreSQL "))
        << report->server_version;
    const std::string summary = probe_summary(engine, *report);
    EXPECT_TRUE(summary.ends_with(report->encryption.empty()
                                      ? " \u00b7 not encrypted"
                                      : " \u00b7 encrypted (" + report->encryption + ")"))
        << summary;

    server->password = "wrong";
    EXPECT_FALSE(wait_for(start_probe(*server)));
  }
}

}  // namespace
}  // namespace db_client
