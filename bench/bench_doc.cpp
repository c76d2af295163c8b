// bench/bench_doc.cpp
//
// The shared document: loading a folder of 100 000 changes, one editor
// keystroke (splice + commit, without the writer thread's fsync), and
// merging another actor's 10 000 changes. Each is set beside the raw work it
// cannot avoid in the same run (hashing the same bytes), as a ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "host/doc/crdt.h"
#include "host/doc/persist.h"

namespace {

namespace fs = std::filesystem;
using vumo_ui::doc::Document;
using vumo_ui::doc::ObjKind;
using vumo_ui::doc::ROOT;

// n changes as typing produces them: mostly one character each, a few puts.
std::vector<std::string> typing_changes(std::size_t n, std::uint8_t actor_byte) {
  vumo_ui::doc::ActorId actor{};
  actor.fill(actor_byte);
  Document d(actor);
  auto editor = d.put_object(ROOT, "editor", ObjKind::Map);
  auto text = d.put_object(*editor, "sql", ObjKind::Text);
  std::vector<std::string> out;
  out.push_back(d.commit()->bytes);
  std::size_t length = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (i % 50 == 0) {
      (void)d.put(ROOT, "counter", std::int64_t(i));
    } else if (i % 7 == 0 && length > 0) {
      (void)d.splice_text(*text, length - 1, 1, "");
      --length;
    } else {
      std::size_t pos = (i % 13 == 0) ? length / 2 : length;
      (void)d.splice_text(*text, pos, 0, i % 2 ? "a" : "é");
      ++length;
    }
    out.push_back(d.commit()->bytes);
  }
  return out;
}

fs::path folder_with_changes(std::size_t n) {
  fs::path dir = fs::temp_directory_path() / ("vumo-bench-doc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string log(vumo_ui::persist::LOG_MAGIC);
  for (const auto& c : typing_changes(n, 7)) log += vumo_ui::persist::frame_record(c);
  vumo_ui::doc::ActorId actor{};
  actor.fill(7);
  std::FILE* f = std::fopen((dir / (vumo_ui::doc::to_hex(actor) + ".log")).c_str(), "wb");
  std::fwrite(log.data(), 1, log.size(), f);
  std::fclose(f);
  return dir;
}

void BM_LoadFolder100k(benchmark::State& state) {
  fs::path dir = folder_with_changes(100000);
  vumo_ui::persist::Options options;
  options.snapshot_after_bytes = UINT64_MAX;
  for (auto _ : state) {
    auto h = vumo_ui::persist::open_folder(dir, options);
    if (!h || h->document().changes().size() != 100000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(h->document().length(ROOT));
    state.PauseTiming();  // closing is not loading
    h = std::unexpected(std::string());
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadFolder100k)->Unit(benchmark::kMillisecond);

void BM_ApplyEncoded100k(benchmark::State& state) {
  auto changes = typing_changes(100000, 7);
  for (auto _ : state) {
    auto d = std::make_unique<Document>();
    for (const auto& c : changes) (void)d->apply_encoded(c);
    benchmark::DoNotOptimize(d->heads());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyEncoded100k)->Unit(benchmark::kMillisecond);

// The raw floor of loading: hashing every change once.
void BM_RawSha256Of100k(benchmark::State& state) {
  auto changes = typing_changes(100000, 7);
  for (auto _ : state) {
    for (const auto& c : changes) benchmark::DoNotOptimize(vumo_ui::doc::sha256(c));
  }
}
BENCHMARK(BM_RawSha256Of100k)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state) {
  Document d;
  auto editor = d.put_object(ROOT, "editor", ObjKind::Map);
  auto text = d.put_object(*editor, "sql", ObjKind::Text);
  (void)d.splice_text(*text, 0, 0, std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  d.commit();
  std::size_t pos = static_cast<std::size_t>(state.range(0)) / 2;
  for (auto _ : state) {
    (void)d.splice_text(*text, pos++, 0, "a");
    benchmark::DoNotOptimize(d.commit());
  }
}
BENCHMARK(BM_Keystroke)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same through the document handle: the change is framed and handed to
// the writer thread, whose fsync happens off the measured thread.
void BM_KeystrokeThroughHandle(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("vumo-bench-key-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    auto h = vumo_ui::persist::open_folder(dir);
    auto& d = h->document();
    auto editor = d.put_object(ROOT, "editor", ObjKind::Map);
    auto text = d.put_object(*editor, "sql", ObjKind::Text);
    (void)d.splice_text(*text, 0, 0, std::string(10000, 'x'));
    h->commit();
    std::size_t pos = 5000;
    for (auto _ : state) {
      (void)d.splice_text(*text, pos++, 0, "a");
      h->commit();
    }
    h->flush();  // after the timed loop
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_KeystrokeThroughHandle)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_Merge10kForeign(benchmark::State& state) {
  auto changes = typing_changes(10000, 9);
  for (auto _ : state) {
    state.PauseTiming();
    Document d;
    (void)d.put(ROOT, "mine", true);
    d.commit();
    state.ResumeTiming();
    for (const auto& c : changes) (void)d.apply_encoded(c);
    benchmark::DoNotOptimize(d.heads());
  }
}
BENCHMARK(BM_Merge10kForeign)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
