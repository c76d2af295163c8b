/*
 * Exercises DbClientApp end to end. Each test builds an app over a demo or empty Session and
 * synchronises it with a vdoc::Document, then drives it through operations, commands,
 * accessibility actions and key events, and checks the session status, the document and the
 * workspace. Small helpers turn a byte into an OperationId, start and poll tracked operations, run
 * SQL on the active connection and make throwaway SQLite files in a temporary directory. Order
 * matters throughout: synchronise carries document state into the app, settle waits for the
 * worker's answers, and a further synchronise picks up what those answers changed. The
 * DbClientAppServers tests need PostgreSQL and MySQL configs from test_server_config, and the
 * password test needs the shared test keyring.
 */
#include "app/db_client_app.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "document/doc.h"
#include "engines/test_servers.h"
#include "engines/value.h"
#include "host/doc/crdt.h"
#include "host/keyring/keyring_test_support.h"
#include "session/saved_passwords.h"
#include "views/testing_renderer.h"

#include <sqlite3.h>

namespace db_client {

// Readable failure messages for status comparisons.
[[maybe_unused]] static void PrintTo(const SessionStatus& status, std::ostream* out) {
  *out << static_cast<int>(status.kind) << " \"" << status.message << '"';
}

namespace {

namespace fs = std::filesystem;
namespace vdoc = vumo_ui::doc;
using namespace std::chrono_literals;
using Start = vumo_ui::OperationStart::Kind;
using Poll = vumo_ui::OperationPoll::Kind;
using Mode = vumo_ui::OperationMode;
using StatusKind = SessionStatus::Kind;

// Only the first byte is written, so a test can name an operation by a small number and rebuild
// the same id later when it polls or cancels it.
vumo_ui::OperationId op_id(std::uint8_t n) {
  vumo_ui::OperationId id;
  id.bytes[0] = n;
  return id;
}

// Encodes the operation with operation_json and starts it under OPERATION_KIND. Tracked is the
// default because most tests then follow the operation by polling the same number.
vumo_ui::OperationStart start(DbClientApp& app, std::uint8_t n, const DbClientOperation& op,
                              vumo_ui::OperationMode mode = Mode::Tracked) {
  return app.start_operation(op_id(n), mode, OPERATION_KIND, operation_json(op));
}

// Polls until the operation reports something (at most 30 s).
vumo_ui::OperationPoll wait_for(DbClientApp& app, std::uint8_t n) {
  // The 30 s bound keeps a stuck worker from hanging the test. On timeout a default OperationPoll
  // is returned, so the caller's expectations on kind fail instead of the run blocking.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // This is a plain poll, not a cancel. Nothing means no outcome yet, and the test at the
    // protocol section shows it is also the answer for an unknown id, so the loop simply retries.
    auto answer = app.poll_operation(op_id(n), false);
    if (answer.kind != Poll::Nothing) return answer;
    // Sleeping 2 ms between polls keeps the loop from spinning while the worker thread does the
    // actual work.
    std::this_thread::sleep_for(2ms);
  }
  return {};
}

// Turns a Status into one comparable string, "ok" on success or the error text otherwise, so a
// failed EXPECT_EQ prints the refusal message itself.
std::string error_of(const Status& status) {
  return status ? "ok" : status.error();
}

// The demo session lists several connections. The refusal cases below treat index 0 as the active
// one and index 1 as listed but not active, so this id is the one operations are accepted on.
std::string sample_id(DbClientApp& app) {
  return app.session().connections().at(0).id.to_string();
}

// Runs `sql` on the active connection and waits for its answer.
void run_and_settle(DbClientApp& app, const std::string& sql) {
  // A failing ASSERT inside a void helper returns only from the helper. The failure is still
  // recorded by gtest, but the calling test carries on.
  ASSERT_EQ(error_of(app.execute_operation(RunQuery{app.session().active()->id.to_string(), sql})),
            "ok");
  // Blocks until the worker's answer has been applied, so callers can read status, history and
  // results right after the helper returns.
  app.session().settle();
}

// Makes a unique directory under the system temp path on construction and removes it recursively,
// with its contents, on destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer;
    // the string's data() provides it.
    std::string tmpl = (fs::temp_directory_path() / "dbc-app-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports filesystem errors into `ignored` instead of throwing from
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Reads in binary mode so the newline counts in the CSV checks see exactly the bytes written. If
// the file cannot be opened, the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each call gets a fresh random id. create_file lets the first connect create the database file.
// Entries that reach the app through the document are only opened, so those tests make their files
// beforehand.
ConnectionConfig sqlite_entry(const std::string& name, const fs::path& file) {
  ConnectionConfig c;
  c.id = Uuid::random();
  c.name = name;
  c.engine = EngineKind::SQLite;
  c.file_path = file.string();
  c.create_file = true;
  return c;
}

// The second constructor argument chooses the workspace. With true the app edits its session
// directly (the demo case); with false it is bound to the document. Only the first kind seeds the
// editor.
TEST(DbClientApp, SynchronisationSeedsTheDemoEditorOnceAndBindsIt) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  EXPECT_EQ(editor_sql(doc), DEMO_QUERY);
  EXPECT_EQ(app.workspace().editor().text(), DEMO_QUERY);
  // The seeding pass changed the document, so a commit request is raised for the host to take.
  EXPECT_TRUE(app.take_commit_request());

  // The editor is cleared and synchronised again. The empty text stays, which shows the seed
  // happens on the first pass only and is not a rule of filling empty editors.
  set_editor_sql(doc, "");
  app.synchronise(doc);
  EXPECT_EQ(editor_sql(doc), "") << "seeded only on the first pass";
  // From here on, document text flows into the workspace editor on each pass.
  set_editor_sql(doc, "SELECT 7");
  app.synchronise(doc);
  EXPECT_EQ(app.workspace().editor().text(), "SELECT 7");

  // The pass published the resources and search entries.
  EXPECT_FALSE(app.search("tracks", 5).empty());
  // The first pass also published a "database" resource whose save_query verb is reachable through
  // resolve_resource.
  auto ws = app.resolve_resource("database");
  ASSERT_TRUE(ws);
  ASSERT_NE(ws->verb("save_query"), nullptr);

  // A refresh failure leaves the status of the user's statement alone, on
  // every pass, and the earlier entries stay searchable.
  const std::string statement_status = app.session().status().message;
  ASSERT_EQ(app.session().status().kind, StatusKind::Finished) << statement_status;
  const std::string id = Uuid::random().to_string();
  // SaveQuery adds one entry. A second map with the same id but another name and SQL is then
  // inserted by hand at index 1, so the saved_queries list holds a duplicate id. The test expects
  // passes that read such a list to keep the statement's Finished status and its message.
  ASSERT_TRUE(apply_action(doc, SaveQuery{id, "One", "SELECT 1"}));
  auto list = vdoc::as_object(doc.get(vdoc::ROOT, "saved_queries"));
  ASSERT_TRUE(list);
  auto twin = doc.insert_object(list->id, 1, vdoc::ObjKind::Map);
  ASSERT_TRUE(twin);
  ASSERT_TRUE(doc.put(*twin, "id", id));
  ASSERT_TRUE(doc.put(*twin, "name", std::string("Two")));
  ASSERT_TRUE(doc.put(*twin, "sql", std::string("SELECT 2")));
  // Two passes, so a repeated refresh failure is covered as well as the first one.
  for (int pass = 0; pass < 2; ++pass) {
    app.synchronise(doc);
    EXPECT_EQ(app.session().status().kind, StatusKind::Finished);
    EXPECT_EQ(app.session().status().message, statement_status);
  }
  EXPECT_FALSE(app.search("tracks", 5).empty());

  // A document that already holds SQL keeps it, even under a fresh demo app's first pass.
  vdoc::Document filled;
  set_editor_sql(filled, "SELECT 9");
  DbClientApp other(Session::demo(), true);
  other.synchronise(filled);
  EXPECT_EQ(editor_sql(filled), "SELECT 9");

  // The document-bound app leaves an empty editor empty on its first pass.
  vdoc::Document empty;
  DbClientApp bound(Session(), false);
  bound.synchronise(empty);
  EXPECT_EQ(editor_sql(empty), "") << "the document-bound workspace never seeds";
}

// A text too large for the shared document is refused whole: the editor and
// the document keep what they had, and the status says why.
TEST(DbClientApp, ATextTooLargeToShareIsRefusedWithAMessage) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string before = editor_sql(doc);
  ASSERT_FALSE(before.empty());
  // (64u << 20) + 1 is one byte over 64 MiB, the limit named in the expected message. The action
  // is checked against the document straight away and refused whole.
  app.action("db.editor.sql", vumo_ui::ActionKind::SetValue, std::string((64u << 20) + 1, 'x'));
  EXPECT_EQ(editor_sql(doc), before);
  // has_pending is false, so nothing was queued for the document either.
  EXPECT_FALSE(doc.has_pending());
  // The refusal becomes visible in the status after the next pass, and the editor still shows the
  // old text.
  app.synchronise(doc);
  EXPECT_EQ(app.workspace().editor().text(), before);
  EXPECT_EQ(app.session().status().kind, StatusKind::Failed);
  EXPECT_NE(app.session().status().message.find("at most 64 MiB"), std::string::npos)
      << app.session().status().message;
}

