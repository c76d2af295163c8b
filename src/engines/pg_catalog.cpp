// engines/pg_catalog.cpp — the PostgreSQL catalog: relations from
// information_schema, then per relation its primary key, columns, foreign
// keys, indexes and (for tables) row count.
//
// The per-relation queries are pipelined: a batch is sent at once and its
// answers read in order. The four metadata queries are prepared once as named
// statements, so the server plans them once instead of once per relation;
// every row count closes its own sync segment, so a count that fails (a
// table the user may not read) disturbs nothing after it. The answers are the
// same as issuing the queries one by one.
#include "engines/engine_pg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>

#include "engines/pg_errors.h"

namespace db_client {
namespace {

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

// One query of a relation: its SQL (or the name of the statement prepared
// from it), whether it takes the two names, and whether a sync follows it.
struct Query {
  std::string sql;
  const char* statement = nullptr;
  bool with_names = true;
  bool sync_after = false;
};

// Runs `count` commands, sent by `send(i)`, each in its own sync segment and
// all in one round trip; whether each one succeeded.
template <class Send>
std::vector<bool> run_each_in_own_segment(PGconn* conn, std::size_t count, Send send) {
  std::vector<bool> succeeded(count, false);
  if (!PQenterPipelineMode(conn)) return succeeded;
  std::size_t sent = 0;
  while (sent < count && send(sent) && PQpipelineSync(conn)) ++sent;
  bool in_step = true;
  for (std::size_t i = 0; i < sent && in_step; ++i) {
    PgResult answer;
    in_step = read_pipeline_answer(conn, answer) && read_pipeline_sync(conn);
    succeeded[i] = in_step && PQresultStatus(answer.get()) == PGRES_COMMAND_OK;
  }
  (void)PQexitPipelineMode(conn);
  return succeeded;
}

// The four metadata queries as named statements of the session, planned once
// for the whole catalog instead of once per relation.
class PreparedQueries {
 public:
  static constexpr std::array<const char*, 4> SQL = {PRIMARY_KEY_SQL, COLUMNS_SQL, FOREIGN_KEYS_SQL,
                                                     INDEXES_SQL};
  static constexpr std::array<const char*, 4> NAMES = {
      "vumo_catalog_primary_key", "vumo_catalog_columns", "vumo_catalog_foreign_keys",
      "vumo_catalog_indexes"};

  // Prepares all four in one round trip; when one cannot be prepared (a
  // statement of the same name already exists in the session), none is used
  // and the queries go as texts.
  explicit PreparedQueries(PGconn* conn)
      : conn_(conn), prepared_(run_each_in_own_segment(conn, SQL.size(), [&](std::size_t i) {
          return PQsendPrepare(conn, NAMES[i], SQL[i], 0, nullptr) != 0;
        })) {}
  // Deallocates the ones it prepared, in one round trip.
  ~PreparedQueries() {
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < SQL.size(); ++i) {
      if (prepared_[i]) mine.push_back(std::string("DEALLOCATE ") + NAMES[i]);
    }
    (void)run_each_in_own_segment(conn_, mine.size(), [&](std::size_t i) {
      return PQsendQueryParams(conn_, mine[i].c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) !=
             0;
    });
  }
  PreparedQueries(const PreparedQueries&) = delete;
  PreparedQueries& operator=(const PreparedQueries&) = delete;

  [[nodiscard]] bool usable() const {
    return std::all_of(prepared_.begin(), prepared_.end(), [](bool p) { return p; });
  }
  [[nodiscard]] const char* name(std::size_t i) const { return NAMES[i]; }

