// engines/engine.cpp — engine selection and the shared browse path.
#include "engines/engine.h"

namespace db_client {

Result<QueryResult> LiveConnection::browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit, std::uint64_t offset) {
  return run_statement(browse_statement(kind(), schema, relation, limit, offset));
}

Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config) {
  if (config.is_sample) return connect_sample();
  // The entry may come from another participant's document: nothing that
  // the input checks refuse reaches an engine.
  if (auto problem = find_field_problem(config)) return fail(std::move(problem->message));
  switch (config.engine) {
    case EngineKind::SQLite:
      return connect_sqlite(config);
    case EngineKind::PostgreSQL:
      return connect_postgres(config);
    case EngineKind::MySQL:
      return connect_mysql(config);
  }
  return fail("unknown database engine");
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
