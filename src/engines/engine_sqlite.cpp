// engines/engine_sqlite.cpp — SQLite engine (being written).
#include "engines/engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> connect_sqlite(const ConnectionConfig&) {
  return fail("SQLite support is not built yet");
}
Result<std::unique_ptr<LiveConnection>> connect_sample() {
  return fail("SQLite support is not built yet");
}
}  // namespace db_client
