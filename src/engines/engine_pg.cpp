// engines/engine_pg.cpp — PostgreSQL sessions: connect, run one statement,
// cancel.
//
// Every statement is prepared unnamed and executed in one pipeline segment,
// so its answer starts after a single round trip; row-returning ones stream
// in single-row mode with binary values, converted as they arrive, and
// nothing beyond the result limits is held.
#include "engines/engine_pg.h"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <thread>

#include "engines/pg_errors.h"
#include "engines/rows.h"

namespace db_client {
namespace {

constexpr std::string_view MULTI_STATEMENT_PREFIX =
    "Only one SQL statement at a time is supported: ";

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

// A cell of a type the session has not resolved yet, kept as its bytes until
// the type is known.
struct PendingCell {
  int column = 0;
  bool null = false;
  std::size_t length = 0;
  // The whole value, or only its first bytes once the kept bytes of a run
  // passed MAX_RESULT_BYTES.
  std::string bytes;
  bool complete = true;
};

struct PendingRow {
  Row row;  // resolved cells in place, empty slots for the pending ones
  std::vector<PendingCell> pending;
  // A conversion failure in a resolved cell, and its column.
  std::optional<int> failed_column;
};

class PgCancelHandle final : public CancelHandle {
 public:
  explicit PgCancelHandle(std::shared_ptr<PGcancel> token) : token_(std::move(token)) {}

  void cancel(std::function<void()> delivered) override {
    if (!token_) {
      if (delivered) delivered();
      return;
    }
    try {
      // PQcancel returns once the server has signalled the session's
      // backend, which drops a cancel that reaches it while no statement
      // runs: after `delivered` a late cancel can stop nothing.
      std::thread([token = token_, delivered] {
        pthread_setname_np(pthread_self(), "db-pg-cancel");
        char error[256];
        (void)PQcancel(token.get(), error, sizeof error);
        if (delivered) delivered();
      }).detach();
    } catch (const std::exception&) {
      // A cancel that cannot start is ignored; the statement runs on.
      if (delivered) delivered();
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
    if (is_copy(status)) return fail("unexpected message from server");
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
  // Prepare and execute travel in one segment: a failed prepare makes the
  // server skip the execution, and the answers tell the two failures apart.
  if (!PQenterPipelineMode(conn_)) {
    return fail(std::string(MULTI_STATEMENT_PREFIX) + pg_error_text(conn_, nullptr));
  }
  if (!PQsendPrepare(conn_, "", text.c_str(), 0, nullptr) ||
      !PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 1) || !PQpipelineSync(conn_)) {
    std::string error = std::string(MULTI_STATEMENT_PREFIX) + pg_error_text(conn_, nullptr);
    finish_pipeline(conn_);
    return fail(std::move(error));
  }
  PgResult prepared;
  (void)read_pipeline_answer(conn_, prepared);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    std::string error = std::string(MULTI_STATEMENT_PREFIX) + pg_error_text(conn_, prepared.get());
    finish_pipeline(conn_);
    return fail(std::move(error));
  }
  prepared.reset();
  (void)PQsetSingleRowMode(conn_);
  PgResult first(PQgetResult(conn_));
  const ExecStatusType status = PQresultStatus(first.get());
  Result<QueryResult> result = [&]() -> Result<QueryResult> {
    if (!first) return fail(pg_error_text(conn_, nullptr));
    if (is_copy(status)) return fail("unexpected message from server");
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
      return fail(pg_error_text(conn_, first.get()));
    }
    if (PQnfields(first.get()) == 0) return count_result(timer, std::move(first));
    return row_result(timer, std::move(first));
  }();
  // Whatever stopped the reading, the rest of the answer is read and dropped.
  finish_pipeline(conn_);
  return result;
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
  std::vector<std::uint32_t> oids;
  columns.reserve(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    columns.emplace_back(PQfname(first.get(), i));
    oids.push_back(PQftype(first.get(), i));
  }
  bool all_known = true;
  for (std::uint32_t oid : oids) {
    if (types_.contains(oid)) continue;
    if (std::optional<PgType> builtin = builtin_pg_type(oid)) {
      types_.emplace(oid, std::move(*builtin));
    } else {
      all_known = false;
    }
  }
  PgRowSource source(conn_, std::move(first), ncols);
  if (!all_known) return deferred_row_result(timer, std::move(columns), oids, source);

