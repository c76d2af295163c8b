// Completion as the user types, on a catalog of 10 000 tables and 100 000
// columns. Goal: at most 2 ms per keystroke.
//
// Typing: a statement with aliases and a join is typed one character at a
// time and completed after each (what the editor asks), so the time is
// that of an average keystroke; the longest single keystroke is reported
// as well. Worst cases: Ctrl+Space after FROM with no prefix (every table
// is a candidate) and a one-word prefix that thousands of tables share.
// For comparison in the same run, the plain way without an index: one pass
// over every table and column name comparing the typed prefix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "completion/completion.h"

namespace {

using db_client::Catalog;
using db_client::CompletionIndex;
using db_client::EngineKind;

constexpr int TABLES = 10000;
constexpr int COLUMNS = 10;

const Catalog& big_catalog() {
  static const Catalog catalog = [] {
    static const char* const NAMES[] = {"id",         "customer_id", "name",   "created_at",
                                        "unit_price", "quantity",    "status", "note",
                                        "updated_at", "total"};
    static const char* const TYPES[] = {"integer", "integer", "text", "timestamp", "numeric",
                                        "integer", "text",    "text", "timestamp", "numeric"};
    static const char* const STEMS[] = {"orders", "customers", "invoices", "products", "events"};
    Catalog c;
    c.schemas.push_back({"public", {}});
    for (int t = 0; t < TABLES; ++t) {
      db_client::Relation r;
      r.name = std::string(STEMS[t % 5]) + "_" + std::to_string(t);
      for (int k = 0; k < COLUMNS; ++k) r.structure.columns.push_back({NAMES[k], TYPES[k]});
      c.schemas[0].relations.push_back(std::move(r));
    }
    return c;
  }();
  return catalog;
}

const CompletionIndex& big_index() {
  static const CompletionIndex index(big_catalog(), EngineKind::PostgreSQL);
  return index;
}

constexpr const char* STATEMENT =
    "SELECT o.unit_price, c.name, o.quantity FROM orders_4240 o JOIN customers_7771 c ON c.id = "
    "o.customer_id WHERE o.status = 'open' AND c.created_at > now() ORDER BY o.total DESC";

void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    CompletionIndex index(big_catalog(), EngineKind::PostgreSQL);
    benchmark::DoNotOptimize(index.relation_count());
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// One iteration types the whole statement; the counters give the time per
// keystroke (mean) and the slowest keystroke seen.
void BM_TypeStatement(benchmark::State& state) {
  const CompletionIndex& index = big_index();
  const std::string text = STATEMENT;
  double slowest_ms = 0;
  double total_ms = 0;
  std::size_t offered = 0;
  for (auto _ : state) {
    for (std::size_t caret = 1; caret <= text.size(); ++caret) {
      const auto start = std::chrono::steady_clock::now();
      const auto found = index.complete(std::string_view(text).substr(0, caret), caret, false);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      slowest_ms = std::max(slowest_ms, ms);
      total_ms += ms;
      offered += found.items.size();
      benchmark::DoNotOptimize(found.items.data());
    }
  }
  const auto keystrokes = static_cast<double>(text.size());
  state.counters["ms_per_keystroke"] =
      total_ms / (keystrokes * static_cast<double>(state.iterations()));
  state.counters["slowest_keystroke_ms"] = slowest_ms;
  state.counters["items_offered"] =
      static_cast<double>(offered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypeStatement)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state, const char* text, bool explicit_request) {
  const CompletionIndex& index = big_index();
  const std::string_view view(text);
  std::size_t items = 0;
  for (auto _ : state) {
    const auto found = index.complete(view, view.size(), explicit_request);
    items = found.items.size();
    benchmark::DoNotOptimize(found.items.data());
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK_CAPTURE(BM_Keystroke, ctrl_space_after_from, "SELECT * FROM ", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Keystroke, shared_prefix, "SELECT * FROM or", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Keystroke, part_of_a_name, "SELECT * FROM 42", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Keystroke, alias_columns,
                  "SELECT o.un FROM orders_4240 o JOIN customers_7771 c ON c.id = o.customer_id",
                  false)
    ->Unit(benchmark::kMicrosecond);

// The plain way: every name compared with the prefix, no index.
void BM_PlainScanOfEveryName(benchmark::State& state) {
  const Catalog& catalog = big_catalog();
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& schema : catalog.schemas) {
      for (const auto& relation : schema.relations) {
        hits += relation.name.starts_with("or") ? 1 : 0;
        for (const auto& column : relation.structure.columns) {
          hits += column.name.starts_with("un") ? 1 : 0;
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_PlainScanOfEveryName)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
