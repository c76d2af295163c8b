// engines/engine_pg.cpp — PostgreSQL sessions: connect, run one statement,
// cancel.
//
// Every statement is prepared unnamed and executed in one pipeline segment,
// so its answer starts after a single round trip; row-returning ones stream
// in single-row mode, converted as they arrive, and nothing beyond the result
// limits is held. Values come in text format: the type's output function in
// the session writes each one as psql shows it, whatever the type (the
// binary format would need a decoder per type, and some texts, such as the
// names of reg* values or money in the server's locale, only the server can
// write).
#include "engines/engine_pg.h"

#include <poll.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "engines/cancel_thread.h"
#include "engines/pg_errors.h"
#include "engines/rows.h"

namespace db_client {
namespace {

constexpr std::string_view ABORTED_TRANSACTION =
    "\nThe transaction is aborted and must be rolled back (ROLLBACK).";

void ignore_notice(void*, const char*) {}

// Reads what is left of a run's pipeline segment, up to its sync, and leaves
// pipeline mode so the session is ready for the next statement.
void finish_pipeline(PGconn* conn) {
  // At most the two commands of the segment end before the sync.
  for (int ends = 0; ends <= 2;) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) {
      if (PQstatus(conn) == CONNECTION_BAD) break;
      ++ends;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r);
    PQclear(r);
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status == PGRES_COPY_OUT) {
      char* buffer = nullptr;
      while (PQgetCopyData(conn, &buffer, 0) > 0) PQfreemem(buffer);
    } else if (status == PGRES_COPY_IN) {
      if (PQputCopyEnd(conn, "COPY from the client is not supported") < 0) break;
    } else if (status == PGRES_COPY_BOTH) {
      break;
    }
  }
  (void)PQexitPipelineMode(conn);
}

bool is_copy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// A failure read once the statement's segment is over: inside a transaction
// the server now ignores everything but its end, and the user has to know
// why.
std::string with_transaction_state(PGconn* conn, std::string error) {
  if (PQtransactionStatus(conn) == PQTRANS_INERROR) error += ABORTED_TRANSACTION;
  return error;
}

class PgCancelHandle final : public CancelHandle {
 public:
  explicit PgCancelHandle(std::shared_ptr<PGcancel> token) : token_(std::move(token)) {}

  void cancel(std::function<void()> delivered) override {
    if (!token_) {
      if (delivered) delivered();
      return;
    }
    // PQcancel returns once the server has signalled the session's
    // backend, which drops a cancel that reaches it while no statement
    // runs: after `delivered` a late cancel can stop nothing.
    const bool started = start_cancel_thread("db-pg-cancel", [token = token_, delivered] {
      char error[256];
      (void)PQcancel(token.get(), error, sizeof error);
      if (delivered) delivered();
    });
    // A cancel that cannot start is ignored; the statement runs on.
    if (!started && delivered) delivered();
  }

 private:
  std::shared_ptr<PGcancel> token_;  // freed with its last copy
};

}  // namespace

// The rows of the executed statement one at a time, whether they come as
// single-row results or (should single-row mode not take) in one result.
class PgRowSource {
 public:
  PgRowSource(PGconn* conn, PgResult first, int columns)
      : conn_(conn), current_(std::move(first)), columns_(columns) {}

  // True when a row is ready, false at the end.
  Result<bool> next() {
    if (current_ && ++row_ < PQntuples(current_.get())) return true;
    if (ended_ || PQresultStatus(current_.get()) == PGRES_TUPLES_OK) {
      ended_ = true;
      return false;
    }
    // Free the previous row first, so its memory serves the next one.
    current_.reset();
    current_.reset(PQgetResult(conn_));
    row_ = 0;
    if (!current_) {
      ended_ = true;
      return false;
    }
    const ExecStatusType status = PQresultStatus(current_.get());
    if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
      if (status == PGRES_TUPLES_OK) ended_ = true;
      if (PQntuples(current_.get()) == 0) return false;
      if (PQnfields(current_.get()) < columns_) {
        return fail("PostgreSQL returned a row with a missing column");
      }
      return true;
    }
    ended_ = true;
    if (is_copy(status)) return fail("COPY to or from the client is not supported");
    return fail(pg_error_text(conn_, current_.get()));
  }

  // The current row's value of `column`: null for SQL NULL.
  [[nodiscard]] const char* value(int column, int& length) const {
    length = PQgetlength(current_.get(), row_, column);
    // Only an empty value can be NULL: most cells need no third call.
    if (length == 0 && PQgetisnull(current_.get(), row_, column)) return nullptr;
    return PQgetvalue(current_.get(), row_, column);
  }

  void release() { current_.reset(); }

 private:
  PGconn* conn_;
  PgResult current_;
  int row_ = -1;
  bool ended_ = false;
  int columns_;
};