 private:
  PGconn* conn_;
  std::vector<bool> prepared_;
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

bool send_query(PGconn* conn, const Query& q, const std::array<const char*, 2>& names) {
  const int n = q.with_names ? 2 : 0;
  const char* const* params = q.with_names ? names.data() : nullptr;
  if (q.statement != nullptr) {
    return PQsendQueryPrepared(conn, q.statement, n, params, nullptr, nullptr, 0) != 0;
  }
  return PQsendQueryParams(conn, q.sql.c_str(), n, nullptr, params, nullptr, nullptr, 0) != 0;
}

// Sends `queries` for `relations` pipelined (or one by one) and returns the
// answers in order; a null answer stands for a query whose answer never came.
// A query aborted by an earlier failure of its sync segment answers
// PGRES_PIPELINE_ABORTED.
Result<std::vector<PgResult>> run_queries(PGconn* conn, const std::vector<PendingRelation>& pending,
                                          std::size_t first, std::size_t count,
                                          const std::vector<std::vector<Query>>& queries,
                                          bool pipelined) {
  std::vector<PgResult> answers;
  const auto names_of = [&](std::size_t r) {
    return std::array<const char*, 2>{pending[r].schema.c_str(), pending[r].relation.name.c_str()};
  };
  if (!pipelined) {
    for (std::size_t r = first; r < first + count; ++r) {
      const std::array<const char*, 2> names = names_of(r);
      for (const Query& q : queries[r - first]) {
        answers.emplace_back(PQexecParams(conn, q.sql.c_str(), q.with_names ? 2 : 0, nullptr,
                                          q.with_names ? names.data() : nullptr, nullptr, nullptr,
                                          0));
      }
    }
    return answers;
  }
  if (!PQenterPipelineMode(conn)) return fail(pg_error_text(conn, nullptr));
  std::vector<bool> sync_after;
  bool send_failed = false;
  for (std::size_t r = first; r < first + count && !send_failed; ++r) {
    const std::array<const char*, 2> names = names_of(r);
    for (const Query& q : queries[r - first]) {
      if (!send_query(conn, q, names) || (q.sync_after && !PQpipelineSync(conn))) {
        send_failed = true;
        break;
      }
      sync_after.push_back(q.sync_after);
    }
  }
  // Whatever was sent before a failure still needs its closing sync.
  if (!sync_after.empty() && !sync_after.back() && !send_failed) {
    if (PQpipelineSync(conn)) {
      sync_after.back() = true;
    } else {
      send_failed = true;
    }
  }
  std::string send_error;
  if (send_failed) send_error = pg_error_text(conn, nullptr);
  bool in_step = !send_failed;
  for (bool sync : sync_after) {
    PgResult answer;
    if (in_step)
      in_step = read_pipeline_answer(conn, answer) && (!sync || read_pipeline_sync(conn));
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

// Reads primary key, columns, foreign keys, indexes and count of every
// pending relation, pipelined or one by one; with `prepared` the metadata
// queries run as its named statements.
Status read_relations(PGconn* conn, std::vector<PendingRelation>& pending, bool pipelined,
                      const PreparedQueries* prepared) {
  const bool in_transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
  // Where the count's answer sits among a table's answers.
  const std::size_t count_answer = in_transaction ? 5 : 4;
  const std::size_t batch = pipelined ? PIPELINE_BATCH_RELATIONS : 1;
  for (std::size_t first = 0; first < pending.size(); first += batch) {
    const std::size_t count = std::min(batch, pending.size() - first);
    std::vector<std::vector<Query>> queries;
    for (std::size_t r = first; r < first + count; ++r) {
      std::vector<Query> q;
      for (std::size_t i = 0; i < PreparedQueries::SQL.size(); ++i) {
        q.push_back({PreparedQueries::SQL[i], prepared ? prepared->name(i) : nullptr});
      }
      if (!pending[r].relation.is_view) {
        const std::string count_sql = "SELECT COUNT(*) FROM " + quoted(pending[r].schema) + "." +
                                      quoted(pending[r].relation.name);
        // A failing query spoils the rest of its sync segment. Only a count
        // may fail without failing the catalog, so each count closes its
        // segment: what comes after it is never disturbed by it.
        if (in_transaction) {
          // Inside the user's transaction a failing count would abort it;
          // the savepoint confines the failure to the count.
          q.push_back({"SAVEPOINT vumo_catalog_count", nullptr, false, true});
          q.push_back({count_sql, nullptr, false, true});
          q.push_back({"ROLLBACK TO SAVEPOINT vumo_catalog_count", nullptr, false, true});
          q.push_back({"RELEASE SAVEPOINT vumo_catalog_count", nullptr, false, true});
        } else {
          q.push_back({count_sql, nullptr, false, true});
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
        return filled;
      }
      at += queries[r - first].size();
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

  Status read;
  if (pipelined && !pending.empty()) {
    PreparedQueries prepared(conn);
    read = read_relations(conn, pending, true, prepared.usable() ? &prepared : nullptr);
    if (!read && prepared.usable() && PQstatus(conn) == CONNECTION_OK &&
        PQtransactionStatus(conn) != PQTRANS_INERROR) {
      // A connection pooler may run each transaction on another server
      // session, where the named statements do not exist: the texts work
      // everywhere.
      for (PendingRelation& p : pending) {
        p.relation.structure = {};
        p.relation.row_count.reset();
      }
      read = read_relations(conn, pending, true, nullptr);
    }
  } else {
    read = read_relations(conn, pending, pipelined, nullptr);
  }
  if (!read) return std::unexpected(std::move(read.error()));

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