TEST(DbClientApp, DocumentBoundConnectionsArriveThroughTheDocument) {
  TempDir dir;
  vdoc::Document doc;
  DbClientApp app(Session(), false);
  // In a document-bound app, save_new_connection writes the entry to the document and keeps the
  // password only in the session's password map. The session's own list changes only when a pass
  // reads the document.
  app.synchronise(doc);

  const ConnectionConfig entry = sqlite_entry("Local file", dir.path / "local.db");
  app.save_new_connection(entry, "secret");
  EXPECT_TRUE(app.session().connections().empty()) << "nothing until the document delivers it";
  EXPECT_EQ(app.session().passwords().at(entry.id), "secret");
  auto stored = load_connections(doc);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, entry.id);
  // The stored copy has no password, so secrets do not travel in the shared document.
  EXPECT_TRUE(stored[0].password.empty());

  // The first delivery makes the new entry active and starts a connect immediately. The status
  // names the connection with an ellipsis until settle lets the connect finish.
  app.synchronise(doc);
  ASSERT_EQ(app.session().connections().size(), 1u);
  EXPECT_EQ(app.session().active_index(), 0u);
  EXPECT_EQ(app.session().status(), SessionStatus::running("Connecting to Local file\u2026"));
  app.session().settle();
  EXPECT_TRUE(app.session().connected());
  // Another pass must not start a second connect; zero outstanding worker jobs shows nothing new
  // was queued.
  app.synchronise(doc);
  EXPECT_EQ(app.session().worker().outstanding(), 0u) << "the auto-connect runs once";

  // Index 3 is past the single entry and is ignored; the document still holds one connection.
  app.remove_connection_at(3);  // no such entry: nothing
  EXPECT_EQ(load_connections(doc).size(), 1u);
  // Removal also goes through the document. The session keeps the entry until the next pass, which
  // then disconnects and empties the list.
  app.remove_connection_at(0);
  EXPECT_EQ(app.session().connections().size(), 1u);
  app.synchronise(doc);
  EXPECT_TRUE(app.session().connections().empty());
  EXPECT_FALSE(app.session().connected());
}

// Each editor tab has its own text in the document and remembers the
// connection its statements ran on; showing a tab opens that one again.
TEST(DbClientApp, EditorTabsKeepTheirTextAndConnection) {
  TempDir dir;
  vdoc::Document doc;
  DbClientApp app(Session(), false);
  app.synchronise(doc);
  const ConnectionConfig a = sqlite_entry("A", dir.path / "a.db");
  const ConnectionConfig b = sqlite_entry("B", dir.path / "b.db");
  app.save_new_connection(a, "");
  app.save_new_connection(b, "");
  // One pass delivers document changes, settle waits for any connect or query the pass started,
  // and a second pass brings their results back into the workspace and document.
  const auto sync = [&] {
    app.synchronise(doc);
    app.session().settle();
    app.synchronise(doc);
  };
  sync();
  // Activating the connection's row by its accessibility id "db.connection:<uuid>" selects that
  // connection and connects to it.
  ASSERT_TRUE(
      app.action("db.connection:" + a.id.to_string(), vumo_ui::ActionKind::Default, std::nullopt));
  sync();
  ASSERT_TRUE(app.session().connected());
  ASSERT_EQ(app.session().active()->id, a.id);
  // Text typed into the workspace editor reaches the current tab in the document on the next sync,
  // together with the connection the tab is using.
  app.workspace().editor().set_text("SELECT 'a'");
  sync();
  EXPECT_EQ(load_editor_tabs(doc).at(0).connection_id, a.id.to_string());

  bool tracked = false;
  // The bool is passed by reference to execute_command; the test does not read it afterwards.
  ASSERT_TRUE(
      app.execute_command(command::EditorCommand{command::EditorCommand::Kind::NewTab}, tracked));
  sync();
  std::vector<EditorTab> tabs = load_editor_tabs(doc);
  ASSERT_EQ(tabs.size(), 2u);
  // New tabs are numbered by position, so the second is "Query 2", and the editor starts empty for
  // it.
  EXPECT_EQ(tabs[1].name, "Query 2");
  EXPECT_EQ(app.workspace().editor().text(), "");
  app.workspace().editor().set_text("SELECT 'b'");
  ASSERT_TRUE(
      app.action("db.connection:" + b.id.to_string(), vumo_ui::ActionKind::Default, std::nullopt));
  // Switching the second tab to connection b needs a connect and then the tab's record to reach
  // the document, so sync runs twice before the tab is read back.
  sync();
  sync();
  tabs = load_editor_tabs(doc);
  EXPECT_EQ(tabs[1].connection_id, b.id.to_string());
  EXPECT_EQ(editor_tab_sql(doc, tabs[1].id), "SELECT 'b'");

  // "db.editor-tab:main" selects the first tab. Showing it restores its text and reopens
  // connection a, the one its statements ran on.
  ASSERT_TRUE(app.action("db.editor-tab:main", vumo_ui::ActionKind::Default, std::nullopt));
  sync();
  sync();
  EXPECT_EQ(app.workspace().editor().text(), "SELECT 'a'");
  EXPECT_EQ(app.session().active()->id, a.id) << "the tab's connection is opened again";
  EXPECT_TRUE(app.session().connected());
}

