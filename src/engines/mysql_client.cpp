// engines/mysql_client.cpp — session set-up and query helpers over
// MariaDB Connector/C.
#include "engines/mysql_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>

#include "engines/engine.h"
#include "engines/mysql_values.h"

namespace db_client::mysql {

// The library is initialised once per process. If that fails, every later call returns false
// without trying again. Within each thread, the first successful call registers the thread with
// the library, and later calls on that thread only repeat the checks.
bool prepare_thread() {
  static std::once_flag once;
  static bool library_ready = false;
  std::call_once(once, [] { library_ready = mysql_library_init(0, nullptr, nullptr) == 0; });
  if (!library_ready) return false;
  struct ThreadScope {
    ThreadScope() { mysql_thread_init(); }
    ~ThreadScope() { mysql_thread_end(); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
  };
  // This is constructed on the first pass in each thread and destroyed when the thread exits,
  // which pairs mysql_thread_init with mysql_thread_end.
  thread_local ThreadScope scope;
  return true;
}

ConnectOptions options_from_config(const ConnectionConfig& config) {
  ConnectOptions options;
  options.host = config.host.empty() ? "localhost" : config.host;
  options.port = config.port == 0 ? DEFAULT_PORT : config.port;
  options.user = config.user;
  options.password = config.password;
  options.database = config.database;
  if (config.tunnel_port != 0) {
    options.host = "127.0.0.1";
    options.port = config.tunnel_port;
  }
  options.tls_mode = config.tls_mode;
  // A CA file is looked up only for modes that verify the certificate.
  if (verifies_certificate(config.tls_mode)) options.tls_ca_file = trusted_ca_file(config);
  return options;
}

// Joins the error number, SQLSTATE and message through error_text. This overload reads the
// connection's last error; the one below reads the statement's.
std::string last_error(MYSQL* handle) {
  return error_text(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle));
}

std::string last_error(MYSQL_STMT* stmt) {
  return error_text(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

namespace {

// An empty field is passed as nullptr, so the library treats it as not given, for instance
// connecting with no database selected.
const char* optional_c_str(const std::string& value) {
  return value.empty() ? nullptr : value.c_str();
}

// Without a read timeout a query may run as long as it likes, but a server
// whose host vanished without closing the connection would then keep the
// worker waiting forever. TCP keepalive notices such a peer (after about two
// minutes of silence at the transport level) without limiting slow queries.
void enable_keepalive(MYSQL* handle) {
  my_socket fd = -1;
  // The socket exists only after connecting. If it cannot be obtained, the session simply runs
  // without keepalive.
  if (mariadb_get_infov(handle, MARIADB_CONNECTION_SOCKET, &fd) != 0 || fd < 0) return;
  // An idle period of 60 seconds, followed by 6 probes at 10-second intervals, gives 60 + 6 × 10 =
  // 120 seconds before a silent peer is dropped.
  const int on = 1, idle_seconds = 60, interval_seconds = 10, probes = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

// Every option must be set between mysql_init and mysql_real_connect. error_number is optional and
// is written only when connecting fails.
Result<Handle> open_session(const ConnectOptions& options, unsigned int* error_number) {
  if (!prepare_thread()) return fail("The MySQL client library failed to start.");
  // The library takes C strings: a NUL inside a field would silently cut it
  // and point the session somewhere the user never typed.
  for (const auto& [field, value] :
       {std::pair<std::string_view, const std::string&>{"host", options.host},
        {"user name", options.user},
        {"password", options.password},
        {"database name", options.database}}) {
    // nul_refusal_in returns the refusal text when the value contains a NUL byte.
    if (std::optional<std::string> refused = nul_refusal_in(field, value)) return fail(*refused);
  }
  // Handle owns the connection, so each early return below releases it.
  Handle handle(mysql_init(nullptr));
  if (!handle) return fail("The MySQL client library is out of memory.");
  MYSQL* h = handle.get();

  const unsigned int timeout = options.connect_timeout_seconds;
  mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // "localhost" would otherwise mean the default Unix socket, ignoring the
  // port the user gave; TCP reaches the server the configuration names.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(h, MYSQL_OPT_PROTOCOL, &protocol);
  // Values are read as UTF-8, so the session must send UTF-8.
  mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // In this library "enforce" only asks for TLS: with certificate
  // verification off, a server without TLS is still accepted in the clear,
  // and a server offering TLS gets an encrypted session. Given a CA file it
  // checks the certificate's chain; "verify server cert" adds its name.
  const my_bool use_tls = options.tls_mode == TlsMode::Off ? 0 : 1;
  // Only VerifyFull checks the host name. The CA chain is checked for every mode that
  // verifies_certificate accepts.
  const my_bool verify_name = options.tls_mode == TlsMode::VerifyFull ? 1 : 0;
  mysql_options(h, MYSQL_OPT_SSL_ENFORCE, &use_tls);
  mysql_options(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_name);
  if (verifies_certificate(options.tls_mode)) {
    mysql_options(h, MYSQL_OPT_SSL_CA, options.tls_ca_file.c_str());
  }
  // A server must never be able to read the user's files through
  // LOAD DATA LOCAL INFILE.
  const unsigned int local_infile = 0;
  mysql_options(h, MYSQL_OPT_LOCAL_INFILE, &local_infile);

  if (mysql_real_connect(h, options.host.c_str(), optional_c_str(options.user),
                         optional_c_str(options.password), optional_c_str(options.database),
                         options.port, nullptr, 0) == nullptr) {
    // The error number is read here, before the handle is released on return.
    if (error_number != nullptr) *error_number = mysql_errno(h);
    return fail(last_error(h));
  }
  // Since "enforce" alone still accepts a server without TLS, this check after connecting is what
  // rejects a session without a cipher. It applies to every mode except Off and Prefer.
  if (options.tls_mode != TlsMode::Off && options.tls_mode != TlsMode::Prefer &&
      mysql_get_ssl_cipher(h) == nullptr) {
    return fail("The server does not offer TLS, and this connection requires it.");
  }
  enable_keepalive(h);
  return handle;
}

// Returns the text of the first error met, or nullopt once every further result has been drained.
// Each pending result must be consumed before the connection can take another query.
std::optional<std::string> discard_pending_results(MYSQL* handle) {
  while (mysql_more_results(handle)) {
    // A failing further result ends the statement's answer.
    if (mysql_next_result(handle) != 0) return last_error(handle);
    // Freeing an unread streamed result reads and drops its rows.
    if (MYSQL_RES* rest = mysql_use_result(handle)) {
      mysql_free_result(rest);
      if (mysql_errno(handle) != 0) return last_error(handle);
    }
  }
  return std::nullopt;
}

// A result set from the statement is freed unread, and then any further results are drained.
// Errors in those later results are dropped, so only a failure of the query call itself is
// reported.
Status execute(MYSQL* handle, std::string_view sql) {
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return fail(last_error(handle));
  if (MYSQL_RES* res = mysql_use_result(handle)) mysql_free_result(res);
  (void)discard_pending_results(handle);
  return {};
}

// The whole result is buffered, and each text-protocol cell is converted by its field type. A null
// result with field count 0 means the statement had no result set and yields no rows; a nonzero
// count means buffering failed.
Result<std::vector<Row>> query_rows(MYSQL* handle, std::string_view sql) {
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return fail(last_error(handle));
  MYSQL_RES* res = mysql_store_result(handle);
  if (res == nullptr) {
    if (mysql_field_count(handle) != 0) return fail(last_error(handle));
    (void)discard_pending_results(handle);
    return std::vector<Row>{};
  }
  const unsigned int count = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<Row> rows;
  while (MYSQL_ROW values = mysql_fetch_row(res)) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    Row row;
    row.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      // lengths[i] gives each cell's byte count, so values containing NUL bytes reach the
      // converter whole.
      row.push_back(convert_text_value(values[i], lengths[i], fields[i].type));
    }
    rows.push_back(std::move(row));
  }
  mysql_free_result(res);
  (void)discard_pending_results(handle);
  return rows;
}

// ---- Prepared queries ----------------------------------------------------------

Result<PreparedQuery> PreparedQuery::prepare(MYSQL* handle, std::string_view sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(handle);
  if (stmt == nullptr) return fail(last_error(handle));
  // Ownership passes to the query right after init, so a failing prepare frees the statement on
  // return.
  PreparedQuery query(stmt);
  // Lets mysql_stmt_store_result report the longest value of each column,
  // so string buffers can be sized before fetching.
  const my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return fail(last_error(stmt));
  return query;
}

namespace {

// Describes how each result column is bound: as a 64-bit integer, as a float or double, as a
// MYSQL_TIME date or time, or as raw bytes.
enum class SlotKind { Integer, Float, Double, DateTime, Time, Bytes };

// Holds one column's buffers, which the library writes into on every fetch. The binds point into
// these fields, so after bind_slot the slot must not move, and resizing bytes requires binding
// again.
struct Slot {
  SlotKind kind = SlotKind::Bytes;
  bool is_unsigned = false;
  std::int64_t integer = 0;
  float float_value = 0;
  double double_value = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// Types not matched explicitly become Integer when value_class says so; all others become Bytes.
SlotKind slot_kind(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_FLOAT:
      return SlotKind::Float;
    case MYSQL_TYPE_DOUBLE:
      return SlotKind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return SlotKind::DateTime;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return SlotKind::Time;
    default:
      break;
  }
  return value_class(type) == ValueClass::Integer ? SlotKind::Integer : SlotKind::Bytes;
}

void bind_slot(Slot& slot, MYSQL_BIND& bind) {
  // Resetting first clears anything left in the bind from an earlier slot or from before a resize.
  bind = MYSQL_BIND{};
  bind.is_null = &slot.is_null;
  bind.error = &slot.error;
  bind.length = &slot.length;
  switch (slot.kind) {
    case SlotKind::Integer:
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &slot.integer;
      // With the unsigned flag, the library places BIGINT UNSIGNED bits unchanged into the int64.
      // For example, 18446744073709551615 is stored as -1, and slot_value casts it back.
      bind.is_unsigned = slot.is_unsigned;
      break;
    case SlotKind::Float:
      bind.buffer_type = MYSQL_TYPE_FLOAT;
      bind.buffer = &slot.float_value;
      break;
    case SlotKind::Double:
      bind.buffer_type = MYSQL_TYPE_DOUBLE;
      bind.buffer = &slot.double_value;
      break;
    case SlotKind::DateTime:
    case SlotKind::Time:
      bind.buffer_type = slot.kind == SlotKind::Time ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
      bind.buffer = &slot.time;
      bind.buffer_length = sizeof slot.time;
      break;
    case SlotKind::Bytes:
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = slot.bytes.data();
      // buffer_length is the capacity. The library writes the real length to slot.length, which
      // can exceed the capacity when a value is truncated.
      bind.buffer_length = slot.bytes.size();
      break;
  }
}

CellValue slot_value(const Slot& slot) {
  if (slot.is_null) return NullValue{};
  switch (slot.kind) {
    case SlotKind::Integer:
      if (slot.is_unsigned) return typed_unsigned(static_cast<std::uint64_t>(slot.integer));
      return slot.integer;
    case SlotKind::Float:
      // Float values are widened to double.
      return static_cast<double>(slot.float_value);
    case SlotKind::Double:
      return slot.double_value;
    case SlotKind::DateTime:
      return cap_text(format_datetime(slot.time));
    case SlotKind::Time:
      return cap_text(format_time(slot.time));
    case SlotKind::Bytes:
      break;
  }
  // slot.length, not the buffer size, bounds the value, so the spare byte from sizing is never
  // included.
  return typed_bytes(std::string_view(slot.bytes.data(), slot.length));
}

}  // namespace

// Binds the single string parameter, executes, and buffers the whole result on the client. It then
// binds output slots sized from each column's reported maximum and converts every row.
Result<std::vector<Row>> PreparedQuery::run(std::string_view parameter) {
  MYSQL_STMT* stmt = stmt_.get();
  MYSQL_BIND param{};
  unsigned long param_length = parameter.size();
  param.buffer_type = MYSQL_TYPE_STRING;
  // The bind's buffer field is non-const; this parameter is only an input.
  param.buffer = const_cast<char*>(parameter.data());
  param.buffer_length = parameter.size();
  param.length = &param_length;
  if (mysql_stmt_bind_param(stmt, &param) != 0) return fail(last_error(stmt));
  if (mysql_stmt_execute(stmt) != 0) return fail(last_error(stmt));

  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  // No metadata together with a field count of 0 means the statement produced no result set.
  if (meta == nullptr) {
    if (mysql_stmt_field_count(stmt) != 0) return fail(last_error(stmt));
    return std::vector<Row>{};
  }
  struct MetaFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
  };
  // The owners are destroyed in reverse order: the statement's result is freed before the
  // metadata, and both are freed on every return from here on.
  std::unique_ptr<MYSQL_RES, MetaFree> meta_owner(meta);
  struct ResultFree {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_free_result(s); }
  };
  std::unique_ptr<MYSQL_STMT, ResultFree> result_owner(stmt);

  if (mysql_stmt_store_result(stmt) != 0) return fail(last_error(stmt));
  const unsigned int count = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Slot> slots(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned int i = 0; i < count; ++i) {
    slots[i].kind = slot_kind(fields[i].type);
    slots[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    // max_length is filled because the attribute was set at prepare and the result has been
    // stored. The extra byte gives, for example, a 41-byte buffer for a 40-byte longest value, and
    // a nonzero buffer when every value is empty.
    if (slots[i].kind == SlotKind::Bytes) slots[i].bytes.resize(fields[i].max_length + 1);
    bind_slot(slots[i], binds[i]);
  }
  // A result without columns has nothing to bind.
  if (count > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) return fail(last_error(stmt));

  std::vector<Row> rows;
  for (;;) {
    const int status = mysql_stmt_fetch(stmt);
    if (status == MYSQL_NO_DATA) break;
    // A status of 1 means the fetch failed.
    if (status == 1) return fail(last_error(stmt));
    Row row;
    row.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      Slot& slot = slots[i];
      // MYSQL_DATA_TRUNCATED applies to the whole row, so each column compares its own length with
      // its capacity.
      if (status == MYSQL_DATA_TRUNCATED && slot.kind == SlotKind::Bytes && !slot.is_null &&
          slot.length > slot.bytes.size()) {
        // Longer than the reported maximum: fetch this column again whole.
        slot.bytes.resize(slot.length);
        MYSQL_BIND again;
        bind_slot(slot, again);
        // An offset of 0 reads the value from its first byte into the enlarged buffer.
        if (mysql_stmt_fetch_column(stmt, &again, i, 0) != 0) return fail(last_error(stmt));
        row.push_back(slot_value(slot));
        // The resize may have moved the buffer, so the shared binds are pointed at the new storage
        // before the next fetch. Later rows then reuse the larger buffer.
        bind_slot(slot, binds[i]);
        if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return fail(last_error(stmt));
        continue;
      }
      row.push_back(slot_value(slot));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace db_client::mysql
