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

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <thread>
#include <utility>

#include "engines/pg_errors.h"
#include "engines/rows.h"

namespace db_client {
namespace {

void ignore_notice(void*, const char*) {}

// Reads what is left of a run's pipeline segment, up to its sync, and leaves
// pipeline mode so the session is ready for the next statement. Returns the
// first error the rest carried (a result cut at a limit whose later rows
// failed).
std::optional<std::string> finish_pipeline(PGconn* conn) {
  std::optional<std::string> error;
  // At most the two commands of the segment end before the sync.
  for (int ends = 0; ends <= 2;) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) {
      if (PQstatus(conn) == CONNECTION_BAD) break;
      ++ends;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_FATAL_ERROR && !error) error = pg_error_text(conn, r);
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
  return error;
}

bool is_copy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

class PgCancelHandle final : public CancelHandle {
 public:
  explicit PgCancelHandle(std::shared_ptr<PGcancel> token) : token_(std::move(token)) {}

  void cancel() override {
    if (!token_) return;
    try {
      std::thread([token = token_] {
        pthread_setname_np(pthread_self(), "db-pg-cancel");
        char error[256];
        (void)PQcancel(token.get(), error, sizeof error);
      }).detach();
    } catch (const std::exception&) {
      // A cancel that cannot start is ignored; the statement runs on.
    }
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

Result<Catalog> PgConnection::load_catalog() {
  return load_pg_catalog(conn_, true);
}

Result<Catalog> PgConnection::load_catalog_one_by_one() {
  return load_pg_catalog(conn_, false);
}

Result<QueryResult> PgConnection::run_statement(std::string_view sql) {
  error_offset_.reset();
  const std::string_view trimmed = trim_unicode(sql);
  if (trimmed.empty()) return empty_statement_result();
  if (std::optional<std::string> refused = nul_refusal(sql, error_offset_)) return fail(*refused);
  const Stopwatch timer;
  const std::string text(trimmed);
  // Prepare and execute travel in one segment: a failed prepare makes the
  // server skip the execution, and the answers tell the two failures apart.
  if (!PQenterPipelineMode(conn_)) return fail(pg_error_text(conn_, nullptr));
  Result<QueryResult> result =
      execute(text, static_cast<std::size_t>(trimmed.data() - sql.data()), timer);
  // Whatever stopped the reading, the rest of the answer is read; an error
  // in it belongs to the rows kept before it.
  std::optional<std::string> rest_error = finish_pipeline(conn_);
  if (result && result->has_result_set && rest_error) result->error = std::move(rest_error);
  // After a failure inside a transaction the server ignores everything but
  // the end of the transaction; the user has to know why.
  if ((!result || result->error) && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    std::string& error = result ? *result->error : result.error();
    error += "\nThe transaction is aborted and must be rolled back (ROLLBACK).";
  }
  return result;
}

Result<QueryResult> PgConnection::execute(const std::string& text, std::size_t lead,
                                          const Stopwatch& timer) {
  if (!PQsendPrepare(conn_, "", text.c_str(), 0, nullptr) ||
      !PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) || !PQpipelineSync(conn_)) {
    return fail(pg_error_text(conn_, nullptr));
  }
  const auto locate = [&](const PGresult* failed) {
    if (std::optional<std::size_t> at = pg_error_offset(failed, text)) error_offset_ = lead + *at;
  };
  PgResult prepared;
  (void)read_pipeline_answer(conn_, prepared);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    locate(prepared.get());
    std::string error = pg_error_text(conn_, prepared.get());
    if (pg_refused_several_statements(prepared.get())) {
      error = "Only one SQL statement at a time is supported: " + error;
    }
    return fail(std::move(error));
  }
  prepared.reset();
  (void)PQsetSingleRowMode(conn_);
  PgResult first(PQgetResult(conn_));
  const ExecStatusType status = PQresultStatus(first.get());
  if (!first) return fail(pg_error_text(conn_, nullptr));
  if (is_copy(status)) return fail("COPY to or from the client is not supported");
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
    locate(first.get());
    return fail(pg_error_text(conn_, first.get()));
  }
  if (PQnfields(first.get()) == 0) return count_result(timer, std::move(first));
  return row_result(timer, std::move(first));
}

Result<QueryResult> PgConnection::count_result(const Stopwatch& timer, PgResult answer) {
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
  result.elapsed_ms = timer.elapsed_ms();
  return result;
}

Result<QueryResult> PgConnection::row_result(const Stopwatch& timer, PgResult first) {
  const int ncols = PQnfields(first.get());
  std::vector<std::string> columns;
  std::vector<PgCellKind> kinds;
  columns.reserve(static_cast<std::size_t>(ncols));
  kinds.reserve(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    columns.emplace_back(PQfname(first.get(), i));
    kinds.push_back(pg_cell_kind(PQftype(first.get(), i)));
  }
  PgRowSource source(conn_, std::move(first), ncols);
  const bool utf8 = texts_are_utf8();
  const auto convert = [&](Row& row) -> Status {
    for (int i = 0; i < ncols; ++i) {
      int length = 0;
      const char* value = source.value(i, length);
      append_pg_cell(row, value, static_cast<std::size_t>(length),
                     kinds[static_cast<std::size_t>(i)], utf8);
    }
    return {};
  };
  Result<QueryResult> result = read_result(
      std::move(columns), timer, [&] { return source.next(); }, convert);
  source.release();
  return result;
}

Result<std::unique_ptr<LiveConnection>> connect_postgres(const ConnectionConfig& config) {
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
  // its own; TLS stays at libpq's default (used when the server offers it).
  std::vector<const char*> keys = {"host", "port", "connect_timeout", "application_name",
                                   "client_encoding"};
  std::vector<const char*> values = {host.c_str(), port.c_str(), "10", "vumo-db-client", "UTF8"};
  const auto optional = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  optional("dbname", config.database);
  optional("user", config.user);
  optional("password", config.password);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/0);
  if (conn == nullptr) return fail("the PostgreSQL client could not allocate a connection");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = pg_error_text(conn, nullptr);
    PQfinish(conn);
    return fail(std::move(text));
  }
  return std::make_unique<PgConnection>(conn);
}

}  // namespace db_client
