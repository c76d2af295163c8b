// bench/program.h — the real db-client driven through its automation
// endpoint, for the benchmarks that measure the program as a whole: start
// it (SDL's offscreen driver, a fresh document folder), ask it one JSON
// line at a time, read its threads, CPU time and resident memory.
// db-client is looked for in DBC_BUILD_DIR/src/app, else beside this
// binary's build folder.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_program {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When DBC_BUILD_DIR is unset, a bench binary at build/bench/x resolves to
// build/src/app/db-client; canonical follows the /proc symlink and throws if it cannot.
inline std::string db_client_path() {
  if (const char* dir = std::getenv("DBC_BUILD_DIR"))
    return std::string(dir) + "/src/app/db-client";
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
          "src/app/db-client")
      .string();
}

// Retries every 20 ms until the deadline, because the child binds the socket only some time after
// it starts; each attempt uses a new socket, and -1 means the deadline passed.
inline int connect_to(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size-1 bytes into the zeroed address keeps the path terminated; a longer
    // path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// One request, its answer line (empty on timeout).
inline std::string ask(int fd, const std::string& request,
                       std::chrono::milliseconds timeout = 30s) {
  const std::string line = request + "\n";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; a partial send also
  // counts as failure.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {};
  std::string answer;
  const auto deadline = Clock::now() + timeout;
  char chunk[65536];
  while (answer.find('\n') == std::string::npos) {
    // The wait left is recomputed on each pass, so one deadline bounds the whole answer however
    // many chunks it arrives in.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // End of stream (0) and errors (<0) both give the empty answer.
    if (n <= 0) return {};
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  return answer.substr(0, answer.find('\n'));
}

// Owns one child process, its socket path and document folder; the destructor kills and removes
// them, which is why copies are deleted.
class Program {
 public:
  // Starts db-client with `args` (the demonstration without any) and waits
  // for its first settle.
  explicit Program(std::vector<std::string> args = {})
      : socket_("/tmp/vumo-bench-program-" + std::to_string(::getpid())) {
    // Clears any file left at this path so the child can bind it afresh.
    std::filesystem::remove(socket_);
    doc_ =
        std::filesystem::temp_directory_path() / ("vumo-bench-doc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(doc_);
    pid_ = ::fork();
    // Only the child sees 0 here; it sets its environment and replaces itself, and _exit keeps a
    // failed exec from running the parent's cleanup.
    if (pid_ == 0) {
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("VUMO_AUTOMATION_SOCKET", socket_.c_str(), 1);
      ::setenv("VUMO_DOC_DIR", doc_.c_str(), 1);
      ::unsetenv("VUMO_SCREENSHOT");
      const std::string binary = db_client_path();
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      // args is a by-value parameter, so its buffers stay alive and writable until execv.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    // If no connection comes within 20 s, control_ stays -1 and ready() is false.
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
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] bool ready() const { return control_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& socket() const { return socket_; }
  [[nodiscard]] int control() const { return control_; }

  [[nodiscard]] std::size_t threads() const {
    std::size_t n = 0;
    // /proc/<pid>/task holds one entry per thread.
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task"))
      ++n;
    return n;
  }
  // User and system CPU time of the whole process so far.
  [[nodiscard]] double cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces or ')', so fields are read after the last ')'; the first
    // one there is field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      // Fields 14 and 15 are user and system ticks: 150 + 50 ticks at 100 per second give 2000 ms.
      if (i >= 14) ticks += std::stol(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  [[nodiscard]] double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      // The value is in kB: "VmRSS:  204800 kB" gives 200 MiB; 0 when the line is absent.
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

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Truncates the rank: 10 values at p = 0.95 take index 8 (8.55); p = 0 gives the minimum and p =
  // 1 the maximum.
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace bench_program
