// session/open_connection.h
//
// Opening a connection the way every part of the program does (the worker
// and Test connection): a server connection without a password in memory
// first asks the keyring for a remembered one; a connection with an SSH
// tunnel starts it; then the engine connects (through the tunnel, which
// then lives exactly as long as the connection). Runs on the calling
// thread and blocks it (never the UI thread).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "engines/engine.h"
#include "session/ssh_tunnel.h"

namespace db_client {

struct OpenedConnection {
  std::unique_ptr<LiveConnection> live;
  // The password read from the keyring, when one was used.
  std::optional<std::string> saved_password;
};

struct OpenFailure {
  std::string message;
  AuthProblem auth = AuthProblem::None;
  // Why no remembered password could be read (keyring missing or locked);
  // empty when the keyring was not asked or answered.
  std::string keyring_problem;
  // The SSH server showed a key known_hosts does not hold: ask the user.
  std::optional<HostKeyQuestion> unknown_host_key;
};

struct OpenOptions {
  // The configuration carries no password of this run: look for a
  // remembered one (server engines only).
  bool use_keyring = false;
  // The SSH host key fingerprint the user chose to trust after being asked.
  std::string accepted_host_key;
  // Where the tunnel checks host keys; empty for default_known_hosts().
  std::string known_hosts;
};

[[nodiscard]] std::expected<OpenedConnection, OpenFailure> open_connection(
    const ConnectionConfig& config, const OpenOptions& options);

}  // namespace db_client
