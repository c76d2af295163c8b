// session/ssh_tunnel.cpp — ssh as a child process, its stderr read on a
// thread of the tunnel's own for as long as it runs (so ssh never blocks on
// a full pipe), and the one-time trust of a host key the user accepted.
#include "session/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace db_client {
namespace {

// The program's full path on PATH, found before fork (the child only execs).
std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // Reads PATH, or "/usr/bin:/bin" when PATH is unset, and returns the first directory/name that
    // access() reports as executable. It returns an empty string when none matches, which spawn
    // turns into "not installed". Empty entries, such as the one between "::", are skipped rather
    // than taken as the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The caller owns both members: it must close out_fd and reap pid with waitpid.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's stdout (capture) or stderr (tunnel)
};

// Starts `program` with `args`; its stdin and the other output go to
// /dev/null, the chosen one to a pipe. The child has a session of its own
// (no terminal to prompt on) and gets SIGTERM when the starting thread
// ends.
std::expected<Child, std::string> spawn(const std::string& program,
                                        const std::vector<std::string>& args, bool capture_stdout) {
  if (program.empty()) return std::unexpected(std::string("not installed"));
  // argv points into `program` and `args`. That is enough because the child calls execv before
  // either can change.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Both pipe ends are close-on-exec, so only the copy dup2 places on fd 1 or 2 survives execv.
  // close_range then shuts every other inherited descriptor from 3 upward.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  // In the child, _exit(127) runs only if execv failed. The parent then sees EOF on the pipe and
  // exit status 127.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(capture_stdout ? pipe_fds[1] : null_fd, 1);
    ::dup2(capture_stdout ? null_fd : pipe_fds[1], 2);
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // errno is saved before the close calls below can overwrite it. The parent then closes its write
  // end so that reads end in EOF once the child closes its own.
  const int error = errno;
  ::close(pipe_fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  return Child{pid, pipe_fds[0]};
}

// Runs a short command to its end and returns its stdout (empty when it
// failed or ran past the timeout).
std::string run_capture(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  // Each pass recomputes the remaining milliseconds and polls with that as the timeout. A poll
  // that times out or is interrupted loops back, and the left <= 0 check then sends SIGKILL; the
  // waitpid after the loop reaps the child.
  auto child = spawn(program, args, true);
  if (!child) return {};
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      ::kill(child->pid, SIGKILL);
      break;
    }
    pollfd fd{child->out_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(child->out_fd, buffer, sizeof buffer);
    // A read of 0 is EOF, meaning the child closed stdout; a negative read is an error. Both end
    // the loop.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child->out_fd);
  ::waitpid(child->pid, nullptr, 0);
  return out;
}

std::uint16_t free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// "host" for port 22, "[host]:port" otherwise: how known_hosts names it.
std::string known_hosts_name(const std::string& host, std::uint16_t port) {
  // For example, host "srv" with port 2222 gives "[srv]:2222", and with port 22 gives "srv".
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Adds the key the server shows now to known_hosts, provided its
// fingerprint is the one the user accepted.
Status trust_accepted_key(const TunnelRequest& request) {
  // ssh-keyscan gets -T 10 as its own timeout, and run_capture's 15 s deadline bounds the whole
  // run. "--" keeps a host name beginning with '-' from being read as an option.
  const std::string out =
      run_capture(find_program("ssh-keyscan"),
                  {"-p", std::to_string(request.ssh_port), "-T", "10", "--", request.ssh_host},
                  std::chrono::seconds(15));
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, type, blob;
    // Each usable line is "name type base64-key". Lines with fewer fields, or that start with '#',
    // are skipped.
    if (!(fields >> name >> type >> blob) || name.starts_with('#')) continue;
    // Only the first key whose SHA256 fingerprint equals the accepted one is appended; other key
    // types the server offers stay untrusted.
    if (key_fingerprint(blob) != request.accepted_fingerprint) continue;
    std::error_code error;
    const auto folder = std::filesystem::path(request.known_hosts).parent_path();
    // A missing ~/.ssh-style folder is created and set to 0700. Errors land in `error` and are not
    // checked here; a failure surfaces through the stream check below.
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
      std::filesystem::create_directories(folder, error);
      ::chmod(folder.c_str(), 0700);
    }
    std::ofstream file(request.known_hosts, std::ios::app);
    file << known_hosts_name(request.ssh_host, request.ssh_port) << ' ' << type << ' ' << blob
         << '\n';
    file.flush();
    // Flushing before testing the stream makes a failed open or write return the error instead of
    // success.
    if (!file) return fail("Could not add the SSH host key to " + request.known_hosts);
    return {};
  }
  // Reached when no line matched, including when ssh-keyscan printed nothing or timed out.
  return fail("The SSH server " + request.ssh_host +
              " no longer shows the key whose fingerprint was accepted (" +
              request.accepted_fingerprint + "); nothing was trusted.");
}

}  // namespace

