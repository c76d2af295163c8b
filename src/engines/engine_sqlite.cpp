// engines/engine_sqlite.cpp — the SQLite engine.
//
// The database is opened without SQLite's own mutex, so the handle belongs to
// the worker thread alone; the one call that crosses threads is
// sqlite3_interrupt, made through SqliteInterrupt under its own lock so that
// it never reaches a handle that has been closed.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine.h"
#include "engines/rows.h"
#include "engines/sample_db.h"

namespace db_client {
namespace {

// The interrupt handle: shared between the connection and every cancel
// handle given out for it. Cleared when the connection closes.
//
// sqlite3_interrupt only stops statements that are already running; a
// cancel that lands after the worker published the handle but before the
// statement's first step would be lost. So a cancel also raises a flag that
// the connection's progress handler turns into an interrupt while the
// statement the handle was given out for runs ("armed").
class SqliteInterrupt final : public CancelHandle {
 public:
  explicit SqliteInterrupt(sqlite3* db) : db_(db) {}

  void cancel(std::function<void()> delivered) override {
    requested_.store(true, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      if (db_ != nullptr) sqlite3_interrupt(db_);
    }
    if (delivered) delivered();
  }
  // Called by the connection before it closes the handle.
  void detach() {
    std::lock_guard lock(mutex_);
    db_ = nullptr;
  }
  // Worker thread: a handle is given out for the next statement.
  void arm() {
    requested_.store(false, std::memory_order_release);
    armed_ = true;
  }
  // Worker thread: that statement is over; later work is never stopped by
  // a cancel meant for it.
  void disarm() {
    armed_ = false;
    requested_.store(false, std::memory_order_release);
  }
  // Progress handler (worker thread): non-zero stops the running statement.
  [[nodiscard]] int should_stop() const {
    return armed_ && requested_.load(std::memory_order_acquire) ? 1 : 0;
  }

 private:
  std::mutex mutex_;
  sqlite3* db_;
  std::atomic<bool> requested_{false};
  bool armed_ = false;  // worker thread only
};

int stop_requested(void* interrupt) {
  return static_cast<const SqliteInterrupt*>(interrupt)->should_stop();
}

// Owns a prepared statement; finalises it on every path.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      sqlite3_finalize(stmt_);
      stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string error_of(sqlite3* db) {
  return lossy_utf8(sqlite3_errmsg(db));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string column_name(sqlite3_stmt* stmt, int i) {
  const char* name = sqlite3_column_name(stmt, i);
  return name == nullptr ? std::string() : lossy_utf8(name);
}

std::string_view column_bytes(sqlite3_stmt* stmt, int i) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  const int size = sqlite3_column_bytes(stmt, i);
  return data == nullptr ? std::string_view() : std::string_view(data, static_cast<size_t>(size));
}

std::string invalid_column_type(sqlite3_stmt* stmt, int i) {
  return std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt, i)) +
         " at index: " + std::to_string(i) + ", name: " + column_name(stmt, i);
}

// Typed reads for the catalog: a value of another storage class fails the
// load with the column-type text.
Result<std::string> read_text(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return fail(invalid_column_type(stmt, i));
  return lossy_utf8(column_bytes(stmt, i));
}

Result<std::optional<std::string>> read_optional_text(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return std::optional<std::string>();
  Result<std::string> text = read_text(stmt, i);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> read_integer(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_INTEGER) return fail(invalid_column_type(stmt, i));
  return sqlite3_column_int64(stmt, i);
}

bool is_ascii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

// Decodes lossily and caps. Only a prefix can reach the kept text: output
// position is never before input position, and the character at the cut
// depends on at most three bytes after it.
CellValue text_cell(std::string_view bytes) {
  const std::size_t cap = cell_cap_bytes();
  bytes = bytes.substr(0, cap + 4);
  const bool ascii = is_ascii(bytes);
  if (ascii && bytes.size() <= cap) return std::string(bytes);
  if (ascii || is_valid_utf8(bytes)) return cap_text(std::string(bytes));
  return cap_text(lossy_utf8(bytes));
}

