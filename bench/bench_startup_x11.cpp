// bench/bench_startup_x11.cpp
//
// Start-up on a real X server, side by side with DB Browser for SQLite
// (sqlitebrowser, a Qt program) under one private Xvfb in the same run:
//   * from exec to the first top-level window mapped: the server's MapNotify,
//     watched on the root window (no polling, no window manager);
//   * for ours also from exec to the first settled frame (the automation
//     socket's settle: the demonstration drawn, its queries answered);
//   * resident memory once the program is idle (its CPU time unchanged for
//     half a second): our demonstration workspace, DB4S's empty main window.
// Rounds alternate between the two programs after one unmeasured round each;
// the counters are medians, the ratios ours / theirs. Goal: visible window in
// at most 0.3 × DB4S's time and at most 45 MB resident.
// bench/startup-x11 installs sqlitebrowser and runs this.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int ROUNDS = 5;

std::string our_binary() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" /
          "db-client")
      .string();
}

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// A private Xvfb on a display the server picks (-displayfd), and a client
// connection that watches the root window's children being mapped.
class Xserver {
 public:
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) return false;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    return true;
  }
  ~Xserver() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

  // Drops the events of earlier rounds.
  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // Waits for a top-level window to be mapped; when, or none by `deadline`.
  std::optional<Clock::time_point> wait_for_map(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) return Clock::now();
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1)));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces): state is field 3,
  // utime 14, stime 15.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

double resident_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

// Waits until the process has used no CPU for half a second (at most 20 s).
void wait_idle(pid_t pid) {
  long last = cpu_ticks(pid);
  int quiet = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (quiet < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = cpu_ticks(pid);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

// Asks the automation socket at `path` to settle; true once answered
// without an error.
bool settle(const std::string& path, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "{\"op\":\"settle\",\"timeout_ms\":20000}\n";
      std::string answer;
      if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
          answer.append(buffer, static_cast<std::size_t>(n));
          if (answer.back() == '\n') break;
        }
      }
      ::close(fd);
      return !answer.empty() && answer.find("\"error\"") == std::string::npos;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct Round {
  bool ok = false;
  double visible_ms = 0;
  double settled_ms = 0;  // ours only
  double resident_mb = 0;
};

// Starts `argv` with `env` added on the X server, measures, and ends it.
Round run_round(Xserver& x, const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env,
                const std::string& socket_path) {
  Round round;
  x.drain();
  if (!socket_path.empty()) fs::remove(socket_path);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("VUMO_SCREENSHOT");
    ::setenv("DISPLAY", x.name().c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = start + std::chrono::seconds(30);
  if (const auto mapped = x.wait_for_map(deadline)) {
    round.visible_ms = Millis(*mapped - start).count();
    round.ok = true;
    if (!socket_path.empty()) {
      round.ok = settle(socket_path, deadline);
      round.settled_ms = Millis(Clock::now() - start).count();
    }
    wait_idle(pid);
    round.resident_mb = resident_mb(pid);
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return round;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return round;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_VisibleWindowX11VsDbBrowser(benchmark::State& state) {
  const std::optional<std::string> theirs = on_path("sqlitebrowser");
  if (!theirs) {
    state.SkipWithError("sqlitebrowser is not installed (bench/startup-x11 installs it)");
    return;
  }
  Xserver x;
  if (!x.start()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  char tmpl[] = "/tmp/dbc-bench-x11.XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string socket_path = (dir / "automation").string();
  // Both programs get a fresh home of their own, kept across rounds.
  const std::vector<std::pair<std::string, std::string>> ours_env = {
      {"SDL_VIDEODRIVER", "x11"},
      {"HOME", (dir / "home-ours").string()},
      {"VUMO_AUTOMATION_SOCKET", socket_path}};
  const std::vector<std::pair<std::string, std::string>> theirs_env = {
      {"QT_QPA_PLATFORM", "xcb"}, {"HOME", (dir / "home-theirs").string()}};
  fs::create_directories(dir / "home-ours");
  fs::create_directories(dir / "home-theirs");

  std::vector<double> ours_visible, ours_settled, ours_mb, theirs_visible, theirs_mb;
  for (auto _ : state) {
    for (int i = 0; i <= ROUNDS; ++i) {
      // A fresh document folder each round: every start is a first start.
      std::vector<std::pair<std::string, std::string>> env = ours_env;
      env.emplace_back("VUMO_DOC_DIR", (dir / ("doc" + std::to_string(i))).string());
      const Round ours = run_round(x, {our_binary()}, env, socket_path);
      const Round db4s = run_round(x, {*theirs}, theirs_env, "");
      if (!ours.ok || !db4s.ok) {
        state.SkipWithError(!ours.ok ? "db-client showed no settled window"
                                     : "sqlitebrowser showed no window");
        fs::remove_all(dir);
        return;
      }
      if (i == 0) continue;  // warms the page cache for both
      ours_visible.push_back(ours.visible_ms);
      ours_settled.push_back(ours.settled_ms);
      ours_mb.push_back(ours.resident_mb);
      theirs_visible.push_back(db4s.visible_ms);
      theirs_mb.push_back(db4s.resident_mb);
    }
  }
  fs::remove_all(dir);
  const double ov = median(ours_visible), tv = median(theirs_visible);
  state.counters["ours_visible_ms"] = ov;
  state.counters["ours_settled_ms"] = median(ours_settled);
  state.counters["db4s_visible_ms"] = tv;
  state.counters["visible_ratio"] = ov / tv;
  state.counters["ours_MB"] = median(ours_mb);
  state.counters["db4s_MB"] = median(theirs_mb);
  std::printf(
      "startup-x11: visible window %.0f ms vs DB Browser for SQLite %.0f ms: ratio %.2f (goal "
      "<= 0.30); first settled frame %.0f ms; resident %.1f MB vs %.1f MB (goal <= 45 MB)\n",
      ov, tv, ov / tv, median(ours_settled), median(ours_mb), median(theirs_mb));
}
BENCHMARK(BM_VisibleWindowX11VsDbBrowser)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
