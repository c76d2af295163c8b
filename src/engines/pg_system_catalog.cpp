// engines/pg_system_catalog.cpp — the PostgreSQL catalog read from the
// system catalogs: five queries for the whole database instead of five per
// relation.
//
// The queries answer the questions the information_schema views answer
// (which relations the user may see, the columns' type names, nullability
// and defaults, the primary and foreign keys, the indexes) with the same
// expressions those views use, so the catalog is the same; they only skip
// the views' per-row privilege and domain machinery that made every lookup
// cost the server milliseconds. Row counts are the server's estimates
// (marked as such); exact counts are a separate, later job.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <unordered_map>

#include "engines/engine_pg.h"
#include "engines/pg_errors.h"

namespace db_client {
namespace {

// The relations information_schema.tables lists, with the estimated row
// count of the tables: pg_class.reltuples once the table was vacuumed or
// analysed, else the live rows the statistics counted.
constexpr const char* RELATIONS_SQL =
    "SELECT c.oid, n.nspname, c.relname, c.relkind = 'v', "
    "CASE WHEN c.relkind <> 'v' THEN CASE WHEN c.reltuples >= 0 THEN c.reltuples::bigint "
    "ELSE s.n_live_tup END END "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_catalog.pg_stat_all_tables s ON s.relid = c.oid "
    "WHERE c.relkind IN ('r', 'v', 'f', 'p') "
    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND NOT pg_catalog.pg_is_other_temp_schema(n.oid) "
    "AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') "
    "OR pg_catalog.has_table_privilege(c.oid, "
    "'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') "
    "OR pg_catalog.has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')) "
    "ORDER BY n.nspname, c.relname";

// information_schema.columns: data_type, is_nullable and column_default by
// the view's own expressions. $1 is the relations' OIDs.
constexpr const char* COLUMNS_SQL_HEAD =
    "SELECT a.attrelid, a.attname, "
    "CASE WHEN t.typtype = 'd' THEN "
    "CASE WHEN bt.typelem <> 0 AND bt.typlen = -1 THEN 'ARRAY' "
    "WHEN nbt.nspname = 'pg_catalog' THEN pg_catalog.format_type(t.typbasetype, NULL) "
    "ELSE 'USER-DEFINED' END "
    "ELSE CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN 'ARRAY' "
    "WHEN nt.nspname = 'pg_catalog' THEN pg_catalog.format_type(a.atttypid, NULL) "
    "ELSE 'USER-DEFINED' END END, "
    "a.attnotnull OR (t.typtype = 'd' AND t.typnotnull), ";
// Generated columns (PostgreSQL 12 and later) have no default.
constexpr const char* COLUMN_DEFAULT_SQL =
    "CASE WHEN a.attgenerated = '' THEN pg_catalog.pg_get_expr(ad.adbin, ad.adrelid) END ";
constexpr const char* COLUMN_DEFAULT_SQL_BEFORE_12 =
    "pg_catalog.pg_get_expr(ad.adbin, ad.adrelid) ";
constexpr const char* COLUMNS_SQL_TAIL =
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN (pg_catalog.pg_type t JOIN pg_catalog.pg_namespace nt ON t.typnamespace = nt.oid) "
    "ON a.atttypid = t.oid "
    "LEFT JOIN (pg_catalog.pg_type bt JOIN pg_catalog.pg_namespace nbt "
    "ON bt.typnamespace = nbt.oid) ON t.typtype = 'd' AND t.typbasetype = bt.oid "
    "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
    "WHERE a.attrelid = ANY($1::pg_catalog.oid[]) AND a.attnum > 0 AND NOT a.attisdropped "
    "AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') "
    "OR pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')) "
    "ORDER BY a.attrelid, a.attnum";

constexpr const char* PRIMARY_KEYS_SQL =
    "SELECT con.conrelid, a.attname FROM pg_catalog.pg_constraint con "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = ANY(con.conkey) "
    "WHERE con.contype = 'p' AND con.conrelid = ANY($1::pg_catalog.oid[])";

// Each referencing column with the referenced column at the same place of
// its key.
constexpr const char* FOREIGN_KEYS_SQL =
    "SELECT con.conrelid, a.attname, fc.relname, fa.attname "
    "FROM pg_catalog.pg_constraint con "
    "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, fattnum, ord) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
    "JOIN pg_catalog.pg_class fc ON fc.oid = con.confrelid "
    "JOIN pg_catalog.pg_attribute fa ON fa.attrelid = con.confrelid AND fa.attnum = k.fattnum "
    "WHERE con.contype = 'f' AND con.conrelid = ANY($1::pg_catalog.oid[]) "
    "ORDER BY con.conrelid, con.conname, k.ord";

constexpr const char* INDEXES_SQL =
    "SELECT ix.indrelid, i.relname, ix.indisunique, a.attname "
    "FROM pg_catalog.pg_index ix JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = ix.indrelid AND a.attnum = ANY(ix.indkey) "
    "WHERE ix.indrelid = ANY($1::pg_catalog.oid[]) "
    "ORDER BY ix.indrelid, i.relname, array_position(ix.indkey, a.attnum)";

struct Listed {
  std::string schema;
  Relation relation;
};

std::uint32_t oid_at(const PGresult* r, int row, int column) {
  std::uint32_t oid = 0;
  const char* text = PQgetvalue(r, row, column);
  std::from_chars(text, text + std::strlen(text), oid);
  return oid;
}

bool is_true(const PGresult* r, int row, int column) {
  return std::string_view(PQgetvalue(r, row, column)) == "t";
}

// All rows of one query over the listed relations ($1), or the error text.
Result<PgResult> over_relations(PGconn* conn, const std::string& sql, const std::string& oids) {
  const char* params[] = {oids.c_str()};
  PgResult r(PQexecParams(conn, sql.c_str(), 1, nullptr, params, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return fail(pg_error_text(conn, r.get()));
  return r;
}

std::string columns_sql(int server_version) {
  return std::string(COLUMNS_SQL_HEAD) +
         (server_version >= 120000 ? COLUMN_DEFAULT_SQL : COLUMN_DEFAULT_SQL_BEFORE_12) +
         COLUMNS_SQL_TAIL;
}

}  // namespace

std::vector<std::string> pg_system_catalog_statements(int server_version) {
  return {RELATIONS_SQL, PRIMARY_KEYS_SQL, columns_sql(server_version), FOREIGN_KEYS_SQL,
          INDEXES_SQL};
}

Result<Catalog> load_pg_system_catalog(PGconn* conn) {
  PgResult listed(PQexec(conn, RELATIONS_SQL));
  if (PQresultStatus(listed.get()) != PGRES_TUPLES_OK) {
    return fail(pg_error_text(conn, listed.get()));
  }
  std::vector<Listed> relations;
  std::unordered_map<std::uint32_t, std::size_t> by_oid;
  std::string oids = "{";
  relations.reserve(static_cast<std::size_t>(PQntuples(listed.get())));
  for (int i = 0; i < PQntuples(listed.get()); ++i) {
    Listed l;
    l.schema = PQgetvalue(listed.get(), i, 1);
    l.relation.name = PQgetvalue(listed.get(), i, 2);
    l.relation.is_view = is_true(listed.get(), i, 3);
    if (!PQgetisnull(listed.get(), i, 4)) {
      const char* text = PQgetvalue(listed.get(), i, 4);
      std::int64_t estimate = 0;
      if (std::from_chars(text, text + std::strlen(text), estimate).ec == std::errc()) {
        l.relation.row_count = estimate;
        l.relation.row_count_estimated = true;
      }
    }
    const std::uint32_t oid = oid_at(listed.get(), i, 0);
    by_oid.emplace(oid, relations.size());
    if (oids.size() > 1) oids += ',';
    oids += std::to_string(oid);
    relations.push_back(std::move(l));
  }
  oids += '}';
  listed.reset();

  if (!relations.empty()) {
    const auto relation_of = [&](const PGresult* r, int row) -> Relation* {
      const auto found = by_oid.find(oid_at(r, row, 0));
      return found == by_oid.end() ? nullptr : &relations[found->second].relation;
    };

    Result<PgResult> keys = over_relations(conn, PRIMARY_KEYS_SQL, oids);
    if (!keys) return std::unexpected(keys.error());
    std::unordered_map<Relation*, std::set<std::string>> primary;
    for (int i = 0; i < PQntuples(keys->get()); ++i) {
      if (Relation* rel = relation_of(keys->get(), i)) {
        primary[rel].insert(PQgetvalue(keys->get(), i, 1));
      }
    }

    Result<PgResult> columns = over_relations(conn, columns_sql(PQserverVersion(conn)), oids);
    if (!columns) return std::unexpected(columns.error());
    for (int i = 0; i < PQntuples(columns->get()); ++i) {
      Relation* rel = relation_of(columns->get(), i);
      if (rel == nullptr) continue;
      const PGresult* r = columns->get();
      ColumnInfo column;
      column.name = PQgetvalue(r, i, 1);
      column.data_type = PQgetvalue(r, i, 2);
      column.not_null = is_true(r, i, 3);
      if (!PQgetisnull(r, i, 4)) column.default_value = PQgetvalue(r, i, 4);
      const auto pk = primary.find(rel);
      column.primary_key = pk != primary.end() && pk->second.contains(column.name);
      column.type_class = classify_type(column.data_type);
      rel->structure.columns.push_back(std::move(column));
    }

    Result<PgResult> foreign = over_relations(conn, FOREIGN_KEYS_SQL, oids);
    if (!foreign) return std::unexpected(foreign.error());
    for (int i = 0; i < PQntuples(foreign->get()); ++i) {
      if (Relation* rel = relation_of(foreign->get(), i)) {
        const PGresult* r = foreign->get();
        rel->structure.foreign_keys.push_back(
            {PQgetvalue(r, i, 1), PQgetvalue(r, i, 2), PQgetvalue(r, i, 3)});
      }
    }

    Result<PgResult> indexes = over_relations(conn, INDEXES_SQL, oids);
    if (!indexes) return std::unexpected(indexes.error());
    for (int i = 0; i < PQntuples(indexes->get()); ++i) {
      Relation* rel = relation_of(indexes->get(), i);
      if (rel == nullptr) continue;
      const PGresult* r = indexes->get();
      std::vector<IndexInfo>& list = rel->structure.indexes;
      // Rows come ordered by relation and index name.
      if (list.empty() || list.back().name != PQgetvalue(r, i, 1)) {
        list.push_back({PQgetvalue(r, i, 1), {}, is_true(r, i, 2)});
      }
      list.back().columns.emplace_back(PQgetvalue(r, i, 3));
    }
  }

  Catalog catalog;
  for (Listed& l : relations) {
    if (catalog.schemas.empty() || catalog.schemas.back().name != l.schema) {
      catalog.schemas.push_back({l.schema, {}});
    }
    catalog.schemas.back().relations.push_back(std::move(l.relation));
  }
  return catalog;
}

}  // namespace db_client
