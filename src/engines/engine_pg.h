// engines/engine_pg.h
//
// The PostgreSQL engine over libpq. A PgConnection is one session, used by
// the worker thread only; its cancel handles hold a copy of the session's
// cancel token and may be fired from any thread.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "engines/pg_values.h"

namespace db_client {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

class PgRowSource;

class PgConnection final : public LiveConnection {
 public:
  // Takes ownership of an open connection.
  explicit PgConnection(PGconn* conn);
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  [[nodiscard]] EngineKind kind() const override { return EngineKind::PostgreSQL; }
  // The system catalogs, a few queries for the whole database, with the
  // server's row estimates.
  [[nodiscard]] Result<Catalog> load_catalog() override;
  // Values arrive as the server's texts (pg_values.h). A failure that
  // leaves the session's transaction aborted says that it must be rolled
  // back.
  void prepare_for_counting() override;
  [[nodiscard]] Result<StartedStatement> start_statement(std::string_view sql,
                                                         EarlyEnd early_end) override;
  // Outside a transaction block, a cursor fetched in batches of rows: one
  // result per batch instead of one per row.
  [[nodiscard]] Result<StartedStatement> start_bulk_read(std::string_view sql) override;
  [[nodiscard]] std::shared_ptr<CancelHandle> cancel_handle() override;
  [[nodiscard]] std::string server_version() const override;
  [[nodiscard]] std::string encryption() const override;
  [[nodiscard]] bool alive() override;
  // Idle in a transaction, or in one that failed and waits for ROLLBACK.
  [[nodiscard]] bool in_transaction() const override {
    PGTransactionStatusType status = PQtransactionStatus(conn_);
    // While a result is still being read the session reports itself busy;
    // a statement that returns rows leaves the transaction as it found it.
    if (status == PQTRANS_ACTIVE) status = status_before_statement_;
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  // The same catalog from the information_schema views with exact counts,
  // the per-relation queries pipelined (each in its own sync segment, so a
  // failing row count disturbs nothing else) or one round trip per query;
  // kept for comparison.
  [[nodiscard]] Result<Catalog> load_catalog_information_schema();
  [[nodiscard]] Result<Catalog> load_catalog_one_by_one();

  // The underlying session, for tests and benchmarks.
  [[nodiscard]] PGconn* raw() const { return conn_; }

 private:
  // The next batch of the bulk read's cursor.
  friend class PgBatchCursor;
  [[nodiscard]] Result<PgResult> fetch_batch();
  // Whether the server hands out texts as valid UTF-8 right now.
  [[nodiscard]] bool texts_are_utf8() const;
  // The executed statement's answer, starting with its first result: its
  // count when it has no result columns, otherwise its rows.
  [[nodiscard]] Result<QueryResult> count_result(PgResult answer);
  [[nodiscard]] Result<StartedStatement> row_result(PgResult first, bool may_interrupt);

  PGconn* conn_;
  PGTransactionStatusType status_before_statement_ = PQTRANS_IDLE;
};

// Reading the answers of a pipeline, for statements and the catalog alike.
// The first result of the next command, read up to the null that ends that
// command; false when the session broke or a sync came instead.
[[nodiscard]] bool read_pipeline_answer(PGconn* conn, PgResult& answer);
// The sync that closes a segment; false when something else came.
[[nodiscard]] bool read_pipeline_sync(PGconn* conn);

// Reads the whole catalog of the session from the information_schema views;
// with `pipelined` the per-relation queries are sent ahead without waiting
// for each answer.
[[nodiscard]] Result<Catalog> load_pg_catalog(PGconn* conn, bool pipelined);
// The same catalog from the system catalogs (estimated row counts).
[[nodiscard]] Result<Catalog> load_pg_system_catalog(PGconn* conn);
// The statements behind it, for comparisons: the relations first, then the
// ones that take the relations' OIDs as $1.
[[nodiscard]] std::vector<std::string> pg_system_catalog_statements(int server_version);

}  // namespace db_client
