// Results beyond the first page, against plain libpq and psql in the same
// run, on the throwaway PostgreSQL server (DBC_PG_*; run under
// scripts/with-servers):
// - memory: 1 million rows × 10 columns (integers and short texts) fetched
//   to the end by the Session and shown by a grid, against a plain libpq
//   program holding the same rows in one PGresult; resident growth of each,
//   measured in a child process of its own (goal: ratio ≤ 1.0);
// - time to the first page of a 10-million-row SELECT: the engine's first
//   page against plain libpq in single-row mode reading 1000 rows (goal:
//   ratio ≤ 1.2);
// - CSV export of 1 million rows: the Session's streamed export against
//   psql's \copy of the same SELECT (goal: ratio ≤ 1.5).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "engines/pg_test_support.h"
#include "session/session.h"
#include "views/grid.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::pair<double, double>> g_ratios;

const std::string MILLION_ROWS =
    "SELECT g AS a, g * 2 AS b, g % 1000 AS c, g / 7 AS d, -g AS e, 'name ' || g AS f, "
    "'city ' || (g % 500) AS g2, md5(g::text)::varchar(8) AS h, 'x' || (g % 10) AS i, "
    "'row' AS j FROM generate_series(1, 1000000) AS s(g)";
// Ten million rows that stream as they are made (a join of two small
// series, so no function result is materialised first).
const std::string TEN_MILLION_ROWS =
    "SELECT a.g * 10000 + b.g AS n, 'row ' || b.g AS t FROM generate_series(1, 1000) AS a(g), "
    "generate_series(1, 10000) AS b(g)";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs `work` in a child process and returns the number it writes back
// (a resident growth): each side starts from a fresh heap.
template <class Work>
double in_child(Work&& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double value = work();
    (void)!write(fds[1], &value, sizeof value);
    _exit(0);
  }
  close(fds[1]);
  double value = -1;
  if (read(fds[0], &value, sizeof value) != sizeof value) value = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return value;
}

double plain_pgresult_growth() {
  std::optional<ConnectionConfig> config = pg_test_config();
  if (!config) return -1;
  const std::string conninfo = "host=" + config->host + " port=" + std::to_string(config->port) +
                               " dbname=" + config->database + " user=" + config->user +
                               " password=" + config->password;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) return -1;
  const std::uint64_t before = resident_bytes();
  PGresult* rows =
      PQexecParams(conn, MILLION_ROWS.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  const bool ok = PQresultStatus(rows) == PGRES_TUPLES_OK && PQntuples(rows) == 1000000;
  const std::uint64_t after = resident_bytes();
  PQclear(rows);
  PQfinish(conn);
  return ok ? static_cast<double>(after - before) : -1;
}

double session_growth() {
  std::optional<ConnectionConfig> config = pg_test_config();
  if (!config) return -1;
  config->id = Uuid::random();
  Session session;
  session.add_connection(*config, config->password);
  session.settle();
  if (!session.connected()) return -1;
  const std::uint64_t before = resident_bytes();
  session.run(MILLION_ROWS);
  session.settle();
  if (!session.fetch_all()) return -1;
  session.settle();
  if (!session.query_result() || session.query_result()->rows.size() != 1000000) return -1;
  // The grid that shows them: its row order is part of the cost.
  vumo_ui::MonoTextRenderer text;
  GridState grid;
  grid.set_rect({0, 0, 1200, 700});
  grid.apply_result(*session.query_result(), text);
  const std::uint64_t after = resident_bytes();
  benchmark::DoNotOptimize(grid.row_order().data());
  return static_cast<double>(after - before);
}

void BM_MillionRowsMemory(benchmark::State& state) {
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours = in_child(session_growth);
    plain = in_child(plain_pgresult_growth);
    if (ours < 0 || plain <= 0) {
      state.SkipWithError("a side did not hold 1000000 rows");
      return;
    }
  }
  state.counters["session_MiB"] = ours / (1 << 20);
  state.counters["pgresult_MiB"] = plain / (1 << 20);
  state.counters["ratio"] = ours / plain;
  g_ratios["resident growth, Session + grid / plain PGresult (1M x 10)"] = {ours / plain, 1.0};
}

// Plain libpq to its first 1000 rows of the 10-million-row SELECT, in
// single-row mode; the statement is then cancelled and drained.
double plain_first_page_ms(PGconn* conn) {
  const auto t0 = Clock::now();
  if (!PQsendQueryParams(conn, TEN_MILLION_ROWS.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                         1)) {
    return -1;
  }
  PQsetSingleRowMode(conn);
  int rows = 0;
  while (rows < 1000) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) break;
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) ++rows;
    PQclear(r);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  PGcancel* cancel = PQgetCancel(conn);
  char error[256];
  PQcancel(cancel, error, sizeof error);
  PQfreeCancel(cancel);
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
  return rows == 1000 ? ms : -1;
}