// Synchronises until the connection dialog waits for nothing.
void settle_dialog(DbClientApp& app, vdoc::Document& doc) {
  for (int i = 0; i < 2000 && app.workspace().dialog().probing(); ++i) {
    app.synchronise(doc);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  app.synchronise(doc);
  app.session().settle();
  app.synchronise(doc);
}

// Edit is in place: the same id, the same list entry, the active session
// connected again with the new settings; a failed first connect keeps the
// dialog open until "Save anyway".
TEST(DbClientApp, EditingAConnectionChangesItsEntryInPlace) {
  TempDir dir;
  vdoc::Document doc;
  DbClientApp app(Session(), false);
  app.synchronise(doc);
  const ConnectionConfig entry = sqlite_entry("Local", dir.path / "local.db");
  app.save_new_connection(entry, "");
  app.synchronise(doc);
  app.session().settle();
  ASSERT_TRUE(app.session().connected());

  // EditConnection opens the dialog in Edit mode, prefilled from the stored entry.
  ASSERT_TRUE(app.execute_operation(EditConnection{entry.id.to_string()}));
  ConnectionDialog& dialog = app.workspace().dialog();
  ASSERT_TRUE(dialog.is_open());
  EXPECT_EQ(dialog.mode(), DialogMode::Edit);
  // Fields are set through "db.modal.field:<name>" actions. Save first probes the new settings, so
  // probing is true right after it.
  ASSERT_TRUE(app.action("db.modal.field:name", vumo_ui::ActionKind::SetValue, "Renamed"));
  ASSERT_TRUE(app.action("db.modal.save", vumo_ui::ActionKind::Default, std::nullopt));
  EXPECT_TRUE(dialog.probing());
  settle_dialog(app, doc);
  EXPECT_FALSE(dialog.is_open());
  // Still one entry with the same id, so an edit replaces the entry instead of adding one.
  auto stored = load_connections(doc);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, entry.id);
  EXPECT_EQ(stored[0].name, "Renamed");
  EXPECT_TRUE(app.session().connected());
  EXPECT_EQ(app.session().status(), SessionStatus::finished("Connected to Renamed"));

  // A path that does not open: the dialog keeps the error and the entry
  // stays as it was until Save anyway.
  ASSERT_TRUE(app.execute_operation(EditConnection{entry.id.to_string()}));
  const std::string text_file = (dir.path / "notes.txt").string();
  // The file exists but holds plain text, so the probe fails with SQLite's "file is not a
  // database".
  std::ofstream(text_file) << "not a database";
  ASSERT_TRUE(app.action("db.modal.field:file-path", vumo_ui::ActionKind::SetValue, text_file));
  ASSERT_TRUE(app.action("db.modal.save", vumo_ui::ActionKind::Default, std::nullopt));
  settle_dialog(app, doc);
  ASSERT_TRUE(dialog.is_open());
  EXPECT_EQ(dialog.message(), "file is not a database");
  // After a failed probe the dialog keeps the error and offers Save anyway, while the document
  // keeps the old path.
  EXPECT_TRUE(dialog.offers_save_anyway());
  EXPECT_EQ(load_connections(doc)[0].file_path, entry.file_path);
  // Pressing save again now acts as Save anyway. The dialog closes at once without probing, and
  // the next pass stores the new path. The reconnect to that path then fails with the same SQLite
  // message.
  ASSERT_TRUE(app.action("db.modal.save", vumo_ui::ActionKind::Default, std::nullopt));
  EXPECT_FALSE(dialog.is_open());
  app.synchronise(doc);
  EXPECT_EQ(load_connections(doc)[0].file_path, text_file);
  app.session().settle();
  EXPECT_EQ(app.session().status(), SessionStatus::failed("file is not a database"));

  // Duplicate makes a second entry; Test reports without saving anything.
  ASSERT_TRUE(app.execute_operation(DuplicateConnection{entry.id.to_string()}));
  ASSERT_TRUE(
      app.action("db.modal.field:file-path", vumo_ui::ActionKind::SetValue, entry.file_path));
  // Test probes and reports the engine and version in the dialog's message, but the document still
  // holds only one entry.
  ASSERT_TRUE(app.action("db.modal.test", vumo_ui::ActionKind::Default, std::nullopt));
  settle_dialog(app, doc);
  EXPECT_TRUE(dialog.message().starts_with("Connected: SQLite 3.")) << dialog.message();
  EXPECT_EQ(load_connections(doc).size(), 1u);
  ASSERT_TRUE(app.action("db.modal.save", vumo_ui::ActionKind::Default, std::nullopt));
  settle_dialog(app, doc);
  stored = load_connections(doc);
  ASSERT_EQ(stored.size(), 2u);
  // The copy gets a new id and the source's current name with " (copy)" appended.
  EXPECT_EQ(stored[1].name, "Renamed (copy)");
  EXPECT_NE(stored[1].id, entry.id);
  // An id that matches no stored entry is refused.
  EXPECT_FALSE(app.execute_operation(EditConnection{Uuid::random().to_string()}));
}

