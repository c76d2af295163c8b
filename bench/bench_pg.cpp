// PostgreSQL engine against plain libpq, in the same run, on the throwaway
// server (DBC_PG_*; run under scripts/with-servers):
// - a 1000-row × 10-column SELECT through run_statement against a libpq loop
//   that reads the same rows in binary format, decoding integers and floats
//   and copying texts (goals: wall ≤ 1.2, client CPU ≤ 1.3), paired runs;
// - the catalog of a 1000-table database, pipelined against the same queries
//   one by one (goal: ≤ half the time).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "engines/pg_test_support.h"
#include "paired.h"

namespace db_client {
namespace {

// Filled by set_up and released by tear_down; every benchmark here reads them and assumes set_up
// succeeded.
std::unique_ptr<PgConnection> g_conn;
std::string g_rows_schema;
std::string g_catalog_schema;
std::string g_select;

// A statement counts as successful only when it returns COMMAND_OK or TUPLES_OK. The result is
// cleared whether it failed or not, and a failure prints the SQL with the server's message.
bool exec(const std::string& sql) {
  PGresult* r = PQexec(g_conn->raw(), sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "bench_pg: %s: %s", sql.c_str(), PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

using bench_paired::measure;
using bench_paired::median;
using bench_paired::Sample;

// Decodes n big-endian bytes and sign-extends when n < 8. For example, the bytes FF FE with n = 2
// give 65534; bit 15 is set, so 65536 is subtracted, giving -2. With n = 8 the shifts already fill
// all 64 bits, and the guard also avoids a shift by 64.
std::int64_t be_int(const char* p, int n) {
  std::int64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  if (n < 8 && (v >> (8 * n - 1)) & 1) v -= std::int64_t{1} << (8 * n);
  return v;
}

// The same statement read with libpq alone: binary values, one row at a
// time, integers and floats decoded, texts copied. Returns the row count.
std::size_t plain_libpq_select() {
  PGconn* conn = g_conn->raw();
  // The final argument 1 asks for the result in binary format, which is why values are decoded
  // from bytes below.
  if (!PQsendQueryParams(conn, g_select.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1))
    return 0;
  // Called right after sending, so each row arrives as its own PGRES_SINGLE_TUPLE result. The loop
  // then drains the closing result and stops at null.
  PQsetSingleRowMode(conn);
  std::int64_t sum = 0;
  std::size_t rows = 0;
  std::vector<std::string> texts;
  texts.reserve(4000);
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      ++rows;
      for (int c = 0; c < PQnfields(r); ++c) {
        if (PQgetisnull(r, 0, c)) continue;
        const char* v = PQgetvalue(r, 0, c);
        const int len = PQgetlength(r, 0, c);
        const Oid type = PQftype(r, c);
        // The first two type OIDs are copied as text, the third is read as an 8-byte double, and
        // every other type is decoded as a signed integer of its own length.
        if (type == 25 || type == 1043) {
          texts.emplace_back(v, static_cast<std::size_t>(len));
        } else if (type == 701) {
          const auto bits = static_cast<std::uint64_t>(be_int(v, 8));
          double d = 0;
          std::memcpy(&d, &bits, 8);
          // The double is truncated into the sum only so the decoded value is used.
          sum += static_cast<std::int64_t>(d);
        } else {
          sum += be_int(v, len);
        }
      }
    }
    PQclear(r);
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(texts);
  return rows;
}

std::size_t engine_select() {
  Result<QueryResult> r = g_conn->run_statement(g_select);
  // A failed statement reports 0 rows, so the paired check fails rather than skipping.
  return r ? r->rows.size() : 0;
}

void BM_Select1000x10(benchmark::State& state) {
  bench_paired::run_paired(
      state, "run_statement / plain libpq", [] { return engine_select() == 1000; },
      [] { return plain_libpq_select() == 1000; }, 1.2, 1.3);
}

// Counts only the catalog schema's relations, so the row-test schema's table does not disturb the
// exact 1000.
std::size_t count_relations(const Catalog& catalog) {
  const CatalogSchema* s = catalog.find_schema(g_catalog_schema);
  return s ? s->relations.size() : 0;
}

// Both loaders run in every iteration, and their order flips each time, so neither always runs
// first. The medians of the timings and of the per-iteration ratios are reported.
void BM_Catalog1000Tables(benchmark::State& state) {
  std::vector<double> pipelined_ms, one_by_one_ms, ratio;
  bool one_by_one_first = false;
  for (auto _ : state) {
    Sample pipelined, one_by_one;
    bool ok = true;
    const auto run_pipelined = [&] {
      pipelined = measure([&] {
        Result<Catalog> c = g_conn->load_catalog();
        // Once false, ok stays false, so a failure in either loader fails the iteration.
        ok = ok && c && count_relations(*c) == 1000;
      });
    };
    const auto run_one_by_one = [&] {
      one_by_one = measure([&] {
        Result<Catalog> c = g_conn->load_catalog_one_by_one();
        ok = ok && c && count_relations(*c) == 1000;
      });
    };
    if (one_by_one_first) {
      run_one_by_one();
      run_pipelined();
    } else {
      run_pipelined();
      run_one_by_one();
    }
    one_by_one_first = !one_by_one_first;
    if (!ok) {
      state.SkipWithError("a catalog load failed");
      break;
    }
    // The wall value divided by 1000 is stored under an _ms counter. The ratio uses the raw
    // values, so it has no unit.
    pipelined_ms.push_back(pipelined.wall / 1000);
    one_by_one_ms.push_back(one_by_one.wall / 1000);
    ratio.push_back(pipelined.wall / one_by_one.wall);
  }
  state.counters["pipelined_ms"] = median(pipelined_ms);
  state.counters["one_by_one_ms"] = median(one_by_one_ms);
  state.counters["ratio"] = median(ratio);
  // Adds the median ratio, with its goal of 0.5, to the shared ratio table.
  bench_paired::ratios()["catalog pipelined / one by one"] = {median(ratio), 0.5};
}

BENCHMARK(BM_Select1000x10)->Unit(benchmark::kMillisecond)->Iterations(1000);
// One catalog of 1000 tables costs seconds of server time.
BENCHMARK(BM_Catalog1000Tables)->Unit(benchmark::kMillisecond)->Iterations(2);

// 1000 tables, a hundred per transaction to stay within the lock table.
bool create_catalog_tables() {
  // Ten DO blocks, one per step of 100: first is 1, 101, …, 901. The last creates t901 through
  // t1000, so exactly 1000 tables exist.
  for (int first = 1; first <= 1000; first += 100) {
    if (!exec("DO $$ BEGIN FOR i IN " + std::to_string(first) + ".." + std::to_string(first + 99) +
              " LOOP EXECUTE format('CREATE TABLE " + g_catalog_schema +
              ".t%s (id int PRIMARY KEY, name text, at timestamptz)', i); END LOOP; END $$")) {
      return false;
    }
  }
  return true;
}

// Names both schemas after the process id. The && chain stops at the first failing statement and
// returns false; main then tears down whatever was created.
bool set_up() {
  auto conn = pg_test_connect();
  if (!conn) {
    std::fprintf(stderr, "bench_pg: %s\n", conn.error().c_str());
    return false;
  }
  g_conn = std::move(*conn);
  const std::string tag = std::to_string(::getpid());
  g_rows_schema = "pgbench_rows_" + tag;
  g_catalog_schema = "pgbench_cat_" + tag;
  g_select = "SELECT * FROM " + g_rows_schema + ".t ORDER BY a";
  // Each row of the ten-column table has three text columns (d, e, i), so 1000 rows give 3000
  // texts under the reserve of 4000. Where x % 50 == 0, column i holds an empty string, not NULL.
  return exec("CREATE SCHEMA " + g_rows_schema) &&
         exec(
             "CREATE TABLE " + g_rows_schema +
             ".t (a int4, b int8, c float8, d text, e varchar(40), f int2, g int4, h int8, i text, "
             "j float8)") &&
         exec("INSERT INTO " + g_rows_schema +
              ".t SELECT x, x * 1000000, x / 7.0, 'row number ' || x, 'v' || x, x % 100, -x, x, "
              "repeat('t', x % 50), x * 0.5 FROM generate_series(1, 1000) x") &&
         exec("CREATE SCHEMA " + g_catalog_schema) && create_catalog_tables();
}

// Returns at once when no connection was made. CASCADE drops the tables with their schemas, and
// failures are ignored.
void tear_down() {
  if (!g_conn) return;
  (void)exec("DROP SCHEMA IF EXISTS " + g_rows_schema + " CASCADE");
  (void)exec("DROP SCHEMA IF EXISTS " + g_catalog_schema + " CASCADE");
  g_conn.reset();
}

}  // namespace
}  // namespace db_client

// Tear-down also runs when set-up fails, so schemas created before the failure are dropped.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!db_client::set_up()) {
    db_client::tear_down();
    return 1;
  }
  bench_paired::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  db_client::tear_down();
  benchmark::Shutdown();
  return 0;
}
