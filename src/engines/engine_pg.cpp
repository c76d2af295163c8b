// engines/engine_pg.cpp — PostgreSQL sessions: connect, run one statement,
// cancel.
//
// Every statement is prepared unnamed and described first; row-returning
// ones stream in single-row mode with binary values, so rows are converted
// as they arrive and nothing beyond the result limits is held.
#include "engines/engine_pg.h"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <thread>

#include "engines/pg_errors.h"
#include "engines/rows.h"

namespace db_client {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

constexpr std::string_view MULTI_STATEMENT_PREFIX =
    "Only one SQL statement at a time is supported: ";

void ignore_notice(void*, const char*) {}

// Reads the rest of every pending result so the session is ready again.
void drain(PGconn* conn) {
  while (PGresult* r = PQgetResult(conn)) {
    const ExecStatusType status = PQresultStatus(r);
    PQclear(r);
    if (status == PGRES_COPY_OUT) {
      char* buffer = nullptr;
      while (PQgetCopyData(conn, &buffer, 0) > 0) PQfreemem(buffer);
    } else if (status == PGRES_COPY_IN) {
      if (PQputCopyEnd(conn, "COPY from the client is not supported") < 0) break;
    } else if (status == PGRES_COPY_BOTH) {
      break;
    }
    if (PQstatus(conn) == CONNECTION_BAD) break;
  }
}

// Sends Parse and Describe of the unnamed statement in one pipeline segment
// and returns the answers in order (prepare, then describe), without the
// sync; fewer when the session broke.
std::vector<PgResult> prepare_and_describe(PGconn* conn, const std::string& sql) {
  std::vector<PgResult> answers;
  if (!PQenterPipelineMode(conn)) return answers;
  if (PQsendPrepare(conn, "", sql.c_str(), 0, nullptr) && PQsendDescribePrepared(conn, "") &&
      PQpipelineSync(conn)) {
    // Each command answers with a result and a null; the segment ends with
    // the sync. A broken session answers with nulls only.
    for (int nulls = 0; nulls < 3;) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) {
        ++nulls;
        if (PQstatus(conn) == CONNECTION_BAD) break;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      answers.emplace_back(r);
    }
  }
  (void)PQexitPipelineMode(conn);
  return answers;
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

Result<bool> PgConnection::resolve_types(const std::vector<std::uint32_t>& oids) {
  std::string wanted;
  for (std::uint32_t oid : oids) {
    if (types_.contains(oid)) continue;
    if (std::optional<PgType> builtin = builtin_pg_type(oid)) {
      types_.emplace(oid, std::move(*builtin));
      continue;
    }
    wanted += (wanted.empty() ? "{" : ",") + std::to_string(oid);
  }
  if (wanted.empty()) return false;
  wanted += "}";
  const char* params[] = {wanted.c_str()};
  PgResult lookup(
      PQexecParams(conn_,
                   "SELECT t.oid, t.typname, t.typcategory = 'A' AND t.typelem <> 0, t.typelem, "
                   "COALESCE(e.typname, '') FROM pg_catalog.pg_type t "
                   "LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
                   "WHERE t.oid = ANY($1::pg_catalog.oid[])",
                   1, nullptr, params, nullptr, nullptr, 0));
  if (PQresultStatus(lookup.get()) != PGRES_TUPLES_OK)
    return fail(pg_error_text(conn_, lookup.get()));
  const auto number = [](const char* text) {
    std::uint32_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
  };
  for (int i = 0; i < PQntuples(lookup.get()); ++i) {
    PgType type;
    type.oid = number(PQgetvalue(lookup.get(), i, 0));
    type.name = PQgetvalue(lookup.get(), i, 1);
    type.is_array = std::string_view(PQgetvalue(lookup.get(), i, 2)) == "t";
    type.element_oid = number(PQgetvalue(lookup.get(), i, 3));
    type.element_name = PQgetvalue(lookup.get(), i, 4);
    types_.insert_or_assign(type.oid, std::move(type));
  }
  // A type dropped meanwhile still gets a name for its placeholder.
  for (std::uint32_t oid : oids) {
    if (!types_.contains(oid)) types_.emplace(oid, PgType{oid, std::to_string(oid), false, 0, {}});
  }
  return true;
}

Result<QueryResult> PgConnection::run_statement(std::string_view sql) {
  const std::string_view trimmed = trim_unicode(sql);
  if (trimmed.empty()) return empty_statement_result();
  const Stopwatch timer;
  const std::string text(trimmed);
  // Prepare and describe travel together: one round trip before the
  // execution.
  std::vector<PgResult> answers = prepare_and_describe(conn_, text);
  if (answers.empty() || PQresultStatus(answers[0].get()) != PGRES_COMMAND_OK) {
    return fail(std::string(MULTI_STATEMENT_PREFIX) +
                pg_error_text(conn_, answers.empty() ? nullptr : answers[0].get()));
  }
  if (answers.size() < 2 || PQresultStatus(answers[1].get()) != PGRES_COMMAND_OK) {
    return fail(std::string(MULTI_STATEMENT_PREFIX) +
                pg_error_text(conn_, answers.size() < 2 ? nullptr : answers[1].get()));
  }
  PgResult description = std::move(answers[1]);
  if (PQnfields(description.get()) == 0) return execute_for_count(timer);
  return stream_rows(timer, text, description.get());
}

Result<QueryResult> PgConnection::execute_for_count(const Stopwatch& timer) {
  if (!PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 1)) {
    return fail(pg_error_text(conn_, nullptr));
  }
  PgResult executed(PQgetResult(conn_));
  const ExecStatusType status = PQresultStatus(executed.get());
  std::optional<std::string> error;
  if (!executed) {
    error = pg_error_text(conn_, nullptr);
  } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    error = "unexpected message from server";
  } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = pg_error_text(conn_, executed.get());
  }
  std::uint64_t affected = 0;
  if (!error) {
    const std::string_view count = PQcmdTuples(executed.get());
    std::from_chars(count.data(), count.data() + count.size(), affected);
  }
  executed.reset();
  if (status == PGRES_COPY_IN) (void)PQputCopyEnd(conn_, "COPY from the client is not supported");
  if (status == PGRES_COPY_OUT) {
    char* buffer = nullptr;
    while (PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
  }
  drain(conn_);
  if (error) return fail(std::move(*error));
  QueryResult result;
  result.affected_rows = affected;
  result.elapsed_ms = timer.elapsed_ms();
  return result;
}