CellValue cell_of(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(stmt, i)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
      return text_cell(column_bytes(stmt, i));
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, i);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return bytes_value(std::string_view(static_cast<const char*>(blob), blob ? size : 0));
    }
    default:
      return NullValue{};
  }
}

bool only_space_or_comments(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

class SqliteConnection final : public LiveConnection {
 public:
  explicit SqliteConnection(sqlite3* db)
      : db_(db), interrupt_(std::make_shared<SqliteInterrupt>(db)) {
    sqlite3_progress_handler(db_, 1000, stop_requested, interrupt_.get());
  }
  ~SqliteConnection() override {
    interrupt_->detach();
    sqlite3_close_v2(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  [[nodiscard]] EngineKind kind() const override { return EngineKind::SQLite; }
  [[nodiscard]] Result<Catalog> load_catalog() override;
  [[nodiscard]] Result<QueryResult> run_statement(std::string_view sql) override;
  [[nodiscard]] Result<QueryResult> browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit,
                                                std::uint64_t offset) override {
    // A SQLite catalog has the one schema "main", whatever the caller names.
    (void)schema;
    return run_statement(browse_statement(EngineKind::SQLite, "main", relation, limit, offset));
  }
  [[nodiscard]] std::shared_ptr<CancelHandle> cancel_handle() override {
    interrupt_->arm();
    return interrupt_;
  }
  [[nodiscard]] std::string server_version() const override {
    return "SQLite " + std::string(sqlite3_libversion());
  }

  [[nodiscard]] bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  // Prepares the first statement of `text` and checks that the rest holds no
  // further statement. A text of only comments yields a null statement.
  [[nodiscard]] Result<Statement> prepare_single(std::string_view text);
  [[nodiscard]] Result<QueryResult> execute(std::string_view text, const Stopwatch& timer);
  [[nodiscard]] Result<QueryResult> run_one(std::string_view sql);
  // Runs a catalog query, calling `row` for each result row.
  template <class OnRow>
  [[nodiscard]] Status each_row(const std::string& sql, OnRow&& row);

  sqlite3* db_;
  std::shared_ptr<SqliteInterrupt> interrupt_;
};

Result<Statement> SqliteConnection::prepare_single(std::string_view text) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), 0, &raw, &tail) !=
      SQLITE_OK) {
    return fail(error_of(db_));
  }
  Statement first(raw);
  const std::string_view rest(tail, static_cast<std::size_t>(text.data() + text.size() - tail));
  if (!only_space_or_comments(rest)) {
    sqlite3_stmt* second_raw = nullptr;
    if (sqlite3_prepare_v3(db_, rest.data(), static_cast<int>(rest.size()), 0, &second_raw,
                           nullptr) != SQLITE_OK) {
      return fail(error_of(db_));
    }
    Statement second(second_raw);
    if (second.get() != nullptr) return fail("Multiple statements provided");
  }
  return first;
}

