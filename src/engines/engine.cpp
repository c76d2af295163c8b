// engines/engine.cpp — engine selection and the shared browse path.
#include "engines/engine.h"

#include <malloc.h>

#include <mutex>

#include "engines/rows.h"

namespace db_client {

Result<QueryResult> LiveConnection::browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit, std::uint64_t offset) {
  return run_statement(browse_statement(kind(), schema, relation, limit, offset));
}

void keep_result_memory() {
  static std::once_flag once;
  // The heap keeps this much free space at its top when it shrinks: room
  // for two results at their byte limit.
  std::call_once(once, [] { mallopt(M_TOP_PAD, static_cast<int>(2 * MAX_RESULT_BYTES)); });
}

Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config, AuthProblem* auth) {
  if (config.is_sample) return connect_sample();
  // The entry may come from another participant's document: nothing that
  // the input checks refuse reaches an engine.
  if (auto problem = find_field_problem(config)) return fail(std::move(problem->message));
  switch (config.engine) {
    case EngineKind::SQLite:
      return connect_sqlite(config);
    case EngineKind::PostgreSQL:
      return connect_postgres(config, auth);
    case EngineKind::MySQL:
      return connect_mysql(config, auth);
  }
  return fail("unknown database engine");
}

std::string trusted_ca_file(const ConnectionConfig& config) {
  return config.tls_ca_file.empty() ? "/etc/ssl/certs/ca-certificates.crt" : config.tls_ca_file;
}

std::string target_text(const ConnectionConfig& config) {
  if (config.engine == EngineKind::SQLite) {
    if (config.file_path == ":memory:") return "in-memory";
    if (config.file_path.empty()) return "no file";
    return config.file_path;
  }
  return config.host + ":" + std::to_string(config.port) + "/" + config.database;
}

}  // namespace db_client
