// session/ssh_tunnel.h
//
// A TCP tunnel through the system's OpenSSH client: `ssh -N -L` forwarding a
// free port on 127.0.0.1 to the database server as the SSH server sees it.
// ssh runs in a session of its own, never prompts (BatchMode), checks the
// server's host key against known_hosts (StrictHostKeyChecking), and uses
// the given key file or else the agent and ssh's own defaults. The tunnel
// lives as long as its SshTunnel; ssh also ends with the thread that
// started it.
//
// An unknown host key is not trusted silently: opening fails with the
// key's fingerprint, and the user's answer comes back as
// `accepted_fingerprint`, after which the key the server shows (checked to
// be that one) is added to known_hosts, so it is asked about once.
//
// open() blocks until the tunnel carries connections or fails (at most the
// timeout): worker and probe threads only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engines/result.h"

namespace db_client {

struct TunnelRequest {
  std::string ssh_host;
  std::uint16_t ssh_port = 22;
  std::string ssh_user;     // empty: ssh's default (the local user, or its config)
  std::string key_file;     // empty: the agent and ssh's defaults
  std::string target_host;  // as the SSH server resolves it
  std::uint16_t target_port = 0;
  std::string known_hosts;           // the file ssh checks and an accepted key is added to
  std::string accepted_fingerprint;  // "SHA256:…" the user chose to trust
  std::chrono::milliseconds timeout{20000};
};

// The SSH server showed a key known_hosts does not hold.
struct HostKeyQuestion {
  std::string host;
  std::uint16_t port = 22;
  std::string key_type;     // e.g. "ssh-ed25519"
  std::string fingerprint;  // "SHA256:…"
  friend bool operator==(const HostKeyQuestion&, const HostKeyQuestion&) = default;
};

struct TunnelFailure {
  std::string message;  // what ssh said, or why it could not start
  std::optional<HostKeyQuestion> unknown_host_key;
};

class SshTunnel {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<SshTunnel>, TunnelFailure> open(
      const TunnelRequest& request);
  // Stops ssh (and waits for it).
  ~SshTunnel();
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;

  // The forwarded port on 127.0.0.1.
  [[nodiscard]] std::uint16_t local_port() const { return local_port_; }
  // Whether ssh still runs.
  [[nodiscard]] bool alive() const;
  // The last thing ssh reported (not its debug chatter).
  [[nodiscard]] std::string last_message() const;

  struct Process;

 private:
  SshTunnel(std::unique_ptr<Process> process, std::uint16_t local_port);
  std::unique_ptr<Process> process_;
  std::uint16_t local_port_ = 0;
};

// $HOME/.ssh/known_hosts (the home folder of the passwd entry without HOME).
[[nodiscard]] std::string default_known_hosts();

// "SHA256:…" of a public key in its base64 form, as ssh prints it; empty
// for text that is not base64.
[[nodiscard]] std::string key_fingerprint(std::string_view base64_blob);

}  // namespace db_client