namespace {

// Interrupts the statement running on `conn` and returns once the server has
// the request; the statement then ends with an error that the caller reads.
void interrupt_now(PGconn* conn) {
  PGcancel* token = PQgetCancel(conn);
  if (token == nullptr) return;
  char error[256];
  (void)PQcancel(token, error, sizeof error);
  PQfreeCancel(token);
}

// The streamed rows of a statement.
class PgCursor final : public RowCursor {
 public:
  PgCursor(PGconn* conn, PgRowSource source, std::vector<PgCellKind> kinds, bool utf8,
           bool may_interrupt)
      : conn_(conn),
        source_(std::move(source)),
        kinds_(std::move(kinds)),
        utf8_(utf8),
        may_interrupt_(may_interrupt) {}
  ~PgCursor() override {
    // A cancel that arrives after the statement ended finds the session
    // idle and is ignored by the server.
    if (!ended_ && may_interrupt_) interrupt_now(conn_);
    finish();
  }
  PgCursor(const PgCursor&) = delete;
  PgCursor& operator=(const PgCursor&) = delete;

  Result<bool> advance() override {
    Result<bool> more = source_.next();
    if (!more || !*more) ended_ = true;
    // The segment of a failed statement is over: the session's transaction
    // state now tells whether the failure aborted it.
    if (!more) {
      finish();
      return fail(with_transaction_state(conn_, std::move(more.error())));
    }
    return more;
  }
  Status convert(Row& row) override {
    row.reserve(kinds_.size());
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      int length = 0;
      const char* value = source_.value(static_cast<int>(i), length);
      append_pg_cell(row, value, static_cast<std::size_t>(length), kinds_[i], utf8_);
    }
    return {};
  }

 private:
  void finish() {
    if (finished_) return;
    finished_ = true;
    source_.release();
    finish_pipeline(conn_);
  }

  PGconn* conn_;
  PgRowSource source_;
  std::vector<PgCellKind> kinds_;
  bool utf8_;
  bool may_interrupt_;
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace

bool read_pipeline_answer(PGconn* conn, PgResult& answer) {
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      return false;
    }
    if (!answer) {
      answer.reset(r);
    } else {
      PQclear(r);
    }
  }
  return PQstatus(conn) != CONNECTION_BAD;
}

bool read_pipeline_sync(PGconn* conn) {
  PgResult r(PQgetResult(conn));
  return r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
}

