// Search catalog at the size of a large schema: 1000 tables of 10 columns,
// about 11 000 entries shaped like the database provider's (table entries
// "main tracks Table", column entries "main tracks album_id INTEGER").
// Targets: a full replace within 50 ms, a query page within 2 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/search/search_catalog.h"

namespace {

using vumo_ui::SearchCatalog;
using vumo_ui::SearchEntry;
using vumo_ui::SearchResult;

// Builds 1000 tables × (one table entry + 10 column entries) = 11 000 entries, the reserved size,
// all under one fixed connection id. Table entries get the search text "main tracks_N Table".
// Column entries join schema, table, column and type, for example "main tracks_7 album_id
// INTEGER". Each id is a path starting with "relation/" or "column/".
std::vector<SearchEntry> schema_entries() {
  static const char* const COLUMNS[] = {
      "id",    "album_id",   "name",     "composer",      "milliseconds",
      "bytes", "unit_price", "genre_id", "media_type_id", "created_at"};
  static const char* const TYPES[] = {"INTEGER", "INTEGER", "TEXT",    "TEXT",    "INTEGER",
                                      "INTEGER", "NUMERIC", "INTEGER", "INTEGER", "TIMESTAMP"};
  std::vector<SearchEntry> entries;
  entries.reserve(11000);
  const std::string cid = "0f8e7a52-6b1c-4d1e-9a51-3c2b1f0e9d8c";
  for (int t = 0; t < 1000; ++t) {
    const std::string table = "tracks_" + std::to_string(t);
    const std::string table_id = "relation/" + cid + "/main/" + table;
    entries.push_back(SearchEntry{table_id, "main " + table + " Table",
                                  SearchResult{"Database", table, "main." + table,
                                               vumo_ui::encode_action_target(table_id, "browse")}});
    for (int c = 0; c < 10; ++c) {
      const std::string id = "column/" + cid + "/main/" + table + "/" + COLUMNS[c];
      entries.push_back(
          SearchEntry{id, "main " + table + " " + COLUMNS[c] + " " + TYPES[c],
                      SearchResult{"Database", COLUMNS[c], "main." + table + " \u00b7 " + TYPES[c],
                                   vumo_ui::encode_action_target(id, "browse")}});
    }
  }
  return entries;
}

void BM_ReplaceAll(benchmark::State& state) {
  const auto entries = schema_entries();
  SearchCatalog catalog("Database");
  for (auto _ : state) {
    // A fresh copy every iteration, because replace_all takes the vector by value and the move
    // empties the copy. BM_CopyEntries times this copy alone so it can be subtracted.
    auto copy = entries;
    auto result = catalog.replace_all(std::move(copy));
    if (!result) state.SkipWithError(result.error().display().c_str());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
  // Reads the gram count from the catalog after the last replace.
  state.counters["grams"] = static_cast<double>(catalog.stats().grams);
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond);

// The copy of the entries that BM_ReplaceAll pays for, to subtract.
void BM_CopyEntries(benchmark::State& state) {
  const auto entries = schema_entries();
  for (auto _ : state) {
    auto copy = entries;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyEntries)->Unit(benchmark::kMillisecond);

// The catalog is built once, outside the timed loop. Each iteration asks for a page of at most 256
// results. The "matches" counter reports the page's total from the last iteration.
void BM_QueryPage(benchmark::State& state, const char* query) {
  SearchCatalog catalog("Database");
  if (!catalog.replace_all(schema_entries())) state.SkipWithError("replace failed");
  std::size_t total = 0;
  for (auto _ : state) {
    auto page = catalog.query_page(query, std::nullopt, 256);
    if (!page) state.SkipWithError(page.error().display().c_str());
    total = page->total;
    benchmark::DoNotOptimize(page->results.data());
  }
  state.counters["matches"] = static_cast<double>(total);
}
// Five query shapes: an exact column name, a single letter, two words, "composer" with two letters
// swapped, and the empty query.
BENCHMARK_CAPTURE(BM_QueryPage, exact_title, "album_id")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryPage, one_letter, "a")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryPage, two_words, "tracks_42 album")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryPage, typo, "compsoer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryPage, empty, "")->Unit(benchmark::kMicrosecond);

}  // namespace

// Uses the library's default main and console reporter, so no goal lines are printed for this
// file.
BENCHMARK_MAIN();