// The server wants a password: the prompt asks for it, "remember" keeps it
// in the keyring once the server took it, and a restarted program connects
// without asking; Forget password removes it everywhere.
TEST(DbClientApp, PasswordsAreAskedRememberedAndForgotten) {
  // Remembered passwords are kept in the keyring, so the shared test keyring must be ready first.
  ASSERT_TRUE(vumo_ui::testing::shared_keyring().ready());
  auto server = test_server_config(EngineKind::PostgreSQL);
  ASSERT_TRUE(server);
  ConnectionConfig entry = *server;
  entry.id = Uuid::random();
  entry.name = "Warehouse";
  // The right password is kept aside, and the entry goes into the document without one, so the app
  // has to ask for it.
  const std::string right = entry.password;
  entry.password.clear();
  vdoc::Document doc;
  ASSERT_TRUE(apply_action(doc, add_connection_action(entry)));
  // Up to 400 passes 10 ms apart (about 4 s) while the app is busy or connecting. A final pass
  // follows so the dialogs reflect the outcome.
  const auto pass = [&](DbClientApp& app) {
    for (int i = 0; i < 400 && (app.busy() || app.session().connecting()); ++i) {
      app.synchronise(doc);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app.synchronise(doc);
  };

  {
    DbClientApp app(Session(), false);
    app.synchronise(doc);
    ASSERT_TRUE(app.execute_operation(Connect{entry.id.to_string()}));
    pass(app);
    PasswordDialog& prompt = app.workspace().password_dialog();
    ASSERT_TRUE(prompt.is_open());
    EXPECT_EQ(prompt.title(), "Password for Warehouse");
    // A wrong password is never remembered, and asked for again.
    ASSERT_TRUE(app.action("db.password.field", vumo_ui::ActionKind::SetValue, "wrong"));
    // Toggling remember before a wrong password shows that remembering happens only once the
    // server accepted the password.
    ASSERT_TRUE(app.action("db.password.remember", vumo_ui::ActionKind::Toggle, std::nullopt));
    ASSERT_TRUE(app.action("db.password.connect", vumo_ui::ActionKind::Default, std::nullopt));
    pass(app);
    ASSERT_TRUE(prompt.is_open());
    EXPECT_EQ(prompt.reason(), "The server refused the password. Enter it again.");
    // The read's value is itself an optional password. The fallback "?" makes a failed read
    // unequal to the expected empty optional, so only a successful read that finds nothing stored
    // passes.
    EXPECT_EQ(read_saved_password(entry.id).value_or(std::optional<std::string>("?")),
              std::optional<std::string>());

    ASSERT_TRUE(app.action("db.password.field", vumo_ui::ActionKind::SetValue, right));
    ASSERT_TRUE(app.action("db.password.remember", vumo_ui::ActionKind::Toggle, std::nullopt));
    ASSERT_TRUE(app.action("db.password.connect", vumo_ui::ActionKind::Default, std::nullopt));
    pass(app);
    EXPECT_TRUE(app.session().connected()) << app.session().status().message;
    // Here the fallback is an empty optional, so a failed read also fails the comparison with the
    // stored password.
    EXPECT_EQ(read_saved_password(entry.id).value_or(std::nullopt),
              std::optional<std::string>(right));
  }
  // Even after the password was remembered, the document entry carries none.
  EXPECT_TRUE(load_connections(doc)[0].password.empty()) << "never in the document";
  {
    // A new app over the same document acts as a restarted program. It finds the remembered
    // password and connects without opening the prompt.
    DbClientApp restarted(Session(), false);
    restarted.synchronise(doc);
    ASSERT_TRUE(restarted.execute_operation(Connect{entry.id.to_string()}));
    pass(restarted);
    EXPECT_TRUE(restarted.session().connected()) << restarted.session().status().message;
    EXPECT_FALSE(restarted.workspace().password_dialog().is_open());

    // ForgetPassword removes the password from the keyring and from the session's in-memory map,
    // and reports that in the status.
    ASSERT_TRUE(restarted.execute_operation(ForgetPassword{entry.id.to_string()}));
    pass(restarted);
    EXPECT_EQ(restarted.session().status(),
              SessionStatus::finished("Forgot the password of Warehouse"));
    EXPECT_EQ(read_saved_password(entry.id).value_or(std::optional<std::string>("?")),
              std::optional<std::string>());
    EXPECT_EQ(restarted.session().passwords().count(entry.id), 0u);
  }
}

TEST(DbClientApp, DemoWorkspaceEditsTheSessionDirectly) {
  TempDir dir;
  vdoc::Document doc;
  // The demo session starts with three connections. A direct-editing app adds the fourth to the
  // session at once, makes it active and starts connecting without waiting, and never writes it to
  // the document.
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  app.save_new_connection(sqlite_entry("Scratch", dir.path / "s.db"), "");
  ASSERT_EQ(app.session().connections().size(), 4u);
  EXPECT_EQ(app.session().active_index(), 3u);
  EXPECT_TRUE(app.session().connecting()) << "the window does not wait for the connect";
  app.session().settle();
  EXPECT_TRUE(app.session().connected());
  EXPECT_TRUE(load_connections(doc).empty());
  // Removing index 1 shifts Scratch down one place, but it stays the active connection.
  app.remove_connection_at(1);
  EXPECT_EQ(app.session().connections().size(), 3u);
  EXPECT_EQ(app.session().active()->name, "Scratch");
}

TEST(DbClientApp, OperationProtocol) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string cid = sample_id(app);
  // These are the two kinds the app accepts; any other kind, such as "db_client.action" below, is
  // NotHandled.
  EXPECT_EQ(app.operation_kinds(),
            (std::vector<std::string>{"db_client.operation", "db_client.command"}));

  // Background mode is not handled, whatever the operation.
  EXPECT_EQ(start(app, 1, FocusCatalog{cid, {}}, Mode::Background).kind, Start::NotHandled);
  EXPECT_EQ(app.start_operation(op_id(1), Mode::Tracked, "db_client.action", "{}").kind,
            Start::NotHandled);

  // Mode 2 runs at once and records nothing.
  EXPECT_EQ(start(app, 2, FocusCatalog{cid, "main"}, Mode::Immediate).kind, Start::Completed);
  EXPECT_EQ(app.poll_operation(op_id(2), false).kind, Poll::Nothing);
  // A payload naming an unknown variant is an Error with a non-empty message.
  auto refused = app.start_operation(op_id(2), Mode::Immediate, OPERATION_KIND, "{\"Nope\":{}}");
  EXPECT_EQ(refused.kind, Start::Error);
  EXPECT_FALSE(refused.error.empty());
  // Generation 99 is not the current result, so ShowResult is refused even in Immediate mode.
  refused = start(app, 2, ShowResult{cid, 99}, Mode::Immediate);
  EXPECT_EQ(refused.kind, Start::Error);
  EXPECT_EQ(refused.error, "the query result is no longer current");

  // Tracked: a FocusCatalog completes on the first poll.
  ASSERT_EQ(start(app, 3, FocusCatalog{cid, {}}).kind, Start::Pending);
  EXPECT_EQ(app.poll_operation(op_id(99), false).kind, Poll::Nothing);
  auto done = app.poll_operation(op_id(3), false);
  EXPECT_EQ(done.kind, Poll::Completed);
  // connects_or_browses is false because focusing the catalog neither connects nor fetches rows.
  EXPECT_FALSE(done.connects_or_browses);

  // A BrowseTable is followed until its page arrived; other starts are refused meanwhile.
  ASSERT_EQ(start(app, 4, BrowseTable{cid, "main", "tracks"}).kind, Start::Pending);
  refused = start(app, 5, FocusCatalog{cid, {}});
  EXPECT_EQ(refused.kind, Start::Error);
  EXPECT_EQ(refused.error, "another database operation is already running");
  done = wait_for(app, 4);
  EXPECT_EQ(done.kind, Poll::Completed);
  EXPECT_TRUE(done.connects_or_browses);
  EXPECT_TRUE(app.session().data_page());

  // A page being fetched outside any tracked operation refuses as well.
  app.session().request_page();
  refused = start(app, 6, FocusCatalog{cid, {}});
  EXPECT_EQ(refused.error, "another database operation is already running");
  app.session().settle();

  // Refusals of a tracked start record nothing.
  EXPECT_EQ(app.start_operation(op_id(7), Mode::Tracked, OPERATION_KIND, "[]").kind, Start::Error);
  EXPECT_EQ(start(app, 7, FocusCatalog{"x", {}}).error, "invalid database connection id");
  EXPECT_EQ(app.poll_operation(op_id(7), false).kind, Poll::Nothing);

  // A failing statement.
  ASSERT_EQ(start(app, 8, RunQuery{cid, "SELECT * FROM no_such_table"}).kind, Start::Pending);
  done = wait_for(app, 8);
  EXPECT_EQ(done.kind, Poll::Failed);
  EXPECT_EQ(done.code, "db_client.operation_failed");
  EXPECT_NE(done.message.find("no such table"), std::string::npos) << done.message;
  EXPECT_EQ(done.message, app.session().status().message);
  // Each operation is judged by its own outcome: one that waits for nothing
  // completes although the session's status still shows the failure.
  ASSERT_EQ(start(app, 81, FocusCatalog{cid, {}}).kind, Start::Pending);
  EXPECT_EQ(app.poll_operation(op_id(81), false).kind, Poll::Completed);

  // Cancel after the answer was applied: refused, and the operation stays until polled.
  ASSERT_EQ(start(app, 9, RunQuery{cid, "SELECT 1"}).kind, Start::Pending);
  app.session().settle();
  auto cancel = app.poll_operation(op_id(9), true);
  EXPECT_EQ(cancel.kind, Poll::CancelRefused);
  EXPECT_EQ(cancel.code, "db_client.cancel_not_active");
  EXPECT_EQ(cancel.message, "The requested query already completed; no newer query was cancelled");
  done = app.poll_operation(op_id(9), false);
  EXPECT_EQ(done.kind, Poll::Completed);
  EXPECT_FALSE(done.connects_or_browses);

  // Connect reports the connects-or-browses flag.
  ASSERT_EQ(start(app, 10, Connect{cid}).kind, Start::Pending);
  done = wait_for(app, 10);
  EXPECT_EQ(done.kind, Poll::Completed);
  EXPECT_TRUE(done.connects_or_browses);
  EXPECT_TRUE(app.session().connected());
}

TEST(DbClientApp, CancelsALongStatementAndKeepsThePreviousResult) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  // The result generation and history length are recorded first, to show the cancelled statement
  // replaces no result and adds exactly one history entry.
  const Generation result_before = app.session().result_generation();
  const std::size_t history_before = app.session().history().size();
  // A recursive count up to 400000000 runs long enough to be cancelled while the worker is still
  // executing it.
  ASSERT_EQ(start(app, 1,
                  RunQuery{sample_id(app),
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                           "WHERE x < 400000000) SELECT sum(x) FROM c"})
                .kind,
            Start::Pending);
  // The cancel is refused until the worker has started the statement.
  vumo_ui::OperationPoll cancel;
  // Cancel polls are refused until the worker has begun the statement, so the loop retries every 1
  // ms for up to 20 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    cancel = app.poll_operation(op_id(1), true);
    if (cancel.kind != Poll::CancelRefused) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(cancel.kind, Poll::CancelAccepted);
  EXPECT_EQ(cancel.message, "Cancellation requested for this query");
  EXPECT_EQ(app.session().status(), SessionStatus::running("Cancelling query\u2026"));
  // Once a cancel is accepted, the operation is no longer pending. The session still refuses new
  // starts until the cancelled statement returns.
  EXPECT_EQ(app.poll_operation(op_id(1), true).kind, Poll::Nothing) << "no longer pending";
  EXPECT_EQ(start(app, 2, FocusCatalog{sample_id(app), {}}).error,
            "another database operation is already running");

  app.session().settle();
  // After settling, the status is idle and the previous demo result with its 8 rows is kept.
  // History gains a "Cancelled" entry.
  EXPECT_EQ(app.session().status(), SessionStatus::idle());
  EXPECT_EQ(app.session().result_generation(), result_before);
  ASSERT_TRUE(app.session().query_result());
  EXPECT_EQ(app.session().query_result()->rows.size(), 8u);
  ASSERT_EQ(app.session().history().size(), history_before + 1);
  EXPECT_EQ(app.session().history().back().summary, "Cancelled");
}

