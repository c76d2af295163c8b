// bench/bench_doc.cpp
//
// The shared document beside the raw work it cannot avoid, measured in the
// same run (the "vs_raw" counter is the ratio):
//   * memory: the process's growth per byte of a 10 MB text pasted through
//     the document folder, and the log's growth per inserted byte;
//   * a 10 MB paste and a 10 MB replace on the writer (splice, commit, hand
//     the bytes to the writer thread) and applied on another participant
//     (decode, hash, integrate), against hashing and copying the same bytes
//     once (OpenSSL's SHA-256 and a memcpy);
//   * a keystroke in a 1 MB text (splice and commit), against hashing the
//     keystroke's encoded change;
//   * opening a folder of 1 000 000 changes from its snapshot, against reading
//     the snapshot file's bytes.
// Goals: paste and replace at most 300 ms on the writer and 300 ms on
// another participant, a keystroke at most 100 µs, at most 2 log bytes and
// 10 bytes of memory per text byte, the 1 000 000-change open at most 300 ms.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/doc/crdt.h"
#include "host/doc/persist.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vumo_ui::doc::Document;
using vumo_ui::doc::ObjId;
using vumo_ui::doc::ObjKind;
using vumo_ui::doc::ROOT;

constexpr std::size_t TEN_MB = 10u << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// SQL-ish text of `size` bytes, not all ASCII.
std::string big_text(std::size_t size, char seed) {
  std::string out;
  out.reserve(size + 16);
  for (std::size_t i = 0; out.size() < size; ++i) {
    out += i % 97 == 0 ? "-- é\n" : "SELECT a, b FROM t WHERE x = ";
    out.push_back(static_cast<char>('0' + (seed + i) % 10));
    out += ";\n";
  }
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

// The raw floor of moving `bytes` through a change: one copy and one hash.
double raw_ms(const std::string& bytes) {
  const auto start = Clock::now();
  std::string copy(bytes);
  benchmark::DoNotOptimize(vumo_ui::doc::sha256(copy));
  return ms_since(start);
}

fs::path fresh(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("vumo-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

vumo_ui::persist::Options quiet() {
  vumo_ui::persist::Options o;
  o.log = [](std::string_view) {};
  o.snapshot_after_bytes = UINT64_MAX;  // snapshots are not what is measured here
  return o;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_MemoryAndLogPer10MBPaste(benchmark::State& state) {
  const std::string text = big_text(TEN_MB, 1);
  for (auto _ : state) {
    const fs::path dir = fresh("memory");
    malloc_trim(0);
    const std::size_t before = resident_bytes();
    std::uint64_t log_bytes = 0;
    {
      auto h = vumo_ui::persist::open_folder(dir, quiet());
      const std::uint64_t empty_log = fs::file_size(dir / h->log_name());
      auto editor = h->document().put_object(ROOT, "editor", ObjKind::Map);
      auto sql = h->document().put_object(*editor, "sql", ObjKind::Text);
      (void)h->document().splice_text(*sql, 0, 0, text);
      h->commit();
      h->flush();
      malloc_trim(0);
      state.counters["memory_per_byte"] =
          static_cast<double>(resident_bytes() - before) / static_cast<double>(text.size());
      log_bytes = fs::file_size(dir / h->log_name()) - empty_log;
    }
    state.counters["log_per_byte"] =
        static_cast<double>(log_bytes) / static_cast<double>(text.size());
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_MemoryAndLogPer10MBPaste)->Iterations(1)->Unit(benchmark::kMillisecond);

// Paste (from an empty text) or replace (of a 10 MB text) on the writer.
void writer_edit(benchmark::State& state, bool replace) {
  const std::string first = big_text(TEN_MB, 2);
  const std::string second = big_text(TEN_MB, 3);
  double doc_ms = 0, raw = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh("writer");
    auto h = vumo_ui::persist::open_folder(dir, quiet());
    auto sql = h->document().put_object(ROOT, "sql", ObjKind::Text);
    if (replace) {
      (void)h->document().splice_text(*sql, 0, 0, first);
      h->commit();
      h->flush();
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    const std::size_t length = h->document().length(*sql);
    if (!h->document().splice_text(*sql, 0, length, second)) state.SkipWithError("refused");
    h->commit();
    doc_ms += ms_since(start);
    state.PauseTiming();
    raw += raw_ms(second);
    h->flush();
    h = std::unexpected(std::string());
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["vs_raw"] = doc_ms / raw;
}

void BM_Paste10MBWriter(benchmark::State& state) {
  writer_edit(state, false);
}
BENCHMARK(BM_Paste10MBWriter)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Replace10MBWriter(benchmark::State& state) {
  writer_edit(state, true);
}
BENCHMARK(BM_Replace10MBWriter)->Iterations(3)->Unit(benchmark::kMillisecond);

// Another participant applies the writer's replace of a 10 MB text.
void BM_Replace10MBApplyRemote(benchmark::State& state) {
  Document writer;
  auto sql = writer.put_object(ROOT, "sql", ObjKind::Text);
  (void)writer.splice_text(*sql, 0, 0, big_text(TEN_MB, 2));
  const std::string base = writer.commit()->bytes;
  (void)writer.splice_text(*sql, 0, writer.length(*sql), big_text(TEN_MB, 3));
  const std::string replace = writer.commit()->bytes;
  double doc_ms = 0, raw = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Document reader;
    reader.retain_changes(false);
    (void)reader.apply_encoded(base);
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!reader.apply_encoded(replace)) state.SkipWithError("did not apply");
    doc_ms += ms_since(start);
    state.PauseTiming();
    raw += raw_ms(replace);
    state.ResumeTiming();
  }
  state.counters["vs_raw"] = doc_ms / raw;
}
BENCHMARK(BM_Replace10MBApplyRemote)->Iterations(3)->Unit(benchmark::kMillisecond);

// A keystroke in the middle of a 1 MB text: splice and commit (the writer
// thread's fsync happens elsewhere), against hashing the change it makes.
void BM_KeystrokeIn1MB(benchmark::State& state) {
  Document d;
  d.retain_changes(false);
  auto sql = d.put_object(ROOT, "sql", ObjKind::Text);
  (void)d.splice_text(*sql, 0, 0, big_text(1u << 20, 4));
  d.commit();
  (void)d.take_local_changes();
  std::size_t pos = d.length(*sql) / 2;
  double raw_ns = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    (void)d.splice_text(*sql, pos++, 0, "a");
    auto change = d.commit();
    state.PauseTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(vumo_ui::doc::sha256(change->bytes));
    raw_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ++n;
    (void)d.take_local_changes();
    state.ResumeTiming();
  }
  state.counters["raw_hash_ns"] = raw_ns / static_cast<double>(n);
}
BENCHMARK(BM_KeystrokeIn1MB)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- 1M open

// A folder whose log holds `n` changes as typing makes them (mostly one
// character each, some deletions, an edit elsewhere now and then, a put every
// fiftieth), closed once so that it holds its snapshot.
fs::path folder_of(std::size_t n, const fs::path& dir) {
  auto h = vumo_ui::persist::open_folder(dir, quiet());
  auto& d = h->document();
  auto editor = d.put_object(ROOT, "editor", ObjKind::Map);
  auto text = d.put_object(*editor, "sql", ObjKind::Text);
  h->commit();
  std::size_t length = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (i % 50 == 0) {
      (void)d.put(ROOT, "counter", std::int64_t(i));
    } else if (i % 7 == 0 && length > 0) {
      (void)d.splice_text(*text, length - 1, 1, "");
      --length;
    } else {
      const std::size_t pos = (i % 13 == 0) ? length / 2 : length;
      (void)d.splice_text(*text, pos, 0, i % 2 ? "a" : "é");
      ++length;
    }
    h->commit();
  }
  h->flush();
  return dir;  // closing writes the snapshot
}

void BM_Open1MChangesFromSnapshot(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // DBC_BENCH_OPEN_FOLDER names a folder to keep between runs (made on the
  // first), so that the open alone can be profiled and repeated.
  const char* kept = std::getenv("DBC_BENCH_OPEN_FOLDER");
  fs::path dir;
  if (kept != nullptr && fs::exists(kept)) {
    dir = kept;
  } else {
    const auto start = Clock::now();
    if (kept != nullptr) fs::create_directories(kept);
    dir = folder_of(n, kept != nullptr ? fs::path(kept) : fresh("open"));
    state.counters["setup_s"] = ms_since(start) / 1000;
  }
  fs::path snapshot;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("snapshot-")) snapshot = e.path();
  }
  if (snapshot.empty()) state.SkipWithError("no snapshot was written");
  double doc_ms = 0, raw = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto h = vumo_ui::persist::open_folder(dir, quiet());
    doc_ms += ms_since(start);
    if (!h || h->document().change_count() != n) state.SkipWithError("load failed");
    state.PauseTiming();
    h = std::unexpected(std::string());
    const auto raw_start = Clock::now();
    std::ifstream in(snapshot, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    benchmark::DoNotOptimize(bytes.data());
    raw += ms_since(raw_start);
    state.counters["snapshot_mb"] = static_cast<double>(bytes.size()) / (1 << 20);
    state.ResumeTiming();
  }
  state.counters["vs_raw"] = doc_ms / raw;
  if (kept == nullptr) fs::remove_all(dir);
}
BENCHMARK(BM_Open1MChangesFromSnapshot)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
