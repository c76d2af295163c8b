// End-to-end tests of saved connections: the real db-client under SDL's
// offscreen driver, a real keyring on a private bus, the throwaway servers
// of scripts/test, driven through the automation endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/e2e_support.h"
#include "host/keyring/keyring_test_support.h"
#include "session/sshd_test_support.h"

namespace db_client::testing {
namespace {

using db_client::testing::TestSshServer;
using nlohmann::json;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<json> children(const json& node) {
  if (!node.is_object() || !node.contains("children")) return {};
  return node["children"].get<std::vector<json>>();
}

bool has_state(const json& node, const std::string& state) {
  if (!node.is_object() || !node.contains("states")) return false;
  for (const auto& s : node["states"]) {
    if (s == state) return true;
  }
  return false;
}

// What the status says: a failure's whole text is the node's description.
std::string status_message(const json& tree) {
  auto status = RunningClient::find(tree, "db.status");
  if (status.is_null()) return "";
  const std::string description = status.value("description", "");
  return description.empty() ? status.value("label", "") : description;
}

// A folder for the shared document that outlives one run of the program.
struct DocFolder {
  std::filesystem::path path;
  DocFolder() {
    char tmpl[] = "/tmp/dbc-connections-e2e.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~DocFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Driver {
  RunningClient& client;
  bool act(const std::string& id, const std::string& kind, const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return client.request(req).value("handled", false);
  }
  // The id of the first connection row's connect button.
  std::string first_connection() {
    const auto items = children(RunningClient::find(client.tree(), "db.connections"));
    if (items.empty()) return "";
    return children(items[0])[0].value("id", "");
  }
  bool connected_first() {
    return client.wait_for([](const json& tree) {
      const auto items = children(RunningClient::find(tree, "db.connections"));
      return !items.empty() && has_state(children(items[0])[0], "selected");
    });
  }
  bool prompt_shown() {
    return client.wait_for(
        [](const json& tree) { return !RunningClient::find(tree, "db.password.field").is_null(); });
  }
};

// Restart the program: a saved PostgreSQL connection asks for its password
// once and, remembered in the keyring, connects after the next restart
// without asking.
TEST(ConnectionsEndToEnd, PasswordAskedOnceThenRememberedAcrossRestarts) {
  auto& keyring = vumo_ui::testing::shared_keyring();
  ASSERT_TRUE(keyring.ready());
  const std::map<std::string, std::string> bus{{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}};
  DocFolder doc;
  const std::string password = env("DBC_PG_PASSWORD");
  ASSERT_FALSE(password.empty()) << "needs the throwaway PostgreSQL server of scripts/test";
  {
    RunningClient client({"--empty"}, bus, doc.path.string());
    ASSERT_TRUE(client.started());
    Driver d{client};
    ASSERT_TRUE(d.act("db.new-connection", "default"));
    ASSERT_TRUE(d.act("db.modal.field:host", "set_value", env("DBC_PG_HOST")));
    ASSERT_TRUE(d.act("db.modal.field:port", "set_value", env("DBC_PG_PORT")));
    ASSERT_TRUE(d.act("db.modal.field:database", "set_value", env("DBC_PG_DATABASE")));
    ASSERT_TRUE(d.act("db.modal.field:user", "set_value", env("DBC_PG_USER")));
    ASSERT_TRUE(d.act("db.modal.field:password", "set_value", password));
    ASSERT_TRUE(d.act("db.modal.save", "default"));
    ASSERT_TRUE(d.connected_first()) << client.tree().dump();
    EXPECT_EQ(client.quit(), 0);
  }
  {
    RunningClient client({"--empty"}, bus, doc.path.string());
    Driver d{client};
    ASSERT_TRUE(client.settle());
    ASSERT_TRUE(d.act(d.first_connection(), "default"));
    ASSERT_TRUE(d.prompt_shown()) << client.tree().dump();
    ASSERT_TRUE(d.act("db.password.field", "set_value", password));
    ASSERT_TRUE(d.act("db.password.remember", "toggle"));
    // Enter connects, as a keyboard user would.
    client.request({{"op", "key"}, {"key", "Return"}});
    ASSERT_TRUE(d.connected_first()) << client.tree().dump();
    ASSERT_TRUE(client.settle());
    EXPECT_EQ(client.tree().dump().find(password), std::string::npos);
    EXPECT_EQ(client.quit(), 0);
  }
  {
    RunningClient client({"--empty"}, bus, doc.path.string());
    Driver d{client};
    ASSERT_TRUE(client.settle());
    ASSERT_TRUE(d.act(d.first_connection(), "default"));
    ASSERT_TRUE(d.connected_first()) << client.tree().dump();
    EXPECT_TRUE(RunningClient::find(client.tree(), "db.password.field").is_null())
        << "remembered: not asked again";
    const json document = client.request({{"op", "document"}});
    EXPECT_EQ(document.dump().find(password), std::string::npos) << "never in the document";
    EXPECT_EQ(client.quit(), 0);
  }
}

// No keyring on the bus: the password is asked for, the connection works,
// and the program says that it could not remember the password.
TEST(ConnectionsEndToEnd, WithoutAKeyringThePasswordIsAskedAndNotRemembered) {
  vumo_ui::testing::PrivateBus empty_bus;
  ASSERT_TRUE(empty_bus.ready());
  DocFolder doc;
  const std::string password = env("DBC_PG_PASSWORD");
  ASSERT_FALSE(password.empty()) << "needs the throwaway PostgreSQL server of scripts/test";
  RunningClient client({"--empty"}, {{"DBUS_SESSION_BUS_ADDRESS", empty_bus.address()}},
                       doc.path.string());
  ASSERT_TRUE(client.started());
  Driver d{client};
  ASSERT_TRUE(d.act("db.new-connection", "default"));
  ASSERT_TRUE(d.act("db.modal.field:host", "set_value", env("DBC_PG_HOST")));
  ASSERT_TRUE(d.act("db.modal.field:port", "set_value", env("DBC_PG_PORT")));
  ASSERT_TRUE(d.act("db.modal.field:database", "set_value", env("DBC_PG_DATABASE")));
  ASSERT_TRUE(d.act("db.modal.field:user", "set_value", env("DBC_PG_USER")));
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  // The first connect fails for want of a password: the dialog says so.
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return RunningClient::find(tree, "db.modal.save").value("label", "") == "Save anyway";
  })) << client.tree().dump();
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  ASSERT_TRUE(d.prompt_shown()) << client.tree().dump();
  const json note = RunningClient::find(client.tree(), "db.password.note");
  EXPECT_TRUE(
      note.value("label", "")
          .starts_with("A remembered password could not be read: No system keyring answers"))
      << note.dump();
  ASSERT_TRUE(d.act("db.password.field", "set_value", password));
  ASSERT_TRUE(d.act("db.password.remember", "toggle"));
  ASSERT_TRUE(d.act("db.password.connect", "default"));
  ASSERT_TRUE(d.connected_first()) << client.tree().dump();
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return status_message(tree).starts_with(
        "Connected, but the password could not be remembered: No system keyring answers");
  })) << status_message(client.tree());
}

