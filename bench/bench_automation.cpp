// The automation endpoint of the real db-client under load (SDL's offscreen
// driver, the demonstration workspace):
// - Flooded: one client sends `tree` requests as fast as its socket takes
//   them and never reads; a second client's `tree` and `settle` answers are
//   timed (median and worst, ms).
// - ManyClients: 500 clients connected at once, each answered; the
//   program's thread count before and after.
// - OutOfDescriptors: the program's descriptor limit is lowered to what it
//   has open plus two and 20 clients connect; its CPU time over one second
//   (ms) shows that accepting pauses instead of spinning.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "program.h"

namespace {

using namespace bench_program;

void Flooded(benchmark::State& state) {
  Program program;
  if (!program.ready()) {
    state.SkipWithError("db-client did not start");
    return;
  }
  const int flooder = connect_to(program.socket(), 5s);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> flooded{0};
  std::thread flood([&] {
    const std::string request = "{\"op\":\"tree\"}\n";
    while (!stop) {
      const ssize_t n =
          ::send(flooder, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        flooded += static_cast<std::size_t>(n);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  std::this_thread::sleep_for(500ms);
  std::vector<double> tree_ms, settle_ms;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      auto start = Clock::now();
      if (ask(program.control(), R"({"op":"tree"})").empty()) state.SkipWithError("no tree answer");
      tree_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      start = Clock::now();
      ask(program.control(), R"({"op":"settle","timeout_ms":5000})");
      settle_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(20ms);
    }
  }
  state.counters["tree_p50_ms"] = percentile(tree_ms, 0.5);
  state.counters["tree_max_ms"] = percentile(tree_ms, 1.0);
  state.counters["settle_p50_ms"] = percentile(settle_ms, 0.5);
  state.counters["settle_max_ms"] = percentile(settle_ms, 1.0);
  state.counters["flooder_bytes_in"] = static_cast<double>(flooded.load());
  state.counters["rss_mib"] = program.rss_mib();
  stop = true;
  flood.join();
  ::close(flooder);
}
BENCHMARK(Flooded)->Iterations(1)->Unit(benchmark::kMillisecond);

void ManyClients(benchmark::State& state) {
  Program program;
  if (!program.ready()) {
    state.SkipWithError("db-client did not start");
    return;
  }
  const std::size_t before = program.threads();
  std::vector<int> clients;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) clients.push_back(connect_to(program.socket(), 5s));
    std::size_t answered = 0;
    for (const int fd : clients) answered += ask(fd, R"({"op":"settle"})").empty() ? 0 : 1;
    state.counters["answered"] = static_cast<double>(answered);
  }
  state.counters["threads_before"] = static_cast<double>(before);
  state.counters["threads_with_500"] = static_cast<double>(program.threads());
  for (const int fd : clients) ::close(fd);
}
BENCHMARK(ManyClients)->Iterations(1)->Unit(benchmark::kMillisecond);

void OutOfDescriptors(benchmark::State& state) {
  Program program;
  if (!program.ready()) {
    state.SkipWithError("db-client did not start");
    return;
  }
  std::set<int> open;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd"))
    open.insert(std::atoi(e.path().filename().c_str()));
  int limit_fd = 0;
  for (int free = 0; free < 2; ++limit_fd) {
    if (!open.contains(limit_fd)) ++free;
  }
  rlimit limit{};
  ::prlimit(program.pid(), RLIMIT_NOFILE, nullptr, &limit);
  limit.rlim_cur = static_cast<rlim_t>(limit_fd);
  if (::prlimit(program.pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) {
    state.SkipWithError("prlimit failed");
    return;
  }
  std::vector<int> clients;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) clients.push_back(connect_to(program.socket(), 2s));
    std::this_thread::sleep_for(200ms);
    const double before = program.cpu_ms();
    std::this_thread::sleep_for(1s);
    state.counters["cpu_ms_in_1s"] = program.cpu_ms() - before;
  }
  for (const int fd : clients) ::close(fd);
}
BENCHMARK(OutOfDescriptors)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