Result<QueryResult> SqliteConnection::execute(std::string_view text, const Stopwatch& timer) {
  Result<Statement> stmt = prepare_single(text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  QueryResult result;
  if (stmt->get() == nullptr) {
    // Nothing but comments: nothing ran and nothing changed.
    result.affected_rows = 0;
    result.elapsed_ms = timer.elapsed_ms();
    return result;
  }
  const int step = sqlite3_step(stmt->get());
  if (step == SQLITE_ROW) {
    sqlite3_reset(stmt->get());
    return fail("Execute returned results - did you mean to call query?");
  }
  if (step != SQLITE_DONE) return fail(error_of(db_));
  if (sqlite3_reset(stmt->get()) != SQLITE_OK) return fail(error_of(db_));
  result.affected_rows = static_cast<std::uint64_t>(sqlite3_changes64(db_));
  result.elapsed_ms = timer.elapsed_ms();
  return result;
}

Result<QueryResult> SqliteConnection::run_statement(std::string_view sql) {
  Result<QueryResult> result = run_one(sql);
  interrupt_->disarm();
  return result;
}

Result<QueryResult> SqliteConnection::run_one(std::string_view sql) {
  const std::string_view text = trim_unicode(sql);
  if (text.empty()) return empty_statement_result();
  const Stopwatch timer;
  Result<Statement> stmt = prepare_single(text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  sqlite3_stmt* raw = stmt->get();
  const int count = raw == nullptr ? 0 : sqlite3_column_count(raw);
  if (count == 0) {
    // Statements without columns run from a fresh preparation, stepped once.
    *stmt = Statement();
    return execute(text, timer);
  }
  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) columns.push_back(column_name(raw, i));
  return read_result(
      std::move(columns), timer,
      [&]() -> Result<bool> {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_ROW) return true;
        if (step == SQLITE_DONE) return false;
        return fail(error_of(db_));
      },
      [&](Row& row) -> Status {
        for (int i = 0; i < count; ++i) row.push_back(cell_of(raw, i));
        return {};
      });
}

template <class OnRow>
Status SqliteConnection::each_row(const std::string& sql, OnRow&& on_row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), 0, &raw, nullptr) !=
      SQLITE_OK) {
    return fail(error_of(db_));
  }
  const Statement stmt(raw);
  if (raw == nullptr) return {};
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW) return fail(error_of(db_));
    Status row = on_row(raw);
    if (!row) return row;
  }
}

Result<Catalog> SqliteConnection::load_catalog() {
  std::vector<Relation> relations;
  Status listed = each_row(
      "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
      "'sqlite_%' ORDER BY type DESC, name",
      [&](sqlite3_stmt* s) -> Status {
        Result<std::string> name = read_text(s, 0);
        if (!name) return std::unexpected(std::move(name.error()));
        Result<std::string> type = read_text(s, 1);
        if (!type) return std::unexpected(std::move(type.error()));
        Relation relation;
        relation.name = std::move(*name);
        relation.is_view = *type == "view";
        relations.push_back(std::move(relation));
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));

  for (Relation& relation : relations) {
    const std::string quoted = quote_identifier(EngineKind::SQLite, relation.name);
    TableStructure& structure = relation.structure;

    Status columns = each_row("PRAGMA table_info(" + quoted + ")", [&](sqlite3_stmt* s) -> Status {
      Result<std::string> name = read_text(s, 1);
      if (!name) return std::unexpected(std::move(name.error()));
      Result<std::string> type = read_text(s, 2);
      if (!type) return std::unexpected(std::move(type.error()));
      Result<std::int64_t> not_null = read_integer(s, 3);
      if (!not_null) return std::unexpected(std::move(not_null.error()));
      Result<std::optional<std::string>> default_value = read_optional_text(s, 4);
      if (!default_value) return std::unexpected(std::move(default_value.error()));
      Result<std::int64_t> primary_key = read_integer(s, 5);
      if (!primary_key) return std::unexpected(std::move(primary_key.error()));
      ColumnInfo column;
      column.name = std::move(*name);
      column.type_class = classify_type(*type);
      column.data_type = std::move(*type);
      column.not_null = *not_null != 0;
      column.default_value = std::move(*default_value);
      column.primary_key = *primary_key != 0;
      structure.columns.push_back(std::move(column));
      return {};
    });
    if (!columns) return std::unexpected(std::move(columns.error()));

    Status keys =
        each_row("PRAGMA foreign_key_list(" + quoted + ")", [&](sqlite3_stmt* s) -> Status {
          Result<std::string> table = read_text(s, 2);
          if (!table) return std::unexpected(std::move(table.error()));
          Result<std::string> from = read_text(s, 3);
          if (!from) return std::unexpected(std::move(from.error()));
          Result<std::string> to = read_text(s, 4);
          if (!to) return std::unexpected(std::move(to.error()));
          structure.foreign_keys.push_back({std::move(*from), std::move(*table), std::move(*to)});
          return {};
        });
    if (!keys) return std::unexpected(std::move(keys.error()));

    std::vector<IndexInfo> indexes;
    Status listed_indexes =
        each_row("PRAGMA index_list(" + quoted + ")", [&](sqlite3_stmt* s) -> Status {
          Result<std::string> name = read_text(s, 1);
          if (!name) return std::unexpected(std::move(name.error()));
          Result<std::int64_t> unique = read_integer(s, 2);
          if (!unique) return std::unexpected(std::move(unique.error()));
          if (name->starts_with("sqlite_autoindex")) return {};
          indexes.push_back({std::move(*name), {}, *unique != 0});
          return {};
        });
    if (!listed_indexes) return std::unexpected(std::move(listed_indexes.error()));
    for (IndexInfo& index : indexes) {
      Status index_columns =
          each_row("PRAGMA index_info(" + quote_identifier(EngineKind::SQLite, index.name) + ")",
                   [&](sqlite3_stmt* s) -> Status {
                     Result<std::string> name = read_text(s, 2);
                     if (!name) return std::unexpected(std::move(name.error()));
                     index.columns.push_back(std::move(*name));
                     return {};
                   });
      if (!index_columns) return std::unexpected(std::move(index_columns.error()));
    }
    structure.indexes = std::move(indexes);

    if (!relation.is_view) {
      std::optional<std::int64_t> count;
      Status counted = each_row("SELECT COUNT(*) FROM " + quoted, [&](sqlite3_stmt* s) -> Status {
        Result<std::int64_t> n = read_integer(s, 0);
        if (!n) return std::unexpected(std::move(n.error()));
        count = *n;
        return {};
      });
      if (counted) relation.row_count = count;
    }
  }

  Catalog catalog;
  catalog.schemas.push_back({"main", std::move(relations)});
  return catalog;
}

