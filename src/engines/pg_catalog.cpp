// engines/pg_catalog.cpp — the PostgreSQL catalog: relations from
// information_schema, then per relation its primary key, columns, foreign
// keys, indexes and (for tables) row count.
//
// The per-relation queries are pipelined: a batch is sent at once and its
// answers read in order, each query closed by its own sync so that a failure
// (a count on a table the user may not read) stays inside its own segment.
// The answers are the same as issuing the queries one by one.
#include "engines/engine_pg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>

#include "engines/pg_errors.h"

namespace db_client {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// Relations whose queries travel in one pipelined batch; bounds the answers
// held at once.
constexpr std::size_t PIPELINE_BATCH_RELATIONS = 200;

constexpr const char* RELATIONS_SQL =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";
constexpr const char* PRIMARY_KEY_SQL =
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
    "tc.constraint_schema = kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 AND tc.table_name = $2";
constexpr const char* COLUMNS_SQL =
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns "
    "WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position";
constexpr const char* FOREIGN_KEYS_SQL =
    "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = "
    "tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
    "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2";
constexpr const char* INDEXES_SQL =
    "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = "
    "t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = "
    "ix.indexrelid JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE "
    "n.nspname = $1 AND t.relname = $2 ORDER BY i.relname, array_position(ix.indkey, a.attnum)";

struct PendingRelation {
  std::string schema;
  Relation relation;
};

// One query of a relation: its SQL and whether it takes the two names.
struct Query {
  std::string sql;
  bool with_names = true;
};

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string value(const PGresult* r, int row, int column) {
  return PQgetvalue(r, row, column);
}

bool ok(const PGresult* r) {
  return PQresultStatus(r) == PGRES_TUPLES_OK;
}

// Sends `queries` for `relations` pipelined (or one by one) and returns the
// answers in order; a null answer stands for a query whose answer never came.
Result<std::vector<PgResult>> run_queries(PGconn* conn, const std::vector<PendingRelation>& pending,
                                          std::size_t first, std::size_t count,
                                          const std::vector<std::vector<Query>>& queries,
                                          bool pipelined) {
  std::vector<PgResult> answers;
  const auto params_of = [&](std::size_t r, std::array<const char*, 2>& params) {
    params = {pending[r].schema.c_str(), pending[r].relation.name.c_str()};
  };
  if (!pipelined) {
    for (std::size_t r = first; r < first + count; ++r) {
      for (const Query& q : queries[r - first]) {
        std::array<const char*, 2> params{};
        params_of(r, params);
        answers.emplace_back(PQexecParams(conn, q.sql.c_str(), q.with_names ? 2 : 0, nullptr,
                                          q.with_names ? params.data() : nullptr, nullptr, nullptr,
                                          0));
      }
    }
    return answers;
  }
  if (!PQenterPipelineMode(conn)) return fail(pg_error_text(conn, nullptr));
  std::size_t sent = 0;
  bool send_failed = false;
  for (std::size_t r = first; r < first + count && !send_failed; ++r) {
    for (const Query& q : queries[r - first]) {
      std::array<const char*, 2> params{};
      params_of(r, params);
      if (!PQsendQueryParams(conn, q.sql.c_str(), q.with_names ? 2 : 0, nullptr,
                             q.with_names ? params.data() : nullptr, nullptr, nullptr, 0) ||
          !PQpipelineSync(conn)) {
        send_failed = true;
        break;
      }
      ++sent;
    }
  }
  std::string send_error;
  if (send_failed) send_error = pg_error_text(conn, nullptr);
  for (std::size_t i = 0; i < sent; ++i) {
    // Each query answers with its result, a null marking its end, then the
    // sync; a broken session answers with nulls only.
    PgResult answer;
    for (int nulls = 0; nulls < 2;) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) {
        ++nulls;
        if (PQstatus(conn) == CONNECTION_BAD) break;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (!answer) {
        answer.reset(r);
      } else {
        PQclear(r);
      }
    }
    answers.push_back(std::move(answer));
  }
  if (!PQexitPipelineMode(conn) && send_error.empty()) send_error = pg_error_text(conn, nullptr);
  if (!send_error.empty()) return fail(std::move(send_error));
  return answers;
}

