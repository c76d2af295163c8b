// engines/mysql_client.h
//
// The thin layer over MariaDB Connector/C that the MySQL engine and its
// cancel thread share: library and per-thread set-up, the connection options
// a session is opened with, opening a session, and small query helpers whose
// failures are already the user-facing error texts.
//
// A MYSQL handle is used by one thread at a time. Every function here that
// touches the library first makes sure the library and the calling thread
// are initialised, so callers never have to.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/value.h"

namespace db_client::mysql {

inline constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 10;
inline constexpr std::uint16_t DEFAULT_PORT = 3306;

// Initialises the client library once per process and the calling thread
// once per thread (ended when the thread exits). False when the library
// could not be initialised.
[[nodiscard]] bool prepare_thread();

// Everything needed to open a session; copied into cancel handles.
struct ConnectOptions {
  std::string host;  // never empty: "localhost" stands in for an empty host
  std::uint16_t port = DEFAULT_PORT;
  std::string user;      // empty: not sent
  std::string password;  // empty: not sent
  std::string database;  // empty: no database selected
  unsigned int connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
  TlsMode tls_mode = TlsMode::Prefer;
  std::string tls_ca_file;  // the authorities of the Verify modes
};

// Empty host → "localhost", port 0 → 3306, the rest as given.
[[nodiscard]] ConnectOptions options_from_config(const ConnectionConfig& config);

struct HandleCloser {
  void operator()(MYSQL* handle) const { mysql_close(handle); }
};
using Handle = std::unique_ptr<MYSQL, HandleCloser>;

// Opens an authenticated session over TCP (also for "localhost", so that the
// port is honoured), with a connect timeout and no read or write timeout,
// utf8mb4 as the connection character set, and TLS as the mode says: Off
// never, Prefer whenever the server offers it, Require always (a session
// the server left in the clear is refused), the Verify modes with the
// server's certificate checked against the CA file (and, Verify full, its
// host name). Fails with the error text of the library.
// `error_number` (when given) receives the library's error number of a
// failed connect (0 for a failure before it).
[[nodiscard]] Result<Handle> open_session(const ConnectOptions& options,
                                          unsigned int* error_number = nullptr);

// The error text of the last failure on `handle` / `stmt`.
[[nodiscard]] std::string last_error(MYSQL* handle);
[[nodiscard]] std::string last_error(MYSQL_STMT* stmt);

// Runs a text query and throws its results away (every result set, so the
// session is ready for the next statement).
[[nodiscard]] Status execute(MYSQL* handle, std::string_view sql);

// Reads every result set still pending on the session and drops it:
// afterwards the session accepts the next statement. Returns the error text
// of a further result that failed (which ends the answer), if any.
[[nodiscard]] std::optional<std::string> discard_pending_results(MYSQL* handle);

// Runs a text query and returns all rows of its first result, converted by
// column type as the text protocol dictates. For small catalog queries.
[[nodiscard]] Result<std::vector<Row>> query_rows(MYSQL* handle, std::string_view sql);

// A prepared query with one text parameter, executed once per call of run().
// The rows come back already typed and are converted like text-protocol
// values would be (integers, floats, dates and times, texts or bytes).
class PreparedQuery {
 public:
  // Prepares `sql` on `handle`, which must outlive the query.
  [[nodiscard]] static Result<PreparedQuery> prepare(MYSQL* handle, std::string_view sql);
  // Binds `parameter` to the single "?" and reads every row.
  [[nodiscard]] Result<std::vector<Row>> run(std::string_view parameter);

 private:
  struct StmtCloser {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
  };
  explicit PreparedQuery(MYSQL_STMT* stmt) : stmt_(stmt) {}
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt_;
};

}  // namespace db_client::mysql
