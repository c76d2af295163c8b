// app/e2e_support.h
//
// Test helper (header only, for the end-to-end tests): starts the real
// db-client under SDL's offscreen driver with an automation socket and a
// private document folder, and talks to it one JSON line at a time.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace db_client::testing {

class RunningClient {
 public:
  // Starts db-client with `args` and extra environment `env`, sharing
  // `doc_dir` as the document folder (a fresh one when empty). Waits until
  // the automation socket answers.
  RunningClient(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::string doc_dir = {});
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

  [[nodiscard]] bool started() const { return fd_ >= 0; }
  // Sends one request and returns its answer ({"ok":false,"error":…} on a
  // broken connection).
  nlohmann::json request(const nlohmann::json& req);
  // settle with a timeout; true when it settled.
  bool settle(int timeout_ms = 10000);
  nlohmann::json tree();
  // The first node with this control id in the tree, or null.
  static nlohmann::json find(const nlohmann::json& node, const std::string& id);
  // The first node whose role equals `role` (depth first), or null.
  static nlohmann::json find_role(const nlohmann::json& node, const std::string& role);
  // Waits (polling the tree) until `pred(tree)` holds, up to timeout_ms.
  template <class Pred>
  bool wait_for(Pred pred, int timeout_ms = 10000);
  // Ends the program with {"op":"quit"} and waits for its exit status.
  int quit();
  [[nodiscard]] const std::string& doc_dir() const { return doc_dir_; }
  // Sends a request without waiting; receive() reads the next answer.
  void send_only(const nlohmann::json& req);
  nlohmann::json receive();

  // A second connection to the same endpoint (its requests do not wait
  // behind the first connection's).
  class Side {
   public:
    explicit Side(int fd) : fd_(fd) {}
    Side(Side&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
      other.fd_ = -1;
    }
    ~Side();
    nlohmann::json request(const nlohmann::json& req);

   private:
    int fd_;
    std::string buffer_;
  };
  Side side_connection();

 private:
  int pid_ = -1;
  int fd_ = -1;
  std::string socket_path_;
  std::string buffer_;
  std::string dir_;
  std::string doc_dir_;
  bool own_doc_dir_ = false;
};

// Path of the db-client binary: in DBC_BUILD_DIR when set, else next to the
// test binary.
inline std::string db_client_binary();

template <class Pred>
bool RunningClient::wait_for(Pred pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    settle(2000);
    if (pred(tree())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::string db_client_binary() {
  if (const char* dir = std::getenv("DBC_BUILD_DIR")) {
    return std::string(dir) + "/src/app/db-client";
  }
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "db-client").string();
}

inline RunningClient::RunningClient(std::vector<std::string> args,
                                    std::map<std::string, std::string> env, std::string doc_dir) {
  char tmpl[] = "/tmp/dbc-e2e.XXXXXX";
  dir_ = mkdtemp(tmpl);
  if (doc_dir.empty()) {
    doc_dir_ = dir_ + "/doc";
    std::filesystem::create_directories(doc_dir_);
    own_doc_dir_ = true;
  } else {
    doc_dir_ = doc_dir;
  }
  const std::string socket_path = dir_ + "/automation.sock";
  socket_path_ = socket_path;
  pid_ = fork();
  if (pid_ == 0) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // SDL's input-method and font set-up keep memory for the whole process;
    // the leak checker of sanitizer builds would report it at exit.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(),
           1);
    setenv("VUMO_AUTOMATION_SOCKET", socket_path.c_str(), 1);
    setenv("VUMO_DOC_DIR", doc_dir_.c_str(), 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const std::string binary = db_client_binary();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return;
    }
    close(fd);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline RunningClient::~RunningClient() {
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (own_doc_dir_) std::filesystem::remove_all(doc_dir_, ec);
  std::filesystem::remove_all(dir_, ec);
}

// Line protocol helpers of the client.

inline bool send_line(int fd, const nlohmann::json& req) {
  const std::string line = req.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

inline nlohmann::json receive_line(int fd, std::string& buffer) {
  for (;;) {
    const auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      const std::string answer = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return nlohmann::json::parse(answer, nullptr, false);
    }
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {{"ok", false}, {"error", "connection closed"}};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

inline int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline nlohmann::json RunningClient::request(const nlohmann::json& req) {
  if (fd_ < 0) return {{"ok", false}, {"error", "not connected"}};
  if (!send_line(fd_, req)) return {{"ok", false}, {"error", "send failed"}};
  return receive_line(fd_, buffer_);
}

inline void RunningClient::send_only(const nlohmann::json& req) {
  if (fd_ >= 0) send_line(fd_, req);
}

inline nlohmann::json RunningClient::receive() {
  if (fd_ < 0) return {{"ok", false}, {"error", "not connected"}};
  return receive_line(fd_, buffer_);
}

inline RunningClient::Side RunningClient::side_connection() {
  return Side(connect_to(socket_path_));
}

inline RunningClient::Side::~Side() {
  if (fd_ >= 0) close(fd_);
}

inline nlohmann::json RunningClient::Side::request(const nlohmann::json& req) {
  if (fd_ < 0) return {{"ok", false}, {"error", "not connected"}};
  if (!send_line(fd_, req)) return {{"ok", false}, {"error", "send failed"}};
  return receive_line(fd_, buffer_);
}

inline bool RunningClient::settle(int timeout_ms) {
  auto answer = request({{"op", "settle"}, {"timeout_ms", timeout_ms}});
  return answer.value("ok", false);
}

inline nlohmann::json RunningClient::tree() {
  return request({{"op", "tree"}}).value("tree", nlohmann::json());
}

inline nlohmann::json RunningClient::find(const nlohmann::json& node, const std::string& id) {
  if (!node.is_object()) return nullptr;
  if (node.value("id", "") == id) return node;
  if (node.contains("children")) {
    for (const auto& child : node["children"]) {
      auto found = find(child, id);
      if (!found.is_null()) return found;
    }
  }
  return nullptr;
}

inline nlohmann::json RunningClient::find_role(const nlohmann::json& node,
                                               const std::string& role) {
  if (!node.is_object()) return nullptr;
  if (node.value("role", "") == role) return node;
  if (node.contains("children")) {
    for (const auto& child : node["children"]) {
      auto found = find_role(child, role);
      if (!found.is_null()) return found;
    }
  }
  return nullptr;
}

inline int RunningClient::quit() {
  if (pid_ <= 0) return -1;
  request({{"op", "quit"}});
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

}  // namespace db_client::testing