TEST(DbClientApp, ExecuteOperationRefusals) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string s = sample_id(app);
  const std::string a = app.session().connections().at(1).id.to_string();
  // g is the current result generation, so g - 1 and g + 1 name results that are not current; g
  // must be above 0 for g - 1 to be meaningful.
  const Generation g = app.session().result_generation();
  ASSERT_GT(g, 0u);

  // Each pair is an operation and its exact refusal text. Names are matched case-sensitively, so
  // "MAIN" and "TRACKS" do not find main and tracks. Appending "0" to s makes the id an invalid
  // UUID.
  const std::vector<std::pair<DbClientOperation, std::string>> cases{
      {FocusCatalog{"", {}}, "invalid database connection id"},
      {FocusCatalog{"not-a-uuid", {}}, "invalid database connection id"},
      {RunQuery{"", "SELECT 1"}, "invalid database connection id"},
      {ExportCsv{s + "0", g}, "invalid database connection id"},
      {FocusCatalog{a, {}}, "the catalog connection is no longer active"},
      {FocusCatalog{s, "nope"}, "schema is no longer available in the active catalog"},
      {FocusCatalog{s, "MAIN"}, "schema is no longer available in the active catalog"},
      {ShowResult{s, g - 1}, "the query result is no longer current"},
      {ShowResult{a, g}, "the query result is no longer current"},
      {RunHistory{s, 999}, "the local history entry is no longer available"},
      {RunHistory{a, g}, "the local history entry is no longer available"},
      {RunQuery{a, "SELECT 1"}, "the requested connection is no longer active"},
      {Connect{Uuid::random().to_string()}, "connection is no longer available"},
      {BrowseTable{a, "main", "tracks"}, "the table's connection is no longer open"},
      {BrowseTable{s, "main", "nope"}, "table is no longer available in the active schema"},
      {BrowseTable{s, "other", "tracks"}, "table is no longer available in the active schema"},
      {BrowseTable{s, "main", "TRACKS"}, "table is no longer available in the active schema"},
      {ExportCsv{s, g + 1}, "the query result is no longer current"},
      {ExportCsv{a, g}, "the query result is no longer current"},
  };
  const SessionStatus status = app.session().status();
  for (const auto& [operation, expected] : cases) {
    EXPECT_EQ(error_of(app.execute_operation(operation)), expected) << operation_json(operation);
  }
  // After every refusal the status is unchanged and no worker job is queued. query_generation is
  // still 1, from the demo query alone.
  EXPECT_EQ(app.session().status(), status) << "a failed check changes nothing";
  EXPECT_EQ(app.session().worker().outstanding(), 0u);
  EXPECT_EQ(app.session().query_generation(), 1u);

  // Successful checks and their effects.
  app.workspace().sidebar().flap().open = vumo_ui::FlapState::Open::Closed;
  EXPECT_EQ(error_of(app.execute_operation(FocusCatalog{s, "main"})), "ok");
  EXPECT_EQ(app.workspace().sidebar().flap().open, vumo_ui::FlapState::Open::Open);
  // ShowResult moves the workspace from the Data tab to the Query tab.
  app.workspace().set_tab(WorkspaceTab::Data);
  EXPECT_EQ(error_of(app.execute_operation(ShowResult{s, g})), "ok");
  EXPECT_EQ(app.workspace().tab(), WorkspaceTab::Query);

  // A statement without a result set cannot be exported.
  run_and_settle(app, "UPDATE genres SET name = name WHERE 0");
  EXPECT_EQ(error_of(app.execute_operation(ExportCsv{s, app.session().result_generation()})),
            "only row-returning query results can be exported");
}

TEST(DbClientApp, ChecksOnAClosedOrSwitchedConnection) {
  TempDir dir;
  vdoc::Document doc;
  const ConnectionConfig first = sqlite_entry("First", dir.path / "first.db");
  const ConnectionConfig second = sqlite_entry("Second", dir.path / "second.db");
  // Entries read from the document are only opened, never created: the
  // files exist (an empty file is an empty database).
  std::ofstream(dir.path / "first.db").flush();
  std::ofstream(dir.path / "second.db").flush();
  // Both entries reach the app through the document. After a pass the session lists them, but
  // neither is connected yet.
  ASSERT_TRUE(apply_action(doc, add_connection_action(first)));
  ASSERT_TRUE(apply_action(doc, add_connection_action(second)));
  DbClientApp app(Session(), false);
  app.synchronise(doc);
  ASSERT_EQ(app.session().connections().size(), 2u);
  ASSERT_FALSE(app.session().connected());
  const std::string c0 = first.id.to_string();

  // Before any connect, SQL, browsing and export on the listed entry are refused with messages
  // about the missing connection or result. FocusCatalog still succeeds.
  EXPECT_EQ(error_of(app.execute_operation(RunQuery{c0, "SELECT 1"})),
            "connect to this database before running SQL");
  EXPECT_EQ(error_of(app.execute_operation(BrowseTable{c0, "main", "t"})),
            "the table's connection is no longer open");
  EXPECT_EQ(error_of(app.execute_operation(ExportCsv{c0, 0})),
            "there is no query result to export");
  EXPECT_EQ(error_of(app.execute_operation(FocusCatalog{c0, {}})), "ok");
  // run_now reports the same refusal, but through the session status.
  app.run_now("SELECT 1");
  EXPECT_EQ(app.session().status(),
            SessionStatus::failed("connect to this database before running SQL"));

  ASSERT_EQ(error_of(app.execute_operation(Connect{c0})), "ok");
  app.session().settle();
  ASSERT_TRUE(app.session().connected());
  // The first statement's history entry keeps its generation for the RunHistory check after the
  // switch.
  run_and_settle(app, "CREATE TABLE t (x INTEGER)");
  ASSERT_EQ(app.session().history().size(), 1u);
  const Generation g = app.session().history()[0].generation;

  // Connecting to the second entry makes it active, so history that ran on the first is refused.
  ASSERT_EQ(error_of(app.execute_operation(Connect{second.id.to_string()})), "ok");
  app.session().settle();
  ASSERT_EQ(app.session().active()->id, second.id);
  EXPECT_EQ(error_of(app.execute_operation(RunHistory{c0, g})),
            "the history entry's connection is no longer open");

  // Running the editor's statement without any connection.
  DbClientApp none(Session(), false);
  none.request_run("SELECT 1");
  EXPECT_EQ(none.session().status(),
            SessionStatus::failed("Connect to a database before running SQL"));
}

TEST(DbClientApp, RunningTheEditorAsksBeforeDestructiveStatements) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const Generation before = app.session().query_generation();
  const std::string update = "UPDATE genres SET name = name WHERE genre_id = 1";

  // DROP and UPDATE both need confirmation. The second request replaces the first pending one, and
  // nothing runs while it waits.
  app.request_run("DROP TABLE genres");
  app.request_run(update);
  ASSERT_TRUE(app.pending_run());
  EXPECT_EQ(app.pending_run()->statements, std::vector<std::string>{update})
      << "a later request replaces the pending one";
  EXPECT_EQ(app.session().query_generation(), before);
  // discard_pending drops the request without running it, so the generation does not move.
  app.discard_pending();
  EXPECT_FALSE(app.pending_run());
  EXPECT_EQ(app.session().query_generation(), before);

  app.request_run(update);
  // confirm_pending starts the statement, and query_generation goes up by one.
  app.confirm_pending();
  EXPECT_FALSE(app.pending_run());
  EXPECT_EQ(app.session().query_generation(), before + 1);
  app.session().settle();
  // rfind(prefix, 0) == 0 is a starts-with check on the rows-affected message. The text after the
  // middle dot is not checked.
  EXPECT_EQ(app.session().status().message.rfind("1 rows affected \u00b7 ", 0), 0u)
      << app.session().status().message;
  EXPECT_EQ(app.session().history().back().sql, update);

  // A SELECT runs at once without a question.
  app.request_run("SELECT 1");
  EXPECT_FALSE(app.pending_run());
  EXPECT_EQ(app.session().query_generation(), before + 2);
  app.session().settle();
}

