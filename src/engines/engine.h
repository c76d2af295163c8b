// engines/engine.h
//
// The engine contract. Every call except CancelHandle::cancel runs on the
// database worker thread and blocks it until the engine returns; none of them
// retries. Failures are error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// What is needed to interrupt the statement running on a live connection from
// another thread. cancel() is fire and forget: it never blocks on the worker,
// never touches the LiveConnection and ignores every failure. `delivered`,
// when given, is called exactly once (on any thread) when the request has
// reached the server or has been given up, so that the caller can hold its
// next statement back until a late cancel can no longer reach it.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  virtual void cancel(std::function<void()> delivered = {}) = 0;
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
  // Whether the session is inside a transaction it opened (BEGIN, START
  // TRANSACTION, SAVEPOINT outside one …) and has not ended yet; asked
  // after every statement. Never contacts the server.
  [[nodiscard]] virtual bool in_transaction() const = 0;
  // Called after a statement for which a cancel was fired, once that cancel
  // was delivered: makes sure that it cannot stop the next statement (a
  // server that keeps a kill for an idle session spends it here). Errors
  // are dropped.
  virtual void absorb_cancel() {}
  // A fresh handle for cancelling the next statement. Never fails.
  [[nodiscard]] virtual std::shared_ptr<CancelHandle> cancel_handle() = 0;
  // The server's product and version as the server states it, e.g.
  // "PostgreSQL 15.4"; for SQLite the library's version.
  [[nodiscard]] virtual std::string server_version() const = 0;
  // The TLS protocol protecting the session, e.g. "TLSv1.3"; empty when the
  // session is not encrypted (always for SQLite, which has no network).
  [[nodiscard]] virtual std::string encryption() const { return {}; }
};

// The authorities a Verify mode trusts: the connection's CA file, or the
// system's bundle of trusted certificates.
[[nodiscard]] std::string trusted_ca_file(const ConnectionConfig& config);

// Why a connect failed, where the program can help the user: the server
// asked for a password and was given none, or refused the one given.
enum class AuthProblem { None, PasswordMissing, PasswordRefused };

// Opens a connection: a config marked as the sample builds the sample
// database whatever its other fields say; otherwise its engine decides.
// On failure `auth` (when given) says whether the password was the
// problem; it is left alone on success.
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config,
                                                              AuthProblem* auth = nullptr);

// The engines behind connect().
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sqlite(
    const ConnectionConfig& config);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sample();
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_postgres(
    const ConnectionConfig& config, AuthProblem* auth = nullptr);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_mysql(const ConnectionConfig& config,
                                                                    AuthProblem* auth = nullptr);

}  // namespace db_client