PgConnection::PgConnection(PGconn* conn) : conn_(conn) {
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

bool PgConnection::alive() {
  // An idle session hears from the server only when something happened
  // (a notice, or its end: the error that says why, then the closed socket).
  for (int round = 0; round < 3; ++round) {
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return true;
    if (PQconsumeInput(conn_) == 0) return false;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::texts_are_utf8() const {
  // The server converts every text to the client encoding (UTF-8 unless a
  // statement changed it), except in a SQL_ASCII database, whose bytes it
  // passes on unchecked. libpq keeps both settings up to date.
  const char* server_encoding = PQparameterStatus(conn_, "server_encoding");
  const char* client_encoding = PQparameterStatus(conn_, "client_encoding");
  return server_encoding != nullptr && client_encoding != nullptr &&
         std::string_view(server_encoding) != "SQL_ASCII" &&
         std::string_view(client_encoding) == "UTF8";
}

std::shared_ptr<CancelHandle> PgConnection::cancel_handle() {
  std::shared_ptr<PGcancel> token(PQgetCancel(conn_), [](PGcancel* c) {
    if (c != nullptr) PQfreeCancel(c);
  });
  if (!token.get()) token.reset();
  return std::make_shared<PgCancelHandle>(std::move(token));
}

std::string PgConnection::server_version() const {
  const char* version = PQparameterStatus(conn_, "server_version");
  return "PostgreSQL " + std::string(version != nullptr ? version : "(unknown version)");
}

std::string PgConnection::encryption() const {
  if (PQsslInUse(conn_) == 0) return {};
  const char* protocol = PQsslAttribute(conn_, "protocol");
  return protocol != nullptr ? std::string(protocol) : std::string("TLS");
}

Result<Catalog> PgConnection::load_catalog() {
  return load_pg_system_catalog(conn_);
}

Result<Catalog> PgConnection::load_catalog_information_schema() {
  return load_pg_catalog(conn_, true);
}

void PgConnection::prepare_for_counting() {
  // A lock held by the user's own session (LOCK TABLE, an ALTER under way)
  // is waited for briefly; a count that takes long keeps its estimate.
  PgResult set(PQexec(conn_,
                      "SET lock_timeout = '1s'; SET statement_timeout = '60s'; "
                      "SET default_transaction_read_only = on"));
}

Result<Catalog> PgConnection::load_catalog_one_by_one() {
  return load_pg_catalog(conn_, false);
}

Result<StartedStatement> PgConnection::start_statement(std::string_view sql, EarlyEnd early_end) {
  const std::string text(sql);
  // Interrupting a statement inside a transaction block would abort the
  // whole transaction; outside one it undoes only a statement that reads.
  status_before_statement_ = PQtransactionStatus(conn_);
  const bool may_interrupt =
      early_end == EarlyEnd::Interrupt && status_before_statement_ == PQTRANS_IDLE;
  // Prepare and execute travel in one segment: a failed prepare makes the
  // server skip the execution, and the answers tell the two failures apart.
  if (!PQenterPipelineMode(conn_)) return fail(pg_error_text(conn_, nullptr));
  if (!PQsendPrepare(conn_, "", text.c_str(), 0, nullptr) ||
      !PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) || !PQpipelineSync(conn_)) {
    std::string error = pg_error_text(conn_, nullptr);
    finish_pipeline(conn_);
    return fail(std::move(error));
  }
  const auto locate = [&](const PGresult* failed) {
    error_offset_ = pg_error_offset(failed, text);
  };
  PgResult prepared;
  (void)read_pipeline_answer(conn_, prepared);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    locate(prepared.get());
    std::string error = pg_error_text(conn_, prepared.get());
    if (pg_refused_several_statements(prepared.get())) {
      error = "Only one SQL statement at a time is supported: " + error;
    }
    finish_pipeline(conn_);
    return fail(with_transaction_state(conn_, std::move(error)));
  }
  prepared.reset();
  (void)PQsetSingleRowMode(conn_);
  PgResult first(PQgetResult(conn_));
  const ExecStatusType status = PQresultStatus(first.get());
  Result<StartedStatement> started = [&]() -> Result<StartedStatement> {
    if (!first) return fail(pg_error_text(conn_, nullptr));
    if (is_copy(status)) return fail("COPY to or from the client is not supported");
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
      locate(first.get());
      return fail(pg_error_text(conn_, first.get()));
    }
    if (PQnfields(first.get()) == 0) {
      Result<QueryResult> counted = count_result(std::move(first));
      if (!counted) return std::unexpected(std::move(counted.error()));
      StartedStatement done;
      done.finished = std::move(*counted);
      return done;
    }
    return row_result(std::move(first), may_interrupt);
  }();
  // A cursor finishes the segment when it is done with the rows; otherwise
  // the rest of the answer is read and dropped now.
  if (!started || !started->cursor) finish_pipeline(conn_);
  if (!started) return fail(with_transaction_state(conn_, std::move(started.error())));
  return started;
}

Result<QueryResult> PgConnection::count_result(PgResult answer) {
  // A statement without result columns that still yields rows (SELECT FROM
  // a table) reports its count at the end of them.
  while (PQresultStatus(answer.get()) == PGRES_SINGLE_TUPLE) {
    answer.reset();
    answer.reset(PQgetResult(conn_));
  }
  const ExecStatusType status = PQresultStatus(answer.get());
  if (!answer) return fail(pg_error_text(conn_, nullptr));
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return fail(pg_error_text(conn_, answer.get()));
  }
  std::uint64_t affected = 0;
  const std::string_view count = PQcmdTuples(answer.get());
  std::from_chars(count.data(), count.data() + count.size(), affected);
  QueryResult result;
  result.affected_rows = affected;
  return result;
}