void BM_FirstPageOfTenMillion(benchmark::State& state) {
  Result<std::unique_ptr<PgConnection>> engine = pg_test_connect();
  Result<std::unique_ptr<PgConnection>> plain = pg_test_connect();
  if (!engine || !plain) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  std::vector<double> ours, theirs, ratio;
  bool ours_first = false;
  for (auto _ : state) {
    double engine_ms = 0, plain_ms = 0;
    const auto run_engine = [&] {
      const auto t0 = Clock::now();
      Result<FirstPage> first = (*engine)->open_statement(TEN_MILLION_ROWS, EarlyEnd::Interrupt);
      engine_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!first || first->page.rows.size() != 1000) engine_ms = -1;
      if (first) first->rest.reset();  // closing is not part of the first page
    };
    const auto run_plain = [&] { plain_ms = plain_first_page_ms((*plain)->raw()); };
    if (ours_first) {
      run_engine();
      run_plain();
    } else {
      run_plain();
      run_engine();
    }
    ours_first = !ours_first;
    if (engine_ms < 0 || plain_ms < 0) {
      state.SkipWithError("a reader did not read its first 1000 rows");
      return;
    }
    ours.push_back(engine_ms);
    theirs.push_back(plain_ms);
    ratio.push_back(engine_ms / plain_ms);
  }
  state.counters["engine_ms"] = median(ours);
  state.counters["libpq_ms"] = median(theirs);
  state.counters["ratio"] = median(ratio);
  g_ratios["first 1000 rows of 10M, engine / plain libpq"] = {median(ratio), 1.2};
}

double psql_copy_ms(const std::string& path) {
  std::optional<ConnectionConfig> config = pg_test_config();
  if (!config) return -1;
  const std::string command = "PGPASSWORD='" + config->password + "' psql -q -X -h " +
                              config->host + " -p " + std::to_string(config->port) + " -U " +
                              config->user + " -d " + config->database + " -c \"\\copy (" +
                              MILLION_ROWS + ") to '" + path + "' csv header\" > /dev/null";
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_CsvExportOfAMillion(benchmark::State& state) {
  std::optional<ConnectionConfig> config = pg_test_config();
  if (!config) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  config->id = Uuid::random();
  Session session;
  session.add_connection(*config, config->password);
  session.settle();
  session.run(MILLION_ROWS);
  session.settle();
  if (!session.query_result()) {
    state.SkipWithError("the SELECT failed");
    return;
  }
  const QueryResult snapshot = *session.query_result();
  const std::string ours_path = "/tmp/dbc_bench_export_" + std::to_string(getpid()) + ".csv";
  const std::string psql_path = "/tmp/dbc_bench_psql_" + std::to_string(getpid()) + ".csv";
  std::vector<double> ours, theirs, ratio;
  bool ours_first = false;
  for (auto _ : state) {
    double export_ms = 0, copy_ms = 0;
    const auto run_export = [&] {
      const auto t0 = Clock::now();
      if (!session.start_export(ours_path, TextFormat::Csv, snapshot, MILLION_ROWS)) {
        export_ms = -1;
        return;
      }
      session.settle();
      export_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (session.status().message != "Exported 1000000 rows to " + ours_path) export_ms = -1;
    };
    const auto run_psql = [&] { copy_ms = psql_copy_ms(psql_path); };
    if (ours_first) {
      run_export();
      run_psql();
    } else {
      run_psql();
      run_export();
    }
    ours_first = !ours_first;
    if (export_ms < 0 || copy_ms < 0) {
      state.SkipWithError("an export failed");
      return;
    }
    ours.push_back(export_ms);
    theirs.push_back(copy_ms);
    ratio.push_back(export_ms / copy_ms);
  }
  std::remove(ours_path.c_str());
  std::remove(psql_path.c_str());
  state.counters["export_ms"] = median(ours);
  state.counters["psql_copy_ms"] = median(theirs);
  state.counters["ratio"] = median(ratio);
  g_ratios["CSV export of 1M rows / psql \\copy"] = {median(ratio), 1.5};
}

BENCHMARK(BM_MillionRowsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FirstPageOfTenMillion)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CsvExportOfAMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace db_client

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRatios (same run):\n");
  bool all_met = true;
  for (const auto& [label, value] : db_client::g_ratios) {
    const bool met = value.first <= value.second;
    all_met = all_met && met;
    std::printf("  %-62s %6.3f  (goal <= %.2f) %s\n", label.c_str(), value.first, value.second,
                met ? "met" : "NOT MET");
  }
  return all_met ? 0 : 1;
}
