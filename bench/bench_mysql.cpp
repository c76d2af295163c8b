// A 1000-row × 10-column SELECT through the MySQL engine's run_statement
// against a plain Connector/C loop (mysql_use_result + mysql_fetch_row)
// reading the same rows, in the same run, against the server named by
// DBC_MY_HOST/PORT/USER/PASSWORD/DATABASE. Prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "engines/mysql_client.h"
#include "engines/test_servers.h"

namespace {

using namespace db_client;

struct Fixture {
  std::unique_ptr<LiveConnection> engine;
  mysql::Handle raw;
  std::string table;
  std::string select;
};

Fixture* fixture = nullptr;

std::string set_up(Fixture& f) {
  const std::optional<ConnectionConfig> config = test_server_config(EngineKind::MySQL);
  if (!config) return "DBC_MY_* are not set: run under scripts/with-servers";
  Result<std::unique_ptr<LiveConnection>> engine = connect(*config);
  if (!engine) return engine.error();
  f.engine = std::move(*engine);
  Result<mysql::Handle> raw = mysql::open_session(mysql::options_from_config(*config));
  if (!raw) return raw.error();
  f.raw = std::move(*raw);
  f.table = "dbc_my_bench_" + std::to_string(static_cast<long>(getpid()));
  const std::string statements[] = {
      "DROP TABLE IF EXISTS " + f.table,
      "CREATE TABLE " + f.table +
          " (id INT PRIMARY KEY, small SMALLINT, big BIGINT, ratio DOUBLE, price DECIMAL(10,2), "
          "name VARCHAR(40), note TEXT, created DATETIME, flag TINYINT(1), code CHAR(8))",
      "INSERT INTO " + f.table +
          " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
          "SELECT i, i % 300, i * 1000003, i / 7, i * 1.25, CONCAT('name ', i), "
          "REPEAT('note ', 1 + i % 8), '2024-01-31 12:00:00' + INTERVAL i MINUTE, i % 2, "
          "LPAD(i, 8, '0') FROM n",
  };
  for (const std::string& sql : statements) {
    Result<QueryResult> r = f.engine->run_statement(sql);
    if (!r) return r.error();
  }
  f.select = "SELECT * FROM " + f.table + " ORDER BY id";
  return {};
}

void BM_RunStatement1000x10(benchmark::State& state) {
  for (auto _ : state) {
    Result<QueryResult> r = fixture->engine->run_statement(fixture->select);
    if (!r || r->rows.size() != 1000) {
      state.SkipWithError(r ? "wrong row count" : r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->rows);
  }
}

// The plain Connector/C loop: true when it read the 1000 rows.
bool raw_read() {
  MYSQL* h = fixture->raw.get();
  if (mysql_real_query(h, fixture->select.data(), fixture->select.size()) != 0) return false;
  MYSQL_RES* res = mysql_use_result(h);
  if (res == nullptr) return false;
  const unsigned int columns = mysql_num_fields(res);
  std::size_t bytes = 0;
  std::size_t rows = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned int i = 0; i < columns; ++i) {
      if (row[i] != nullptr) bytes += lengths[i];
    }
    ++rows;
  }
  mysql_free_result(res);
  benchmark::DoNotOptimize(bytes);
  return rows == 1000;
}

// run_statement; the result is handed back so that the caller decides
// whether freeing it is timed (the worker hands results on, it never frees
// them inside run_statement).
Result<QueryResult> engine_read() {
  return fixture->engine->run_statement(fixture->select);
}

void BM_RawUseResultLoop1000x10(benchmark::State& state) {
  for (auto _ : state) {
    if (!raw_read()) {
      state.SkipWithError("the plain loop failed");
      break;
    }
  }
}

// Both readers alternately, so that both see the same load on a shared
// machine. Counters: the fastest and the mean time of each, and the ratios
// of both; the fastest runs show the cost without other programs' noise.
void BM_Interleaved1000x10(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  double engine_min = 1e300, raw_min = 1e300, engine_sum = 0, raw_sum = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool raw_ok = raw_read();
    const auto t1 = Clock::now();
    Result<QueryResult> result = engine_read();
    const auto t2 = Clock::now();
    const bool engine_ok = result && result->rows.size() == 1000;
    if (!raw_ok || !engine_ok) {
      state.SkipWithError("a reader failed");
      return;
    }
    const double raw_us = Micros(t1 - t0).count(), engine_us = Micros(t2 - t1).count();
    raw_min = std::min(raw_min, raw_us);
    engine_min = std::min(engine_min, engine_us);
    raw_sum += raw_us;
    engine_sum += engine_us;
  }
  state.counters["engine_min_us"] = engine_min;
  state.counters["raw_min_us"] = raw_min;
  state.counters["ratio"] = engine_min / raw_min;
  state.counters["ratio_mean"] = engine_sum / raw_sum;
}

BENCHMARK(BM_RunStatement1000x10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUseResultLoop1000x10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved1000x10)->Unit(benchmark::kMicrosecond);

// Prints the usual table and remembers each benchmark's real time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
      if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) {
        interleaved_ratio = ratio->second.value;
        interleaved_mean_ratio = run.counters.at("ratio_mean").value;
      }
    }
  }
  std::map<std::string, double> times;
  double interleaved_ratio = 0;
  double interleaved_mean_ratio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  if (const std::string problem = set_up(f); !problem.empty()) {
    std::fprintf(stderr, "bench_mysql: %s\n", problem.c_str());
    return 1;
  }
  fixture = &f;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto engine = reporter.times.find("BM_RunStatement1000x10");
  const auto raw = reporter.times.find("BM_RawUseResultLoop1000x10");
  if (engine != reporter.times.end() && raw != reporter.times.end() && raw->second > 0) {
    std::printf("run_statement / plain Connector/C loop, separate runs: %.3f\n",
                engine->second / raw->second);
  }
  if (reporter.interleaved_ratio > 0) {
    std::printf(
        "run_statement / plain Connector/C loop, interleaved: fastest %.3f (target <= 1.2), "
        "mean %.3f\n",
        reporter.interleaved_ratio, reporter.interleaved_mean_ratio);
  }
  (void)f.engine->run_statement("DROP TABLE IF EXISTS " + f.table);
  benchmark::Shutdown();
  return 0;
}
