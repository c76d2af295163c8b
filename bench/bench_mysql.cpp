// A 1000-row × 10-column SELECT through the MySQL engine's run_statement
// against a plain Connector/C loop (mysql_use_result + mysql_fetch_row)
// reading the same rows, in the same run, against the server named by
// DBC_MY_HOST/PORT/USER/PASSWORD/DATABASE: paired runs after a warm-up
// (goals: wall ≤ 1.2, client CPU ≤ 1.3).
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "engines/mysql_client.h"
#include "engines/test_servers.h"
#include "paired.h"

namespace {

using namespace db_client;

// Holds two separate sessions to the same server: the engine under test and a raw Connector/C
// handle, plus the per-run table name and the SELECT both of them read.
struct Fixture {
  std::unique_ptr<LiveConnection> engine;
  mysql::Handle raw;
  std::string table;
  std::string select;
};

// Null until main has run set_up successfully. The benchmark lambdas and plain_read dereference
// it, so no benchmark may run before it is set.
Fixture* fixture = nullptr;

// Returns an empty string on success, otherwise the first problem met; main treats any non-empty
// string as fatal.
std::string set_up(Fixture& f) {
  const std::optional<ConnectionConfig> config = test_server_config(EngineKind::MySQL);
  if (!config) return "DBC_MY_* are not set: run under scripts/with-servers";
  Result<std::unique_ptr<LiveConnection>> engine = connect(*config);
  if (!engine) return engine.error();
  f.engine = std::move(*engine);
  Result<mysql::Handle> raw = mysql::open_session(mysql::options_from_config(*config));
  if (!raw) return raw.error();
  f.raw = std::move(*raw);
  // The process id in the table name keeps concurrent runs apart, and the DROP first clears a
  // table left over from an earlier run with the same id.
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
  // The table is prepared through the engine itself; the first failing statement stops set-up and
  // its error is returned.
  for (const std::string& sql : statements) {
    Result<QueryResult> r = f.engine->run_statement(sql);
    if (!r) return r.error();
  }
  // ORDER BY id gives both readers the same row order.
  f.select = "SELECT * FROM " + f.table + " ORDER BY id";
  return {};
}

// The plain Connector/C loop: the same rows streamed (mysql_use_result),
// integers and floats read from their texts, other texts copied into a
// vector that lives as long as the result would. True when it read the
// 1000 rows.
bool plain_read() {
  MYSQL* h = fixture->raw.get();
  if (mysql_real_query(h, fixture->select.data(), fixture->select.size()) != 0) return false;
  MYSQL_RES* res = mysql_use_result(h);
  if (res == nullptr) return false;
  const unsigned int columns = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::int64_t ints = 0;
  double reals = 0;
  std::vector<std::string> texts;
  // Five of the ten columns (DECIMAL, VARCHAR, TEXT, DATETIME, CHAR) fall to the default branch,
  // so 1000 rows yield 5000 texts; reserving 8000 keeps reallocation out of the timing.
  texts.reserve(8000);
  std::size_t rows = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned int i = 0; i < columns; ++i) {
      if (row[i] == nullptr) continue;
      const char* end = row[i] + lengths[i];
      // Branches on the column's protocol type. Only the integer types and DOUBLE are parsed; the
      // DECIMAL column is copied as text, like every other type.
      switch (fields[i].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: {
          std::int64_t v = 0;
          // The from_chars result is ignored; on a parse failure v stays 0.
          std::from_chars(row[i], end, v);
          ints += v;
          break;
        }
        case MYSQL_TYPE_DOUBLE: {
          double v = 0;
          std::from_chars(row[i], end, v);
          reals += v;
          break;
        }
        default:
          texts.emplace_back(row[i], lengths[i]);
      }
    }
    ++rows;
  }
  // The while loop reads until mysql_fetch_row returns null, which mysql_use_result requires
  // before the result is freed and the session can take the next query.
  mysql_free_result(res);
  benchmark::DoNotOptimize(ints);
  benchmark::DoNotOptimize(reals);
  benchmark::DoNotOptimize(texts);
  return rows == 1000;
}

void BM_Select1000x10(benchmark::State& state) {
  // Runs the engine lambda and plain_read as a pair, under the label shown, with goals of 1.2 and
  // 1.3 on their ratios. Each side returns true only when it got exactly 1000 rows.
  bench_paired::run_paired(
      state, "run_statement / plain Connector/C loop",
      [] {
        Result<QueryResult> r = fixture->engine->run_statement(fixture->select);
        return r && r->rows.size() == 1000;
      },
      plain_read, 1.2, 1.3);
}
BENCHMARK(BM_Select1000x10)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

// benchmark::Initialize runs first, so benchmark flags are removed from argv before set-up. The
// fixture pointer is published only after set-up succeeds, and the table is dropped after the
// runs, ignoring failure.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  if (const std::string problem = set_up(f); !problem.empty()) {
    std::fprintf(stderr, "bench_mysql: %s\n", problem.c_str());
    return 1;
  }
  fixture = &f;
  bench_paired::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  (void)f.engine->run_statement("DROP TABLE IF EXISTS " + f.table);
  benchmark::Shutdown();
  return 0;
}
