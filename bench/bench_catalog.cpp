// The catalog of a large database on each engine, against the raw library
// running the same statements in the same run (run under
// scripts/with-servers):
// - PostgreSQL, 1000 tables: load_catalog (goal <= 500 ms), its ratio to plain
//   libpq running its five statements (goal <= 1.5), and to the catalog read
//   through the information_schema views as before (goal <= 0.2);
// - MySQL, 1000 tables: load_catalog (goal <= 500 ms), ratio to plain
//   MariaDB Connector/C running its statements (goal <= 1.5);
// - SQLite, 1000 and 10 000 tables: load_catalog (goals <= 500 ms and
//   <= 2000 ms), ratio to plain sqlite3 stepping its statements (goal <= 1.5).
// Each table has three columns, a primary key, an index and a foreign key.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "engines/engine_mysql.h"
#include "engines/mysql_catalog.h"
#include "engines/pg_test_support.h"
#include "engines/sqlite_catalog.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

// Measured value and its goal, by label; ratios and milliseconds alike.
std::map<std::string, std::pair<double, double>> g_results;

// Takes its vector by value so the caller's order is kept, and returns 0 for no samples. For an
// odd count it is the true middle: five values give index 2, the third smallest. For an even count
// it is the upper middle: {1,2,3,4} gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall-clock time of one call to f, in milliseconds, on the steady clock so that clock adjustments
// cannot skew it.
template <class F>
double ms_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Totals relations over every schema, so a load is checked against the exact number of tables
// created however the engine groups them.
std::size_t relations_in(const Catalog& catalog) {
  std::size_t n = 0;
  for (const CatalogSchema& s : catalog.schemas) n += s.relations.size();
  return n;
}

// Alternates the two measurements, `rounds` times each; medians.
template <class A, class B>
std::pair<double, double> paired(int rounds, A&& a, B&& b) {
  // The order flips each round so that neither measurement always runs second, after the other has
  // warmed caches. With five rounds, a runs first in rounds 0, 2 and 4 and b in rounds 1 and 3;
  // each side keeps five samples and reports the third smallest.
  std::vector<double> first, second;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      first.push_back(ms_of(a));
      second.push_back(ms_of(b));
    } else {
      second.push_back(ms_of(b));
      first.push_back(ms_of(a));
    }
  }
  return {median(first), median(second)};
}

// ---- PostgreSQL --------------------------------------------------------------

void BM_PgCatalog1000Tables(benchmark::State& state) {
  auto conn = pg_test_connect();
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  PgConnection& pg = **conn;
  PgSchema schema(pg, "bench_catalog");
  // Ten DO blocks of 100 tables each; the last has first = 901 and covers 901..1000. format
  // receives i twice, so each table's parent column references its own id, and the doubled quotes
  // inside the format string end up as the default 'x'.
  for (int first = 1; first <= 1000; first += 100) {
    const std::string make =
        "DO $$ BEGIN FOR i IN " + std::to_string(first) + ".." + std::to_string(first + 99) +
        " LOOP EXECUTE format('CREATE TABLE " + schema.name +
        ".t%s (id int PRIMARY KEY, name text DEFAULT ''x'', parent int REFERENCES " + schema.name +
        ".t%s (id))', i, i); EXECUTE format('CREATE INDEX ON " + schema.name +
        ".t%s (name)', i); END LOOP; END $$";
    if (!pg.run_statement(make)) {
      state.SkipWithError("could not create the tables");
      return;
    }
  }
  // The statements depend on the server version. The first one lists ids, and every later one
  // takes them as its single parameter.
  const std::vector<std::string> statements =
      pg_system_catalog_statements(PQserverVersion(pg.raw()));
  std::size_t cells = 0;
  const auto raw = [&] {
    // The same statements through plain libpq, every value touched.
    PgResult listed(PQexec(pg.raw(), statements[0].c_str()));
    // Builds a PostgreSQL array literal from the first column of the listing, such as "{1,2,3}",
    // and "{}" when nothing is listed.
    std::string oids = "{";
    for (int i = 0; i < PQntuples(listed.get()); ++i) {
      oids += (i ? "," : "") + std::string(PQgetvalue(listed.get(), i, 0));
    }
    oids += "}";
    // The literal is sent as the text parameter $1 of each later statement; the null type array
    // leaves the server to infer its type.
    const char* params[] = {oids.c_str()};
    for (std::size_t q = 1; q < statements.size(); ++q) {
      PgResult r(
          PQexecParams(pg.raw(), statements[q].c_str(), 1, nullptr, params, nullptr, nullptr, 0));
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        // Counting non-empty cells makes every value be read. The count goes to DoNotOptimize at
        // the end so the reads are kept.
        for (int j = 0; j < PQnfields(r.get()); ++j) cells += PQgetlength(r.get(), i, j) > 0;
      }
    }
  };
  bool ok = true;
  // ok stays false once any load fails, lacks the schema, or finds other than 1000 relations in
  // it.
  const auto engine = [&] {
    Result<Catalog> c = pg.load_catalog();
    ok = ok && c && c->find_schema(schema.name) &&
         c->find_schema(schema.name)->relations.size() == 1000;
  };
  for (auto _ : state) {
    const auto [engine_ms, raw_ms] = paired(5, engine, raw);
    // The information_schema load is timed once, outside the alternation, and feeds the same ok
    // flag.
    const double before_ms = ms_of([&] { ok = ok && pg.load_catalog_information_schema(); });
    if (!ok) {
      state.SkipWithError("a catalog load failed");
      return;
    }
    state.counters["catalog_ms"] = engine_ms;
    state.counters["raw_ms"] = raw_ms;
    state.counters["information_schema_ms"] = before_ms;
    // Each entry pairs a measured value with its goal; the reporter prints them after all
    // benchmarks have run.
    g_results["PostgreSQL 1000 tables: catalog ms"] = {engine_ms, 500};
    g_results["PostgreSQL 1000 tables: catalog / plain libpq"] = {engine_ms / raw_ms, 1.5};
    g_results["PostgreSQL 1000 tables: catalog / information_schema catalog"] = {
        engine_ms / before_ms, 0.2};
  }
  benchmark::DoNotOptimize(cells);
}
BENCHMARK(BM_PgCatalog1000Tables)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- MySQL -------------------------------------------------------------------

