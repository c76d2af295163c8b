// The event loop at rest: a window whose widget wants nothing is left alone
// for two seconds. Frames drawn in that time must be 0 and the process' CPU
// time must stay near zero; the animating case (a widget that always wants
// another frame) shows what the same loop costs when it does draw.
// Runs under SDL's offscreen driver when there is no display; under a real
// X11 or Wayland display the loop blocks in SDL_WaitEvent instead of poll().
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <benchmark/benchmark.h>

#include "host/backend/render_backend.h"
#include "host/backend/window.h"
#include "host/shell/event_loop.h"
#include "host/shell/test_app_widget.h"

namespace {

using namespace std::chrono_literals;

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool start_sdl() {
  static const bool started = [] {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
    }
    return SDL_Init(SDL_INIT_VIDEO) == 0;
  }();
  return started;
}

void run_loop(benchmark::State& state, bool animate, const char* label) {
  if (!start_sdl()) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  auto window = vumo_ui::Window::open("bench", 1280, 800);
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  double frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    auto widget = std::make_unique<vumo_ui::testing::TestAppWidget>("", animate);
    const vumo_ui::testing::TestAppWidget* raw = widget.get();
    const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
    vumo_ui::EventLoop loop(std::move(widget), nullptr, window->get(), theme,
                            vumo_ui::make_text_renderer(theme), vumo_ui::LoopSettings{});
    // Measured from 200 ms after start (the first frame is drawn by then)
    // for two seconds; the loop runs on this thread meanwhile.
    std::thread watch([&] {
      std::this_thread::sleep_for(200ms);
      const std::uint64_t frames_before = raw->frames();
      const double cpu_before = cpu_ms();
      std::this_thread::sleep_for(2s);
      frames = static_cast<double>(raw->frames() - frames_before);
      cpu = cpu_ms() - cpu_before;
      loop.request_quit();
    });
    loop.run();
    watch.join();
  }
  state.counters["frames_in_2s"] = frames;
  state.counters["cpu_ms_in_2s"] = cpu;
  std::printf("%s: frames drawn during 2 %s seconds = %.0f, CPU time used = %.1f ms (driver %s)\n",
              label, animate ? "animating" : "idle", frames, cpu, SDL_GetCurrentVideoDriver());
}

void BM_IdleLoop(benchmark::State& state) {
  run_loop(state, false, "idle");
}
void BM_AnimatingLoop(benchmark::State& state) {
  run_loop(state, true, "animating");
}

}  // namespace

BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnimatingLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
