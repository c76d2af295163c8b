// engines/pg_test_support.h — the throwaway PostgreSQL server of the tests
// and benchmarks: its coordinates from DBC_PG_*, sessions on it, and
// schemas that are dropped again. Missing coordinates are a failure.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engines/engine_pg.h"
#include "engines/test_servers.h"

namespace db_client {

inline std::optional<ConnectionConfig> pg_test_config() {
  return test_server_config(EngineKind::PostgreSQL);
}

inline Result<std::unique_ptr<PgConnection>> pg_test_connect(
    std::optional<ConnectionConfig> config = pg_test_config()) {
  if (!config) return fail("no PostgreSQL test server (DBC_PG_* missing)");
  Result<std::unique_ptr<LiveConnection>> live = connect_postgres(*config);
  if (!live) return std::unexpected(live.error());
  return std::unique_ptr<PgConnection>(static_cast<PgConnection*>(live->release()));
}

// A schema with a name unique to this process, dropped with everything in
// it at the end of the scope.
class PgSchema {
 public:
  PgSchema(PgConnection& conn, const std::string& prefix) : conn_(conn) {
    static std::atomic<int> counter{0};
    name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    (void)conn_.run_statement("DROP SCHEMA IF EXISTS " + name + " CASCADE");
    (void)conn_.run_statement("CREATE SCHEMA " + name);
  }
  ~PgSchema() { (void)conn_.run_statement("DROP SCHEMA IF EXISTS " + name + " CASCADE"); }
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;

  std::string name;

 private:
  PgConnection& conn_;
};

}  // namespace db_client
