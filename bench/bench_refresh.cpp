// The search refresh of a large catalog (1000 tables × 10 columns, about
// 11 000 entries): a pass that finds nothing changed, a full rebuild, and a
// query page against the rebuilt catalog.
#include <benchmark/benchmark.h>

#include "document/search_provider.h"
#include "host/doc/crdt.h"
#include "session/session.h"

namespace {

using namespace db_client;

Catalog big_catalog() {
  CatalogSchema schema{"main", {}};
  for (int t = 0; t < 1000; ++t) {
    Relation r;
    r.name = "table_" + std::to_string(t);
    r.row_count = t;
    for (int c = 0; c < 10; ++c) {
      r.structure.columns.push_back(
          ColumnInfo{"column_" + std::to_string(c), c % 2 ? "INTEGER" : "TEXT", std::nullopt, false,
                     c == 0, c % 2 ? TypeClass::Integer : TypeClass::Textual});
    }
    schema.relations.push_back(std::move(r));
  }
  return Catalog{{std::move(schema)}};
}

// A session connected (as far as the model knows) to a big catalog.
Session connected_session() {
  Session session;
  ConnectionConfig config;
  config.id = Uuid::random();
  config.name = "Big";
  config.engine = EngineKind::SQLite;
  config.file_path = "/tmp/big.db";
  session.replace_connections({config});
  session.apply(ConnectedResponse{config.name, big_catalog(), config.id});
  return session;
}

void BM_RefreshNothingChanged(benchmark::State& state) {
  Session session = connected_session();
  vumo_ui::doc::Document document;
  SearchState search;
  (void)refresh_catalog(search, session, document, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(refresh_catalog(search, session, document, true));
  }
  state.counters["entries"] = static_cast<double>(search.catalog()->stats().entries);
}
BENCHMARK(BM_RefreshNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_RefreshFullRebuild(benchmark::State& state) {
  Session session = connected_session();
  vumo_ui::doc::Document document;
  SearchState search;
  bool flip = false;
  for (auto _ : state) {
    // Alternating the workspace flag changes the signature every pass.
    flip = !flip;
    benchmark::DoNotOptimize(refresh_catalog(search, session, document, flip));
  }
}
BENCHMARK(BM_RefreshFullRebuild)->Unit(benchmark::kMillisecond);

void BM_QueryPage(benchmark::State& state) {
  Session session = connected_session();
  vumo_ui::doc::Document document;
  auto search = std::make_shared<SearchState>();
  (void)refresh_catalog(*search, session, document, true);
  DatabaseSearchProvider provider(search);
  for (auto _ : state) benchmark::DoNotOptimize(provider.first_page("table 42 column", 256));
}
BENCHMARK(BM_QueryPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
