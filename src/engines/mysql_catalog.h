// engines/mysql_catalog.h
//
// The catalog of a MySQL session: one schema (the current database, or
// "mysql" when none is selected) with its tables and views, read from
// information_schema. Runs on the thread that owns the session.
//
// Catalog rows are checked against the shape they must have. A row that does
// not fit — for instance the NULL column name information_schema.statistics
// reports for an index part that is an expression — is skipped: the rest of
// the catalog stays usable and nothing fails because of it.
#pragma once

#include <mysql.h>

#include <string_view>
#include <vector>

#include "engines/result.h"
#include "engines/value.h"

namespace db_client::mysql {

// Rows of the columns query (name, type, is_nullable, column_key, default).
[[nodiscard]] std::vector<ColumnInfo> columns_from_rows(const std::vector<Row>& rows);
// Rows of the foreign-key query (column, referenced table, referenced column).
[[nodiscard]] std::vector<ForeignKey> foreign_keys_from_rows(const std::vector<Row>& rows);
// Rows of the index query (index name, non_unique, column name), ordered by
// index name and position: consecutive rows of one name form one index,
// unique when the first row's non_unique is 0.
[[nodiscard]] std::vector<IndexInfo> indexes_from_rows(const std::vector<Row>& rows);

// Reads the whole catalog, with the server's row estimates (information_
// schema's table_rows) as counts. Fails with the error text of the first
// failing query.
[[nodiscard]] Result<Catalog> load_catalog(MYSQL* handle);
// The statements it runs, for comparisons.
[[nodiscard]] std::vector<std::string_view> catalog_statements();

}  // namespace db_client::mysql
