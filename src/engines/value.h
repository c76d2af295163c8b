// engines/value.h
//
// The engine-neutral model every view sees: engine kinds, cell values with
// their display texts, query results under the shared limits, and the
// catalog of one live connection. Nothing here touches a database.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "engines/cell_value.h"
#include "engines/row_store.h"

namespace db_client {

// ---- Engines ---------------------------------------------------------------

enum class EngineKind { SQLite, PostgreSQL, MySQL };

// "SQLite", "PostgreSQL", "MySQL".
[[nodiscard]] std::string_view engine_label(EngineKind kind);
// "sqlite", "postgres", "mysql": the stored form and the key inside ids.
[[nodiscard]] std::string_view engine_key(EngineKind kind);
// Exact, case-sensitive: "sqlite" and "mysql" name themselves, every other
// text (the empty one included) reads as PostgreSQL.
[[nodiscard]] EngineKind parse_engine_key(std::string_view key);
// 0 for SQLite, 5432, 3306.
[[nodiscard]] std::uint16_t default_port(EngineKind kind);
// '"' for SQLite and PostgreSQL, '`' for MySQL.
[[nodiscard]] char identifier_quote(EngineKind kind);

// ---- Limits ------------------------------------------------------------------

inline constexpr std::size_t MAX_RESULT_ROWS = 1000;
inline constexpr std::uint64_t MAX_RESULT_BYTES = 8388608;
inline constexpr std::uint64_t MAX_RESULT_CELLS = 100000;
inline constexpr std::size_t MAX_CELL_TEXT_BYTES = 16384;
inline constexpr std::string_view TRUNCATION_MARKER = "\u2026 [truncated]";

// ---- Values ------------------------------------------------------------------

// The text a cell shows: "NULL", decimal integers, floats with one decimal
// when whole (below 1e15) and otherwise with the shortest digits that read
// back as the same value ("0.1", "1e-07", "1e+23"), texts as they are,
// "«n bytes»".
[[nodiscard]] std::string display_text(const CellValue& cell);
// Float rendering of display_text on its own.
[[nodiscard]] std::string format_float(double x);

// The longest text, and the longest binary head, that engines keep on the
// calling thread: MAX_CELL_TEXT_BYTES, or no limit inside a WholeValues scope.
[[nodiscard]] std::size_t cell_cap_bytes();

// While one is alive on a thread, the engines on that thread keep every text
// and binary value whole (an export writes values in full). Scopes nest.
class WholeValues {
 public:
  WholeValues();
  ~WholeValues();
  WholeValues(const WholeValues&) = delete;
  WholeValues& operator=(const WholeValues&) = delete;
};

// Cuts a text longer than cell_cap_bytes() at a character boundary at or
// below the cap and appends TRUNCATION_MARKER; shorter texts are unchanged.
[[nodiscard]] std::string cap_text(std::string text);
// A binary value: its length and as many of its first bytes as the cap allows.
[[nodiscard]] BytesValue bytes_value(std::string_view bytes);
// Cost of a kept cell against MAX_RESULT_BYTES: texts and binary heads their
// byte length, numbers 8, NULL 0.
[[nodiscard]] inline std::uint64_t cell_cost(const CellValue& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return text->size();
  if (const auto* bytes = std::get_if<BytesValue>(&cell)) return bytes->head.size();
  return is_numeric(cell) ? 8 : 0;
}

// UTF-8 checks and the lossy decoding (every maximal invalid subpart
// becomes one U+FFFD), shared with the host.
using base::is_valid_utf8;
using base::lossy_utf8;
// Removes Unicode white space (the White_Space property) from both ends.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// ---- Results -----------------------------------------------------------------

struct QueryResult {
  // Set only for statements without a result set.
  std::optional<std::uint64_t> affected_rows;
  std::vector<std::string> columns;
  RowStore rows;
  double elapsed_ms = 0.0;
  bool has_result_set = false;
  // At least one more row existed but a limit left it out.
  bool truncated = false;
  // The answer failed after the rows kept here (the rest of a result cut at
  // a limit, or a further result of the statement): that error's text.
  std::optional<std::string> error;
};

// The summary the status shows for a finished statement:
// "{rows} rows{plus} · {elapsed} ms" or "{affected} rows affected · {elapsed} ms".
[[nodiscard]] std::string result_summary(const QueryResult& result);

// A monotonic timer for elapsed_ms.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  [[nodiscard]] double elapsed_ms() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// ---- Catalog -------------------------------------------------------------------

enum class TypeClass { Integer, Real, Textual, Binary, Boolean, Temporal, Decimal, Other };

// Coarse class of a declared type text; the order of the tests matters
// (POINT is an Integer because it contains INT).
[[nodiscard]] TypeClass classify_type(std::string_view data_type);

struct ColumnInfo {
  std::string name;
  std::string data_type;
  std::optional<std::string> default_value;
  bool not_null = false;
  bool primary_key = false;
  TypeClass type_class = TypeClass::Other;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

struct ForeignKey {
  std::string column;
  std::string referenced_table;
  std::string referenced_column;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

struct TableStructure {
  std::vector<ColumnInfo> columns;
  std::vector<ForeignKey> foreign_keys;
  std::vector<IndexInfo> indexes;
  friend bool operator==(const TableStructure&, const TableStructure&) = default;
};

struct Relation {
  std::string name;
  bool is_view = false;
  std::optional<std::int64_t> row_count;  // absent for views and failed counts
  // The count is the server's estimate, not a count of the rows.
  bool row_count_estimated = false;
  TableStructure structure;
  // Why the structure could not be read (a view whose table was dropped);
  // the structure is then empty.
  std::optional<std::string> error;
  friend bool operator==(const Relation&, const Relation&) = default;
};

struct CatalogSchema {
  std::string name;
  std::vector<Relation> relations;
  friend bool operator==(const CatalogSchema&, const CatalogSchema&) = default;
};

struct Catalog {
  std::vector<CatalogSchema> schemas;
  [[nodiscard]] bool empty() const { return schemas.empty(); }
  // The relation named exactly so, or nullptr.
  [[nodiscard]] const Relation* find(std::string_view schema, std::string_view name) const;
  [[nodiscard]] const CatalogSchema* find_schema(std::string_view schema) const;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// ---- Statements ----------------------------------------------------------------

// A NUL character would cut a text short on its way through any of the
// client libraries (they take C strings), so what ran would not be what the
// user confirmed. A statement holding one is refused: the text names the
// line and column (in characters, from 1) of the first NUL, and `offset`
// receives its byte offset in `sql`.
[[nodiscard]] std::optional<std::string> nul_refusal(std::string_view sql,
                                                     std::optional<std::size_t>& offset);
// The same for a connection field or a file path: "The {field} contains a NUL
// character." when it holds one.
[[nodiscard]] std::optional<std::string> nul_refusal_in(std::string_view field,
                                                        std::string_view value);

// The identifier in the engine's quote character, inner quotes doubled.
[[nodiscard]] std::string quote_identifier(EngineKind kind, std::string_view identifier);
// "SELECT * FROM <schema>.<relation> LIMIT <limit> OFFSET <offset>".
[[nodiscard]] std::string browse_statement(EngineKind kind, std::string_view schema,
                                           std::string_view relation, std::uint64_t limit,
                                           std::uint64_t offset);

// One page of a relation's rows: where it starts, in which order and under
// which condition.
struct PageQuery {
  std::uint64_t limit = 100;
  std::uint64_t offset = 0;
  // The column to order by (none: the table's own order) and its direction;
  // columns that break its ties (the primary key), so pages never overlap.
  std::optional<std::string> order_column;
  bool descending = false;
  std::vector<std::string> tie_breakers;
  // A WHERE condition as the user typed it; empty for every row.
  std::string filter;
};

// "SELECT * FROM <schema>.<relation>[ WHERE (<filter>)][ ORDER BY <column>
// ASC|DESC, <tie breakers> ASC] LIMIT <limit> OFFSET <offset>": identifiers
// quoted, the condition in parentheses on lines of its own (a comment in it
// ends at its line and cannot swallow the rest).
[[nodiscard]] std::string browse_statement(EngineKind kind, std::string_view schema,
                                           std::string_view relation, const PageQuery& page);
// "SELECT COUNT(*) FROM <schema>.<relation>[ WHERE (<filter>)]".
[[nodiscard]] std::string count_statement(EngineKind kind, std::string_view schema,
                                          std::string_view relation, std::string_view filter);

}  // namespace db_client