// Opens `path` read-write. Only `create` lets SQLite make a missing file.
// URI filenames are never interpreted: a path that merely begins with
// "file:" is made relative ("./file:…") so that no build-time default can
// turn its query text into open options.
Result<sqlite3*> open_database(std::string path, bool create) {
  keep_result_memory();
  if (path.empty()) return fail("SQLite connection has no file path");
  if (path.starts_with("file:")) path.insert(0, "./");
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? error_of(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(message));
  }
  return db;
}

// SQLite reads a file's header only when a statement first needs it: a
// file that is not a database opens fine and fails later. Reading the
// schema now gives the engine's own message at connect time.
Status check_is_database(sqlite3* db) {
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return fail(error_of(db));
  }
  return {};
}

// Runs a text of many statements: each is prepared from the unparsed tail of
// the previous one and stepped once.
Status run_batch(sqlite3* db, std::string_view batch) {
  std::string_view rest = batch;
  while (!only_space_or_comments(rest)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size()), 0, &raw, &tail) !=
        SQLITE_OK) {
      return fail(error_of(db));
    }
    const Statement stmt(raw);
    rest = std::string_view(tail, static_cast<std::size_t>(rest.data() + rest.size() - tail));
    if (raw == nullptr) continue;
    const int step = sqlite3_step(raw);
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail(error_of(db));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<LiveConnection>> connect_sqlite(const ConnectionConfig& config) {
  Result<sqlite3*> db = open_database(config.file_path, config.create_file);
  if (!db) return std::unexpected(std::move(db.error()));
  auto connection = std::make_unique<SqliteConnection>(*db);
  if (Status checked = check_is_database(*db); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return connection;
}

Result<std::unique_ptr<LiveConnection>> connect_sample() {
  Result<sqlite3*> db = open_database(":memory:", /*create=*/true);
  if (!db) return std::unexpected(std::move(db.error()));
  auto connection = std::make_unique<SqliteConnection>(*db);
  for (std::string_view batch : {sample_schema_sql(), sample_data_sql()}) {
    Status ran = run_batch(connection->handle(), batch);
    if (!ran) return std::unexpected(std::move(ran.error()));
  }
  return connection;
}

}  // namespace db_client
