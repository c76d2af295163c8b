// session/sshd_test_support.h
//
// Test support: a real OpenSSH server (sshd, package openssh-server) on
// 127.0.0.1 with throwaway keys made by ssh-keygen in a temporary folder:
// a host key, and a client key authorised for the user running the tests.
// Public-key logins only; the server ends with the test.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace db_client::testing {

// Owns one sshd process and its temporary folder for the lifetime of the object.
class TestSshServer {
 public:
  // Every failing step returns early with ready_ still false. The steps run in order: the folder,
  // both keys, authorized_keys, a port, the config, then sshd. Tests check ready() first.
  TestSshServer() {
    char tmpl[] = "/tmp/dbc-sshd.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    if (!keygen(dir_ / "host_key") || !keygen(dir_ / "client_key")) return;
    // authorized_keys is a copy of the client's public key alone, so only that key logs in.
    std::filesystem::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
    port_ = free_port();
    std::ofstream(dir_ / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir_ / "host_key").string()
        << "\nPidFile " << (dir_ / "sshd.pid").string() << "\nAuthorizedKeysFile "
        << (dir_ / "authorized_keys").string()
        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
           "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\nLogLevel VERBOSE\n";
    // sshd wants its privilege separation folder (root only).
    std::error_code ignored;
    if (::getuid() == 0) std::filesystem::create_directories("/run/sshd", ignored);
    const std::string config = (dir_ / "sshd_config").string();
    const std::string log = (dir_ / "sshd.log").string();
    // The child asks for SIGTERM when the test process dies. sshd runs in the foreground (-D), so
    // pid_ is sshd itself, which the destructor kills and waits for. If exec fails, the child
    // exits with 127.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), "-E",
              log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls for up to 500 × 10 ms = 5 s. When fork failed, pid_ is -1 and the loop is skipped.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (accepts()) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Computed even when sshd never accepted, so the fingerprint is there for tests that check
    // ready() afterwards.
    host_key_fingerprint_ = fingerprint_of(dir_ / "host_key.pub");
  }
  ~TestSshServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    // Removes the keys, config, log, known_hosts and anything tests placed in the folder, such as
    // an agent socket.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestSshServer(const TestSshServer&) = delete;
  TestSshServer& operator=(const TestSshServer&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string client_key() const { return (dir_ / "client_key").string(); }
  // A known_hosts file of the test's own (empty at first).
  [[nodiscard]] std::string known_hosts() const { return (dir_ / "known_hosts").string(); }
  // "SHA256:…" of the server's host key, as ssh-keygen -l prints it.
  [[nodiscard]] const std::string& host_key_fingerprint() const { return host_key_fingerprint_; }
  // Empty when the uid has no passwd entry.
  [[nodiscard]] static std::string user() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  static bool keygen(const std::filesystem::path& file) {
    const std::string command = "ssh-keygen -q -t ed25519 -N '' -f '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
  }
  // ssh-keygen -l prints the bit count, then the fingerprint, then the comment and type. The
  // second field is the fingerprint; the result is empty when popen fails or nothing is printed.
  static std::string fingerprint_of(const std::filesystem::path& public_key) {
    const std::string command = "ssh-keygen -l -E sha256 -f '" + public_key.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return {};
    char buffer[512] = {};
    const std::string line = std::fgets(buffer, sizeof buffer, out) != nullptr ? buffer : "";
    ::pclose(out);
    std::istringstream fields(line);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
  }
  // Binding port 0 on loopback lets the kernel choose an unused port, which is read back and
  // released for sshd to take.
  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // A single connect attempt that is true only when something listens on port_.
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string host_key_fingerprint_;
};

}  // namespace db_client::testing