// Shared by the reader thread and SshTunnel. pid and stderr_fd are set before the thread starts;
// every other field is read or written under `mutex`.
struct SshTunnel::Process {
  pid_t pid = -1;
  int stderr_fd = -1;
  std::thread reader;
  mutable std::mutex mutex;
  std::condition_variable changed;
  // `ready` becomes true when ssh logs that it entered the interactive session. `ended` becomes
  // true after EOF on stderr and waitpid.
  bool ready = false;
  bool ended = false;
  int status = 0;
  std::deque<std::string> messages;  // the last lines that are not debug output
  std::string host_key_type, host_key_fingerprint;
  bool identification_changed = false;

  // Splits stderr into lines, dropping a trailing '\r'. Bytes after the last newline are never
  // passed to take. On EOF it closes the fd, reaps ssh, and stores `ended` and `status` under the
  // lock, waking open's wait.
  void read_lines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(stderr_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        take(std::move(line));
      }
    }
    ::close(stderr_fd);
    // waitpid runs outside the lock so alive() and last_message() are not held up while ssh exits.
    int child_status = 0;
    ::waitpid(pid, &child_status, 0);
    const std::lock_guard lock(mutex);
    ended = true;
    status = child_status;
    changed.notify_all();
  }

  void take(std::string line) {
    const std::lock_guard lock(mutex);
    // For example, "debug1: Server host key: ssh-ed25519 SHA256:abc" sets the type to
    // "ssh-ed25519" and the fingerprint to "SHA256:abc". These lines only appear because ssh runs
    // with -v.
    constexpr std::string_view SERVER_KEY = "debug1: Server host key: ";
    if (line.starts_with(SERVER_KEY)) {
      std::istringstream fields(line.substr(SERVER_KEY.size()));
      fields >> host_key_type >> host_key_fingerprint;
    } else if (line.find("Entering interactive session") != std::string::npos) {
      ready = true;
      changed.notify_all();
    } else if (line.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
      identification_changed = true;
    }
    // Debug lines, empty lines and the "@@@" banner lines are not kept. Only the six newest other
    // lines remain, so a seventh evicts the oldest.
    if (line.starts_with("debug") || line.empty() || line.starts_with("@@@")) return;
    messages.push_back(std::move(line));
    if (messages.size() > 6) messages.pop_front();
  }

  std::string message_text() const {
    std::string out;
    // The kept lines are joined by single spaces, with no leading space.
    for (const auto& m : messages) out += (out.empty() ? "" : " ") + m;
    return out;
  }
};

SshTunnel::SshTunnel(std::unique_ptr<Process> process, std::uint16_t local_port)
    : process_(std::move(process)), local_port_(local_port) {}

// SIGTERM is sent under the lock and only if `ended` is false. Because `ended` is set after
// waitpid under the same lock, an already reaped pid is never signalled. ssh exiting closes the
// pipe, so the reader returns and join completes.
SshTunnel::~SshTunnel() {
  if (!process_) return;
  {
    const std::lock_guard lock(process_->mutex);
    if (!process_->ended) ::kill(process_->pid, SIGTERM);
  }
  if (process_->reader.joinable()) process_->reader.join();
}

bool SshTunnel::alive() const {
  const std::lock_guard lock(process_->mutex);
  return !process_->ended;
}

std::string SshTunnel::last_message() const {
  const std::lock_guard lock(process_->mutex);
  return process_->message_text();
}