TEST(DbClientApp, EditorRunsTheStatementAtTheCaretOrTheWholeScript) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  vumo_ui::CodeEditor& editor = app.workspace().editor();
  // Lays out a 1280×800 window and draws it. Each check on the editor's marks follows such a
  // frame.
  const auto frame = [&] {
    vumo_ui::RecordingScene scene;
    vumo_ui::MonoTextRenderer renderer;
    app.layout({0, 0, 1280, 800}, std::chrono::steady_clock::now());
    app.draw(scene, renderer, vumo_ui::Theme::dark_theme());
  };

  // Two SELECTs: the one at the caret (the end) runs, without a question.
  editor.set_text("SELECT 1 AS one;\nSELECT 2 AS two;");
  // run_editor(false) runs only the statement at the caret. After set_text the caret is at the
  // end, inside the second SELECT, so the result has the single column "two".
  app.run_editor(false);
  EXPECT_FALSE(app.pending_run());
  app.session().settle();
  ASSERT_TRUE(app.session().query_result());
  EXPECT_EQ(app.session().query_result()->columns, std::vector<std::string>{"two"});
  frame();
  ASSERT_EQ(editor.marks().size(), 1u) << "the statement that ran is highlighted";
  EXPECT_EQ(editor.marks()[0].begin, editor.text().find("SELECT 2"));

  // The script asks once for its destructive statements, stops at the
  // failing one and marks it.
  const std::string script =
      "CREATE TABLE s (x);\nINSERT INTO s VALUES (1);\nSELECT * FROM nope;\n"
      "INSERT INTO s VALUES (2);";
  editor.set_text(script);
  // run_editor(true) runs the whole script. Statements 0, 1 and 3 (the CREATE and both INSERTs)
  // are destructive and are asked about together in one question; the SELECT at index 2 is not.
  app.run_editor(true);
  ASSERT_TRUE(app.pending_run());
  EXPECT_EQ(app.pending_run()->destructive, (std::vector<std::size_t>{0, 1, 3}));
  app.confirm_pending();
  app.session().settle();
  ASSERT_TRUE(app.session().script());
  // The script stops at index 2. The mark covers the failing SELECT in the theme's danger colour
  // at 25% alpha.
  EXPECT_EQ(app.session().script()->failed, 2u);
  frame();
  ASSERT_EQ(editor.marks().size(), 1u);
  EXPECT_EQ(editor.marks()[0].begin, script.find("SELECT * FROM nope"));
  EXPECT_EQ(editor.marks()[0].color, vumo_ui::Theme::dark_theme().colors.danger.with_alpha_f(0.25));
  // A count of 1 shows the first INSERT ran and the one after the failure did not.
  run_and_settle(app, "SELECT count(*) FROM s");
  ASSERT_EQ(app.session().query_result()->rows.size(), 1u);
  EXPECT_EQ(app.session().query_result()->rows[0][0], CellValue(std::int64_t{1}));

  // An edit takes the marks away; an editor without statements runs nothing.
  editor.set_text("-- nothing here");
  frame();
  EXPECT_TRUE(editor.marks().empty());
  app.run_editor(true);
  EXPECT_EQ(app.session().status(), SessionStatus::failed("No statement to run"));
}

// Escape (or Stop) cancels the statement the editor started, on every engine,
// and the connection serves the next one.
TEST(DbClientAppServers, EscapeStopsTheEditorsStatementOnEveryEngine) {
  TempDir dir;
  std::optional<ConnectionConfig> pg = test_server_config(EngineKind::PostgreSQL);
  std::optional<ConnectionConfig> my = test_server_config(EngineKind::MySQL);
  ASSERT_TRUE(pg && my);
  pg->id = Uuid::random();
  my->id = Uuid::random();
  const ConnectionConfig lite = sqlite_entry("Lite", dir.path / "lite.db");
  // Each case pairs a connection with a statement that only ends when cancelled: 60 s sleeps on
  // the servers and an unbounded recursive CTE on SQLite.
  const struct {
    ConnectionConfig config;
    const char* endless;
  } cases[] = {
      {*pg, "SELECT pg_sleep(60)"},
      {*my, "SELECT SLEEP(60)"},
      {lite,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n"},
  };
  vdoc::Document doc;
  DbClientApp app(Session(), true);
  app.synchronise(doc);
  // replace_connections sets the session's list directly. Each loop iteration activates one entry
  // by index and connects it.
  app.session().replace_connections({cases[0].config, cases[1].config, cases[2].config});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(engine_label(cases[i].config.engine)));
    app.session().set_active_index(i);
    app.session().connect_active();
    app.session().settle();
    ASSERT_TRUE(app.session().connected()) << app.session().status().message;
    app.workspace().editor().set_text(cases[i].endless);
    const auto started = std::chrono::steady_clock::now();
    app.run_editor(false);
    // Waits up to about 5 s for the worker to report the statement as running, so the Escapes
    // below act on a live statement.
    for (int k = 0; k < 5000 && !app.session().worker().statement_running(); ++k) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(app.session().running());
    // An open find bar closes on the first Escape; the statement goes on.
    app.workspace().editor().set_focused(true);
    app.workspace().editor().open_find(false);
    ASSERT_TRUE(
        app.handle_event(vumo_ui::Event{vumo_ui::KeyPress{.key = vumo_ui::Key::Escape}, 0}));
    EXPECT_FALSE(app.workspace().editor().find_bar().is_open());
    EXPECT_TRUE(app.session().running());
    EXPECT_NE(app.session().status(), SessionStatus::running("Cancelling query\u2026"));
    // The second Escape cancels. The status shows "Cancelling query…" until settle.
    ASSERT_TRUE(
        app.handle_event(vumo_ui::Event{vumo_ui::KeyPress{.key = vumo_ui::Key::Escape}, 0}));
    EXPECT_EQ(app.session().status(), SessionStatus::running("Cancelling query\u2026"));
    app.session().settle();
    // Cancelling must finish within 30 s, half of the servers' sleep. The same connection then
    // runs a new statement to completion.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(app.session().status(), SessionStatus::idle());
    EXPECT_FALSE(app.session().running());
    run_and_settle(app, "SELECT 1");
    EXPECT_EQ(app.session().status().kind, StatusKind::Finished) << app.session().status().message;
  }
}

