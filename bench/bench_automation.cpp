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
// db-client is looked for in DBC_BUILD_DIR/src/app, else beside this binary's
// build folder.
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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string db_client_path() {
  if (const char* dir = std::getenv("DBC_BUILD_DIR"))
    return std::string(dir) + "/src/app/db-client";
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
          "src/app/db-client")
      .string();
}

int connect_to(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// One request, its answer line (empty on timeout).
std::string ask(int fd, const std::string& request, std::chrono::milliseconds timeout = 30s) {
  const std::string line = request + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {};
  std::string answer;
  const auto deadline = Clock::now() + timeout;
  char chunk[65536];
  while (answer.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  return answer.substr(0, answer.find('\n'));
}

class Program {
 public:
  Program() : socket_("/tmp/vumo-bench-automation-" + std::to_string(::getpid())) {
    std::filesystem::remove(socket_);
    doc_ =
        std::filesystem::temp_directory_path() / ("vumo-bench-doc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(doc_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("VUMO_AUTOMATION_SOCKET", socket_.c_str(), 1);
      ::setenv("VUMO_DOC_DIR", doc_.c_str(), 1);
      ::unsetenv("VUMO_SCREENSHOT");
      const std::string binary = db_client_path();
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    control_ = connect_to(socket_, 20s);
    if (control_ >= 0) ask(control_, R"({"op":"settle","timeout_ms":10000})");
  }
  ~Program() {
    if (control_ >= 0) ::close(control_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(socket_);
    std::filesystem::remove_all(doc_);
  }
  [[nodiscard]] bool ready() const { return control_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& socket() const { return socket_; }
  [[nodiscard]] int control() const { return control_; }

  [[nodiscard]] std::size_t threads() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task"))
      ++n;
    return n;
  }
  [[nodiscard]] double cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  [[nodiscard]] double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  std::string socket_;
  std::filesystem::path doc_;
  pid_t pid_ = -1;
  int control_ = -1;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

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
