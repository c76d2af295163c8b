// host/automation/automation_server.cpp
//
// The automation socket. One I/O thread serves every connection through
// epoll. Connection sockets are edge-triggered: the thread remembers that a
// socket is readable or writable and acts on it only while the connection's
// budget allows, so a connection paused by backpressure costs nothing until
// its answers move (no readiness keeps firing). The UI thread only appends
// to two short queues under a lock and signals an eventfd; it never touches
// a socket, so no client can make it wait.
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "host/automation/automation.h"

namespace vumo_ui {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr int WRITE_IOVECS = 64;
constexpr std::uint64_t LISTEN_TAG = ~std::uint64_t{0};
constexpr std::uint64_t WAKE_TAG = ~std::uint64_t{0} - 1;
constexpr auto FLUSH_LIMIT = std::chrono::seconds(1);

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

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// One client, touched by the I/O thread only.
struct AutomationServer::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  std::string in;           // received bytes not yet split into lines
  std::size_t scanned = 0;  // bytes of `in` known to hold no newline
  bool skipping = false;    // inside an overlong line, dropping up to its newline
  bool reading = true;      // the peer has not ended its side
  bool readable = false;    // readiness seen and not used up
  bool writable = true;     // a fresh socket takes data
  bool finishing = false;   // close once `out` is written
  bool broken = false;
  bool closed_pushed = false;
  std::deque<std::string> out;
  std::size_t out_offset = 0;  // written bytes of out.front()
  std::size_t out_bytes = 0;   // unwritten bytes in `out`
  std::size_t in_flight = 0;   // lines handed over and not answered yet
  bool ready = false;          // in the ready list

  [[nodiscard]] bool may_read() const {
    return reading && !finishing && !broken && in_flight < MAX_IN_FLIGHT &&
           out_bytes < OUT_HIGH_WATER;
  }
};

