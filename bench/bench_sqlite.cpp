// bench/bench_sqlite.cpp
//
// The SQLite engine against the raw library in the same run:
//   * run_statement of a 1000-row × 10-column SELECT vs a plain sqlite3_step
//     loop reading the same columns by storage class (texts copied out and
//     kept), paired runs after a warm-up (goal: ≤ 1.3 wall and CPU);
//   * one statement through the worker (send RunQuery, settle) vs the same
//     statement called directly on a live connection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "paired.h"
#include "session/worker.h"

namespace db_client {
namespace {

constexpr const char* CREATE =
    "CREATE TABLE bench (a INTEGER, b INTEGER, c REAL, d TEXT, e TEXT, f INTEGER, g REAL, "
    "h TEXT, i INTEGER, j TEXT)";
constexpr const char* FILL =
    "INSERT INTO bench WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
    "1000) SELECT x, x * 7, x / 3.0, 'name ' || x, 'some longer text value ' || x, x % 13, "
    "x * 1.5, 'c' || x, -x, CASE WHEN x % 5 = 0 THEN NULL ELSE 'maybe' END FROM n";
constexpr const char* SELECT_ALL = "SELECT a, b, c, d, e, f, g, h, i, j FROM bench";

ConnectionConfig memory_config() {
  ConnectionConfig config;
  config.id = Uuid::random();
  config.engine = EngineKind::SQLite;
  config.file_path = ":memory:";
  return config;
}

std::unique_ptr<LiveConnection> filled_connection() {
  auto c = connect(memory_config());
  if (!c || !(*c)->run_statement(CREATE) || !(*c)->run_statement(FILL)) std::abort();
  return std::move(*c);
}

// The same rows read with the library alone: stepped one by one, numbers
// summed and texts copied into a vector that lives as long as the result
// would (so both sides pay for keeping what they read).
class PlainReader {
 public:
  PlainReader() {
    sqlite3_open_v2(":memory:", &db_,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db_, CREATE, nullptr, nullptr, nullptr);
    sqlite3_exec(db_, FILL, nullptr, nullptr, nullptr);
  }
  ~PlainReader() { sqlite3_close_v2(db_); }
  PlainReader(const PlainReader&) = delete;
  PlainReader& operator=(const PlainReader&) = delete;

  // True when it read the 1000 rows.
  bool read() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db_, SELECT_ALL, -1, 0, &stmt, nullptr);
    const int columns = sqlite3_column_count(stmt);
    std::int64_t ints = 0;
    double reals = 0;
    std::vector<std::string> texts;
    texts.reserve(5000);
    std::size_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            ints += sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_FLOAT:
            reals += sqlite3_column_double(stmt, i);
            break;
          case SQLITE_TEXT:
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            break;
          default:
            break;
        }
      }
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(ints);
    benchmark::DoNotOptimize(reals);
    benchmark::DoNotOptimize(texts);
    return rows == 1000;
  }

 private:
  sqlite3* db_ = nullptr;
};

void BM_Select1000x10(benchmark::State& state) {
  auto connection = filled_connection();
  PlainReader plain;
  bench_paired::run_paired(
      state, "run_statement / plain sqlite3_step loop",
      [&] {
        Result<QueryResult> r = connection->run_statement(SELECT_ALL);
        return r && r->rows.size() == 1000;
      },
      [&] { return plain.read(); }, 1.3, 1.3);
}
BENCHMARK(BM_Select1000x10)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_DirectSelect1(benchmark::State& state) {
  auto c = connect(memory_config());
  if (!c) std::abort();
  for (auto _ : state) {
    Result<QueryResult> r = (*c)->run_statement("SELECT 1");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DirectSelect1)->UseRealTime();

void BM_WorkerRoundTripSelect1(benchmark::State& state) {
  WorkerHandle worker;
  const ConnectionConfig config = memory_config();
  worker.send(ConnectRequest{config});
  if (worker.settle().size() != 1) std::abort();
  Generation generation = 0;
  for (auto _ : state) {
    worker.send(RunQueryRequest{"SELECT 1", config.id, ++generation});
    std::vector<WorkerResponse> answers = worker.settle();
    benchmark::DoNotOptimize(answers);
  }
}
BENCHMARK(BM_WorkerRoundTripSelect1)->UseRealTime();

}  // namespace
}  // namespace db_client

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_paired::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
