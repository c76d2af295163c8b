// host/automation/automation.cpp
//
// The automation socket and the in-order dispatcher. Each connection thread
// waits in poll() on its socket and on an eventfd that the UI thread signals
// when answers are queued or the server stops, so a slow reader never blocks
// the UI thread: answers are written by the connection's own thread.
#include "host/automation/automation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vumo_ui {

struct AutomationServer::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  int event_fd = -1;
  std::mutex mutex;  // guards out, finishing
  std::string out;
  bool finishing = false;
  std::thread thread;
};

namespace {

void signal_fd(int fd) {
  const std::uint64_t one = 1;
  // The counter only has to become non-zero; a full counter is as good.
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::unique_ptr<AutomationServer>, std::string> AutomationServer::listen(
    const std::string& path, std::function<void()> wake) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return std::unexpected("automation socket path is empty or too long: " + path);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return std::unexpected("automation socket path exists and is not a socket: " + path);
    }
    // A socket someone still listens on belongs to a running program.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      sockaddr_un target{};
      target.sun_family = AF_UNIX;
      std::memcpy(target.sun_path, path.data(), path.size());
      const bool live =
          ::connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
      ::close(probe);
      if (live) return std::unexpected("automation socket is in use by another program: " + path);
    }
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text("remove stale socket"));
  }

  std::unique_ptr<AutomationServer> server(new AutomationServer());
  server->path_ = path;
  server->wake_ = std::move(wake);
  server->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listen_fd_ < 0) return std::unexpected(errno_text("socket"));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The socket file is created by bind with the umask applied: a private
  // umask makes it 0600 from its first moment.
  const mode_t old_mask = ::umask(0177);
  const int bound =
      ::bind(server->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    return std::unexpected(errno_text("bind automation socket"));
  }
  if (::chmod(path.c_str(), 0600) != 0)
    return std::unexpected(errno_text("chmod automation socket"));
  if (::listen(server->listen_fd_, 8) != 0) return std::unexpected(errno_text("listen"));
  server->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->stop_fd_ < 0) return std::unexpected(errno_text("eventfd"));
  AutomationServer* raw = server.get();
  server->accept_thread_ = std::thread([raw] { raw->accept_loop(); });
  return server;
}

AutomationServer::~AutomationServer() {
  stopping_ = true;
  if (stop_fd_ >= 0) signal_fd(stop_fd_);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& [id, connection] : connections) {
    {
      std::lock_guard lock(connection->mutex);
      connection->finishing = true;
    }
    signal_fd(connection->event_fd);
  }
  for (auto& [id, connection] : connections) {
    if (connection->thread.joinable()) connection->thread.join();
    ::close(connection->event_fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void AutomationServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only the user running the program may drive it.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->event_fd < 0) {
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    connection->id = next_id_++;
    connections_[connection->id] = connection;
    connection->thread = std::thread([this, connection] { connection_loop(connection); });
  }
}

void AutomationServer::push(AutomationIncoming incoming) {
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(incoming));
  }
  if (wake_) wake_();
}

void AutomationServer::connection_loop(const std::shared_ptr<Connection>& c) {
  std::string in;
  bool skipping = false;  // inside an overlong line, dropping bytes up to its newline
  bool reading = true;
  bool broken = false;
  std::optional<std::chrono::steady_clock::time_point> flush_deadline;
  char buffer[65536];
  for (;;) {
    bool finishing = false;
    bool has_output = false;
    {
      std::lock_guard lock(c->mutex);
      finishing = c->finishing;
      has_output = !c->out.empty();
    }
    if (broken || (finishing && !has_output)) break;
    if (finishing && !flush_deadline) {
      flush_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    int timeout = -1;
    if (flush_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *flush_deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    pollfd fds[2] = {
        {c->fd,
         static_cast<short>((reading && !finishing ? POLLIN : 0) | (has_output ? POLLOUT : 0)), 0},
        {c->event_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) drain_fd(c->event_fd);
    if (fds[0].revents & POLLOUT) {
      std::lock_guard lock(c->mutex);
      const ssize_t n = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c->out.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        broken = true;
      }
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) || ((fds[0].revents & POLLHUP) && !reading)) {
      broken = true;
    }
    if (reading && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // The peer stopped sending; its requests are still answered.
        reading = false;
        push({c->id, AutomationIncoming::Kind::Closed, {}});
        continue;
      }
      if (n < 0) continue;
      std::size_t start = 0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        if (buffer[i] != '\n') continue;
        if (skipping) {
          skipping = false;
        } else if (in.size() + (i - start) > MAX_LINE) {
          push({c->id, AutomationIncoming::Kind::Overlong, {}});
        } else {
          in.append(buffer + start, i - start);
          if (!in.empty() && in.back() == '\r') in.pop_back();
          push({c->id, AutomationIncoming::Kind::Line, std::move(in)});
        }
        in.clear();
        start = i + 1;
      }
      if (!skipping) in.append(buffer + start, static_cast<std::size_t>(n) - start);
      if (in.size() > MAX_LINE) {
        in.clear();
        in.shrink_to_fit();
        skipping = true;
        push({c->id, AutomationIncoming::Kind::Overlong, {}});
      }
    }
  }
  if (reading) push({c->id, AutomationIncoming::Kind::Closed, {}});
  std::lock_guard lock(c->mutex);
  c->finishing = true;
  c->out.clear();
  ::close(c->fd);
  c->fd = -1;
}

