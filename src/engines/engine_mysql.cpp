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

#include <poll.h>

#include <utility>
#include <vector>

#include "engines/cancel_thread.h"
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
    const bool started = start_cancel_thread(
        "db-mysql-cancel", [options = options_, id = connection_id_, delivered] {
          Result<mysql::Handle> killer = mysql::open_session(options);
          // Failures change nothing: the statement then simply runs on.
          if (killer) (void)mysql::execute(killer->get(), "KILL QUERY " + std::to_string(id));
          if (delivered) delivered();
        });
    // No thread: no cancel; the statement runs on.
    if (!started && delivered) delivered();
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

  [[nodiscard]] Result<StartedStatement> start_statement(std::string_view sql,
                                                         EarlyEnd early_end) override;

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

  void prepare_for_counting() override {
    (void)mysql::prepare_thread();
    // Metadata locks of the user's session (LOCK TABLES, an ALTER under way)
    // are waited for a second at most; a long count is given up (MariaDB
    // and MySQL name the limit differently; the other one fails).
    (void)mysql::execute(handle_.get(), "SET SESSION lock_wait_timeout = 1");
    (void)mysql::execute(handle_.get(), "SET SESSION max_statement_time = 60");
    (void)mysql::execute(handle_.get(), "SET SESSION max_execution_time = 60000");
    (void)mysql::execute(handle_.get(), "SET SESSION TRANSACTION READ ONLY");
  }

  // Something arriving while the session is idle is a TLS record or the
  // server's goodbye; a ping tells them apart.
  [[nodiscard]] bool alive() override {
    pollfd fd{static_cast<int>(mysql_get_socket(handle_.get())), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return true;
    (void)mysql::prepare_thread();
    return mysql_ping(handle_.get()) == 0;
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

// Kills the statement running on session `id` from a session of its own,
// and waits until the server has taken the order.
void kill_query_now(const mysql::ConnectOptions& options, unsigned long id) {
  Result<mysql::Handle> killer = mysql::open_session(options);
  if (!killer) return;
  (void)mysql::execute(killer->get(), "KILL QUERY " + std::to_string(id));
}

// The streamed first result of a statement. On every way out it drops what
// is left of it and of any further results, so the session is ready for the
// next statement; a statement that may be interrupted is killed first, so
// its unread rows need not travel.
class MySqlCursor final : public RowCursor {
 public:
  MySqlCursor(MYSQL* handle, MYSQL_RES* result, const mysql::ConnectOptions* interrupt_with,
              unsigned long connection_id)
      : handle_(handle),
        result_(result),
        count_(mysql_num_fields(result)),
        connection_id_(connection_id) {
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    classes_.reserve(count_);
    for (unsigned int i = 0; i < count_; ++i) classes_.push_back(mysql::column_class(fields[i]));
    if (interrupt_with != nullptr) interrupt_with_ = *interrupt_with;
  }
  ~MySqlCursor() override {
    const bool killed = !ended_ && interrupt_with_;
    if (killed) kill_query_now(*interrupt_with_, connection_id_);
    mysql_free_result(result_);
    (void)mysql::discard_pending_results(handle_);
    // A kill that found the statement already over is kept by the server
    // for the session's next statement: spend it here.
    if (killed) (void)mysql::execute(handle_, "DO 0");
  }
  MySqlCursor(const MySqlCursor&) = delete;
  MySqlCursor& operator=(const MySqlCursor&) = delete;

  Result<bool> advance() override {
    (void)mysql::prepare_thread();
    current_ = mysql_fetch_row(result_);
    if (current_ != nullptr) return true;
    ended_ = true;
    if (mysql_errno(handle_) != 0) return fail(mysql::last_error(handle_));
    // The rows are over; what follows them (a procedure's next statement)
    // may still fail, and that failure belongs with them.
    trailing_error_ = mysql::discard_pending_results(handle_);
    return false;
  }
  Status convert(Row& row) override {
    const unsigned long* lengths = mysql_fetch_lengths(result_);
    row.reserve(count_);
    for (unsigned int i = 0; i < count_; ++i) {
      row.push_back(mysql::convert_text_value(current_[i], lengths[i], classes_[i]));
    }
    return {};
  }
  std::optional<std::string> take_trailing_error() override {
    return std::exchange(trailing_error_, std::nullopt);
  }

 private:
  MYSQL* handle_;
  MYSQL_RES* result_;
  unsigned int count_;
  std::vector<mysql::ValueClass> classes_;
  MYSQL_ROW current_ = nullptr;
  std::optional<std::string> trailing_error_;
  bool ended_ = false;
  std::optional<mysql::ConnectOptions> interrupt_with_;
  unsigned long connection_id_;
};

Result<StartedStatement> MySqlConnection::start_statement(std::string_view text,
                                                          EarlyEnd early_end) {
  (void)mysql::prepare_thread();
  MYSQL* h = handle_.get();
  if (mysql_real_query(h, text.data(), text.size()) != 0) {
    error_offset_ = mysql::error_offset(mysql_error(h), text);
    return fail(mysql::last_error(h));
  }
  MYSQL_RES* res = mysql_use_result(h);
  StartedStatement started;
  if (res == nullptr) {
    const bool failed = mysql_field_count(h) != 0;
    std::string error = failed ? mysql::last_error(h) : std::string();
    QueryResult result;
    const my_ulonglong affected = mysql_affected_rows(h);
    result.affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    std::optional<std::string> later = mysql::discard_pending_results(h);
    if (failed) return fail(std::move(error));
    if (later) return fail(std::move(*later));
    started.finished = std::move(result);
    return started;
  }
  const unsigned int count = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  started.columns.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_length);
    started.columns.push_back(is_valid_utf8(name) ? std::string(name) : lossy_utf8(name));
  }
  // A read-only statement (InnoDB undoes only the killed statement, which
  // changed nothing) may be killed rather than read to its end.
  started.cursor = std::make_unique<MySqlCursor>(
      h, res, early_end == EarlyEnd::Interrupt ? &options_ : nullptr, connection_id_);
  return started;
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
