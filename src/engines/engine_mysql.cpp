// engines/engine_mysql.cpp — the MySQL engine over MariaDB Connector/C.
//
// Statements go out as text queries and their first result is streamed
// (mysql_use_result): rows are converted and counted as they arrive, so
// nothing beyond the result limits is ever held. Whatever the statement left
// behind — the unread rest of the first result, further results of a
// procedure call — is read and dropped before run_statement returns, so the
// session is always ready for the next statement.
//
// Cancelling opens a second session with the same options on a short-lived
// thread and kills the running query by the session's connection id.
#include "engines/engine_mysql.h"

#include <pthread.h>

#include <thread>

#include "engines/engine.h"
#include "engines/mysql_catalog.h"
#include "engines/mysql_client.h"
#include "engines/mysql_values.h"
#include "engines/rows.h"

namespace db_client {

namespace {

// The server's "Query execution was interrupted".
constexpr unsigned int ER_QUERY_INTERRUPTED_CODE = 1317;

class MySqlCancelHandle final : public CancelHandle {
 public:
  MySqlCancelHandle(mysql::ConnectOptions options, unsigned long connection_id)
      : options_(std::move(options)), connection_id_(connection_id) {}

  void cancel(std::function<void()> delivered) override {
    try {
      std::thread([options = options_, id = connection_id_, delivered] {
        pthread_setname_np(pthread_self(), "db-mysql-cancel");
        Result<mysql::Handle> killer = mysql::open_session(options);
        // Failures change nothing: the statement then simply runs on.
        if (killer) (void)mysql::execute(killer->get(), "KILL QUERY " + std::to_string(id));
        if (delivered) delivered();
      }).detach();
    } catch (...) {
      // No thread (or no memory for the copy): no cancel; the statement
      // runs on, and the caller never sees an exception.
      if (delivered) delivered();
    }
  }

 private:
  const mysql::ConnectOptions options_;
  const unsigned long connection_id_;
};

class MySqlConnection final : public LiveConnection {
 public:
  MySqlConnection(mysql::Handle handle, mysql::ConnectOptions options)
      : handle_(std::move(handle)),
        options_(std::move(options)),
        connection_id_(mysql_thread_id(handle_.get())) {}

  [[nodiscard]] EngineKind kind() const override { return EngineKind::MySQL; }

  [[nodiscard]] Result<Catalog> load_catalog() override {
    (void)mysql::prepare_thread();
    return mysql::load_catalog(handle_.get());
  }

  [[nodiscard]] Result<QueryResult> run_statement(std::string_view sql) override;

  [[nodiscard]] std::shared_ptr<CancelHandle> cancel_handle() override {
    return make_mysql_cancel_handle(options_, connection_id_);
  }

  [[nodiscard]] std::string server_version() const override {
    const char* info = mysql_get_server_info(handle_.get());
    const std::string version = info != nullptr ? info : "(unknown version)";
    return version.find("MariaDB") != std::string::npos ? "MariaDB " + version : "MySQL " + version;
  }

  [[nodiscard]] std::string encryption() const override {
    if (mysql_get_ssl_cipher(handle_.get()) == nullptr) return {};
    const char* protocol = nullptr;
    if (mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_TLS_VERSION, &protocol) == 0 &&
        protocol != nullptr) {
      return protocol;
    }
    return "TLS";
  }

  // A KILL QUERY that reached the session after its statement had ended
  // may be kept for the next one; a statement of no consequence takes it.
  void absorb_cancel() override {
    (void)mysql::prepare_thread();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (mysql::execute(handle_.get(), "DO 0")) return;
      if (mysql_errno(handle_.get()) != ER_QUERY_INTERRUPTED_CODE) return;
    }
  }

  [[nodiscard]] bool in_transaction() const override {
    unsigned int status = 0;
    if (mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
      return false;
    }
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

 private:
  mysql::Handle handle_;
  const mysql::ConnectOptions options_;
  const unsigned long connection_id_;
};

// Owns the streamed first result; on every way out it drops what is left of
// it and of any further results.
class ResultDrain {
 public:
  ResultDrain(MYSQL* handle, MYSQL_RES* result) : handle_(handle), result_(result) {}
  ~ResultDrain() {
    if (result_ != nullptr) mysql_free_result(result_);
    mysql::discard_pending_results(handle_);
  }
  ResultDrain(const ResultDrain&) = delete;
  ResultDrain& operator=(const ResultDrain&) = delete;

 private:
  MYSQL* handle_;
  MYSQL_RES* result_;
};

Result<QueryResult> MySqlConnection::run_statement(std::string_view sql) {
  const std::string_view text = trim_unicode(sql);
  if (text.empty()) return empty_statement_result();
  (void)mysql::prepare_thread();
  MYSQL* h = handle_.get();

  const Stopwatch timer;
  if (mysql_real_query(h, text.data(), text.size()) != 0) return fail(mysql::last_error(h));
  MYSQL_RES* res = mysql_use_result(h);
  ResultDrain drain(h, res);
  if (res == nullptr) {
    if (mysql_field_count(h) != 0) return fail(mysql::last_error(h));
    QueryResult result;
    const my_ulonglong affected = mysql_affected_rows(h);
    result.affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    result.elapsed_ms = timer.elapsed_ms();
    return result;
  }

  const unsigned int count = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<std::string> columns;
  columns.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_length);
    columns.push_back(is_valid_utf8(name) ? std::string(name) : lossy_utf8(name));
  }

  MYSQL_ROW current = nullptr;
  auto advance = [&]() -> Result<bool> {
    current = mysql_fetch_row(res);
    if (current != nullptr) return true;
    if (mysql_errno(h) != 0) return fail(mysql::last_error(h));
    return false;
  };
  auto convert = [&](Row& row) -> Status {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned int i = 0; i < count; ++i) {
      row.push_back(mysql::convert_text_value(current[i], lengths[i], fields[i].type));
    }
    return {};
  };
  return read_result(std::move(columns), timer, advance, convert);
}

}  // namespace

std::shared_ptr<CancelHandle> make_mysql_cancel_handle(mysql::ConnectOptions options,
                                                       unsigned long connection_id) {
  return std::make_shared<MySqlCancelHandle>(std::move(options), connection_id);
}

Result<std::unique_ptr<LiveConnection>> connect_mysql(const ConnectionConfig& config,
                                                      AuthProblem* auth) {
  keep_result_memory();
  mysql::ConnectOptions options = mysql::options_from_config(config);
  unsigned int error_number = 0;
  Result<mysql::Handle> handle = mysql::open_session(options, &error_number);
  if (!handle) {
    // ER_ACCESS_DENIED_ERROR, and ER_ACCESS_DENIED_NO_PASSWORD_ERROR.
    if (auth != nullptr && (error_number == 1045 || error_number == 1698)) {
      *auth =
          options.password.empty() ? AuthProblem::PasswordMissing : AuthProblem::PasswordRefused;
    }
    return std::unexpected(handle.error());
  }
  return std::make_unique<MySqlConnection>(std::move(*handle), std::move(options));
}

}  // namespace db_client