Result<StartedStatement> PgConnection::row_result(PgResult first, bool may_interrupt) {
  const int ncols = PQnfields(first.get());
  StartedStatement started;
  std::vector<PgCellKind> kinds;
  started.columns.reserve(static_cast<std::size_t>(ncols));
  kinds.reserve(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    started.columns.emplace_back(PQfname(first.get(), i));
    kinds.push_back(pg_cell_kind(PQftype(first.get(), i)));
  }
  PgRowSource source(conn_, std::move(first), ncols);
  started.cursor = std::make_unique<PgCursor>(conn_, std::move(source), std::move(kinds),
                                              texts_are_utf8(), may_interrupt);
  return started;
}

namespace {

constexpr const char* BULK_CURSOR = "dbc_bulk_read";
constexpr int BULK_BATCH = 20000;

bool command_ok(PGconn* conn, const char* sql) {
  PgResult r(PQexec(conn, sql));
  return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
}

}  // namespace

// The rows of a cursor, fetched in batches in a transaction of its own,
// which ends (and the cursor with it) when the reading does.
class PgBatchCursor final : public RowCursor {
 public:
  PgBatchCursor(PGconn* conn, PgConnection& owner, PgResult first, std::vector<PgCellKind> kinds,
                bool utf8)
      : conn_(conn),
        owner_(owner),
        batch_(std::move(first)),
        kinds_(std::move(kinds)),
        utf8_(utf8) {}
  ~PgBatchCursor() override {
    batch_.reset();
    // Read to its end the statement counts as run, as when streamed; left
    // early (Stop, an error) it is undone.
    (void)command_ok(conn_, complete_ ? "COMMIT" : "ROLLBACK");
  }
  PgBatchCursor(const PgBatchCursor&) = delete;
  PgBatchCursor& operator=(const PgBatchCursor&) = delete;

  Result<bool> advance() override {
    if (++row_ < PQntuples(batch_.get())) return true;
    if (PQntuples(batch_.get()) < BULK_BATCH) {
      complete_ = true;
      return false;
    }
    batch_.reset();
    Result<PgResult> next = owner_.fetch_batch();
    if (!next) return std::unexpected(std::move(next.error()));
    batch_ = std::move(*next);
    row_ = 0;
    if (PQntuples(batch_.get()) > 0) return true;
    complete_ = true;
    return false;
  }
  Status convert(Row& row) override {
    row.reserve(kinds_.size());
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      const int column = static_cast<int>(i);
      const int length = PQgetlength(batch_.get(), row_, column);
      const char* value = length == 0 && PQgetisnull(batch_.get(), row_, column)
                              ? nullptr
                              : PQgetvalue(batch_.get(), row_, column);
      append_pg_cell(row, value, static_cast<std::size_t>(length), kinds_[i], utf8_);
    }
    return {};
  }

 private:
  PGconn* conn_;
  PgConnection& owner_;
  PgResult batch_;
  std::vector<PgCellKind> kinds_;
  bool utf8_;
  int row_ = -1;
  bool complete_ = false;
};