std::vector<AutomationIncoming> AutomationServer::take() {
  std::lock_guard lock(mutex_);
  std::vector<AutomationIncoming> out(std::make_move_iterator(incoming_.begin()),
                                      std::make_move_iterator(incoming_.end()));
  incoming_.clear();
  return out;
}

void AutomationServer::send(std::uint64_t connection, std::string line) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    c = it->second;
  }
  {
    std::lock_guard lock(c->mutex);
    if (c->fd < 0) return;
    c->out += line;
    c->out += '\n';
  }
  signal_fd(c->event_fd);
}

void AutomationServer::finish(std::uint64_t connection) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    c = it->second;
  }
  {
    std::lock_guard lock(c->mutex);
    c->finishing = true;
  }
  signal_fd(c->event_fd);
}

// ---------------------------------------------------------------------------

Json automation_error(std::string_view text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(text);
  return out;
}

void AutomationDispatcher::set_handler(std::string op, AutomationHandler handler) {
  handlers_[std::move(op)] = std::move(handler);
}

bool AutomationDispatcher::has_handler(std::string_view op) const {
  return handlers_.find(op) != handlers_.end();
}

void AutomationDispatcher::receive(AutomationIncoming incoming) {
  queues_[incoming.connection].pending.push_back(std::move(incoming));
}

bool AutomationDispatcher::waiting() const {
  for (const auto& [id, queue] : queues_) {
    if (queue.deferred) return true;
  }
  return false;
}