void BM_MySqlCatalog1000Tables(benchmark::State& state) {
  std::optional<ConnectionConfig> config = test_server_config(EngineKind::MySQL);
  if (!config) {
    state.SkipWithError("no MySQL test server");
    return;
  }
  Result<mysql::Handle> admin = mysql::open_session(mysql::options_from_config(*config));
  if (!admin) {
    state.SkipWithError(admin.error().c_str());
    return;
  }
  // The process id in the name keeps concurrent runs apart, and the drop clears a database left by
  // an earlier run of the same id.
  const std::string database = "bench_catalog_" + std::to_string(::getpid());
  (void)mysql::execute(admin->get(), "DROP DATABASE IF EXISTS " + database);
  if (!mysql::execute(admin->get(), "CREATE DATABASE " + database)) {
    state.SkipWithError("could not create the database");
    return;
  }
  // One round trip per table; each table's foreign key references its own id, as on the other
  // engines.
  for (int i = 1; i <= 1000; ++i) {
    const std::string t = database + ".t" + std::to_string(i);
    if (!mysql::execute(admin->get(),
                        "CREATE TABLE " + t +
                            " (id INT PRIMARY KEY, name VARCHAR(40) DEFAULT 'x', parent INT, "
                            "KEY (name), FOREIGN KEY (parent) REFERENCES " +
                            t + " (id))")) {
      state.SkipWithError("could not create the tables");
      return;
    }
  }
  // The engine and plain sessions both open the new database, so the catalog checked for 1000
  // relations is this one.
  config->database = database;
  Result<std::unique_ptr<LiveConnection>> conn = connect(*config);
  Result<mysql::Handle> plain = mysql::open_session(mysql::options_from_config(*config));
  if (!conn || !plain) {
    state.SkipWithError("could not connect");
    return;
  }
  std::size_t cells = 0;
  const auto raw = [&] {
    for (std::string_view sql : mysql::catalog_statements()) {
      // A statement that fails or yields no result set is skipped, contributing no cells.
      if (mysql_real_query(plain->get(), sql.data(), sql.size()) != 0) continue;
      MYSQL_RES* res = mysql_store_result(plain->get());
      if (res == nullptr) continue;
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        for (unsigned j = 0; j < mysql_num_fields(res); ++j) cells += row[j] != nullptr;
      }
      mysql_free_result(res);
    }
  };
  bool ok = true;
  const auto engine = [&] {
    Result<Catalog> c = (*conn)->load_catalog();
    ok = ok && c && relations_in(*c) == 1000;
  };
  for (auto _ : state) {
    const auto [engine_ms, raw_ms] = paired(5, engine, raw);
    if (!ok) {
      state.SkipWithError("a catalog load failed");
      // break rather than return, so the database below is still dropped.
      break;
    }
    state.counters["catalog_ms"] = engine_ms;
    state.counters["raw_ms"] = raw_ms;
    g_results["MySQL 1000 tables: catalog ms"] = {engine_ms, 500};
    g_results["MySQL 1000 tables: catalog / plain MariaDB client"] = {engine_ms / raw_ms, 1.5};
  }
  (void)mysql::execute(admin->get(), "DROP DATABASE IF EXISTS " + database);
  benchmark::DoNotOptimize(cells);
}
BENCHMARK(BM_MySqlCatalog1000Tables)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- SQLite ------------------------------------------------------------------