// Fills the relation from its answers (primary key, columns, foreign keys,
// indexes, then the count for a table).
Status fill_relation(PGconn* conn, Relation& rel, std::vector<PgResult>& answers, std::size_t at,
                     std::size_t count_answer) {
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!answers[i] || !ok(answers[i].get())) return fail(pg_error_text(conn, answers[i].get()));
  }
  const PGresult* pk = answers[at].get();
  std::set<std::string> pk_names;
  for (int i = 0; i < PQntuples(pk); ++i) pk_names.insert(value(pk, i, 0));

  const PGresult* cols = answers[at + 1].get();
  for (int i = 0; i < PQntuples(cols); ++i) {
    ColumnInfo column;
    column.name = value(cols, i, 0);
    column.data_type = value(cols, i, 1);
    column.not_null = equals_ascii_ci(PQgetvalue(cols, i, 2), "NO");
    if (!PQgetisnull(cols, i, 3)) column.default_value = value(cols, i, 3);
    column.primary_key = pk_names.contains(column.name);
    column.type_class = classify_type(column.data_type);
    rel.structure.columns.push_back(std::move(column));
  }

  const PGresult* fks = answers[at + 2].get();
  for (int i = 0; i < PQntuples(fks); ++i) {
    rel.structure.foreign_keys.push_back({value(fks, i, 0), value(fks, i, 1), value(fks, i, 2)});
  }

  const PGresult* idx = answers[at + 3].get();
  for (int i = 0; i < PQntuples(idx); ++i) {
    std::string name = value(idx, i, 0);
    if (rel.structure.indexes.empty() || rel.structure.indexes.back().name != name) {
      // Rows come ordered by index name, so one name never reappears later.
      IndexInfo index;
      index.name = std::move(name);
      index.unique = std::string_view(PQgetvalue(idx, i, 1)) == "t";
      rel.structure.indexes.push_back(std::move(index));
    }
    rel.structure.indexes.back().columns.push_back(value(idx, i, 2));
  }

  if (!rel.is_view) {
    const PGresult* counted = answers[at + count_answer].get();
    if (counted != nullptr && ok(counted) && PQntuples(counted) == 1 && PQnfields(counted) >= 1 &&
        !PQgetisnull(counted, 0, 0)) {
      const char* text = PQgetvalue(counted, 0, 0);
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
      if (ec == std::errc() && *end == '\0') rel.row_count = n;
    }
  }
  return {};
}

}  // namespace

Result<Catalog> load_pg_catalog(PGconn* conn, bool pipelined) {
  PgResult listed(PQexecParams(conn, RELATIONS_SQL, 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!ok(listed.get())) return fail(pg_error_text(conn, listed.get()));
  std::vector<PendingRelation> pending;
  for (int i = 0; i < PQntuples(listed.get()); ++i) {
    PendingRelation p;
    p.schema = value(listed.get(), i, 0);
    p.relation.name = value(listed.get(), i, 1);
    p.relation.is_view = equals_ascii_ci(PQgetvalue(listed.get(), i, 2), "VIEW");
    pending.push_back(std::move(p));
  }
  listed.reset();
  const bool in_transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
  // Where the count's answer sits among a table's answers.
  const std::size_t count_answer = in_transaction ? 5 : 4;

  const std::size_t batch = pipelined ? PIPELINE_BATCH_RELATIONS : 1;
  for (std::size_t first = 0; first < pending.size(); first += batch) {
    const std::size_t count = std::min(batch, pending.size() - first);
    std::vector<std::vector<Query>> queries;
    for (std::size_t r = first; r < first + count; ++r) {
      std::vector<Query> q = {{PRIMARY_KEY_SQL}, {COLUMNS_SQL}, {FOREIGN_KEYS_SQL}, {INDEXES_SQL}};
      if (!pending[r].relation.is_view) {
        const std::string count_sql = "SELECT COUNT(*) FROM " + quoted(pending[r].schema) + "." +
                                      quoted(pending[r].relation.name);
        if (in_transaction) {
          // Inside the user's transaction a failing count would abort it;
          // the savepoint confines the failure to the count.
          q.push_back({"SAVEPOINT vumo_catalog_count", false});
          q.push_back({count_sql, false});
          q.push_back({"ROLLBACK TO SAVEPOINT vumo_catalog_count", false});
          q.push_back({"RELEASE SAVEPOINT vumo_catalog_count", false});
        } else {
          q.push_back({count_sql, false});
        }
      }
      queries.push_back(std::move(q));
    }
    Result<std::vector<PgResult>> answers =
        run_queries(conn, pending, first, count, queries, pipelined);
    if (!answers) return std::unexpected(std::move(answers.error()));
    if (answers->size() != [&] {
          std::size_t n = 0;
          for (const auto& q : queries) n += q.size();
          return n;
        }()) {
      return fail(pg_error_text(conn, nullptr));
    }
    std::size_t at = 0;
    for (std::size_t r = first; r < first + count; ++r) {
      if (Status filled = fill_relation(conn, pending[r].relation, *answers, at, count_answer);
          !filled) {
        return std::unexpected(filled.error());
      }
      at += queries[r - first].size();
    }
  }

  Catalog catalog;
  for (PendingRelation& p : pending) {
    if (catalog.schemas.empty() || catalog.schemas.back().name != p.schema) {
      // ORDER BY table_schema keeps each schema's relations together, but
      // search by name anyway so a collation quirk cannot split a schema.
      auto found = std::find_if(catalog.schemas.begin(), catalog.schemas.end(),
                                [&](const CatalogSchema& s) { return s.name == p.schema; });
      if (found == catalog.schemas.end()) {
        catalog.schemas.push_back({p.schema, {}});
      } else {
        found->relations.push_back(std::move(p.relation));
        continue;
      }
    }
    catalog.schemas.back().relations.push_back(std::move(p.relation));
  }
  return catalog;
}

}  // namespace db_client