class AutomationServer::Io {
 public:
  explicit Io(AutomationServer& server) : server_(server) {}
  ~Io() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
  }

  [[nodiscard]] std::expected<void, std::string> open() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return std::unexpected(errno_text("epoll_create1"));
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WAKE_TAG;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, server_.wake_fd_, &wake) != 0)
      return std::unexpected(errno_text("epoll_ctl"));
    if (!watch_listener()) return std::unexpected(errno_text("epoll_ctl"));
    return {};
  }

  void run() {
    epoll_event events[64];
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (flush_deadline_ && (connections_.empty() || now >= *flush_deadline_)) break;
      int timeout = ready_.empty() ? -1 : 0;
      const auto limit = [&](std::chrono::steady_clock::time_point at) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      };
      if (accept_resume_) limit(*accept_resume_);
      if (flush_deadline_) limit(*flush_deadline_);
      const int n = ::epoll_wait(epoll_fd_, events, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == LISTEN_TAG) {
          accept_all();
        } else if (tag == WAKE_TAG) {
          take_from_ui();
        } else if (auto it = connections_.find(tag); it != connections_.end()) {
          Connection& c = *it->second;
          if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.readable = true;
          if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) c.writable = true;
          mark_ready(c);
        }
      }
      if (accept_resume_ && std::chrono::steady_clock::now() >= *accept_resume_) {
        accept_resume_.reset();
        if (!flush_deadline_ && watch_listener()) accept_all();
      }
      serve_ready();
    }
    while (!connections_.empty()) close_connection(connections_.begin()->first);
  }

 private:
  bool watch_listener() {
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = LISTEN_TAG;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, server_.listen_fd_, &listen) == 0;
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(server_.listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (out_of_descriptors(errno)) {
          // Waiting clients stay in the backlog; a level-triggered listener
          // left watched would report them again at once, so it is taken
          // out of the set until the pause ends.
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, server_.listen_fd_, nullptr);
          accept_resume_ = std::chrono::steady_clock::now() + ACCEPT_PAUSE;
          server_.accept_pauses_.fetch_add(1);
        }
        return;
      }
      // Only the user running the program may drive it.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->id = next_id_++;
      connection->fd = fd;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      event.data.u64 = connection->id;
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      connections_.emplace(connection->id, std::move(connection));
      server_.connection_count_.fetch_add(1);
    }
  }

  void take_from_ui() {
    drain_fd(server_.wake_fd_);
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    std::vector<std::uint64_t> finished;
    {
      std::lock_guard lock(server_.mutex_);
      answers.swap(server_.outbox_);
      finished.swap(server_.finished_);
    }
    for (auto& [id, line] : answers) {
      auto it = connections_.find(id);
      if (it == connections_.end()) {
        server_.queued_bytes_.fetch_sub(line.size());
        continue;
      }
      Connection& c = *it->second;
      if (c.in_flight > 0) --c.in_flight;
      c.out_bytes += line.size();
      c.out.push_back(std::move(line));
      mark_ready(c);
    }
    for (const std::uint64_t id : finished) {
      if (auto it = connections_.find(id); it != connections_.end()) {
        it->second->finishing = true;
        mark_ready(*it->second);
      }
    }
    if (server_.stopping_ && !flush_deadline_) {
      flush_deadline_ = std::chrono::steady_clock::now() + FLUSH_LIMIT;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, server_.listen_fd_, nullptr);
      accept_resume_.reset();
      for (auto& [id, c] : connections_) {
        c->finishing = true;
        mark_ready(*c);
      }
    }
  }

  void mark_ready(Connection& c) {
    if (c.ready) return;
    c.ready = true;
    ready_.push_back(c.id);
  }

  // One turn for every ready connection: one read, one batch of writes.
  // Connections that can still move stay ready for the next turn, after
  // the others (and new events) had theirs.
  void serve_ready() {
    std::vector<std::uint64_t> turn;
    turn.swap(ready_);
    for (const std::uint64_t id : turn) {
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      Connection& c = *it->second;
      c.ready = false;
      serve(c);
      if (c.broken || (c.finishing && c.out_bytes == 0)) {
        close_connection(id);
        continue;
      }
      if ((c.readable && c.may_read()) || (c.writable && c.out_bytes > 0)) mark_ready(c);
    }
  }

  void serve(Connection& c) {
    if (c.writable && c.out_bytes > 0) write_some(c);
    if (c.broken) return;
    split_lines(c);
    if (c.readable && c.may_read()) {
      read_some(c);
      split_lines(c);
    }
  }

  void write_some(Connection& c) {
    iovec iov[WRITE_IOVECS];
    int count = 0;
    std::size_t offset = c.out_offset;
    for (auto it = c.out.begin(); it != c.out.end() && count < WRITE_IOVECS; ++it) {
      iov[count].iov_base = it->data() + offset;
      iov[count].iov_len = it->size() - offset;
      ++count;
      offset = 0;
    }
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        c.writable = false;
      } else if (errno != EINTR) {
        c.broken = true;
      }
      return;
    }
    std::size_t left = static_cast<std::size_t>(n);
    c.out_bytes -= left;
    server_.queued_bytes_.fetch_sub(left);
    while (left > 0) {
      const std::size_t front = c.out.front().size() - c.out_offset;
      if (left < front) {
        c.out_offset += left;
        break;
      }
      left -= front;
      c.out.pop_front();
      c.out_offset = 0;
    }
  }

  void read_some(Connection& c) {
    char buffer[READ_CHUNK];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.in.append(buffer, static_cast<std::size_t>(n));
      server_.queued_bytes_.fetch_add(static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.readable = false;
      return;
    }
    if (n < 0 && errno == EINTR) return;
    // The peer stopped sending (or the socket failed); the requests already
    // received are still answered.
    c.reading = false;
    c.readable = false;
    push_closed(c);
  }

  // Hands complete lines to the UI thread while the connection's budget
  // allows. Every byte of `in` is counted in queued_bytes_; a line handed
  // over stays counted until the UI thread takes it.
  void split_lines(Connection& c) {
    std::atomic<std::size_t>& queued = server_.queued_bytes_;
    std::size_t consumed = 0;
    while (c.in_flight < MAX_IN_FLIGHT && c.out_bytes < OUT_HIGH_WATER) {
      const std::size_t nl = c.in.find('\n', std::max(consumed, c.scanned));
      if (nl == std::string::npos) {
        c.scanned = c.in.size();
        if (!c.skipping && c.in.size() - consumed > MAX_LINE) {
          push(c, AutomationIncoming::Kind::Overlong, {});
          c.skipping = true;
        }
        // An overlong line is never kept.
        if (c.skipping) {
          queued.fetch_sub(c.in.size() - consumed);
          consumed = c.in.size();
        }
        break;
      }
      const std::size_t length = nl - consumed;
      if (c.skipping) {
        c.skipping = false;
        queued.fetch_sub(length + 1);
      } else if (length > MAX_LINE) {
        push(c, AutomationIncoming::Kind::Overlong, {});
        queued.fetch_sub(length + 1);
      } else {
        std::string line = c.in.substr(consumed, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        queued.fetch_sub(length + 1 - line.size());
        push(c, AutomationIncoming::Kind::Line, std::move(line));
      }
      consumed = nl + 1;
    }
    if (consumed == 0) return;
    c.in.erase(0, consumed);
    c.scanned = c.scanned > consumed ? c.scanned - consumed : 0;
    // A long line once received does not keep its memory.
    if (c.in.capacity() > 4 * READ_CHUNK && c.in.size() < READ_CHUNK) c.in.shrink_to_fit();
  }

  void push(Connection& c, AutomationIncoming::Kind kind, std::string line) {
    if (kind != AutomationIncoming::Kind::Closed) ++c.in_flight;
    server_.push({c.id, kind, std::move(line)});
  }

  void push_closed(Connection& c) {
    if (c.closed_pushed) return;
    c.closed_pushed = true;
    push(c, AutomationIncoming::Kind::Closed, {});
  }

  void close_connection(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    push_closed(c);
    server_.queued_bytes_.fetch_sub(c.in.size() + c.out_bytes);
    ::close(c.fd);
    connections_.erase(it);
    server_.connection_count_.fetch_sub(1);
  }

  AutomationServer& server_;
  int epoll_fd_ = -1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<std::uint64_t> ready_;
  std::uint64_t next_id_ = 1;
  std::optional<std::chrono::steady_clock::time_point> accept_resume_;
  std::optional<std::chrono::steady_clock::time_point> flush_deadline_;
};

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
  server->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  if (::listen(server->listen_fd_, SOMAXCONN) != 0) return std::unexpected(errno_text("listen"));
  server->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_fd_ < 0) return std::unexpected(errno_text("eventfd"));
  server->io_ = std::make_unique<Io>(*server);
  if (auto opened = server->io_->open(); !opened) return std::unexpected(opened.error());
  AutomationServer* raw = server.get();
  server->thread_ = std::thread([raw] { raw->io_->run(); });
  pthread_setname_np(server->thread_.native_handle(), "vumo-automation");
  return server;
}

