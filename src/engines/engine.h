// engines/engine.h
//
// The engine contract. Every call except CancelHandle::cancel runs on the
// database worker thread and blocks it until the engine returns; none of them
// retries. Failures are error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// What is needed to interrupt the statement running on a live connection from
// another thread. cancel() is fire and forget: it never blocks on the worker,
// never touches the LiveConnection and ignores every failure.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  virtual void cancel() = 0;
};

// One open database session, owned by the worker thread.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;

  [[nodiscard]] virtual EngineKind kind() const = 0;
  // Every schema, relation, column, foreign key and index, and the row count
  // of every table. Fails as a whole except for row counts.
  [[nodiscard]] virtual Result<Catalog> load_catalog() = 0;
  // Runs exactly one statement under the shared limits.
  [[nodiscard]] virtual Result<QueryResult> run_statement(std::string_view sql) = 0;
  // One page of a relation's rows: the browse statement through run_statement.
  [[nodiscard]] virtual Result<QueryResult> browse_rows(std::string_view schema,
                                                        std::string_view relation,
                                                        std::uint64_t limit, std::uint64_t offset);
  // A fresh handle for cancelling the next statement. Never fails.
  [[nodiscard]] virtual std::shared_ptr<CancelHandle> cancel_handle() = 0;
  // The server's product and version as the server states it, e.g.
  // "PostgreSQL 15.4"; for SQLite the library's version.
  [[nodiscard]] virtual std::string server_version() const = 0;
  // The TLS protocol protecting the session, e.g. "TLSv1.3"; empty when the
  // session is not encrypted (always for SQLite, which has no network).
  [[nodiscard]] virtual std::string encryption() const { return {}; }
};

// Opens a connection: a config marked as the sample builds the sample
// database whatever its other fields say; otherwise its engine decides.
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config);

// The engines behind connect().
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sqlite(
    const ConnectionConfig& config);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sample();
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_postgres(
    const ConnectionConfig& config);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_mysql(const ConnectionConfig& config);

}  // namespace db_client
