// engines/engine_pg.cpp — PostgreSQL engine (being written).
#include "engines/engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> connect_postgres(const ConnectionConfig&) {
  return fail("PostgreSQL support is not built yet");
}
}  // namespace db_client