// Fills the dialog for the throwaway PostgreSQL server (password included).
void fill_postgres(Driver& d, const std::string& host) {
  ASSERT_TRUE(d.act("db.new-connection", "default"));
  ASSERT_TRUE(d.act("db.modal.field:host", "set_value", host));
  ASSERT_TRUE(d.act("db.modal.field:port", "set_value", env("DBC_PG_PORT")));
  ASSERT_TRUE(d.act("db.modal.field:database", "set_value", env("DBC_PG_DATABASE")));
  ASSERT_TRUE(d.act("db.modal.field:user", "set_value", env("DBC_PG_USER")));
  ASSERT_TRUE(d.act("db.modal.field:password", "set_value", env("DBC_PG_PASSWORD")));
}

std::string first_row_description(RunningClient& client) {
  const auto items = children(RunningClient::find(client.tree(), "db.connections"));
  return items.empty() ? "" : children(items[0])[0].value("description", "");
}

// Test connection and the connection row say whether the session is
// encrypted, and say it plainly when it is not.
TEST(ConnectionsEndToEnd, TlsModesShowInTestAndRow) {
  ASSERT_FALSE(env("DBC_TLS_CA").empty()) << "needs the TLS-enabled servers of scripts/test";
  RunningClient client({"--empty"});
  ASSERT_TRUE(client.started());
  Driver d{client};
  fill_postgres(d, "localhost");
  ASSERT_TRUE(d.act("db.modal.page:tls", "default"));
  ASSERT_TRUE(d.act("db.modal.tls:verify-full", "default"));
  ASSERT_TRUE(d.act("db.modal.field:tls-ca-file", "set_value", env("DBC_TLS_CA")));
  ASSERT_TRUE(d.act("db.modal.test", "default"));
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return RunningClient::find(tree, "db.modal.message")
        .value("label", "")
        .starts_with("Connected: PostgreSQL ");
  })) << client.tree().dump();
  const std::string tested =
      RunningClient::find(client.tree(), "db.modal.message").value("label", "");
  EXPECT_NE(tested.find(" \u00b7 encrypted (TLSv1."), std::string::npos) << tested;
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  ASSERT_TRUE(d.connected_first()) << client.tree().dump();
  EXPECT_TRUE(first_row_description(client).ends_with(" \u00b7 TLSv1.3"))
      << first_row_description(client);

  // Off: the row says the session is not encrypted.
  const std::string id = d.first_connection().substr(std::string("db.connection:").size());
  const json run =
      client.request({{"op", "run_verb"}, {"resource", "connection:" + id}, {"verb", "edit"}});
  ASSERT_EQ(run.value("outcome", ""), "completed") << run.dump();
  ASSERT_TRUE(d.act("db.modal.page:tls", "default"));
  ASSERT_TRUE(d.act("db.modal.tls:off", "default"));
  ASSERT_TRUE(d.act("db.modal.field:password", "set_value", env("DBC_PG_PASSWORD")));
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  ASSERT_TRUE(client.wait_for([&](const json&) {
    return first_row_description(client).ends_with(" \u00b7 not encrypted");
  })) << first_row_description(client);
  const json document = client.request({{"op", "document"}});
  EXPECT_EQ(document["document"]["connections"][0].value("tls_mode", ""), "off");
}

