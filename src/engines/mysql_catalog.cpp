// engines/mysql_catalog.cpp — the information_schema queries behind the
// MySQL catalog: one query per kind of fact for the whole database (the
// server's cost is per query far more than per row), with the server's row
// estimates.
#include "engines/mysql_catalog.h"

#include <map>
#include <optional>
#include <string>

#include "engines/mysql_client.h"

namespace db_client::mysql {

namespace {

// The first statement load_catalog runs. Its single cell names the current database, or is NULL
// when none is selected; in that case the schema keeps the name "mysql".
constexpr std::string_view DATABASE_QUERY = "SELECT DATABASE()";

// The text of a cell that must be a text, or nullptr.
const std::string* text_at(const Row& row, std::size_t i) {
  // An index past the row's end and a cell holding another alternative, such as NULL or an
  // integer, both give nullptr. Callers can therefore treat short rows and wrongly typed cells
  // alike by skipping the row.
  return i < row.size() ? std::get_if<std::string>(&row[i]) : nullptr;
}

// A cell that may be a text or NULL: nullopt for a wrong shape.
std::optional<std::optional<std::string>> optional_text_at(const Row& row, std::size_t i) {
  // The outer optional says whether the cell has an acceptable shape, and the inner one carries
  // NULL as nullopt. For example, a NULL column_default gives an engaged outer holding an empty
  // inner, while an integer cell gives an empty outer.
  if (i >= row.size()) return std::nullopt;
  if (is_null(row[i])) return std::optional<std::string>();
  if (const auto* text = std::get_if<std::string>(&row[i]))
    return std::optional<std::string>(*text);
  return std::nullopt;
}

// Only the letters A-Z are folded; every other byte must match exactly, so no locale takes part.
// Strings of different lengths are unequal at once.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Each row arrives without its table name, so cells 0 to 4 are name, type, is_nullable, column_key
// and default. A row lacking any text cell, or whose default is neither text nor NULL, is dropped
// rather than reported.
std::vector<ColumnInfo> columns_from_rows(const std::vector<Row>& rows) {
  std::vector<ColumnInfo> columns;
  for (const Row& row : rows) {
    const std::string* name = text_at(row, 0);
    const std::string* type = text_at(row, 1);
    const std::string* nullable = text_at(row, 2);
    const std::string* key = text_at(row, 3);
    const auto default_value = optional_text_at(row, 4);
    // The test on default_value checks only the outer optional, so a NULL default passes and is
    // stored as nullopt.
    if (!name || !type || !nullable || !key || !default_value) continue;
    ColumnInfo column;
    column.name = *name;
    column.data_type = *type;
    column.default_value = *default_value;
    // Only "NO" sets not_null; "YES" or any other text leaves the column nullable.
    column.not_null = equals_ascii_ci(*nullable, "NO");
    // Only "PRI" counts, so "UNI" and "MUL" keys leave primary_key false. Every part of a
    // composite primary key carries "PRI", so each part is flagged.
    column.primary_key = equals_ascii_ci(*key, "PRI");
    // classify_type receives the full column_type text, including any length or unsigned suffix.
    column.type_class = classify_type(*type);
    columns.push_back(std::move(column));
  }
  return columns;
}

// Rows are kept in query order, so the parts of one composite constraint stay adjacent, but each
// row becomes its own ForeignKey.
std::vector<ForeignKey> foreign_keys_from_rows(const std::vector<Row>& rows) {
  std::vector<ForeignKey> keys;
  for (const Row& row : rows) {
    const std::string* column = text_at(row, 0);
    const std::string* table = text_at(row, 1);
    const std::string* referenced = text_at(row, 2);
    if (!column || !table || !referenced) continue;
    keys.push_back(ForeignKey{*column, *table, *referenced});
  }
  return keys;
}

// Only consecutive rows with the same name merge, which depends on the query's order. For example,
// (PRIMARY,0,id), (idx_ab,1,a), (idx_ab,1,b) give PRIMARY [id], unique, and idx_ab [a,b], not
// unique.
std::vector<IndexInfo> indexes_from_rows(const std::vector<Row>& rows) {
  std::vector<IndexInfo> indexes;
  for (const Row& row : rows) {
    const std::string* name = text_at(row, 0);
    // non_unique must arrive as an integer cell; a text or NULL cell skips the row.
    const auto* non_unique = row.size() > 1 ? std::get_if<std::int64_t>(&row[1]) : nullptr;
    const std::string* column = text_at(row, 2);
    // A skipped part leaves its index with the remaining columns. If the skipped part was the
    // first one, the index starts at the next valid row instead.
    if (!name || !non_unique || !column) continue;
    if (!indexes.empty() && indexes.back().name == *name) {
      indexes.back().columns.push_back(*column);
    } else {
      // Uniqueness comes only from the row that starts the index.
      indexes.push_back(IndexInfo{*name, {*column}, *non_unique == 0});
    }
  }
  return indexes;
}

namespace {

// Every query covers the whole database in one go: information_schema costs
// the server far more per query than per row.
constexpr std::string_view ALL_RELATIONS_QUERY =
    "SELECT table_name, table_type, table_rows FROM information_schema.tables WHERE "
    "table_schema = DATABASE() ORDER BY table_name";
// Ordering by ordinal_position keeps each table's columns in definition order once rows_by_table
// splits them by table.
constexpr std::string_view ALL_COLUMNS_QUERY =
    "SELECT table_name, column_name, column_type, is_nullable, column_key, column_default FROM "
    "information_schema.columns WHERE table_schema = DATABASE() ORDER BY table_name, "
    "ordinal_position";
// The IS NOT NULL filter keeps only foreign-key parts. Primary and unique key parts also appear in
// key_column_usage, but they have no referenced table.
constexpr std::string_view ALL_FOREIGN_KEYS_QUERY =
    "SELECT table_name, column_name, referenced_table_name, referenced_column_name FROM "
    "information_schema.key_column_usage WHERE table_schema = DATABASE() AND "
    "referenced_table_name IS NOT NULL ORDER BY table_name, constraint_name, ordinal_position";
// Ordering by index_name and then seq_in_index makes each index's parts consecutive and in key
// order, as indexes_from_rows requires.
constexpr std::string_view ALL_INDEXES_QUERY =
    "SELECT table_name, index_name, non_unique, column_name FROM information_schema.statistics "
    "WHERE table_schema = DATABASE() ORDER BY table_name, index_name, seq_in_index";

// The rows of a whole-database query split by their first cell (the table
// name), each without it.
Result<std::map<std::string, std::vector<Row>>> rows_by_table(MYSQL* handle, std::string_view sql) {
  // A failing query passes its error straight through. Within each table, rows keep their query
  // order because they are appended.
  Result<std::vector<Row>> rows = query_rows(handle, sql);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::vector<Row>> out;
  for (Row& row : *rows) {
    const std::string* table = text_at(row, 0);
    // A row whose table name is not text is dropped.
    if (table == nullptr) continue;
    // The name is copied first because erasing cell 0 destroys the string that table points into.
    std::string name = *table;
    // Removing the table name shifts the remaining cells down by one, which matches the layouts
    // the *_from_rows parsers expect.
    row.erase(row.begin());
    out[std::move(name)].push_back(std::move(row));
  }
  return out;
}

}  // namespace

// This is the order load_catalog runs them in when the database has relations; when it has none,
// only the first two run.
std::vector<std::string_view> catalog_statements() {
  return {DATABASE_QUERY, ALL_RELATIONS_QUERY, ALL_COLUMNS_QUERY, ALL_FOREIGN_KEYS_QUERY,
          ALL_INDEXES_QUERY};
}

Result<Catalog> load_catalog(MYSQL* handle) {
  Result<std::vector<Row>> database = query_rows(handle, DATABASE_QUERY);
  if (!database) return std::unexpected(database.error());
  // This name is kept when DATABASE() returns no row or a non-text cell.
  std::string schema_name = "mysql";
  if (!database->empty()) {
    if (const std::string* name = text_at(database->front(), 0)) schema_name = *name;
  }

  Result<std::vector<Row>> relation_rows = query_rows(handle, ALL_RELATIONS_QUERY);
  if (!relation_rows) return std::unexpected(relation_rows.error());

  CatalogSchema schema;
  schema.name = std::move(schema_name);
  // A database with no tables or views skips the three per-table queries entirely.
  if (!relation_rows->empty()) {
    auto columns = rows_by_table(handle, ALL_COLUMNS_QUERY);
    if (!columns) return std::unexpected(columns.error());
    auto foreign_keys = rows_by_table(handle, ALL_FOREIGN_KEYS_QUERY);
    if (!foreign_keys) return std::unexpected(foreign_keys.error());
    auto indexes = rows_by_table(handle, ALL_INDEXES_QUERY);
    if (!indexes) return std::unexpected(indexes.error());
    // A table missing from a map, such as a view without indexes, gets a shared empty vector.
    // Because that vector is static, the returned reference stays valid after the call.
    const auto of = [](const std::map<std::string, std::vector<Row>>& by_table,
                       const std::string& table) -> const std::vector<Row>& {
      static const std::vector<Row> none;
      const auto found = by_table.find(table);
      return found == by_table.end() ? none : found->second;
    };

    for (const Row& row : *relation_rows) {
      const std::string* name = text_at(row, 0);
      const std::string* type = text_at(row, 1);
      // A relation row without text name and type is skipped.
      if (!name || !type) continue;
      Relation relation;
      relation.name = *name;
      // Only a table_type equal to "VIEW", ignoring case, marks a view.
      relation.is_view = equals_ascii_ci(*type, "VIEW");
      relation.structure.columns = columns_from_rows(of(*columns, *name));
      relation.structure.foreign_keys = foreign_keys_from_rows(of(*foreign_keys, *name));
      relation.structure.indexes = indexes_from_rows(of(*indexes, *name));
      // InnoDB's table_rows is an estimate; exact counts come later.
      if (!relation.is_view && row.size() > 2) {
        // A table_rows cell that is NULL or text leaves the count and its estimated flag at their
        // defaults.
        if (const auto* estimate = std::get_if<std::int64_t>(&row[2])) {
          relation.row_count = *estimate;
          relation.row_count_estimated = true;
        }
      }
      schema.relations.push_back(std::move(relation));
    }
  }

  Catalog catalog;
  // The catalog always holds exactly one schema, even when it has no relations.
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

}  // namespace db_client::mysql