// The toolbar, the palette and the question before closing follow the
// transaction on every engine.
TEST(DbClientAppServers, TransactionsAreVisibleAndClosingAsks) {
  TempDir dir;
  std::optional<ConnectionConfig> pg = test_server_config(EngineKind::PostgreSQL);
  std::optional<ConnectionConfig> my = test_server_config(EngineKind::MySQL);
  ASSERT_TRUE(pg && my);
  pg->id = Uuid::random();
  my->id = Uuid::random();
  const ConnectionConfig lite = sqlite_entry("Lite", dir.path / "tx.db");
  vdoc::Document doc;
  DbClientApp app(Session(), true);
  app.synchronise(doc);
  app.session().replace_connections({*pg, *my, lite});
  // Looks up the "db.transaction" node in the accessibility tree. An empty result means no
  // transaction indicator is shown.
  const auto transaction_node = [&]() -> std::optional<vumo_ui::AccessNode> {
    auto tree = app.accessibility();
    if (!tree) return std::nullopt;
    const vumo_ui::AccessNode* node = tree->find("db.transaction");
    return node ? std::optional<vumo_ui::AccessNode>(*node) : std::nullopt;
  };
  // Runs a pass and returns the search target of the "Transaction" entry. Its verb name tells
  // whether the entry begins or commits; an empty string means the entry was not found.
  const auto default_verb = [&] {
    app.synchronise(doc);
    for (const auto& result : app.search("transaction", 10)) {
      if (result.title == "Transaction") return result.target;
    }
    return std::string();
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    app.session().set_active_index(i);
    app.session().connect_active();
    app.session().settle();
    ASSERT_TRUE(app.session().connected()) << app.session().status().message;
    EXPECT_FALSE(transaction_node());
    // With no transaction open, close_requested returns true straight away.
    EXPECT_TRUE(app.close_requested()) << "nothing to lose";
    EXPECT_NE(default_verb().find("begin"), std::string::npos);

    // BEGIN opens a transaction on every engine. The indicator then appears with a commit verb,
    // and a plain SELECT inside leaves it open.
    run_and_settle(app, "BEGIN");
    EXPECT_TRUE(app.session().in_transaction());
    ASSERT_TRUE(transaction_node());
    EXPECT_NE(transaction_node()->find("db.transaction.commit"), nullptr);
    EXPECT_NE(default_verb().find("commit"), std::string::npos) << default_verb();
    run_and_settle(app, "SELECT 1");
    EXPECT_TRUE(app.session().in_transaction()) << "a statement inside keeps it open";
    // Even indices commit and odd ones roll back, so both ways of ending a transaction are
    // covered.
    run_and_settle(app, i % 2 == 0 ? "COMMIT" : "ROLLBACK");
    EXPECT_FALSE(app.session().in_transaction());
    EXPECT_FALSE(transaction_node());
  }

  // Closing with a transaction open asks; Stay keeps the window, Commit
  // commits and then closes.
  run_and_settle(app, "CREATE TABLE kept (x INTEGER)");
  run_and_settle(app, "BEGIN");
  run_and_settle(app, "INSERT INTO kept VALUES (1)");
  // With an uncommitted row, close_requested returns false and a question appears with stay,
  // commit and stop actions.
  EXPECT_FALSE(app.close_requested());
  auto tree = app.accessibility();
  ASSERT_TRUE(tree && tree->find("db.close.commit"));
  // Stay raises no quit request, and asking to close again still refuses.
  EXPECT_TRUE(app.action("db.close.stay", vumo_ui::ActionKind::Default, std::nullopt));
  EXPECT_FALSE(app.take_quit_request());
  EXPECT_FALSE(app.close_requested());
  // Commit raises a quit request once the commit has settled and a pass has run. The committed row
  // is then readable.
  EXPECT_TRUE(app.action("db.close.commit", vumo_ui::ActionKind::Default, std::nullopt));
  app.session().settle();
  app.synchronise(doc);
  EXPECT_TRUE(app.take_quit_request());
  EXPECT_FALSE(app.session().in_transaction());
  run_and_settle(app, "SELECT count(*) FROM kept");
  ASSERT_EQ(app.session().query_result()->rows.size(), 1u);
  EXPECT_EQ(app.session().query_result()->rows[0][0], CellValue(std::int64_t{1}));

  // Closing while a statement runs asks to stop it first.
  app.workspace().editor().set_text(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  app.run_editor(false);
  EXPECT_FALSE(app.close_requested());
  EXPECT_TRUE(app.action("db.close.stop", vumo_ui::ActionKind::Default, std::nullopt));
  app.session().settle();
  app.synchronise(doc);
  EXPECT_TRUE(app.take_quit_request());
}

TEST(DbClientApp, HistoryKeepsTheLastTwentyRuns) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string s = sample_id(app);
  // The demo query plus 25 runs gives generations 1 to 26. Only the last 20, generations 7 to 26,
  // are kept.
  for (int i = 1; i <= 25; ++i) run_and_settle(app, "SELECT " + std::to_string(i));
  const auto& history = app.session().history();
  ASSERT_EQ(history.size(), 20u);
  // The demo query had generation 1; "SELECT 1" … "SELECT 5" had 2 … 6.
  for (Generation g = 1; g <= 6; ++g) {
    EXPECT_EQ(error_of(app.execute_operation(RunHistory{s, g})),
              "the local history entry is no longer available");
  }
  EXPECT_EQ(history.front().generation, 7u);
  EXPECT_EQ(history.front().sql, "SELECT 6");
  // Rerunning generation 7 appends a new entry with the next generation, 27, and the oldest entry
  // is dropped to keep 20.
  ASSERT_EQ(error_of(app.execute_operation(RunHistory{s, 7})), "ok");
  app.session().settle();
  EXPECT_EQ(app.session().history().back().sql, "SELECT 6");
  EXPECT_EQ(app.session().history().back().generation, 27u);
}

TEST(DbClientApp, RolledBackTransactionLeavesTheSampleUnchanged) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  // BEGIN, UPDATE and ROLLBACK each finish with a "rows affected" message. Afterwards no track
  // keeps the changed name.
  for (const char* sql : {"BEGIN", "UPDATE tracks SET name = 'changed'", "ROLLBACK"}) {
    run_and_settle(app, sql);
    EXPECT_EQ(app.session().status().kind, StatusKind::Finished) << sql;
    EXPECT_NE(app.session().status().message.find("rows affected"), std::string::npos);
  }
  run_and_settle(app, "SELECT count(*) FROM tracks WHERE name = 'changed'");
  ASSERT_TRUE(app.session().query_result());
  EXPECT_EQ(display_text(app.session().query_result()->rows.at(0).at(0)), "0");
}

// ---- CSV export ----------------------------------------------------------------------

struct PickerProbe {
  std::mutex mutex;
  std::optional<vumo_ui::SaveDialog> dialog;
  std::string thread;
};

// Returns a Picker that records its request in the probe and then gives the fixed reply. The probe
// is held by shared_ptr, so it outlives the picker thread and the test can read it afterwards.
vumo_ui::Picker answering(vumo_ui::PickReply reply, std::shared_ptr<PickerProbe> probe) {
  return [reply, probe](const vumo_ui::PickContext& context) {
    char name[32] = {};
    // Linux thread names hold at most 15 characters plus the terminator, which is why the export
    // thread reads back as "db-client-expor".
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(probe->mutex);
    probe->dialog = context.dialog;
    probe->thread = name;
    return reply;
  };
}

TEST(DbClientApp, ExportCsvThroughThePicker) {
  // Cleared so the environment variable plays no part in the picks below.
  unsetenv("VUMO_PICK_PATH");
  TempDir dir;
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string s = sample_id(app);
  const Generation g = app.session().result_generation();
  const fs::path target = dir.path / "out.csv";
  const fs::path existing = dir.path / "existing.csv";
  { std::ofstream(existing) << "keep me\n"; }

  // Each case gives the picker's reply, the poll outcome expected for it and the session status
  // expected afterwards.
  struct Case {
    vumo_ui::PickReply reply;
    Poll poll;
    SessionStatus status;  // message "*" = starts with the prefix before it
  };
  const std::vector<Case> cases{
      {vumo_ui::PickReply::path(target.string()), Poll::Completed,
       SessionStatus::finished("Exported 8 rows to " + target.string())},
      {vumo_ui::PickReply::cancelled(), Poll::Completed, SessionStatus::idle()},
      {vumo_ui::PickReply::error("no portal"), Poll::Failed,
       SessionStatus::failed("Couldn't open the save dialog: no portal")},
      {vumo_ui::PickReply::closed(), Poll::Failed,
       SessionStatus::failed("CSV save dialog closed unexpectedly")},
      // The dialog asked before an existing file was chosen: it is replaced.
      {vumo_ui::PickReply::path(existing.string()), Poll::Completed,
       SessionStatus::finished("Exported 8 rows to " + existing.string())},
      {vumo_ui::PickReply::path((dir.path / "missing" / "out.csv").string()), Poll::Failed,
       SessionStatus::failed("CSV export failed: No such file or directory")},
  };
  // n gives each case its own operation id.
  std::uint8_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.message);
    auto probe = std::make_shared<PickerProbe>();
    // A fresh probe per case, so each check sees only that case's request.
    app.set_export_picker(answering(c.reply, probe));
    ASSERT_EQ(start(app, n, ExportCsv{s, g}).kind, Start::Pending);
    // While the picker runs, the status asks the user to choose a place to save.
    EXPECT_EQ(app.session().status(), SessionStatus::running("Choose where to save the CSV\u2026"));
    const auto done = wait_for(app, n++);
    EXPECT_EQ(done.kind, c.poll);
    const SessionStatus& status = app.session().status();
    EXPECT_EQ(status.kind, c.status.kind);
    const auto star = c.status.message.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(status.message, c.status.message);
    } else {
      EXPECT_EQ(status.message.substr(0, star), c.status.message.substr(0, star));
      EXPECT_GT(status.message.size(), star);
    }
    // Failures are reported by the poll and the status with the same code-free text.
    if (done.kind == Poll::Failed) {
      EXPECT_EQ(done.code, "db_client.operation_failed");
      EXPECT_EQ(done.message, status.message);
    }
    std::lock_guard lock(probe->mutex);
    ASSERT_TRUE(probe->dialog);
    EXPECT_EQ(probe->dialog->title, "Export query results");
    EXPECT_EQ(probe->dialog->accept_label, "Export CSV");
    EXPECT_EQ(probe->dialog->suggested_name, "query-results.csv");
    EXPECT_EQ(
        probe->dialog->filters,
        std::vector{vumo_ui::FileFilter::named("CSV (comma-separated values)").glob("*.csv")});
    // Every request is made on the export thread, not on the test's thread.
    EXPECT_EQ(probe->thread, "db-client-expor");
  }
  // The replaced file ends up byte-equal to the fresh export. The demo result writes a quoted
  // header plus 8 rows, giving 9 newlines.
  EXPECT_EQ(read_file(existing), read_file(target));
  const std::string csv = read_file(target);
  EXPECT_EQ(csv.rfind("\"album\",\"artist\",\"rating\",\"release_date\"\n", 0), 0u) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);
}

