// engines/sqlite_catalog.h — the statements the SQLite catalog runs (the
// relations, then their columns, foreign keys and indexes through the
// table-valued pragmas), for benchmarks that compare the engine with plain
// sqlite3 running the same ones.
#pragma once

#include <string>
#include <vector>

namespace db_client {

[[nodiscard]] std::vector<std::string> sqlite_catalog_statements();

}  // namespace db_client