AutomationOutcome AutomationDispatcher::execute(const AutomationIncoming& incoming) const {
  if (incoming.kind == AutomationIncoming::Kind::Overlong) {
    return automation_error("request line too long");
  }
  Json request = Json::parse(incoming.line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return automation_error("malformed JSON");
  if (!request.is_object()) return automation_error("a request must be a JSON object");
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return automation_error("missing \"op\"");
  auto handler = handlers_.find(op->get<std::string>());
  if (handler == handlers_.end()) {
    return automation_error("unknown op: " + op->get<std::string>());
  }
  try {
    return handler->second(request);
  } catch (const nlohmann::json::exception& e) {
    return automation_error(std::string("bad request: ") + e.what());
  }
}

namespace {

std::string finish_answer(Json answer) {
  if (!answer.is_object()) answer = automation_error("handler gave no object");
  if (!answer.contains("ok")) {
    // "ok" goes first.
    Json out = Json::object();
    out["ok"] = true;
    for (auto& [key, value] : answer.items()) out[key] = std::move(value);
    answer = std::move(out);
  }
  return json_line(answer);
}

}  // namespace

void AutomationDispatcher::run(const std::function<void(std::uint64_t, std::string)>& send,
                               const std::function<void(std::uint64_t)>& finish) {
  for (auto it = queues_.begin(); it != queues_.end();) {
    const std::uint64_t id = it->first;
    Queue& queue = it->second;
    bool closed = false;
    for (;;) {
      if (queue.deferred) {
        std::optional<Json> answer;
        try {
          answer = queue.deferred();
        } catch (const nlohmann::json::exception& e) {
          answer = automation_error(std::string("bad request: ") + e.what());
        }
        if (!answer) break;
        queue.deferred = nullptr;
        send(id, finish_answer(std::move(*answer)));
      }
      if (queue.pending.empty()) break;
      AutomationIncoming incoming = std::move(queue.pending.front());
      queue.pending.pop_front();
      if (incoming.kind == AutomationIncoming::Kind::Closed) {
        closed = true;
        break;
      }
      AutomationOutcome outcome = execute(incoming);
      if (auto* answer = std::get_if<Json>(&outcome)) {
        send(id, finish_answer(std::move(*answer)));
      } else {
        queue.deferred = std::move(std::get<AutomationDeferred>(outcome));
      }
    }
    if (closed) {
      finish(id);
      it = queues_.erase(it);
    } else if (!queue.deferred && queue.pending.empty()) {
      it = queues_.erase(it);
    } else {
      ++it;
    }
  }
}

Json access_node_json(const AccessNode& node) {
  Json out = Json::object();
  out["role"] = node.role;
  if (!node.label.empty()) out["label"] = node.label;
  if (node.description) out["description"] = *node.description;
  if (node.value) out["value"] = *node.value;
  if (node.control_id) out["id"] = *node.control_id;
  if (!node.states.empty()) out["states"] = node.states;
  if (node.bounds) {
    out["bounds"] =
        Json::array({node.bounds->x0, node.bounds->y0, node.bounds->x1, node.bounds->y1});
  }
  if (node.position) out["position"] = Json::array({node.position->first, node.position->second});
  if (!node.children.empty()) {
    Json children = Json::array();
    for (const AccessNode& child : node.children) children.push_back(access_node_json(child));
    out["children"] = std::move(children);
  }
  return out;
}

std::string json_line(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The field `name` when present and not null.
const Json* present(const Json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string field_error(const char* name, std::string_view problem) {
  return std::string("\"") + name + "\" " + std::string(problem);
}

}  // namespace

std::expected<std::string, std::string> string_field(const Json& request, const char* name) {
  const Json* field = present(request, name);
  if (field == nullptr || !field->is_string()) {
    return std::unexpected(field_error(name, "must be a string"));
  }
  return field->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_field(const Json& request,
                                                                             const char* name) {
  const Json* field = present(request, name);
  if (field == nullptr) return std::optional<std::string>();
  if (!field->is_string()) return std::unexpected(field_error(name, "must be a string"));
  return std::optional(field->get<std::string>());
}

std::expected<double, std::string> number_field(const Json& request, const char* name,
                                                std::optional<double> fallback) {
  const Json* field = present(request, name);
  if (field == nullptr) {
    if (fallback) return *fallback;
    return std::unexpected(field_error(name, "is missing"));
  }
  if (!field->is_number()) return std::unexpected(field_error(name, "must be a number"));
  return field->get<double>();
}

std::expected<bool, std::string> bool_field(const Json& request, const char* name, bool fallback) {
  const Json* field = present(request, name);
  if (field == nullptr) return fallback;
  if (!field->is_boolean()) return std::unexpected(field_error(name, "must be true or false"));
  return field->get<bool>();
}

std::expected<unsigned, std::string> parse_modifiers(const Json& request) {
  auto it = request.find("mods");
  if (it == request.end() || it->is_null()) return 0u;
  if (!it->is_array()) return std::unexpected("\"mods\" must be a list");
  unsigned out = 0;
  for (const Json& m : *it) {
    if (!m.is_string()) return std::unexpected("\"mods\" must hold names");
    const std::string name = m.get<std::string>();
    if (name == "ctrl" || name == "control") {
      out |= mods::CTRL;
    } else if (name == "shift") {
      out |= mods::SHIFT;
    } else if (name == "alt") {
      out |= mods::ALT;
    } else if (name == "super" || name == "meta") {
      out |= mods::SUPER;
    } else {
      return std::unexpected("unknown modifier: " + name);
    }
  }
  return out;
}

std::expected<ActionKind, std::string> parse_action_kind(std::string_view kind) {
  if (kind == "default") return ActionKind::Default;
  if (kind == "focus") return ActionKind::Focus;
  if (kind == "toggle") return ActionKind::Toggle;
  if (kind == "set_value") return ActionKind::SetValue;
  return std::unexpected("unknown action kind: " + std::string(kind));
}

std::expected<PointerButton, std::string> parse_button(std::string_view button) {
  if (button == "left") return PointerButton::Left;
  if (button == "middle") return PointerButton::Middle;
  if (button == "right") return PointerButton::Right;
  return std::unexpected("unknown button: " + std::string(button));
}

}  // namespace vumo_ui
