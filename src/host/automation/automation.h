// host/automation/automation.h
//
// The automation endpoint: a Unix socket (VUMO_AUTOMATION_SOCKET) on which a
// test driver or a script sends one JSON object per line and reads one JSON
// answer per line, in order. The socket file is created with mode 0600 and a
// peer running under another user is refused; nothing listens on a network
// address.
//
// Two halves:
// - AutomationServer owns the socket and one I/O thread ("vumo-automation")
//   that serves every connection with epoll: complete request lines are
//   queued for the UI thread and the loop is woken; answers queued by the UI
//   thread are written by the I/O thread. No connection gets a thread of its
//   own, and no call the UI thread makes waits on a client.
//   Each connection is served from a bounded queue with backpressure: while
//   MAX_IN_FLIGHT of its requests are unanswered, or OUT_HIGH_WATER bytes of
//   its answers are unwritten, its further requests are not read (they stay
//   in the socket, so a client that never reads blocks itself and nobody
//   else). What the server holds is therefore bounded per connection by
//   MAX_LINE + OUT_HIGH_WATER + MAX_IN_FLIGHT answers. When descriptors run
//   out (EMFILE, ENFILE) accepting pauses for ACCEPT_PAUSE, then resumes;
//   waiting clients stay in the listen backlog.
// - AutomationDispatcher runs on the UI thread between frames. It keeps each
//   connection's requests in order, looks up the handler of each request's
//   "op" in a table, and answers. A handler may defer its answer (settle):
//   the dispatcher asks it again after every loop iteration, and the
//   connection's later requests wait behind it while other connections go on.
//   Connections take turns one request at a time, so a busy client delays
//   another by one request, not by its whole queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ui/access.h"
#include "host/ui/events.h"

namespace vumo_ui {

// Objects keep their keys in insertion order (the document's maps need it).
using Json = nlohmann::ordered_json;

// One thing a connection thread hands to the UI thread.
struct AutomationIncoming {
  enum class Kind { Line, Overlong, Closed };
  std::uint64_t connection = 0;
  Kind kind = Kind::Line;
  std::string line;
};

class AutomationServer {
 public:
  // The longest request line accepted; a longer one is answered with an
  // error and skipped up to its end.
  static constexpr std::size_t MAX_LINE = 16 * 1024 * 1024;
  // Requests of one connection handed to the UI thread and not yet answered
  // before its socket is no longer read.
  static constexpr std::size_t MAX_IN_FLIGHT = 16;
  // Unwritten answer bytes of one connection before its socket is no longer read.
  static constexpr std::size_t OUT_HIGH_WATER = 256 * 1024;
  // How long accepting pauses when descriptors run out.
  static constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

  // Listens on `path`. A stale socket file left by an earlier run is
  // replaced; any other file at `path` is an error. `wake` is called from
  // the I/O thread when requests were queued and none were waiting before
  // (it must be thread-safe).
  [[nodiscard]] static std::expected<std::unique_ptr<AutomationServer>, std::string> listen(
      const std::string& path, std::function<void()> wake);
  // Stops accepting, writes what is still queued (for at most a second),
  // closes every connection, joins the thread and removes the socket file.
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // Everything queued since the last call, in arrival order (per connection).
  // Thread-safe; never waits on a client.
  [[nodiscard]] std::vector<AutomationIncoming> take();
  // Queues `line` (a newline is added) for `connection`; dropped when the
  // connection is gone. Thread-safe; never waits on a client.
  void send(std::uint64_t connection, std::string line);
  // The connection's reader saw its end and every answer has been queued:
  // write what is left and close.
  void finish(std::uint64_t connection);
  [[nodiscard]] const std::string& path() const { return path_; }

  struct Stats {
    std::size_t connections = 0;      // open connections
    std::size_t queued_bytes = 0;     // request and answer bytes the server holds
    std::uint64_t accept_pauses = 0;  // times accepting paused for want of descriptors
  };
  // A consistent-enough snapshot for tests and benchmarks. Thread-safe.
  [[nodiscard]] Stats stats() const;

 private:
  struct Connection;
  class Io;
  AutomationServer() = default;
  void push(AutomationIncoming incoming);

  std::string path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: answers queued, or stop
  std::function<void()> wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::unique_ptr<Io> io_;  // touched by the I/O thread only

  mutable std::mutex mutex_;  // guards incoming_, outbox_, finished_
  std::deque<AutomationIncoming> incoming_;
  std::vector<std::pair<std::uint64_t, std::string>> outbox_;
  std::vector<std::uint64_t> finished_;

  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<std::size_t> connection_count_{0};
  std::atomic<std::uint64_t> accept_pauses_{0};
};

// What a handler gives back: the answer now, or a check to repeat between
// frames until it yields the answer.
using AutomationDeferred = std::function<std::optional<Json>()>;
using AutomationOutcome = std::variant<Json, AutomationDeferred>;
// A handler reads its request; an answer without "ok" gets "ok": true.
// A nlohmann::json exception thrown while reading the request becomes an
// error answer.
using AutomationHandler = std::function<AutomationOutcome(const Json& request)>;

// {"ok": false, "error": text}
[[nodiscard]] Json automation_error(std::string_view text);

class AutomationDispatcher {
 public:
  // Installs (or replaces) the handler of `op`.
  void set_handler(std::string op, AutomationHandler handler);
  [[nodiscard]] bool has_handler(std::string_view op) const;

  void receive(AutomationIncoming incoming);
  // Executes queued requests in order and polls deferred ones, connections
  // taking turns one request at a time. Stops early, with work left, once
  // `budget` has been spent (so the loop can draw and take new requests in
  // between). `send` gets each answer as one line; `finish` is told when a
  // closed connection has been answered completely.
  void run(const std::function<void(std::uint64_t, std::string)>& send,
           const std::function<void(std::uint64_t)>& finish,
           std::chrono::milliseconds budget = std::chrono::milliseconds(10));
  // True while some connection waits for a deferred answer.
  [[nodiscard]] bool waiting() const;
  // True while some connection has a request that could run now.
  [[nodiscard]] bool has_ready() const;

 private:
  struct Queue {
    std::deque<AutomationIncoming> pending;
    AutomationDeferred deferred;
  };
  [[nodiscard]] AutomationOutcome execute(const AutomationIncoming& incoming) const;

  std::map<std::string, AutomationHandler, std::less<>> handlers_;
  std::map<std::uint64_t, Queue> queues_;
};

// Serialises a node: role, label, description, value, id (the control id),
// states, bounds [x0, y0, x1, y1], position [i, n], children; absent or
// empty fields are left out.
[[nodiscard]] Json access_node_json(const AccessNode& node);
// Text of an answer line; invalid UTF-8 in texts is replaced, never fatal.
[[nodiscard]] std::string json_line(const Json& value);

// Reading requests. Each gives an error text naming the field; an absent or
// null field takes the fallback where there is one.
[[nodiscard]] std::expected<std::string, std::string> string_field(const Json& request,
                                                                   const char* name);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_field(
    const Json& request, const char* name);
[[nodiscard]] std::expected<double, std::string> number_field(
    const Json& request, const char* name, std::optional<double> fallback = std::nullopt);
[[nodiscard]] std::expected<bool, std::string> bool_field(const Json& request, const char* name,
                                                          bool fallback);
[[nodiscard]] std::expected<unsigned, std::string> parse_modifiers(const Json& request);
[[nodiscard]] std::expected<ActionKind, std::string> parse_action_kind(std::string_view kind);
[[nodiscard]] std::expected<PointerButton, std::string> parse_button(std::string_view button);

}  // namespace vumo_ui
