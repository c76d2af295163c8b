// host/automation/automation.h
//
// The automation endpoint: a Unix socket (VUMO_AUTOMATION_SOCKET) on which a
// test driver or a script sends one JSON object per line and reads one JSON
// answer per line, in order. The socket file is created with mode 0600 and a
// peer running under another user is refused; nothing listens on a network
// address.
//
// Two halves:
// - AutomationServer owns the socket and one thread per connection. Threads
//   only read and write bytes: every complete line is queued and the loop is
//   woken; answers are queued by the UI thread and written by the thread.
// - AutomationDispatcher runs on the UI thread between frames. It keeps each
//   connection's requests in order, looks up the handler of each request's
//   "op" in a table, and answers. A handler may defer its answer (settle):
//   the dispatcher asks it again after every loop iteration, and the
//   connection's later requests wait behind it while other connections go on.
#pragma once

#include <atomic>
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

  // Listens on `path`. A stale socket file left by an earlier run is
  // replaced; any other file at `path` is an error. `wake` is called from
  // connection threads whenever something was queued (it must be thread-safe).
  [[nodiscard]] static std::expected<std::unique_ptr<AutomationServer>, std::string> listen(
      const std::string& path, std::function<void()> wake);
  // Stops accepting, writes what is still queued (for at most a second),
  // closes every connection, joins the threads and removes the socket file.
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // Everything queued since the last call, in arrival order (per connection).
  [[nodiscard]] std::vector<AutomationIncoming> take();
  // Queues `line` (a newline is added) for `connection`; dropped when the
  // connection is gone.
  void send(std::uint64_t connection, std::string line);
  // The connection's reader saw its end and every answer has been queued:
  // write what is left and close.
  void finish(std::uint64_t connection);
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  struct Connection;
  AutomationServer() = default;
  void accept_loop();
  void connection_loop(const std::shared_ptr<Connection>& connection);
  void push(AutomationIncoming incoming);

  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::function<void()> wake_;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;  // guards incoming_, connections_, next_id_
  std::deque<AutomationIncoming> incoming_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 1;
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
  // Executes queued requests in order and polls deferred ones. `send` gets
  // each answer as one line; `finish` is told when a closed connection has
  // been answered completely.
  void run(const std::function<void(std::uint64_t, std::string)>& send,
           const std::function<void(std::uint64_t)>& finish);
  // True while some connection waits for a deferred answer.
  [[nodiscard]] bool waiting() const;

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
