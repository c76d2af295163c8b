/*
 * Tests SshTunnel against a real sshd from TestSshServer, with database servers from
 * test_server_config behind it. They cover the host-key question, ssh's own error text in
 * TunnelFailure, open_connection going through the tunnel, login by agent, and fingerprints. Each
 * test starts its own TestSshServer, so its known_hosts starts out empty and no test depends on
 * another's trusted keys.
 */
#include "session/ssh_tunnel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engines/engine.h"
#include "engines/test_servers.h"
#include "session/open_connection.h"
#include "session/sshd_test_support.h"

namespace db_client {
namespace {

using testing::TestSshServer;

TunnelRequest request_for(const TestSshServer& sshd, std::uint16_t target_port) {
  TunnelRequest request;
  request.ssh_host = "127.0.0.1";
  request.ssh_port = sshd.port();
  request.ssh_user = TestSshServer::user();
  request.key_file = sshd.client_key();
  request.target_host = "127.0.0.1";
  request.target_port = target_port;
  request.known_hosts = sshd.known_hosts();
  return request;
}

// A file that does not exist reads as an empty string, like an empty one, so the known_hosts
// checks hold whether or not ssh created the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// An unknown host key is asked about, never trusted silently; once the
// user accepted its fingerprint it is added to known_hosts and the tunnel
// carries a PostgreSQL session; later tunnels need no question.
TEST(SshTunnel, UnknownKeyAskedOnceThenTheTunnelCarriesTheSession) {
  TestSshServer sshd;
  ASSERT_TRUE(sshd.ready()) << "sshd did not start (package openssh-server)";
  auto server = test_server_config(EngineKind::PostgreSQL);
  ASSERT_TRUE(server);
  TunnelRequest request = request_for(sshd, server->port);

  // No fingerprint is accepted and known_hosts is empty, so open must fail with the question and
  // not return a tunnel.
  auto first = SshTunnel::open(request);
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().unknown_host_key) << first.error().message;
  const HostKeyQuestion& question = *first.error().unknown_host_key;
  EXPECT_EQ(question.host, "127.0.0.1");
  EXPECT_EQ(question.port, sshd.port());
  EXPECT_EQ(question.key_type, "ssh-ed25519");
  EXPECT_EQ(question.fingerprint, sshd.host_key_fingerprint());
  EXPECT_EQ(read_file(request.known_hosts), "") << "nothing trusted without the user";

  // A fingerprint other than the server's is never written.
  request.accepted_fingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The mismatch fails plainly: there is no new question, and known_hosts stays as it was.
  auto wrong = SshTunnel::open(request);
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().unknown_host_key);
  EXPECT_EQ(read_file(request.known_hosts), "");

  request.accepted_fingerprint = question.fingerprint;
  auto tunnel = SshTunnel::open(request);
  ASSERT_TRUE(tunnel) << tunnel.error().message;
  // The port is not 22, so known_hosts writes the entry in its bracketed "[host]:port type" form.
  EXPECT_NE(read_file(request.known_hosts)
                .find("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 "),
            std::string::npos);
  // A copy of the server's configuration whose tunnel_port is the tunnel's local port; running a
  // statement proves traffic passes through ssh.
  ConnectionConfig through = *server;
  through.tunnel_port = (*tunnel)->local_port();
  auto live = connect(through);
  ASSERT_TRUE(live) << live.error();
  auto answer = (*live)->run_statement("SELECT inet_server_port()");
  ASSERT_TRUE(answer) << answer.error();

  // With the fingerprint cleared, this open can succeed only because known_hosts now holds the
  // key.
  request.accepted_fingerprint.clear();
  auto again = SshTunnel::open(request);
  ASSERT_TRUE(again) << again.error().message << " (the key is known now)";
  EXPECT_TRUE((*again)->alive());
}