  std::vector<const PgType*> types;
  for (std::uint32_t oid : oids) types.push_back(&types_.at(oid));
  const bool utf8 = texts_are_utf8();
  const auto convert = [&](Row& row) -> Status {
    for (int i = 0; i < ncols; ++i) {
      int length = 0;
      const char* value = source.value(i, length);
      if (!append_pg_cell(row, value, static_cast<std::size_t>(length),
                          *types[static_cast<std::size_t>(i)], utf8)) {
        return fail("error deserializing column " + std::to_string(i));
      }
    }
    return {};
  };
  Result<QueryResult> result = read_result(
      std::move(columns), timer, [&] { return source.next(); }, convert);
  source.release();
  return result;
}

// The rows of a statement whose result has types the session has not
// resolved yet. Its execution is already under way, and the type lookup can
// only follow it, so the rows are kept until the types are known: cells of
// known types converted, the others as bytes. Keeping stops where the limits
// would stop reading in any case, so the result is the one streaming would
// give.
Result<QueryResult> PgConnection::deferred_row_result(const Stopwatch& timer,
                                                      std::vector<std::string> columns,
                                                      const std::vector<std::uint32_t>& oids,
                                                      PgRowSource& source) {
  const int ncols = static_cast<int>(oids.size());
  std::vector<const PgType*> known;
  for (std::uint32_t oid : oids) {
    const auto found = types_.find(oid);
    known.push_back(found == types_.end() ? nullptr : &found->second);
  }
  const bool utf8 = texts_are_utf8();
  std::vector<PendingRow> kept;
  std::optional<std::string> stream_error;  // met after the kept rows
  std::uint64_t known_bytes = 0;
  std::uint64_t cells = 0;
  std::uint64_t pending_bytes = 0;
  for (;;) {
    Result<bool> more = source.next();
    if (!more) {
      stream_error = std::move(more.error());
      break;
    }
    if (!*more) break;
    PendingRow& p = kept.emplace_back();
    p.row.reserve(static_cast<std::size_t>(ncols));
    for (int i = 0; i < ncols && !p.failed_column; ++i) {
      int length = 0;
      const char* value = source.value(i, length);
      const auto size = static_cast<std::size_t>(length);
      if (const PgType* type = known[static_cast<std::size_t>(i)]) {
        if (!append_pg_cell(p.row, value, size, *type, utf8)) {
          p.failed_column = i;
        } else {
          known_bytes += cell_cost(p.row.back());
        }
        continue;
      }
      p.row.emplace_back(NullValue{});
      PendingCell& cell = p.pending.emplace_back();
      cell.column = i;
      cell.null = value == nullptr;
      cell.length = size;
      if (value != nullptr) {
        // Beyond the budget only what decides a placeholder is kept.
        cell.complete = pending_bytes + size <= MAX_RESULT_BYTES;
        cell.bytes.assign(value, cell.complete ? size : std::min(size, PG_ARRAY_DECIDING_BYTES));
        if (cell.complete) pending_bytes += size;
      }
    }
    cells += static_cast<std::uint64_t>(ncols);
    // Reading would stop at this row anyway: a failure, one row past the
    // row limit, or the known cells alone past a limit.
    if (p.failed_column || kept.size() > MAX_RESULT_ROWS || known_bytes > MAX_RESULT_BYTES ||
        cells > MAX_RESULT_CELLS) {
      break;
    }
  }
  source.release();
  finish_pipeline(conn_);
  // The run's pipeline is over; the lookup is a statement of its own.
  if (Result<bool> looked_up = resolve_types(oids); !looked_up) {
    return std::unexpected(looked_up.error());
  }
  std::vector<const PgType*> types;
  for (std::uint32_t oid : oids) types.push_back(&types_.at(oid));

  std::size_t next = 0;
  const auto advance = [&]() -> Result<bool> {
    if (next < kept.size()) return true;
    if (stream_error) return fail(*stream_error);
    return false;
  };
  const auto convert = [&](Row& row) -> Status {
    PendingRow& p = kept[next++];
    for (PendingCell& cell : p.pending) {
      // In column order a failed resolved cell comes before later columns.
      if (p.failed_column && cell.column > *p.failed_column) break;
      const PgType& type = *types[static_cast<std::size_t>(cell.column)];
      Row one;
      Status converted;
      if (cell.complete || !type.is_array) {
        converted =
            append_pg_cell(one, cell.null ? nullptr : cell.bytes.data(), cell.length, type, utf8);
      } else if (std::optional<Result<std::string>> decided =
                     pg_array_header_text(cell.bytes, cell.length, type)) {
        if (*decided) {
          one.emplace_back(cap_text(std::move(**decided)));
        } else {
          converted = std::unexpected(std::move(decided->error()));
        }
      } else {
        // An array to render of which only the start was kept: this needs
        // more than MAX_RESULT_BYTES of not yet resolved values in one run.
        one.emplace_back("<" + type.name + ": binary value>");
      }
      if (!converted) return fail("error deserializing column " + std::to_string(cell.column));
      p.row[static_cast<std::size_t>(cell.column)] = std::move(one.front());
    }
    if (p.failed_column) {
      return fail("error deserializing column " + std::to_string(*p.failed_column));
    }
    row = std::move(p.row);
    return {};
  };
  return read_result(std::move(columns), timer, advance, convert);
}

Result<std::unique_ptr<LiveConnection>> connect_postgres(const ConnectionConfig& config,
                                                         AuthProblem* auth) {
  keep_result_memory();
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
  if (conn == nullptr) return fail("error connecting to server");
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
    std::string text = pg_connect_error_text(raw);
    PQfinish(conn);
    return fail(std::move(text));
  }
  return std::make_unique<PgConnection>(conn);
}

}  // namespace db_client