TEST(DbClientApp, ExportWritesTheSnapshotAndRefusesASecondRequest) {
  unsetenv("VUMO_PICK_PATH");
  TempDir dir;
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string s = sample_id(app);
  const fs::path target = dir.path / "snapshot.csv";
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The picker blocks until release is set or the app abandons the pick, keeping the export in its
  // selection phase.
  app.set_export_picker([release, target](const vumo_ui::PickContext& context) {
    while (!release->load() && !context.abandoned()) std::this_thread::sleep_for(1ms);
    return vumo_ui::PickReply::path(target.string());
  });
  const Generation g = app.session().result_generation();
  ASSERT_EQ(error_of(app.execute_operation(ExportCsv{s, g})), "ok");
  // While one pick is open, a second export is refused both through execute_operation and as a
  // tracked start.
  EXPECT_EQ(error_of(app.execute_operation(ExportCsv{s, g})),
            "an export destination is already being selected");
  EXPECT_EQ(start(app, 1, ExportCsv{s, g}).error,
            "an export destination is already being selected");

  // A query run while the dialog is open does not change what is written.
  run_and_settle(app, "SELECT 1 AS x");
  release->store(true);
  // Passes until the status reports the export, for at most 20 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (app.session().status().message.rfind("Exported", 0) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    app.synchronise(doc);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(app.session().status(),
            SessionStatus::finished("Exported 8 rows to " + target.string()));
  const std::string csv = read_file(target);
  EXPECT_EQ(csv.rfind("\"album\",", 0), 0u);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

// encode_command supplies both the kind and the payload, so commands go through the same
// start_operation entry point as operations.
vumo_ui::OperationStart start_command(DbClientApp& app, std::uint8_t n, const DbCommand& command,
                                      Mode mode) {
  const auto encoded = encode_command(command);
  return app.start_operation(op_id(n), mode, encoded.kind, encoded.payload);
}

TEST(DbClientApp, WindowCommands) {
  vdoc::Document doc;
  DbClientApp app(Session::demo(), true);
  app.synchronise(doc);
  const std::string cid = sample_id(app);

  // A column found by search opens its table's rows with the column in view.
  ASSERT_EQ(
      start_command(app, 1, command::ShowColumn{cid, "main", "tracks", "unit_price"}, Mode::Tracked)
          .kind,
      Start::Pending);
  // ShowColumn browses the column's table. It completes with connects_or_browses set, shows the
  // Data tab and selects tracks.
  const auto shown = wait_for(app, 1);
  EXPECT_EQ(shown.kind, Poll::Completed);
  EXPECT_TRUE(shown.connects_or_browses);
  EXPECT_EQ(app.workspace().tab(), WorkspaceTab::Data);
  ASSERT_TRUE(app.session().selected_relation());
  EXPECT_EQ(app.session().selected_relation()->name, "tracks");
  vumo_ui::RecordingScene scene;
  testing::FixedWidthRenderer renderer;
  // Lays out and draws a 900×600 window so the grid has column widths and a scroll range.
  app.layout({0, 0, 900, 600}, std::chrono::steady_clock::now());
  app.draw(scene, renderer, vumo_ui::Theme::dark_theme());
  const QueryResult& page = *app.session().data_page();
  const auto& widths = app.workspace().data_tab().grid().column_widths();
  const auto at = std::find(page.columns.begin(), page.columns.end(), "unit_price");
  ASSERT_NE(at, page.columns.end());
  // Sums the widths of the columns left of unit_price. That sum, clamped to the grid's maximum
  // scroll, is where the grid must have scrolled.
  double left = 0;
  for (auto i = 0; i < at - page.columns.begin(); ++i) left += widths[static_cast<std::size_t>(i)];
  EXPECT_GT(left, 0);
  EXPECT_DOUBLE_EQ(app.workspace().data_tab().grid().scroll_x(),
                   std::min(left, app.workspace().data_tab().grid().max_scroll_x()));
  EXPECT_GT(app.workspace().data_tab().grid().scroll_x(), 0);

  // Refusals name what is missing; they leave nothing to follow.
  const auto refused =
      start_command(app, 2, command::ShowColumn{cid, "main", "no_table", "x"}, Mode::Tracked);
  EXPECT_EQ(refused.kind, Start::Error);
  EXPECT_EQ(refused.error, "table is no longer available in the active schema");
  // StopStatement with nothing running is refused with an Error.
  EXPECT_EQ(start_command(app, 3, command::StopStatement{}, Mode::Immediate).error,
            "No statement is running");
  // A payload whose "command" field is a number is refused with the parse error shown.
  EXPECT_EQ(app.start_operation(op_id(3), Mode::Immediate, COMMAND_KIND, "{\"command\":1}").error,
            "missing field `command`");

  // Switch theme asks the host once.
  EXPECT_EQ(start_command(app, 4, command::SwitchTheme{}, Mode::Immediate).kind, Start::Completed);
  EXPECT_EQ(app.take_theme_request(), vumo_ui::ThemeChoice::Toggle);
  EXPECT_EQ(app.take_theme_request(), std::nullopt);

  // New connection opens the dialog.
  EXPECT_EQ(start_command(app, 5, command::NewConnection{}, Mode::Immediate).kind,
            Start::Completed);
  EXPECT_TRUE(app.workspace().dialog().is_open());
}

// Reload schema shows a table another connection created meanwhile and
// keeps the selected relation.
TEST(DbClientApp, ReloadSchemaSeesTablesMadeElsewhere) {
  TempDir dir;
  const fs::path file = dir.path / "shared.sqlite";
  {
    // Creates the file with one table through SQLite directly, before the app opens it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE first(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  vdoc::Document doc;
  DbClientApp app(Session(), true);
  // The connection is added to the session directly. settle completes its connect, and the pass
  // publishes the catalog and selects a relation.
  app.session().add_connection(sqlite_entry("File", file), "");
  app.session().settle();
  app.synchronise(doc);
  ASSERT_TRUE(app.session().connected());
  ASSERT_TRUE(app.session().selected_relation());
  const std::string cid = app.session().active()->id.to_string();
  {
    // A second table made through a separate handle. The app's loaded catalog does not list it
    // until the schema is reloaded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE second(b)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(app.session().catalog().find("main", "second"), nullptr);
  ASSERT_EQ(start_command(app, 1, command::ReloadSchema{cid}, Mode::Tracked).kind, Start::Pending);
  EXPECT_EQ(wait_for(app, 1).kind, Poll::Completed);
  EXPECT_NE(app.session().catalog().find("main", "second"), nullptr);
  // After the reload the catalog holds two relations, first and second, and the selection stays on
  // first.
  EXPECT_EQ(app.session().selected_relation()->name, "first");
  EXPECT_EQ(app.session().status().message, "Schema reloaded \u00b7 2 relations");
  // A random id matches no open connection and is refused.
  EXPECT_EQ(
      start_command(app, 2, command::ReloadSchema{Uuid::random().to_string()}, Mode::Tracked).error,
      "the connection is no longer open");
}

}  // namespace
}  // namespace db_client