// `db-client FILE` opens the file (once in the list, however often it is
// opened); `db-client postgresql://…` asks for the password; an address
// with a password in it is refused with the reason.
TEST(ConnectionsEndToEnd, CommandLineOpensFilesAndAddresses) {
  DocFolder doc;
  const std::string file = (doc.path / "music.sqlite").string();
  std::ofstream(file).flush();  // an empty file is an empty database
  for (int run = 0; run < 2; ++run) {
    RunningClient client({file}, {}, (doc.path / "doc").string());
    ASSERT_TRUE(client.started());
    Driver d{client};
    ASSERT_TRUE(d.connected_first()) << client.tree().dump();
    const auto items = children(RunningClient::find(client.tree(), "db.connections"));
    ASSERT_EQ(items.size(), 1u) << "the file is listed once";
    EXPECT_EQ(children(items[0])[0].value("label", ""), "music");
    EXPECT_EQ(client.quit(), 0);
  }
  {
    const std::string address = "postgresql://" + env("DBC_PG_USER") + "@" + env("DBC_PG_HOST") +
                                ":" + env("DBC_PG_PORT") + "/" + env("DBC_PG_DATABASE");
    RunningClient client({address}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                         (doc.path / "doc").string());
    ASSERT_TRUE(client.started());
    Driver d{client};
    ASSERT_TRUE(d.prompt_shown()) << client.tree().dump();
    ASSERT_TRUE(d.act("db.password.field", "set_value", env("DBC_PG_PASSWORD")));
    ASSERT_TRUE(d.act("db.password.connect", "default"));
    ASSERT_TRUE(client.wait_for([](const json& tree) {
      const auto items = children(RunningClient::find(tree, "db.connections"));
      for (const auto& item : items) {
        if (has_state(children(item)[0], "selected")) return true;
      }
      return false;
    })) << client.tree().dump();
  }
  {
    RunningClient client({"postgresql://ann:s3cret@db.example/sales"}, {},
                         (doc.path / "doc").string());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.settle());
    const std::string status = status_message(client.tree());
    EXPECT_TRUE(status.starts_with("The address contains a password. It is refused")) << status;
    EXPECT_EQ(client.tree().dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(client.request({{"op", "document"}}).dump().find("db.example"), std::string::npos)
        << "nothing was added";
  }
}

// A connection through an SSH tunnel: the unknown host key is asked about
// once, then the tunnel carries the session; the next connect asks nothing.
TEST(ConnectionsEndToEnd, SshTunnelWithItsHostKeyAskedOnce) {
  TestSshServer sshd;
  ASSERT_TRUE(sshd.ready()) << "sshd did not start (package openssh-server)";
  RunningClient client({"--empty"}, {{"HOME", sshd.dir().string()}});
  ASSERT_TRUE(client.started());
  Driver d{client};
  fill_postgres(d, env("DBC_PG_HOST"));
  ASSERT_TRUE(d.act("db.modal.page:ssh", "default"));
  ASSERT_TRUE(d.act("db.modal.field:ssh-host", "set_value", "127.0.0.1"));
  ASSERT_TRUE(d.act("db.modal.field:ssh-port", "set_value", std::to_string(sshd.port())));
  ASSERT_TRUE(d.act("db.modal.field:ssh-user", "set_value", TestSshServer::user()));
  ASSERT_TRUE(d.act("db.modal.field:ssh-key-file", "set_value", sshd.client_key()));
  // The first try meets the unknown key: saved anyway, the connect asks.
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return RunningClient::find(tree, "db.modal.save").value("label", "") == "Save anyway";
  })) << client.tree().dump();
  EXPECT_NE(RunningClient::find(client.tree(), "db.modal.message")
                .value("label", "")
                .find(sshd.host_key_fingerprint()),
            std::string::npos);
  ASSERT_TRUE(d.act("db.modal.save", "default"));
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return !RunningClient::find(tree, "db.hostkey.trust").is_null();
  })) << client.tree().dump();
  EXPECT_NE(RunningClient::find(client.tree(), "db.hostkey.fingerprint")
                .value("label", "")
                .find(sshd.host_key_fingerprint()),
            std::string::npos);
  ASSERT_TRUE(d.act("db.hostkey.trust", "default"));
  ASSERT_TRUE(d.connected_first()) << client.tree().dump();

  // Again: connects without a question.
  const std::string id = d.first_connection();
  ASSERT_TRUE(d.act(id, "default"));
  ASSERT_TRUE(client.settle(20000));
  ASSERT_TRUE(d.connected_first()) << client.tree().dump();
  EXPECT_TRUE(RunningClient::find(client.tree(), "db.hostkey.trust").is_null());
}

}  // namespace
}  // namespace db_client::testing