Result<PgResult> PgConnection::fetch_batch() {
  const std::string fetch = "FETCH FORWARD " + std::to_string(BULK_BATCH) + " FROM " + BULK_CURSOR;
  PgResult batch(PQexecParams(conn_, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(batch.get()) != PGRES_TUPLES_OK) {
    return fail(pg_error_text(conn_, batch.get()));
  }
  return batch;
}

Result<StartedStatement> PgConnection::start_bulk_read(std::string_view sql) {
  // Inside the user's transaction a failing DECLARE would abort it: the
  // rows then stream as any statement's do.
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    return start_statement(sql, EarlyEnd::Interrupt);
  }
  if (!command_ok(conn_, "BEGIN")) return start_statement(sql, EarlyEnd::Interrupt);
  // The text goes after the DECLARE as it is: the server takes one query
  // there (never a second statement), and a text that is not a query (SHOW,
  // EXPLAIN …) fails here and streams instead.
  const std::string declare =
      std::string("DECLARE ") + BULK_CURSOR + " NO SCROLL CURSOR FOR " + std::string(sql);
  PgResult declared(PQexecParams(conn_, declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(declared.get()) != PGRES_COMMAND_OK) {
    (void)command_ok(conn_, "ROLLBACK");
    return start_statement(sql, EarlyEnd::Interrupt);
  }
  Result<PgResult> first = fetch_batch();
  if (!first) {
    std::string error = std::move(first.error());
    (void)command_ok(conn_, "ROLLBACK");
    return fail(std::move(error));
  }
  PGresult* batch = first->get();
  const int ncols = PQnfields(batch);
  std::vector<PgCellKind> kinds;
  StartedStatement started;
  for (int i = 0; i < ncols; ++i) {
    started.columns.emplace_back(PQfname(batch, i));
    kinds.push_back(pg_cell_kind(PQftype(batch, i)));
  }
  started.cursor = std::make_unique<PgBatchCursor>(conn_, *this, std::move(*first),
                                                   std::move(kinds), texts_are_utf8());
  return started;
}

Result<std::unique_ptr<LiveConnection>> connect_postgres(const ConnectionConfig& config,
                                                         AuthProblem* auth) {
  keep_result_memory();
  for (const auto& [field, value] :
       {std::pair<std::string_view, const std::string&>{"host", config.host},
        {"database name", config.database},
        {"user name", config.user},
        {"password", config.password}}) {
    if (std::optional<std::string> refused = nul_refusal_in(field, value)) return fail(*refused);
  }
  const std::string host = config.host.empty() ? "localhost" : config.host;
  const std::string port = std::to_string(config.port == 0 ? 5432 : config.port);
  // Every value travels as its own keyword, so no field can add options of
  // its own. The TLS mode is always given, so PGSSLMODE cannot weaken it.
  const char* sslmode = "prefer";
  switch (config.tls_mode) {
    case TlsMode::Off:
      sslmode = "disable";
      break;
    case TlsMode::Prefer:
      break;
    case TlsMode::Require:
      sslmode = "require";
      break;
    case TlsMode::VerifyCa:
      sslmode = "verify-ca";
      break;
    case TlsMode::VerifyFull:
      sslmode = "verify-full";
      break;
  }
  std::vector<const char*> keys = {
      "host", "port", "connect_timeout", "application_name", "client_encoding", "sslmode"};
  std::vector<const char*> values = {host.c_str(),     port.c_str(), "10",
                                     "vumo-db-client", "UTF8",       sslmode};
  const auto optional = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  optional("dbname", config.database);
  optional("user", config.user);
  optional("password", config.password);
  // Only the Verify modes are given authorities: libpq would otherwise let
  // a root file turn Require into a check.
  const std::string ca_file = verifies_certificate(config.tls_mode) ? trusted_ca_file(config) : "";
  optional("sslrootcert", ca_file);
  // Through an SSH tunnel: the socket goes to the tunnel's local end, while
  // `host` still names the server for TLS.
  const std::string tunnel_port = std::to_string(config.tunnel_port);
  if (config.tunnel_port != 0) {
    keys.push_back("hostaddr");
    values.push_back("127.0.0.1");
    values[1] = tunnel_port.c_str();
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
  if (conn == nullptr) return fail("the PostgreSQL client could not allocate a connection");
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string_view raw = PQerrorMessage(conn);
    if (auth != nullptr) {
      // 28P01, invalid_password: the server's text (in the C locale the
      // test servers and most servers use) is all libpq keeps of it.
      if (PQconnectionNeedsPassword(conn) != 0) {
        *auth = AuthProblem::PasswordMissing;
      } else if (PQconnectionUsedPassword(conn) != 0 &&
                 raw.find("password authentication failed") != std::string_view::npos) {
        *auth = AuthProblem::PasswordRefused;
      }
    }
    std::string text = pg_error_text(conn, nullptr);
    PQfinish(conn);
    return fail(std::move(text));
  }
  return std::make_unique<PgConnection>(conn);
}

}  // namespace db_client
