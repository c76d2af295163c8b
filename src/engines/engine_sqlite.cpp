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
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/engine.h"
#include "engines/rows.h"
#include "engines/sample_db.h"
#include "engines/sqlite_catalog.h"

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
  SqliteConnection(sqlite3* db, bool in_memory)
      : db_(db), in_memory_(in_memory), interrupt_(std::make_shared<SqliteInterrupt>(db)) {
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
  [[nodiscard]] Result<StartedStatement> start_statement(std::string_view sql,
                                                         EarlyEnd early_end) override;
  // A SQLite catalog has the one schema "main", whatever the caller names.
  [[nodiscard]] Result<QueryResult> browse_page(std::string_view, std::string_view relation,
                                                const PageQuery& page) override {
    return run_statement(browse_statement(EngineKind::SQLite, "main", relation, page));
  }
  [[nodiscard]] Result<std::uint64_t> count_matching(std::string_view, std::string_view relation,
                                                     std::string_view filter) override {
    return LiveConnection::count_matching("main", relation, filter);
  }
  [[nodiscard]] std::shared_ptr<CancelHandle> cancel_handle() override {
    interrupt_->arm();
    return interrupt_;
  }
  [[nodiscard]] std::string server_version() const override {
    return "SQLite " + std::string(sqlite3_libversion());
  }

  [[nodiscard]] bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }
  [[nodiscard]] bool counts_only_here() const override { return in_memory_; }
  void prepare_for_counting() override {
    sqlite3_exec(db_, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  }

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  // Prepares the first statement of `text` and checks that the rest holds no
  // further statement. A text of only comments yields a null statement.
  [[nodiscard]] Result<Statement> prepare_single(std::string_view text);
  [[nodiscard]] Result<QueryResult> execute(std::string_view text);
  [[nodiscard]] Result<StartedStatement> start_one(std::string_view text);
  // Columns, foreign keys and indexes of the relation named `quoted` (in
  // double quotes already).
  [[nodiscard]] Status read_structure(const std::string& quoted, TableStructure& structure);
  // Runs a catalog query, calling `row` for each result row.
  template <class OnRow>
  [[nodiscard]] Status each_row(const std::string& sql, OnRow&& row);

  sqlite3* db_;
  bool in_memory_;
  std::shared_ptr<SqliteInterrupt> interrupt_;
};

Result<Statement> SqliteConnection::prepare_single(std::string_view text) {
  // SQLite names the byte offset of the token it stopped at, counted from
  // the start of the text it was given.
  const auto located = [&](std::size_t base) {
    const int at = sqlite3_error_offset(db_);
    if (at >= 0) error_offset_ = base + static_cast<std::size_t>(at);
    return fail(error_of(db_));
  };
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), 0, &raw, &tail) !=
      SQLITE_OK) {
    return located(0);
  }
  Statement first(raw);
  const std::string_view rest(tail, static_cast<std::size_t>(text.data() + text.size() - tail));
  if (!only_space_or_comments(rest)) {
    sqlite3_stmt* second_raw = nullptr;
    if (sqlite3_prepare_v3(db_, rest.data(), static_cast<int>(rest.size()), 0, &second_raw,
                           nullptr) != SQLITE_OK) {
      return located(static_cast<std::size_t>(rest.data() - text.data()));
    }
    Statement second(second_raw);
    if (second.get() != nullptr) return fail("Multiple statements provided");
  }
  return first;
}

