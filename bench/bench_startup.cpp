// Start-up of the demonstration: process start until the first settled frame
// has been drawn (the host writes it as PNG and exits), and the resident
// memory at that point. Both are upper bounds: they include writing the PNG
// and tearing the process down.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string binary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" /
          "app" / "db-client")
      .string();
}

void BM_DemoStartToFirstFrame(benchmark::State& state) {
  const std::string exe = binary();
  char tmpl[] = "/tmp/dbc-bench-start.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  long max_rss_kb = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      setenv("VUMO_DOC_DIR", (dir + "/doc").c_str(), 1);
      setenv("VUMO_SCREENSHOT", (dir + "/frame.png").c_str(), 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("db-client did not exit cleanly");
      break;
    }
    max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["max_rss_MB"] = static_cast<double>(max_rss_kb) / 1024.0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DemoStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