AutomationServer::~AutomationServer() {
  stopping_ = true;
  if (wake_fd_ >= 0) signal_fd(wake_fd_);
  if (thread_.joinable()) thread_.join();
  io_.reset();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void AutomationServer::push(AutomationIncoming incoming) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = incoming_.empty();
    incoming_.push_back(std::move(incoming));
  }
  // One wake per batch: the loop takes everything queued when it runs.
  if (was_empty && wake_) wake_();
}

std::vector<AutomationIncoming> AutomationServer::take() {
  std::deque<AutomationIncoming> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(incoming_);
  }
  std::size_t bytes = 0;
  std::vector<AutomationIncoming> out;
  out.reserve(taken.size());
  for (AutomationIncoming& incoming : taken) {
    bytes += incoming.line.size();
    out.push_back(std::move(incoming));
  }
  queued_bytes_.fetch_sub(bytes);
  return out;
}

void AutomationServer::send(std::uint64_t connection, std::string line) {
  line += '\n';
  queued_bytes_.fetch_add(line.size());
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = outbox_.empty() && finished_.empty();
    outbox_.emplace_back(connection, std::move(line));
  }
  if (was_empty) signal_fd(wake_fd_);
}

void AutomationServer::finish(std::uint64_t connection) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = outbox_.empty() && finished_.empty();
    finished_.push_back(connection);
  }
  if (was_empty) signal_fd(wake_fd_);
}

AutomationServer::Stats AutomationServer::stats() const {
  return {connection_count_.load(), queued_bytes_.load(), accept_pauses_.load()};
}

}  // namespace vumo_ui
