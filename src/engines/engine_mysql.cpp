// engines/engine_mysql.cpp — MySQL engine (being written).
#include "engines/engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> connect_mysql(const ConnectionConfig&) {
  return fail("MySQL support is not built yet");
}
}  // namespace db_client