Result<QueryResult> PgConnection::stream_rows(const Stopwatch& timer, const std::string& sql,
                                              PGresult* description) {
  const int ncols = PQnfields(description);
  std::vector<std::string> columns;
  std::vector<std::uint32_t> oids;
  columns.reserve(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    columns.emplace_back(PQfname(description, i));
    oids.push_back(PQftype(description, i));
  }
  Result<bool> looked_up = resolve_types(oids);
  if (!looked_up) return std::unexpected(looked_up.error());
  if (*looked_up) {
    // The type lookup replaced the unnamed statement; prepare it again.
    PgResult prepared(PQprepare(conn_, "", sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      return fail(std::string(MULTI_STATEMENT_PREFIX) + pg_error_text(conn_, prepared.get()));
    }
  }
  std::vector<const PgType*> types;
  for (std::uint32_t oid : oids) types.push_back(&types_.at(oid));

  if (!PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 1)) {
    return fail(pg_error_text(conn_, nullptr));
  }
  (void)PQsetSingleRowMode(conn_);

  const bool utf8 = texts_are_utf8();
  PgResult current;
  const auto advance = [&]() -> Result<bool> {
    // Free the previous row first, so its memory serves the next one.
    current.reset();
    current.reset(PQgetResult(conn_));
    if (!current) return false;
    switch (PQresultStatus(current.get())) {
      case PGRES_SINGLE_TUPLE:
        if (PQnfields(current.get()) < ncols) {
          return fail("PostgreSQL returned a row with a missing column");
        }
        return true;
      case PGRES_TUPLES_OK:
        return false;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        return fail("unexpected message from server");
      default:
        return fail(pg_error_text(conn_, current.get()));
    }
  };
  const auto convert = [&](Row& row) -> Status {
    const PGresult* r = current.get();
    for (int i = 0; i < ncols; ++i) {
      const char* value = PQgetisnull(r, 0, i) ? nullptr : PQgetvalue(r, 0, i);
      const auto length = static_cast<std::size_t>(PQgetlength(r, 0, i));
      Result<CellValue> cell =
          convert_pg_cell(value, length, *types[static_cast<std::size_t>(i)], utf8);
      if (!cell) return fail("error deserializing column " + std::to_string(i));
      row.push_back(std::move(*cell));
    }
    return {};
  };
  Result<QueryResult> result = read_result(std::move(columns), timer, advance, convert);
  current.reset();
  // Whatever stopped the reading, the rest of the answer is read and dropped
  // so the session is ready for the next statement.
  drain(conn_);
  return result;
}

Result<std::unique_ptr<LiveConnection>> connect_postgres(const ConnectionConfig& config) {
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
  if (conn == nullptr) return fail("error connecting to server");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = pg_connect_error_text(PQerrorMessage(conn));
    PQfinish(conn);
    return fail(std::move(text));
  }
  return std::make_unique<PgConnection>(conn);
}

}  // namespace db_client