Result<QueryResult> SqliteConnection::execute(std::string_view text) {
  Result<Statement> stmt = prepare_single(text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  QueryResult result;
  if (stmt->get() == nullptr) {
    // Nothing but comments: nothing ran and nothing changed.
    result.affected_rows = 0;
    return result;
  }
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE
  // through every other statement (BEGIN, CREATE, COMMIT …); the total moves
  // only when this statement changed rows.
  const sqlite3_int64 total_before = sqlite3_total_changes64(db_);
  const int step = sqlite3_step(stmt->get());
  if (step == SQLITE_ROW) {
    sqlite3_reset(stmt->get());
    return fail("Execute returned results - did you mean to call query?");
  }
  if (step != SQLITE_DONE) return fail(error_of(db_));
  if (sqlite3_reset(stmt->get()) != SQLITE_OK) return fail(error_of(db_));
  result.affected_rows = sqlite3_total_changes64(db_) == total_before
                             ? 0
                             : static_cast<std::uint64_t>(sqlite3_changes64(db_));
  return result;
}

// The rows of a prepared statement, stepped one at a time. Leaving early
// only resets the statement: SQLite has nothing left to send and nothing to
// undo.
class SqliteCursor final : public RowCursor {
 public:
  SqliteCursor(sqlite3* db, Statement stmt, std::shared_ptr<SqliteInterrupt> interrupt)
      : db_(db),
        stmt_(std::move(stmt)),
        interrupt_(std::move(interrupt)),
        count_(sqlite3_column_count(stmt_.get())) {}

  Result<bool> advance() override {
    const int step = sqlite3_step(stmt_.get());
    if (step == SQLITE_ROW) return true;
    if (step == SQLITE_DONE) return false;
    return fail(error_of(db_));
  }
  Status convert(Row& row) override {
    row.reserve(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) row.push_back(cell_of(stmt_.get(), i));
    return {};
  }
  // A cancel meant for this read never reaches a later statement.
  void pause() override { interrupt_->disarm(); }
  // SQLite computes rows as they are stepped: ending early computes nothing.
  [[nodiscard]] bool rest_arrives_anyway() const override { return false; }

 private:
  sqlite3* db_;
  Statement stmt_;
  std::shared_ptr<SqliteInterrupt> interrupt_;
  int count_;
};

Result<StartedStatement> SqliteConnection::start_statement(std::string_view sql, EarlyEnd) {
  Result<StartedStatement> started = start_one(sql);
  if (!started || !started->cursor) interrupt_->disarm();
  return started;
}

Result<StartedStatement> SqliteConnection::start_one(std::string_view text) {
  Result<Statement> stmt = prepare_single(text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  sqlite3_stmt* raw = stmt->get();
  const int count = raw == nullptr ? 0 : sqlite3_column_count(raw);
  StartedStatement started;
  if (count == 0) {
    // Statements without columns run from a fresh preparation, stepped once.
    *stmt = Statement();
    Result<QueryResult> done = execute(text);
    if (!done) return std::unexpected(std::move(done.error()));
    started.finished = std::move(*done);
    return started;
  }
  started.columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) started.columns.push_back(column_name(raw, i));
  started.cursor = std::make_unique<SqliteCursor>(db_, std::move(*stmt), interrupt_);
  return started;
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

Status SqliteConnection::read_structure(const std::string& quoted, TableStructure& structure) {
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
  if (!columns) return columns;

  Status keys = each_row("PRAGMA foreign_key_list(" + quoted + ")", [&](sqlite3_stmt* s) -> Status {
    Result<std::string> table = read_text(s, 2);
    if (!table) return std::unexpected(std::move(table.error()));
    Result<std::string> from = read_text(s, 3);
    if (!from) return std::unexpected(std::move(from.error()));
    Result<std::string> to = read_text(s, 4);
    if (!to) return std::unexpected(std::move(to.error()));
    structure.foreign_keys.push_back({std::move(*from), std::move(*table), std::move(*to)});
    return {};
  });
  if (!keys) return keys;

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
  if (!listed_indexes) return listed_indexes;
  for (IndexInfo& index : indexes) {
    Status index_columns =
        each_row("PRAGMA index_info(" + quote_identifier(EngineKind::SQLite, index.name) + ")",
                 [&](sqlite3_stmt* s) -> Status {
                   Result<std::string> name = read_text(s, 2);
                   if (!name) return std::unexpected(std::move(name.error()));
                   index.columns.push_back(std::move(*name));
                   return {};
                 });
    if (!index_columns) return index_columns;
  }
  structure.indexes = std::move(indexes);
  return {};
}

namespace {

// Tables and views the user made; the internal ones begin with sqlite_.
constexpr const char* USER_RELATIONS = "m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%'";
// The relations' columns, foreign keys and indexes, each pragma's columns
// at its own places (table_info: cid name type notnull dflt_value pk;
// foreign_key_list: id seq table from to; index_list: seq name, with
// index_info's name at 2), the relation's name where the pragma has none.
constexpr const char* SQLITE_COLUMNS =
    "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m "
    "JOIN pragma_table_info(m.name) p WHERE ";
constexpr const char* SQLITE_FOREIGN_KEYS =
    "SELECT f.id, f.seq, f.\"table\", f.\"from\", f.\"to\", m.name FROM sqlite_master m "
    "JOIN pragma_foreign_key_list(m.name) f WHERE ";
constexpr const char* SQLITE_INDEXES =
    "SELECT il.seq, il.name, ii.name, m.name, il.\"unique\" FROM sqlite_master m "
    "JOIN pragma_index_list(m.name) il JOIN pragma_index_info(il.name) ii WHERE ";
// Counting stops taking turns after this long; the counts left out are
// made later, off the catalog's path.
constexpr double COUNT_BUDGET_MS = 100;

}  // namespace

}  // namespace

std::vector<std::string> sqlite_catalog_statements() {
  const std::string where = USER_RELATIONS;
  return {
      "SELECT m.name, m.type FROM sqlite_master m WHERE " + where + " ORDER BY m.type DESC, m.name",
      SQLITE_COLUMNS + where, SQLITE_FOREIGN_KEYS + where,
      SQLITE_INDEXES + where + " AND il.name NOT LIKE 'sqlite_autoindex%'"};
}

namespace {

// Four statements for the whole database (the table-valued pragmas), each
// table's rows in the pragmas' own order.
Result<Catalog> SqliteConnection::load_catalog() {
  std::vector<Relation> relations;
  std::unordered_map<std::string, std::size_t> by_name;
  Status listed = each_row(std::string("SELECT m.name, m.type FROM sqlite_master m WHERE ") +
                               USER_RELATIONS + " ORDER BY m.type DESC, m.name",
                           [&](sqlite3_stmt* s) -> Status {
                             Result<std::string> name = read_text(s, 0);
                             if (!name) return std::unexpected(std::move(name.error()));
                             Result<std::string> type = read_text(s, 1);
                             if (!type) return std::unexpected(std::move(type.error()));
                             Relation relation;
                             relation.name = std::move(*name);
                             relation.is_view = *type == "view";
                             by_name.emplace(relation.name, relations.size());
                             relations.push_back(std::move(relation));
                             return {};
                           });
  if (!listed) return std::unexpected(std::move(listed.error()));
  // The statements keep each pragma's columns at the pragma's own places, so
  // a value of the wrong type is reported as reading that pragma would.
  const auto relation_named = [&](sqlite3_stmt* s, int column) -> Relation* {
    Result<std::string> name = read_text(s, column);
    if (!name) return nullptr;
    const auto found = by_name.find(*name);
    return found == by_name.end() ? nullptr : &relations[found->second];
  };

  const auto read_all = [&]() -> Status {
    Status columns =
        each_row(std::string(SQLITE_COLUMNS) + USER_RELATIONS, [&](sqlite3_stmt* s) -> Status {
          Relation* relation = relation_named(s, 0);
          if (relation == nullptr) return {};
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
          relation->structure.columns.push_back(std::move(column));
          return {};
        });
    if (!columns) return columns;

    Status keys =
        each_row(std::string(SQLITE_FOREIGN_KEYS) + USER_RELATIONS, [&](sqlite3_stmt* s) -> Status {
          Relation* relation = relation_named(s, 5);
          if (relation == nullptr) return {};
          Result<std::string> table = read_text(s, 2);
          if (!table) return std::unexpected(std::move(table.error()));
          Result<std::string> from = read_text(s, 3);
          if (!from) return std::unexpected(std::move(from.error()));
          Result<std::string> to = read_text(s, 4);
          if (!to) return std::unexpected(std::move(to.error()));
          relation->structure.foreign_keys.push_back(
              {std::move(*from), std::move(*table), std::move(*to)});
          return {};
        });
    if (!keys) return keys;

    Status indexes = each_row(
        std::string(SQLITE_INDEXES) + USER_RELATIONS + " AND il.name NOT LIKE 'sqlite_autoindex%'",
        [&](sqlite3_stmt* s) -> Status {
          Relation* relation = relation_named(s, 3);
          if (relation == nullptr) return {};
          Result<std::string> name = read_text(s, 1);
          if (!name) return std::unexpected(std::move(name.error()));
          Result<std::int64_t> unique = read_integer(s, 4);
          if (!unique) return std::unexpected(std::move(unique.error()));
          std::vector<IndexInfo>& list = relation->structure.indexes;
          if (list.empty() || list.back().name != *name) {
            list.push_back({std::move(*name), {}, *unique != 0});
          }
          Result<std::string> column = read_text(s, 2);
          if (!column) return std::unexpected(std::move(column.error()));
          list.back().columns.push_back(std::move(*column));
          return {};
        });
    return indexes;
  };
  if (Status all = read_all(); !all) {
    // One relation whose structure cannot be read (a view over a dropped
    // table) fails the statements for the whole database: each relation is
    // then read on its own, and the one that fails shows with its error.
    for (Relation& relation : relations) {
      relation.structure = TableStructure{};
      Status read =
          read_structure(quote_identifier(EngineKind::SQLite, relation.name), relation.structure);
      if (!read) {
        relation.structure = TableStructure{};
        relation.error = std::move(read.error());
      }
    }
  }

  // Inside the user's transaction counting would hold the database's
  // shared lock until it ends.
  const Stopwatch budget;
  for (Relation& relation : relations) {
    if (relation.is_view || in_transaction()) continue;
    if (budget.elapsed_ms() > COUNT_BUDGET_MS) break;
    Result<std::int64_t> count = count_rows("main", relation.name);
    if (count) relation.row_count = *count;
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
  if (std::optional<std::string> refused = nul_refusal_in("file path", path)) return fail(*refused);
  if (path.starts_with("file:")) path.insert(0, "./");
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? error_of(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(message));
  }
  // Another process (or the program's own row counting) may hold the file
  // for a moment; a statement waits that long before it reports it busy.
  sqlite3_busy_timeout(db, 2000);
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
  auto connection = std::make_unique<SqliteConnection>(*db, config.file_path == ":memory:");
  if (Status checked = check_is_database(*db); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return connection;
}

Result<std::unique_ptr<LiveConnection>> connect_sample() {
  Result<sqlite3*> db = open_database(":memory:", /*create=*/true);
  if (!db) return std::unexpected(std::move(db.error()));
  auto connection = std::make_unique<SqliteConnection>(*db, true);
  for (std::string_view batch : {sample_schema_sql(), sample_data_sql()}) {
    Status ran = run_batch(connection->handle(), batch);
    if (!ran) return std::unexpected(std::move(ran.error()));
  }
  return connection;
}

}  // namespace db_client