std::expected<std::unique_ptr<SshTunnel>, TunnelFailure> SshTunnel::open(
    const TunnelRequest& request) {
  // With a fingerprint accepted, the key is written to known_hosts first so that
  // StrictHostKeyChecking=yes then lets ssh connect.
  if (!request.accepted_fingerprint.empty()) {
    if (Status trusted = trust_accepted_key(request); !trusted) {
      return std::unexpected(TunnelFailure{trusted.error(), std::nullopt});
    }
  }
  const std::uint16_t port = free_local_port();
  if (port == 0) return std::unexpected(TunnelFailure{"No free local port for the SSH tunnel", {}});
  // IPv6 literals need brackets in -L, so "::1" becomes "[::1]".
  const std::string target = request.target_host.find(':') != std::string::npos
                                 ? "[" + request.target_host + "]"
                                 : request.target_host;
  std::vector<std::string> args = {"-v",
                                   "-N",
                                   "-T",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "StrictHostKeyChecking=yes",
                                   "-o",
                                   "UserKnownHostsFile=" + request.known_hosts,
                                   "-o",
                                   "ExitOnForwardFailure=yes",
                                   "-o",
                                   "ConnectTimeout=10",
                                   "-o",
                                   "ServerAliveInterval=15",
                                   "-o",
                                   "ServerAliveCountMax=3",
                                   "-p",
                                   std::to_string(request.ssh_port),
                                   "-L",
                                   "127.0.0.1:" + std::to_string(port) + ":" + target + ":" +
                                       std::to_string(request.target_port)};
  if (!request.key_file.empty()) {
    // IdentitiesOnly makes ssh offer only this key file.
    args.insert(args.end(), {"-i", request.key_file, "-o", "IdentitiesOnly=yes"});
  }
  if (!request.ssh_user.empty()) args.insert(args.end(), {"-l", request.ssh_user});
  // Nothing after "--" is read as an option.
  args.insert(args.end(), {"--", request.ssh_host});

  auto child = spawn(find_program("ssh"), args, false);
  if (!child) {
    return std::unexpected(
        TunnelFailure{"Could not start ssh (package openssh-client): " + child.error(), {}});
  }
  auto process = std::make_unique<Process>();
  process->pid = child->pid;
  process->stderr_fd = child->out_fd;
  Process* p = process.get();
  // The thread keeps the raw pointer p. Moving the unique_ptr into SshTunnel does not move the
  // Process, so p stays valid until the destructor joins the thread.
  process->reader = std::thread([p] { p->read_lines(); });

  std::unique_lock lock(p->mutex);
  // Waits until ssh reports the session, ssh exits, or request.timeout passes. settled is false
  // only on timeout.
  const bool settled =
      p->changed.wait_for(lock, request.timeout, [p] { return p->ready || p->ended; });
  if (settled && p->ready && !p->ended) {
    // The lock is released before returning so the reader thread can keep taking lines.
    lock.unlock();
    return std::unique_ptr<SshTunnel>(new SshTunnel(std::move(process), port));
  }
  TunnelFailure failure;
  // On timeout ssh may still be running; the `ended` tunnel below terminates it.
  if (!settled) {
    failure.message = "ssh did not set up the tunnel to " + request.ssh_host + " in time";
  } else if (p->identification_changed) {
    failure.message = "The SSH host key of " + request.ssh_host +
                      " has CHANGED since it was trusted. This can mean someone is "
                      "intercepting the connection. Nothing was sent; check the key with the "
                      "server's administrator.";
  } else if (!p->host_key_fingerprint.empty() &&
             p->message_text().find("Host key verification failed") != std::string::npos) {
    // An unknown key is reported only when ssh logged the server's key and then failed
    // verification. The HostKeyQuestion carries the type and the "SHA256:..." fingerprint in the
    // same form key_fingerprint produces.
    failure.message = "The SSH host key of " + request.ssh_host + " is not known (" +
                      p->host_key_type + " " + p->host_key_fingerprint + ").";
    failure.unknown_host_key = HostKeyQuestion{request.ssh_host, request.ssh_port, p->host_key_type,
                                               p->host_key_fingerprint};
  } else {
    // Without a more specific cause, the kept ssh messages are shown, or the exit status when ssh
    // said nothing.
    const std::string said = p->message_text();
    failure.message =
        "SSH tunnel to " + request.ssh_host + " failed: " +
        (said.empty() ? "ssh ended with status " + std::to_string(WEXITSTATUS(p->status)) : said);
  }
  // Must unlock first: the temporary SshTunnel's destructor locks the same non-recursive mutex.
  lock.unlock();
  // The destructor stops ssh (if it still runs) and joins the reader.
  SshTunnel ended(std::move(process), port);
  return std::unexpected(std::move(failure));
}

std::string default_known_hosts() {
  const char* home = std::getenv("HOME");
  // Uses HOME when it is set and non-empty, otherwise the passwd entry's home directory. If both
  // are missing, the result is "/.ssh/known_hosts".
  std::string folder = home != nullptr && *home != '\0' ? home : "";
  if (folder.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
      folder = entry->pw_dir;
    }
  }
  return folder + "/.ssh/known_hosts";
}

std::string key_fingerprint(std::string_view base64_blob) {
  // Padded base64 always has a length that is a multiple of 4; anything else is rejected as an
  // empty fingerprint.
  if (base64_blob.empty() || base64_blob.size() % 4 != 0) return {};
  // Each 4 characters decode to at most 3 bytes.
  std::vector<unsigned char> blob(base64_blob.size() / 4 * 3 + 1);
  const int decoded =
      EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(base64_blob.data()),
                      static_cast<int>(base64_blob.size()));
  if (decoded < 0) return {};
  std::size_t length = static_cast<std::size_t>(decoded);
  // EVP_DecodeBlock keeps the bytes the padding stood for.
  for (auto it = base64_blob.rbegin(); it != base64_blob.rend() && *it == '='; ++it) --length;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(blob.data(), length, digest, &digest_length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  // A 32-byte SHA-256 digest needs 44 characters plus the NUL EVP_EncodeBlock writes. Resizing to
  // `written` drops the NUL, and removing the one '=' leaves 43 characters after "SHA256:".
  std::string encoded(4 * ((digest_length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                      static_cast<int>(digest_length));
  encoded.resize(static_cast<std::size_t>(written));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

}  // namespace db_client