TEST(SshTunnel, FailuresSayWhatSshSaid) {
  TestSshServer sshd;
  ASSERT_TRUE(sshd.ready());
  auto server = test_server_config(EngineKind::PostgreSQL);
  ASSERT_TRUE(server);
  TunnelRequest request = request_for(sshd, server->port);
  // Trust the key first, through the same path the user takes.
  request.accepted_fingerprint = sshd.host_key_fingerprint();
  // The returned tunnel is a temporary that is destroyed at the end of this statement, which stops
  // ssh. Only the key written to known_hosts outlives it.
  ASSERT_TRUE(SshTunnel::open(request));
  request.accepted_fingerprint.clear();

  TunnelRequest wrong_user = request;
  // sshd only takes the client key for the user running the tests, so this login is refused.
  wrong_user.ssh_user = "nobody-here";
  auto refused = SshTunnel::open(wrong_user);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Permission denied"), std::string::npos)
      << refused.error().message;

  TunnelRequest no_server = request;
  no_server.ssh_port = 1;
  auto unreachable = SshTunnel::open(no_server);
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().message.find("Connection refused"), std::string::npos)
      << unreachable.error().message;
}

// The whole road the worker takes: the configuration's tunnel fields,
// ssh, the engine through it; the session ends with the tunnel.
TEST(SshTunnel, OpenConnectionGoesThroughTheTunnel) {
  // Runs once per engine. The host key is accepted through OpenOptions on the first open, because
  // this test's known_hosts starts empty.
  TestSshServer sshd;
  ASSERT_TRUE(sshd.ready());
  for (EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL}) {
    auto config = test_server_config(engine);
    ASSERT_TRUE(config);
    config->id = Uuid::random();
    config->ssh_host = "127.0.0.1";
    config->ssh_port = sshd.port();
    config->ssh_user = TestSshServer::user();
    config->ssh_key_file = sshd.client_key();
    OpenOptions options;
    options.known_hosts = sshd.known_hosts();
    options.accepted_host_key = sshd.host_key_fingerprint();
    auto opened = open_connection(*config, options);
    ASSERT_TRUE(opened) << opened.error().message;
    auto answer = opened->live->run_statement("SELECT 1");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  }
}

// Without a key file the agent's keys are used.
TEST(SshTunnel, TheAgentWhenNoKeyIsGiven) {
  // Starts an agent on a socket in the server's temporary folder and loads the client key into it.
  // SSH_AUTH_SOCK is then set for this process, and key_file is cleared, so only the agent can log
  // in.
  TestSshServer sshd;
  ASSERT_TRUE(sshd.ready());
  const std::string socket = (sshd.dir() / "agent.sock").string();
  const std::string start = "ssh-agent -a '" + socket + "' > /dev/null";
  ASSERT_EQ(std::system(start.c_str()), 0);
  const std::string add = "SSH_AUTH_SOCK='" + socket + "' ssh-add -q '" + sshd.client_key() + "'";
  ASSERT_EQ(std::system(add.c_str()), 0);
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  auto server = test_server_config(EngineKind::PostgreSQL);
  ASSERT_TRUE(server);
  TunnelRequest request = request_for(sshd, server->port);
  request.key_file.clear();
  request.accepted_fingerprint = sshd.host_key_fingerprint();
  auto tunnel = SshTunnel::open(request);
  // EXPECT, not ASSERT, so the agent is still killed and SSH_AUTH_SOCK unset when open fails.
  EXPECT_TRUE(tunnel) << tunnel.error().message;
  const std::string stop = "SSH_AUTH_SOCK='" + socket + "' ssh-agent -k > /dev/null 2>&1";
  (void)std::system(stop.c_str());
  ::unsetenv("SSH_AUTH_SOCK");
}

// Compares with what ssh-keygen -l prints; text that is not base64 gives an empty string.
TEST(SshTunnel, KeyFingerprintsAsSshPrintsThem) {
  // ssh-keygen -l of this key prints SHA256:5uJ3LXSIyY6aX1ho0JTjpJVj82tbO2MxQ9E+5vKRCuc.
  EXPECT_EQ(key_fingerprint("AAAAC3NzaC1lZDI1NTE5AAAAIDD3yTcU6lKkbf5dpEr9CzkmhsyU4hqaK0kEoX2cnF2B"),
            "SHA256:5uJ3LXSIyY6aX1ho0JTjpJVj82tbO2MxQ9E+5vKRCuc");
  EXPECT_EQ(key_fingerprint("not base64!"), "");
}

}  // namespace
}  // namespace db_client
