// bench/paired.h
//
// The program against the raw library, in the same run: every iteration
// runs both readers, in alternating order, after a warm-up, so that the
// load of a shared machine weighs on both alike. Each side's wall time and
// the calling thread's CPU time (user and system: page faults count) are
// kept per iteration; the ratios printed at the end are medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_paired {

inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall and thread CPU time of one call, in microseconds.
struct Sample {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Sample measure(F&& f) {
  const double cpu0 = thread_cpu_us();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::micro>(t1 - t0).count(), thread_cpu_us() - cpu0};
}

// Measured ratio and its goal, by label; printed after the usual table.
inline std::map<std::string, std::pair<double, double>>& ratios() {
  static std::map<std::string, std::pair<double, double>> all;
  return all;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [label, entry] : ratios()) {
      std::printf("%s: %.3f (goal <= %.2f) %s\n", label.c_str(), entry.first, entry.second,
                  entry.first <= entry.second ? "met" : "MISSED");
    }
  }
};

// Runs `engine` and `plain` (each returns true when it read what it should)
// `warm_up` times untimed, then once per benchmark iteration each, in
// alternating order. Records the medians as counters and the two ratios
// under `label` with their goals.
template <class Engine, class Plain>
void run_paired(benchmark::State& state, const std::string& label, Engine&& engine, Plain&& plain,
                double wall_goal, double cpu_goal, int warm_up = 20) {
  for (int i = 0; i < warm_up; ++i) {
    if (!engine() || !plain()) {
      state.SkipWithError("a reader failed while warming up");
      return;
    }
  }
  std::vector<double> plain_wall, engine_wall, plain_cpu, engine_cpu, wall_ratio, cpu_ratio;
  bool engine_first = false;
  for (auto _ : state) {
    Sample e, p;
    bool ok_engine = false, ok_plain = false;
    const auto run_engine = [&] { e = measure([&] { ok_engine = engine(); }); };
    const auto run_plain = [&] { p = measure([&] { ok_plain = plain(); }); };
    if (engine_first) {
      run_engine();
      run_plain();
    } else {
      run_plain();
      run_engine();
    }
    engine_first = !engine_first;
    if (!ok_engine || !ok_plain) {
      state.SkipWithError("a reader failed");
      return;
    }
    plain_wall.push_back(p.wall);
    engine_wall.push_back(e.wall);
    plain_cpu.push_back(p.cpu);
    engine_cpu.push_back(e.cpu);
    wall_ratio.push_back(e.wall / std::max(p.wall, 1e-3));
    cpu_ratio.push_back(e.cpu / std::max(p.cpu, 1e-3));
  }
  state.counters["plain_us"] = median(plain_wall);
  state.counters["engine_us"] = median(engine_wall);
  state.counters["plain_cpu_us"] = median(plain_cpu);
  state.counters["engine_cpu_us"] = median(engine_cpu);
  state.counters["ratio"] = median(wall_ratio);
  state.counters["cpu_ratio"] = median(cpu_ratio);
  ratios()[label + ", wall (median of paired runs)"] = {median(wall_ratio), wall_goal};
  ratios()[label + ", client CPU (median of paired runs)"] = {median(cpu_ratio), cpu_goal};
}

}  // namespace bench_paired