// A database file of `tables` tables (with 10 rows each), made once.
std::string sqlite_file(int tables) {
  // Table count and process id go into the name, and any existing file is removed first, so old
  // tables cannot inflate the count.
  const std::string path =
      std::filesystem::temp_directory_path() /
      ("bench-catalog-" + std::to_string(tables) + "-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // All statements run in one transaction, and each table gets ten rows from a recursive count of
  // 1..10. Errors here are not checked; a failed build shows up later as a relation count that
  // differs from tables.
  std::string sql = "BEGIN;";
  for (int i = 1; i <= tables; ++i) {
    const std::string t = "t" + std::to_string(i);
    sql += "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name TEXT DEFAULT 'x', parent INT " +
           "REFERENCES " + t + " (id)); CREATE INDEX " + t + "_name ON " + t + " (name);" +
           "INSERT INTO " + t +
           " (name) SELECT 'n' || value FROM (WITH RECURSIVE c(value) AS (SELECT 1 UNION ALL "
           "SELECT value + 1 FROM c WHERE value < 10) SELECT value FROM c);";
  }
  sql += "COMMIT;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

void sqlite_catalog(benchmark::State& state, int tables, double goal_ms) {
  const std::string path = sqlite_file(tables);
  ConnectionConfig config;
  config.engine = EngineKind::SQLite;
  config.file_path = path;
  Result<std::unique_ptr<LiveConnection>> conn = connect(config);
  sqlite3* plain = nullptr;
  // A separate read-only handle runs the plain statements, so they do not share the engine's
  // connection.
  if (!conn || sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("could not open the database");
    return;
  }
  std::size_t cells = 0;
  const auto raw = [&] {
    for (const std::string& sql : sqlite_catalog_statements()) {
      sqlite3_stmt* stmt = nullptr;
      // A length of -1 makes SQLite read the statement up to its terminating NUL.
      sqlite3_prepare_v2(plain, sql.c_str(), -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int j = 0; j < sqlite3_column_count(stmt); ++j) {
          cells += sqlite3_column_bytes(stmt, j) > 0;
        }
      }
      sqlite3_finalize(stmt);
    }
  };
  bool ok = true;
  const auto engine = [&] {
    Result<Catalog> c = (*conn)->load_catalog();
    ok = ok && c && relations_in(*c) == static_cast<std::size_t>(tables);
  };
  for (auto _ : state) {
    const auto [engine_ms, raw_ms] = paired(5, engine, raw);
    if (!ok) {
      state.SkipWithError("a catalog load failed");
      break;
    }
    state.counters["catalog_ms"] = engine_ms;
    state.counters["raw_ms"] = raw_ms;
    const std::string label = "SQLite " + std::to_string(tables) + " tables: catalog";
    g_results[label + " ms"] = {engine_ms, goal_ms};
    // The engine also counts rows while its budget (100 ms) lasts.
    g_results[label + " / plain sqlite3 + 100 ms of counting"] = {engine_ms / (raw_ms + 100), 1.5};
  }
  // Both handles are closed before the file is removed.
  sqlite3_close(plain);
  conn->reset();
  std::filesystem::remove(path);
  benchmark::DoNotOptimize(cells);
}

void BM_SqliteCatalog1000Tables(benchmark::State& state) {
  sqlite_catalog(state, 1000, 500);
}
void BM_SqliteCatalog10000Tables(benchmark::State& state) {
  sqlite_catalog(state, 10000, 2000);
}
BENCHMARK(BM_SqliteCatalog1000Tables)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCatalog10000Tables)->Iterations(1)->Unit(benchmark::kMillisecond);

class ResultReporter : public benchmark::ConsoleReporter {
 public:
  // Runs after the console table is printed. Since g_results is a std::map, the lines come out
  // sorted by label, and a value equal to its goal counts as met.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [label, entry] : g_results) {
      std::printf("%s: %.3f (goal <= %.1f) %s\n", label.c_str(), entry.first, entry.second,
                  entry.first <= entry.second ? "met" : "MISSED");
    }
  }
};

}  // namespace
}  // namespace db_client

// A hand-written main stands in for BENCHMARK_MAIN so the custom reporter can be passed. It
// returns 0 even when a goal is missed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  db_client::ResultReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
