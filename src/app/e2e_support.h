// app/e2e_support.h
//
// Test helper: starts the real db-client under SDL's offscreen driver with an
// automation socket and a private document folder, and talks to it one JSON
// line at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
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

// Path of the db-client binary next to the test binary.
std::string db_client_binary();

}  // namespace db_client::testing

#include <chrono>
#include <thread>

namespace db_client::testing {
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
}  // namespace db_client::testing
