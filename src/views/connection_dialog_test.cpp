/*
 * Exercises ConnectionDialog through its public calls: port parsing, refusal of unusable texts,
 * the name and port that follow their defaults, New/Edit/Duplicate records, the probe handshake
 * (request_save or request_test, then probe_finished), the TLS page, the drawn layout, pointer and
 * keyboard events, the accessibility tree and actions by control id. Most tests use Fixture, which
 * opens the dialog and draws one frame so the rectangles draw() records exist before any press is
 * sent. Layout numbers assume FixedWidthRenderer's measurements and the 1280 × 800 window. Tests
 * that touch files create them under TempDir and remove them, and FilePathsAreExpanded overrides
 * HOME and restores it.
 */
#include "views/connection_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "views/testing_renderer.h"
#include "views/workspace_palette.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using testing::ops_of;
using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::Event;
using vumo_ui::Key;
using vumo_ui::KeyPress;
using vumo_ui::Point;
using vumo_ui::PointerMove;
using vumo_ui::PointerPress;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::SceneOp;
using vumo_ui::Theme;
using F = DialogField;

// Every Fixture draws into this window, so the centred box of ServerFrame follows from it: a 460 ×
// 548 box gives x0 = (1280 − 460) / 2 = 410 and y0 = (800 − 548) / 2 = 126.
constexpr Rect WINDOW{0, 0, 1280, 800};

// A pointer press at (x, y) with the event's other fields at their defaults; Presses builds its
// right-button press separately.
Event press(double x, double y) {
  return Event{PointerPress{.pos = {x, y}}};
}
// The second Event member is the modifier bitmask, e.g. vumo_ui::mods::SHIFT for Shift+Tab; 0
// means no modifier.
Event key(Key k, unsigned modifiers = 0) {
  return Event{KeyPress{.key = k}, modifiers};
}

// An open dialog with one frame drawn, so its targets exist.
// True when `text` was drawn as a wrapped note: its lines (size 10.5), in
// order, joined by spaces.
bool drawn_note(const RecordingScene& scene, std::string_view text) {
  // Every text drawn at size 10.5 is joined with single spaces, so a sentence the dialog wrapped
  // over several lines can be matched as one string.
  std::string joined;
  for (const auto& t : scene.texts()) {
    if (t.size != 10.5) continue;
    if (!joined.empty()) joined += ' ';
    joined += t.text;
  }
  // A plain substring search, so the match may start or end in the middle of a drawn line.
  return joined.find(text) != std::string::npos;
}

// Holds the dialog with everything it needs to draw, and keeps the last frame in `scene` for
// inspection.
struct Fixture {
  ConnectionDialog dialog;
  FixedWidthRenderer renderer;
  Theme theme = Theme::dark_theme();
  RecordingScene scene;

  // Presses are matched against the last frame's targets, so a frame is drawn once before any test
  // sends an event.
  Fixture() {
    dialog.open();
    redraw();
  }
  void redraw() {
    scene.clear();
    dialog.draw(scene, renderer, theme, WINDOW);
  }
  // Redraws only while the dialog is still open; after a close, `scene` keeps the last frame that
  // was drawn while open.
  ConnectionDialog::Outcome send(const Event& e) {
    auto outcome = dialog.handle_event(e);
    if (dialog.is_open()) redraw();
    return outcome;
  }
};

// Each case runs on a fresh dialog. Accepted: one optional "+", ASCII digits only, a value from 1
// to 65535, with leading zeros allowed ("00080" → 80). Everything else must be refused, including
// surrounding spaces, "-", an empty text, a lone "+", "++", non-ASCII digits and a count too large
// to fit. SQLite ignores its port text and saves 0.
TEST(ConnectionDialog, PortTexts) {
  const struct {
    std::string text;
    EngineKind engine;
    std::optional<std::uint16_t> port;  // none: refused
  } cases[] = {
      {"5432", EngineKind::PostgreSQL, 5432},
      {"+5432", EngineKind::PostgreSQL, 5432},
      {"65535", EngineKind::PostgreSQL, 65535},
      {"00080", EngineKind::MySQL, 80},
      {"1", EngineKind::MySQL, 1},
      {"0", EngineKind::PostgreSQL, std::nullopt},
      {"59387x", EngineKind::PostgreSQL, std::nullopt},
      {"99999", EngineKind::PostgreSQL, std::nullopt},
      {"65536", EngineKind::PostgreSQL, std::nullopt},
      {"-1", EngineKind::PostgreSQL, std::nullopt},
      {" 5432", EngineKind::PostgreSQL, std::nullopt},
      {"5432 ", EngineKind::MySQL, std::nullopt},
      {"", EngineKind::PostgreSQL, std::nullopt},
      {"+", EngineKind::MySQL, std::nullopt},
      {"++1", EngineKind::PostgreSQL, std::nullopt},
      {"99999999999999999999", EngineKind::MySQL, std::nullopt},
      {"\xd9\xa1", EngineKind::PostgreSQL, std::nullopt},  // Arabic-Indic one
      {"x", EngineKind::SQLite, 0},                        // SQLite has no port
  };
  for (const auto& c : cases) {
    ConnectionDialog dialog;
    dialog.open();
    dialog.switch_engine(c.engine);
    // Set after switch_engine, so the text counts as typed and no engine default replaces it.
    dialog.set_text(F::Port, c.text);
    // The file path matters only in the SQLite case; ticking create_file means /tmp/x.db does not
    // have to exist.
    dialog.set_text(F::FilePath, "/tmp/x.db");
    dialog.set_create_file(true);
    const auto saved = dialog.save();
    if (c.port) {
      ASSERT_TRUE(saved) << "'" << c.text << "': " << dialog.message();
      EXPECT_EQ(saved->port, *c.port) << "'" << c.text << "'";
      continue;
    }
    // A refused port must not fall back to the engine default: save() returns none, the dialog
    // stays open with Port focused and a fixed message.
    EXPECT_FALSE(saved) << "'" << c.text << "' must never become a default port";
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(dialog.focused(), F::Port);
    EXPECT_EQ(dialog.message(), "The port must be a number from 1 to 65535.");
  }
}

// Texts an engine must never be handed: the dialog names the field and
// keeps everything open; nothing is saved.
TEST(ConnectionDialog, RefusesTextsThatWouldBecomeOptions) {
  const struct {
    F field;
    std::string text;
    std::string message_start;
  } cases[] = {
      {F::Host, "db host", "The host may not contain spaces"},
      {F::Host, "h sslmode=disable", "The host may not contain spaces"},
      {F::Host, "sslmode=disable", "The host is a host name or an IP address"},
      {F::Host, "db'x", "The host may contain only"},
      {F::Host, "a,b", "The host may contain only"},
      {F::Host, "-oProxyCommand", "The host may contain only"},
      {F::Host, std::string("db\0x", 4), "The host may not contain control"},
      {F::Database, "shop'; DROP", "The database name may not contain quotes"},
      {F::Database, "a\"b", "The database name may not contain quotes"},
      {F::Database, "a\\b", "The database name may not contain quotes"},
      {F::User, "ann\nbob", "The user name may not contain control"},
      {F::Password, std::string("pw\0", 3), "The password may not contain a NUL"},
      {F::Name, "two\nlines", "The name may not contain control"},
  };
  for (const auto& c : cases) {
    ConnectionDialog dialog;
    dialog.open();
    // set_text on a field of the current engine (PostgreSQL, General page); every case picks a
    // field the engine shows.
    dialog.set_text(c.field, c.text);
    EXPECT_FALSE(dialog.save()) << c.text;
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(dialog.focused(), c.field) << c.text;
    EXPECT_TRUE(dialog.message().starts_with(c.message_start)) << dialog.message();
    // A refused save must also put the message into the tree as a top-level child with role
    // "alert" whose label is the message.
    const auto tree = dialog.accessibility();
    ASSERT_TRUE(tree);
    bool alert = false;
    for (const auto& child : tree->children) {
      alert = alert || (child.role == "alert" && child.label == dialog.message());
    }
    EXPECT_TRUE(alert) << "the message reaches screen readers";
  }
  // A PostgreSQL socket directory and an IPv6 address are hosts too.
  for (std::string host : {"/var/run/postgresql", "::1", "fe80::1%eth0", "db-1.example_x"}) {
    ConnectionDialog dialog;
    dialog.open();
    dialog.set_text(F::Host, host);
    EXPECT_TRUE(dialog.save()) << host << ": " << dialog.message();
  }
}

// The name follows "database @ host", or the host alone when the database is empty; SQLite
// suggests from the file name. The port follows the engine default. Both stop following once the
// user types into them.
TEST(ConnectionDialog, NameAndPortFollowTheirDefaultsUntilTyped) {
  ConnectionDialog dialog;
  dialog.open();
  EXPECT_EQ(dialog.text(F::Name), "localhost");
  EXPECT_EQ(dialog.text(F::Port), "5432");
  dialog.set_text(F::Database, "shop");
  EXPECT_EQ(dialog.text(F::Name), "shop @ localhost");
  dialog.set_text(F::Host, "db.example");
  EXPECT_EQ(dialog.text(F::Name), "shop @ db.example");

  dialog.switch_engine(EngineKind::MySQL);
  EXPECT_EQ(dialog.text(F::Port), "3306");
  dialog.switch_engine(EngineKind::SQLite);
  // SQLite has no port, and with no file yet there is nothing to suggest a name from.
  EXPECT_EQ(dialog.text(F::Port), "");
  EXPECT_EQ(dialog.text(F::Name), "");
  dialog.set_text(F::FilePath, "/data/music.sqlite");
  // The folder and the extension are dropped from the file path: "/data/music.sqlite" gives
  // "music".
  EXPECT_EQ(dialog.text(F::Name), "music");
  dialog.switch_engine(EngineKind::PostgreSQL);
  EXPECT_EQ(dialog.text(F::Port), "5432");
  // Host and Database kept their texts while SQLite hid them, so the server suggestion and port
  // return.
  EXPECT_EQ(dialog.text(F::Name), "shop @ db.example");

  // Typed texts stay, whatever follows.
  dialog.set_text(F::Port, "6000");
  dialog.switch_engine(EngineKind::MySQL);
  EXPECT_EQ(dialog.text(F::Port), "6000");
  // Text typed through an input event is appended to the suggestion and makes the name the user's;
  // later host changes no longer rename it.
  dialog.focus(F::Name);
  (void)dialog.handle_event(Event{vumo_ui::TextInputEvent{.text = "!"}});
  EXPECT_EQ(dialog.text(F::Name), "shop @ db.example!");
  dialog.set_text(F::Host, "other");
  EXPECT_EQ(dialog.text(F::Name), "shop @ db.example!");

  // A name emptied by the user is saved as the suggestion.
  dialog.set_text(F::Name, "  ");
  const auto saved = dialog.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "shop @ other");
  EXPECT_EQ(saved->port, 6000);
}

TEST(ConnectionDialog, SaveBuildsTheRecordAndCloses) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.switch_engine(EngineKind::SQLite);
  // A blank name is not what fails: SQLite without a file path is refused and the file path is
  // focused.
  dialog.set_text(F::Name, "   ");
  const auto untitled = dialog.save();
  EXPECT_FALSE(untitled) << "a SQLite connection needs its file";
  EXPECT_EQ(dialog.focused(), F::FilePath);
  EXPECT_EQ(dialog.message(), "Choose a SQLite database file.");

  // Reopening resets the message, the host text and the focus left by the earlier refusal.
  dialog.open();
  EXPECT_EQ(dialog.message(), "") << "opening forgets the last message";
  EXPECT_EQ(dialog.text(F::Host), "localhost");
  EXPECT_EQ(dialog.focused(), F::Name);
  // The tab, the outer spaces and the trailing ideographic space (U+3000) are trimmed; the double
  // space inside stays, giving "Music  db".
  dialog.set_text(F::Name, "\t Music  db \u3000");
  dialog.set_text(F::Host, "db.example");
  dialog.set_text(F::Database, "music");
  dialog.set_text(F::User, "ann");
  dialog.set_text(F::Password, "s3cret ");
  // A file path typed while PostgreSQL is selected is not carried into the server record.
  dialog.set_text(F::FilePath, "/tmp/x.db");
  const auto server = dialog.save();
  ASSERT_TRUE(server) << dialog.message();
  EXPECT_EQ(server->name, "Music  db");
  EXPECT_EQ(server->engine, EngineKind::PostgreSQL);
  EXPECT_EQ(server->host, "db.example");
  EXPECT_EQ(server->port, 5432);
  EXPECT_EQ(server->database, "music");
  EXPECT_EQ(server->user, "ann");
  EXPECT_EQ(server->password, "s3cret ") << "a password is kept as typed";
  EXPECT_EQ(server->file_path, "") << "only the engine's own fields are saved";
  EXPECT_FALSE(server->is_sample);
  EXPECT_FALSE(server->connected);
  EXPECT_FALSE(dialog.is_open());
  EXPECT_EQ(dialog.focused(), std::nullopt);
  // The id's text form is the 36-character UUID layout with '4' at index 14, the version digit of
  // a random UUID, and each New save makes a fresh one.
  const std::string id = server->id.to_string();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');

  // An empty host is accepted and saved empty, not replaced by "localhost".
  dialog.open();
  dialog.set_text(F::Host, "");
  const auto empty_host = dialog.save();
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "") << "an empty host means localhost and stays empty";
  EXPECT_NE(empty_host->id, server->id);

  // The password typed here must not reach the SQLite record, as checked further down.
  dialog.open();
  dialog.switch_engine(EngineKind::SQLite);
  dialog.set_text(F::Password, "never");
  dialog.set_text(F::FilePath, "/nonexistent-dir/x.db");
  EXPECT_FALSE(dialog.save()) << "a missing file is not opened by default";
  EXPECT_EQ(dialog.focused(), F::FilePath);
  EXPECT_EQ(dialog.message(),
            "There is no file at /nonexistent-dir/x.db. Choose an existing database, or tick "
            "\u201cCreate a new database file\u201d.");
  // The Toggle action on the check box's id ticks it, which lets a missing file be saved.
  EXPECT_TRUE(dialog.action("db.modal.create-file", ActionKind::Toggle, std::nullopt).handled);
  EXPECT_TRUE(dialog.create_file());
  const auto file = dialog.save();
  ASSERT_TRUE(file) << dialog.message();
  // With no name typed, the name comes from the file: "x.db" gives "x".
  EXPECT_EQ(file->name, "x");
  EXPECT_EQ(file->file_path, "/nonexistent-dir/x.db");
  EXPECT_TRUE(file->create_file);
  EXPECT_EQ(file->port, 0);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->password, "");

  // An existing file needs no tick; a folder is never a database.
  dialog.open();
  EXPECT_FALSE(dialog.create_file()) << "each open starts unticked";
  dialog.switch_engine(EngineKind::SQLite);
  const std::string existing = ::testing::TempDir() + "/dbc_dialog_existing.db";
  // Creates an empty file, which is enough for the existence check.
  std::ofstream(existing).flush();
  dialog.set_text(F::FilePath, existing);
  const auto opened = dialog.save();
  ASSERT_TRUE(opened) << dialog.message();
  EXPECT_FALSE(opened->create_file);
  std::filesystem::remove(existing);
  dialog.open();
  dialog.switch_engine(EngineKind::SQLite);
  // TempDir is a folder, refused with a message ending in " is a folder, not a database file.".
  dialog.set_text(F::FilePath, ::testing::TempDir());
  EXPECT_FALSE(dialog.save());
  EXPECT_TRUE(dialog.message().ends_with(" is a folder, not a database file.")) << dialog.message();
}

// HOME is set to a fixed value so the expected paths do not depend on the machine. Only "~" and
// "~/" expand; "~bob/x.db" is treated as a relative path, and ":memory:" stays as typed instead of
// being joined to the current folder.
TEST(ConnectionDialog, FilePathsAreExpanded) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  setenv("HOME", "/home/ann", 1);
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::string typed;
    std::string path;
  } cases[] = {
      {"~/music.db", "/home/ann/music.db"}, {"~", "/home/ann"},
      {"/abs/x.db", "/abs/x.db"},           {"rel/x.db", cwd + "/rel/x.db"},
      {"~bob/x.db", cwd + "/~bob/x.db"},    {":memory:", ":memory:"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user_path(c.typed), c.path) << c.typed;
  // Restores HOME for later tests, or removes it again if it was unset before.
  if (home != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// A MySQL entry on a non-default port with no password, under a fresh random id on each call.
ConnectionConfig saved_entry() {
  ConnectionConfig entry;
  entry.id = Uuid::random();
  entry.name = "Shop";
  entry.engine = EngineKind::MySQL;
  entry.host = "db.example";
  entry.port = 3307;
  entry.database = "shop";
  entry.user = "app";
  return entry;
}

// Edit keeps the entry's id, while Duplicate and a plain open make new ones. Every other text
// comes from the entry.
TEST(ConnectionDialog, EditKeepsTheIdAndDuplicateMakesANewOne) {
  const ConnectionConfig entry = saved_entry();
  ConnectionDialog dialog;
  dialog.open_edit(entry);
  EXPECT_EQ(dialog.mode(), DialogMode::Edit);
  EXPECT_EQ(dialog.engine(), EngineKind::MySQL);
  EXPECT_EQ(dialog.text(F::Name), "Shop");
  EXPECT_EQ(dialog.text(F::Port), "3307");
  EXPECT_EQ(dialog.text(F::Password), "") << "a held password is never shown";
  ASSERT_TRUE(dialog.accessibility());
  // The tree's label names the mode: "Edit" here, "New database connection" after open().
  EXPECT_EQ(dialog.accessibility()->label, "Edit database connection");
  dialog.set_text(F::Host, "eu.example");
  // The entry's port counts as typed, so switching to PostgreSQL keeps 3307 instead of taking
  // 5432.
  dialog.switch_engine(EngineKind::PostgreSQL);
  EXPECT_EQ(dialog.text(F::Port), "3307") << "a stored port is the user's";
  const auto edited = dialog.save();
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->id, entry.id);
  EXPECT_EQ(edited->host, "eu.example");
  EXPECT_EQ(edited->name, "Shop");
  // Nothing was typed and the entry held no password, so the edited record has none.
  EXPECT_EQ(edited->password, "");

  // Duplicate copies every text except the name, which gains " (copy)", and the id, which is new.
  dialog.open_duplicate(entry);
  EXPECT_EQ(dialog.mode(), DialogMode::Duplicate);
  EXPECT_EQ(dialog.text(F::Name), "Shop (copy)");
  const auto copy = dialog.save();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id, entry.id);
  EXPECT_EQ(copy->host, "db.example");
  EXPECT_EQ(copy->port, 3307);

  // open() after a Duplicate goes back to New mode, and its default texts save on their own.
  dialog.open();
  EXPECT_EQ(dialog.mode(), DialogMode::New) << "a plain open starts a new entry";
  ASSERT_TRUE(dialog.save());
}

// Save tries the connection first: a failure keeps the dialog open with the
// error and offers "Save anyway" for exactly these texts.
TEST(ConnectionDialog, SaveWaitsForTheFirstConnect) {
  Fixture f;
  f.dialog.set_text(F::Password, "pw");
  auto first = f.send(key(Key::Enter));
  ASSERT_TRUE(first.probe);
  EXPECT_FALSE(first.saved);
  EXPECT_EQ(first.probe->password, "pw");
  EXPECT_TRUE(f.dialog.is_open());
  EXPECT_TRUE(f.dialog.probing());
  // While a probe is pending, another request returns no probe.
  EXPECT_FALSE(f.dialog.request_save().probe) << "one try at a time";

  // fail(...) builds a failed Result. A failed first connect returns no record and shows the error
  // text itself with the Bad tone.
  EXPECT_FALSE(f.dialog.probe_finished(fail("connection refused")));
  EXPECT_TRUE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.message(), "connection refused");
  EXPECT_EQ(f.dialog.message_tone(), ConnectionDialog::Tone::Bad);
  EXPECT_TRUE(f.dialog.offers_save_anyway());
  // The try does not clear the typed password; only close() forgets it.
  EXPECT_EQ(f.dialog.text(F::Password), "pw") << "the typed password survives the try";
  f.redraw();
  EXPECT_TRUE(f.scene.find_text("Save anyway"));

  // Changed texts are tried again.
  f.dialog.set_text(F::Port, "5433");
  EXPECT_FALSE(f.dialog.offers_save_anyway());
  auto second = f.dialog.request_save();
  ASSERT_TRUE(second.probe);
  EXPECT_EQ(second.probe->port, 5433);
  EXPECT_FALSE(f.dialog.probe_finished(fail("still refused")));

  // The same texts: saved without another try.
  const auto anyway = f.dialog.action("db.modal.save", ActionKind::Default, std::nullopt);
  EXPECT_FALSE(anyway.probe);
  ASSERT_TRUE(anyway.saved);
  EXPECT_EQ(anyway.saved->port, 5433);
  EXPECT_FALSE(f.dialog.is_open());

  // A successful first connect saves what was tried and closes.
  Fixture ok;
  auto tried = ok.send(key(Key::Enter));
  ASSERT_TRUE(tried.probe);
  const auto saved = ok.dialog.probe_finished(std::string("Connected: PostgreSQL 15"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, tried.probe->id);
  EXPECT_FALSE(ok.dialog.is_open());
  // Once closed, the dialog is no longer waiting, so a late answer is ignored and returns none.
  EXPECT_FALSE(ok.dialog.probe_finished(std::string("late")))
      << "a closed dialog waits for nothing";
}

// The texts are checked before any probe: an unusable port gives none and focuses Port.
TEST(ConnectionDialog, TestConnectionReportsAndStaysOpen) {
  Fixture f;
  f.dialog.set_text(F::Port, "x");
  EXPECT_FALSE(f.dialog.request_test().probe) << "texts are checked first";
  EXPECT_EQ(f.dialog.focused(), F::Port);
  f.dialog.set_text(F::Port, "5432");
  // Ctrl+T asks for a test like the Test connection button.
  const Event control_t{vumo_ui::KeyPress{.key = Key::Character, .character = U't'},
                        vumo_ui::mods::CTRL};
  auto test = f.send(control_t);
  ASSERT_TRUE(test.probe);
  EXPECT_FALSE(test.saved);
  // While the test runs, the message line reads "Testing the connection…" (U+2026 ellipsis).
  EXPECT_EQ(f.dialog.message(), "Testing the connection\u2026");
  const auto tree = f.dialog.accessibility();
  ASSERT_TRUE(tree);
  // While probing, the Save button's node carries the "unavailable" state.
  bool save_unavailable = false;
  for (const auto& child : tree->children) {
    if (child.control_id == "db.modal.save") save_unavailable = child.has_state("unavailable");
  }
  EXPECT_TRUE(save_unavailable);

  // A test answer is only reported: no record, the dialog stays open, the tone is Good, and no
  // "Save anyway" is offered.
  EXPECT_FALSE(
      f.dialog.probe_finished(std::string("Connected: PostgreSQL 15.4 \u00b7 not encrypted")));
  EXPECT_TRUE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.message_tone(), ConnectionDialog::Tone::Good);
  EXPECT_FALSE(f.dialog.offers_save_anyway()) << "a test never counts as a failed save";
  f.redraw();
  const auto shown = f.scene.find_text("Connected: PostgreSQL 15.4 \u00b7 not encrypted");
  ASSERT_TRUE(shown);
  // Good tone is drawn in the theme's success color.
  EXPECT_EQ(shown->color, f.theme.colors.success);
  // After the answer the dialog is no longer probing, so a new test can be asked for by id.
  EXPECT_TRUE(f.dialog.action("db.modal.test", ActionKind::Default, std::nullopt).probe);
}

// The TLS page: the mode from the keyboard, the pointer or an id; the CA
// file only for the Verify modes, where it must be readable.
TEST(ConnectionDialog, TlsPage) {
  Fixture f;
  // Ctrl+Tab moves to the next page and clears the focus, so Left and Right reach the mode
  // selector.
  const Event control_tab{KeyPress{.key = Key::Tab}, vumo_ui::mods::CTRL};
  f.send(control_tab);
  EXPECT_EQ(f.dialog.page(), DialogPage::Tls);
  EXPECT_EQ(f.dialog.focused(), std::nullopt) << "the mode selector takes the keys";
  // On this page Tab cycles through the CA file alone.
  EXPECT_EQ(f.dialog.field_order(), std::vector<F>{F::TlsCaFile});
  // Five modes in order Off, Prefer, Require, VerifyCa, VerifyFull: from Prefer, Right gives
  // Require; Left twice gives Off; Left again wraps to VerifyFull.
  ASSERT_EQ(f.dialog.tls_targets().size(), 5u);
  EXPECT_TRUE(f.scene.find_text("Verify full"));
  f.send(key(Key::Right));
  EXPECT_EQ(f.dialog.tls_mode(), TlsMode::Require);
  f.send(key(Key::Left));
  f.send(key(Key::Left));
  EXPECT_EQ(f.dialog.tls_mode(), TlsMode::Off);
  f.send(key(Key::Left));
  EXPECT_EQ(f.dialog.tls_mode(), TlsMode::VerifyFull) << "wraps";
  // Index 3 is VerifyCa; a press just inside it selects it, and the note explains the chosen mode.
  const Rect verify_ca = f.dialog.tls_targets()[3].second;
  f.send(press(verify_ca.x0 + 2, verify_ca.y0 + 2));
  EXPECT_EQ(f.dialog.tls_mode(), TlsMode::VerifyCa);
  EXPECT_TRUE(drawn_note(f.scene,
                         "Always encrypted; a trusted authority must have signed the server's "
                         "certificate (the file below, or the system's)."));

  // The CA file is checked even when saving from the General page: the dialog moves back to the
  // TLS page and focuses the file.
  f.dialog.set_text(F::TlsCaFile, "/nonexistent-dir/ca.pem");
  f.dialog.switch_page(DialogPage::General);
  EXPECT_FALSE(f.dialog.save());
  EXPECT_EQ(f.dialog.page(), DialogPage::Tls) << "the refusal shows its field";
  EXPECT_EQ(f.dialog.focused(), F::TlsCaFile);
  EXPECT_EQ(f.dialog.message(), "The CA certificate file /nonexistent-dir/ca.pem cannot be read.");
  const std::string ca = ::testing::TempDir() + "/dbc_dialog_ca.pem";
  // The check is only that the file can be read; one header line is enough content.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  f.dialog.set_text(F::TlsCaFile, ca);
  auto saved = f.dialog.save();
  ASSERT_TRUE(saved) << f.dialog.message();
  EXPECT_EQ(saved->tls_mode, TlsMode::VerifyCa);
  EXPECT_EQ(saved->tls_ca_file, ca);

  // The accessible way: pages and modes by id; a field id brings its page.
  ConnectionDialog dialog;
  dialog.open();
  // tls:* ids are handled only while the TLS page is shown.
  EXPECT_FALSE(dialog.action("db.modal.tls:off", ActionKind::Default, std::nullopt).handled)
      << "not on this page";
  ASSERT_TRUE(dialog.action("db.modal.page:tls", ActionKind::Default, std::nullopt).handled);
  ASSERT_TRUE(dialog.action("db.modal.tls:off", ActionKind::Default, std::nullopt).handled);
  const auto tree = dialog.accessibility();
  ASSERT_TRUE(tree);
  // The mode radio buttons sit one level below the top-level children.
  bool off_selected = false;
  for (const auto& child : tree->children) {
    for (const auto& radio : child.children) {
      if (radio.control_id == "db.modal.tls:off") off_selected = radio.has_state("selected");
    }
  }
  EXPECT_TRUE(off_selected);
  // Setting a field by id brings its page forward, here General for the host.
  ASSERT_TRUE(dialog.action("db.modal.field:host", ActionKind::SetValue, "db.example").handled);
  EXPECT_EQ(dialog.page(), DialogPage::General);
  saved = dialog.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tls_mode, TlsMode::Off);
  // The Off mode saves no CA file.
  EXPECT_EQ(saved->tls_ca_file, "") << "a CA file belongs to the Verify modes only";
  // Each open starts again at Prefer on the General page.
  dialog.open();
  EXPECT_EQ(dialog.tls_mode(), TlsMode::Prefer) << "each new connection starts at Prefer";
  EXPECT_EQ(dialog.page(), DialogPage::General);
  std::filesystem::remove(ca);
}

// The pixel layout of the PostgreSQL form. The form runs from x 434 to 846, 24 inside the box on
// each side, so it is 412 wide.
TEST(ConnectionDialog, ServerFrame) {
  Fixture f;
  const auto& colors = f.theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  f.dialog.focus(F::Port);
  // (500, 210) lies in the SQLite segment (x 434 to about 565.3, y 182 to 214), which is drawn
  // with the hover fill.
  f.dialog.handle_event(Event{PointerMove{.pos = {500, 210}}});  // over SQLite
  f.redraw();
  const auto& ops = f.scene.ops();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, SceneOp::Kind::FillRect);
  EXPECT_EQ(ops[0].rect, WINDOW);
  // The first op is the scrim over the whole window: black at alpha 150/255.
  EXPECT_EQ(ops[0].color, (Color{0, 0, 0, 150 / 255.0}));
  // Box 460 × 548 centred: A 410, B 126, C 870, D 674.
  const Rect box{410, 126, 870, 674};
  EXPECT_EQ(f.dialog.box(), box);
  EXPECT_EQ(ops[1].kind, SceneOp::Kind::FillRoundedRect);
  EXPECT_EQ(ops[1].rect, box);
  EXPECT_EQ(ops[1].radius, 12);
  EXPECT_EQ(ops[1].color, colors.surface);
  EXPECT_EQ(ops[2].kind, SceneOp::Kind::StrokeRoundedRect);
  EXPECT_EQ(ops[2].color, colors.border);
  EXPECT_EQ(ops[2].width, 1);
  const auto title = f.scene.find_text("New connection");
  ASSERT_TRUE(title);
  // The title sits 24 right of and 20 below the box's top-left corner.
  EXPECT_EQ(title->top_left, (Point{434, 146}));
  EXPECT_EQ(title->size, 18);

  // Segments SQLite, PostgreSQL, MySQL; pitch 137.333…, width 131.333….
  const double pitch = 412.0 / 3;
  const auto& targets = f.dialog.engine_targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].first, EngineKind::SQLite);
  EXPECT_EQ(targets[1].first, EngineKind::PostgreSQL);
  EXPECT_EQ(targets[2].first, EngineKind::MySQL);
  // Segment i starts at 434 + i × pitch and is pitch − 6 wide, leaving 6 between segments.
  EXPECT_DOUBLE_EQ(targets[1].second.x0, 434 + pitch);
  EXPECT_DOUBLE_EQ(targets[1].second.x1, 434 + 2 * pitch - 6);
  EXPECT_EQ(targets[1].second.y0, 182);
  EXPECT_EQ(targets[1].second.y1, 214);
  const auto pg = f.scene.find_text("PostgreSQL");
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->color, colors.on_surface(colors.accent));
  // The label is centred in its segment; 125 is the measured width of "PostgreSQL" at size 12.5.
  EXPECT_DOUBLE_EQ(pg->top_left.x, 434 + pitch + (pitch - 6 - 125) / 2);
  EXPECT_EQ(pg->top_left.y, 190);
  EXPECT_EQ(pg->size, 12.5);
  const auto mysql = f.scene.find_text("MySQL");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->color, colors.text);
  // rounded[0] is the box, then the segments in drawn order: SQLite hovered, PostgreSQL selected
  // in the accent color, MySQL muted.
  const auto rounded = ops_of(f.scene, SceneOp::Kind::FillRoundedRect);
  ASSERT_GE(rounded.size(), 4u);
  EXPECT_EQ(rounded[1].color, palette.hover_fill) << "the hovered SQLite segment";
  EXPECT_EQ(rounded[2].color, colors.accent);
  EXPECT_EQ(rounded[3].color, colors.surface_muted);

  // Fields: Name; Host + Port; Database; User + Password.
  const auto& fields = f.dialog.field_targets();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], (std::pair{F::Name, Rect{434, 282, 846, 310}}));
  EXPECT_EQ(fields[1], (std::pair{F::Host, Rect{434, 338, 434 + 280.16, 366}}));
  EXPECT_EQ(fields[2], (std::pair{F::Port, Rect{410 + 316.16, 338, 846, 366}}));
  EXPECT_EQ(fields[3], (std::pair{F::Database, Rect{434, 394, 846, 422}}));
  EXPECT_EQ(fields[5], (std::pair{F::Password, Rect{410 + 316.16, 450, 846, 478}}));
  const auto port_label = f.scene.find_text("Port");
  ASSERT_TRUE(port_label);
  EXPECT_EQ(port_label->top_left, (Point{410 + 316.16, 322}));
  EXPECT_EQ(port_label->size, 11);
  EXPECT_EQ(port_label->color, colors.text_muted);
  // Field outlines are picked out by their height of 28; Port (index 2) is focused, so its outline
  // is border_focus at width 1.5.
  std::vector<SceneOp> outlines;
  for (const auto& op : ops_of(f.scene, SceneOp::Kind::StrokeRoundedRect)) {
    if (op.rect.y1 - op.rect.y0 == 28) outlines.push_back(op);
  }
  ASSERT_EQ(outlines.size(), 6u);
  EXPECT_EQ(outlines[2].color, colors.border_focus);
  EXPECT_EQ(outlines[2].width, 1.5);
  EXPECT_EQ(outlines[1].color, colors.border);
  EXPECT_EQ(outlines[1].width, 1);

  // The note wraps onto lines of at most the form's width, nothing cut.
  EXPECT_TRUE(drawn_note(
      f.scene,
      "The password is kept in memory for this session only and is never written to disk."));
  // The note is wrapped by the dialog itself: each line starts at the form's left edge, measures
  // at most 412 and has no max_width to clip it.
  std::size_t note_lines = 0;
  for (const auto& t : f.scene.texts()) {
    if (t.size != 10.5) continue;
    ++note_lines;
    EXPECT_EQ(t.top_left.x, 434);
    EXPECT_LE(f.renderer.measure(t.text, 10.5), 412) << t.text;
    EXPECT_EQ(t.max_width, std::nullopt);
  }
  EXPECT_GE(note_lines, 2u);
  // The box grows to hold the note above the message line and the buttons.
  const Rect frame = f.dialog.box();
  EXPECT_GE(frame.height(), 548);
  EXPECT_EQ(f.dialog.save_rect(),
            (Rect{frame.x1 - 100, frame.y1 - 48, frame.x1 - 24, frame.y1 - 16}));
  // Cancel, at least 90 wide and as wide as its label needs, 10 before Save.
  const Rect cancel = f.dialog.cancel_rect();
  EXPECT_EQ(cancel.x1, frame.x1 - 110);
  EXPECT_GE(cancel.width(), std::max(90.0, f.renderer.measure("Cancel", 12) + 28));
  EXPECT_EQ(cancel.y0, frame.y1 - 48);
  EXPECT_TRUE(f.scene.find_text("Cancel"));
  EXPECT_TRUE(f.scene.find_text("Save"));
}

// SQLite shows a 360-tall box, centred at y 220 = (800 − 360) / 2, so Save lands at (770,
// 532)–(846, 564).
TEST(ConnectionDialog, SqliteFrame) {
  Fixture f;
  f.dialog.switch_engine(EngineKind::SQLite);
  f.redraw();
  EXPECT_EQ(f.dialog.box(), (Rect{410, 220, 870, 580}));
  const auto& fields = f.dialog.field_targets();
  ASSERT_EQ(fields.size(), 2u);
  // The file path leaves room for Browse, as wide as its label needs.
  EXPECT_EQ(fields[1].first, F::FilePath);
  EXPECT_EQ(fields[1].second.x0, 434);
  // Browse begins 8 after the file path and ends at the form's right edge.
  EXPECT_EQ(f.dialog.browse_rect().x0, fields[1].second.x1 + 8);
  EXPECT_EQ(f.dialog.browse_rect().x1, 846);
  EXPECT_GE(f.dialog.browse_rect().width(), f.renderer.measure("Browse\u2026", 12) + 8);
  EXPECT_EQ(f.dialog.create_file_rect(), (Rect{434, 438, 846, 454}));
  EXPECT_TRUE(f.scene.find_text("Create a new database file"));
  // (440, 445) lies inside the 16-tall row of the check box; the press ticks it, and send()
  // redraws the frame checked below.
  f.send(press(440, 445));
  EXPECT_TRUE(f.dialog.create_file()) << "a press on the check box or its label ticks it";
  EXPECT_TRUE(f.scene.find_text("SQLite file path"));
  EXPECT_FALSE(f.scene.find_text("Host"));
  EXPECT_FALSE(f.scene.find_text(
      "The password is kept in memory for this session only and is never written to disk."));
  EXPECT_EQ(f.dialog.save_rect(), (Rect{770, 532, 846, 564}));
}

// The coordinates come from the default PostgreSQL frame drawn by each Fixture.
TEST(ConnectionDialog, Presses) {
  Fixture f;
  // Inside the box but on no control: the focus goes, the dialog stays.
  EXPECT_TRUE(f.send(press(420, 500)).handled);
  EXPECT_TRUE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.focused(), std::nullopt);
  // A field: focused.
  f.send(press(800, 350));
  EXPECT_EQ(f.dialog.focused(), F::Port);
  // An engine segment: switched; a focused field hidden by it hands over.
  f.send(press(440, 210));
  EXPECT_EQ(f.dialog.engine(), EngineKind::SQLite);
  EXPECT_EQ(f.dialog.focused(), F::Name);
  // Typed text goes to the focused input only.
  f.send(Event{vumo_ui::TextInputEvent{.text = "!"}});
  // Only the focused Name input takes the typed text, and SQLite without a file suggests no name,
  // so it reads "!".
  EXPECT_EQ(f.dialog.text(F::Name), "!") << "a SQLite entry without a file suggests no name";
  EXPECT_EQ(f.dialog.text(F::FilePath), "");
  // Outside the box: closed, with no focus.
  f.send(press(10, 10));
  EXPECT_FALSE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.focused(), std::nullopt);
  EXPECT_FALSE(f.dialog.handle_event(press(10, 10)).handled) << "a closed dialog takes nothing";

  Fixture cancel;
  EXPECT_EQ(cancel.send(press(671, 627)).saved, std::nullopt);
  EXPECT_FALSE(cancel.dialog.is_open());

  // Save and Enter try the connection first.
  Fixture save;
  save.dialog.set_text(F::Name, "pg");
  const auto saved = save.send(press(845.9, 657.9)).probe;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "pg");
  EXPECT_EQ(saved->engine, EngineKind::PostgreSQL);

  Fixture enter;
  const auto entered = enter.send(key(Key::Enter)).probe;
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->name, "localhost");
  EXPECT_EQ(entered->port, 5432);

  Fixture test;
  EXPECT_TRUE(test.send(press(435, 627)).probe) << "Test connection";

  Fixture escape;
  EXPECT_TRUE(escape.send(key(Key::Escape)).handled);
  EXPECT_FALSE(escape.dialog.is_open());

  // While open, the wheel and a right press outside the box are still consumed, but only a left
  // press outside closes.
  Fixture other;
  EXPECT_TRUE(other.send(Event{vumo_ui::Wheel{.line_delta = Point{0, 1}}}).handled);
  const Event right_press{
      vumo_ui::PointerPress{.pos = {1, 1}, .button = vumo_ui::PointerButton::Right}};
  EXPECT_TRUE(other.send(right_press).handled);
  EXPECT_TRUE(other.dialog.is_open()) << "only a left press closes from outside";
}

// The PostgreSQL tree has 11 top-level children: the engine group, the page tab list, six text
// fields and three buttons.
TEST(ConnectionDialog, Accessibility) {
  ConnectionDialog dialog;
  EXPECT_EQ(dialog.accessibility(), std::nullopt);
  dialog.open();
  dialog.set_text(F::Password, "hunter2");
  const auto tree = dialog.accessibility();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->role, "dialog");
  EXPECT_EQ(tree->label, "New database connection");
  EXPECT_EQ(tree->description, "Enter connection details. Passwords stay on this device.");
  ASSERT_EQ(tree->children.size(), 11u);
  const AccessNode& engines = tree->children[0];
  EXPECT_EQ(engines.role, "group");
  EXPECT_EQ(engines.label, "Database engine");
  ASSERT_EQ(engines.children.size(), 3u);
  // The tree lists the engines in the order PostgreSQL, MySQL, SQLite, unlike the drawn segments,
  // which start with SQLite.
  const char* labels[] = {"PostgreSQL", "MySQL", "SQLite"};
  const char* ids[] = {"db.modal.engine:postgres", "db.modal.engine:mysql",
                       "db.modal.engine:sqlite"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(engines.children[i].role, "radio button");
    EXPECT_EQ(engines.children[i].label, labels[i]);
    EXPECT_EQ(engines.children[i].control_id, ids[i]);
    EXPECT_EQ(engines.children[i].has_state("selected"), i == 0);
  }
  const AccessNode& pages = tree->children[1];
  EXPECT_EQ(pages.role, "tab list");
  ASSERT_EQ(pages.children.size(), 3u);
  EXPECT_EQ(pages.children[0].control_id, "db.modal.page:general");
  EXPECT_TRUE(pages.children[0].has_state("selected"));
  EXPECT_EQ(pages.children[1].control_id, "db.modal.page:tls");
  EXPECT_EQ(pages.children[2].control_id, "db.modal.page:ssh");
  const struct {
    const char* label;
    const char* id;
    std::optional<std::string> value;
  } fields[] = {
      {"Connection name", "db.modal.field:name", "localhost"},
      {"Host", "db.modal.field:host", "localhost"},
      {"Port", "db.modal.field:port", "5432"},
      {"Database", "db.modal.field:database", ""},
      {"User", "db.modal.field:user", ""},
      {"Password", "db.modal.field:password", std::nullopt},
  };
  // The password's value is absent rather than "hunter2", and only that node carries the
  // "password" state.
  for (int i = 0; i < 6; ++i) {
    const AccessNode& node = tree->children[2 + i];
    EXPECT_EQ(node.role, "text field");
    EXPECT_EQ(node.label, fields[i].label);
    EXPECT_EQ(node.control_id, fields[i].id);
    EXPECT_EQ(node.value, fields[i].value);
    EXPECT_EQ(node.has_state("password"), i == 5);
  }
  EXPECT_EQ(tree->children[8].role, "button");
  EXPECT_EQ(tree->children[8].label, "Test connection");
  EXPECT_EQ(tree->children[8].control_id, "db.modal.test");
  EXPECT_EQ(tree->children[9].label, "Cancel");
  EXPECT_EQ(tree->children[9].control_id, "db.modal.cancel");
  EXPECT_EQ(tree->children[10].label, "Save connection");
  EXPECT_EQ(tree->children[10].control_id, "db.modal.save");

  // With SQLite the tree has eight children; the file path, Browse and the create-file check box
  // sit at indices 2 to 4, and the engine group still lists three radios.
  dialog.switch_engine(EngineKind::SQLite);
  const auto sqlite = dialog.accessibility();
  ASSERT_TRUE(sqlite);
  ASSERT_EQ(sqlite->children.size(), 8u);
  EXPECT_EQ(sqlite->children[3].role, "button");
  EXPECT_EQ(sqlite->children[3].control_id, "db.modal.browse");
  EXPECT_EQ(sqlite->children[4].role, "check box");
  EXPECT_EQ(sqlite->children[4].control_id, "db.modal.create-file");
  ASSERT_EQ(sqlite->children[0].children.size(), 3u);
  EXPECT_EQ(sqlite->children[2].control_id, "db.modal.field:file-path");
  EXPECT_EQ(sqlite->children[2].label, "SQLite file path");
  EXPECT_TRUE(sqlite->children[0].children[2].has_state("selected"));
}

// The refused cases cover a foreign prefix, an unknown engine, Focus on an engine, an unknown
// field, SetValue without a value, Toggle on a field, Focus on Save and an empty suffix; none
// changes the engine or closes the dialog.
TEST(ConnectionDialog, ActionsByControlId) {
  ConnectionDialog dialog;
  EXPECT_FALSE(dialog.action("db.modal.cancel", ActionKind::Default, std::nullopt).handled)
      << "closed";
  dialog.open();
  const struct {
    const char* id;
    ActionKind kind;
    std::optional<std::string> value;
    bool handled;
  } refused[] = {
      {"db.query.run", ActionKind::Default, std::nullopt, false},
      {"db.modal.engine:oracle", ActionKind::Default, std::nullopt, false},
      {"db.modal.engine:sqlite", ActionKind::Focus, std::nullopt, false},
      {"db.modal.field:nope", ActionKind::Focus, std::nullopt, false},
      {"db.modal.field:port", ActionKind::SetValue, std::nullopt, false},
      {"db.modal.field:port", ActionKind::Toggle, std::nullopt, false},
      {"db.modal.save", ActionKind::Focus, std::nullopt, false},
      {"db.modal.", ActionKind::Default, std::nullopt, false},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(dialog.action(c.id, c.kind, c.value).handled, c.handled) << c.id;
  }
  EXPECT_TRUE(dialog.is_open());
  EXPECT_EQ(dialog.engine(), EngineKind::PostgreSQL);

  EXPECT_TRUE(dialog.action("db.modal.engine:mysql", ActionKind::Toggle, std::nullopt).handled);
  EXPECT_EQ(dialog.engine(), EngineKind::MySQL);
  // SetValue writes the text and also focuses the field.
  EXPECT_TRUE(dialog.action("db.modal.field:port", ActionKind::SetValue, "3307").handled);
  EXPECT_EQ(dialog.text(F::Port), "3307");
  EXPECT_EQ(dialog.focused(), F::Port);
  EXPECT_TRUE(dialog.action("db.modal.field:user", ActionKind::Focus, std::nullopt).handled);
  EXPECT_EQ(dialog.focused(), F::User);
  // A field the engine hides takes neither the focus nor text.
  EXPECT_FALSE(
      dialog.action("db.modal.field:file-path", ActionKind::Default, std::nullopt).handled);
  EXPECT_FALSE(dialog.action("db.modal.field:file-path", ActionKind::SetValue, "/x.db").handled);
  EXPECT_EQ(dialog.focused(), F::User);
  EXPECT_EQ(dialog.text(F::FilePath), "");
  // The save action goes through request_save, so it returns a probe; a successful answer returns
  // the record and closes.
  const auto saved = dialog.action("db.modal.save", ActionKind::Default, std::nullopt);
  ASSERT_TRUE(saved.handled);
  ASSERT_TRUE(saved.probe);
  EXPECT_EQ(saved.probe->engine, EngineKind::MySQL);
  EXPECT_EQ(saved.probe->port, 3307);
  ASSERT_TRUE(dialog.probe_finished(std::string("Connected")));
  EXPECT_FALSE(dialog.is_open());

  dialog.open();
  const auto cancelled = dialog.action("db.modal.cancel", ActionKind::Default, std::nullopt);
  EXPECT_TRUE(cancelled.handled);
  EXPECT_FALSE(cancelled.saved);
  EXPECT_FALSE(dialog.is_open());
}

// Windows that are empty, 10 × 10, or inverted (x1 below x0, so a negative width) must still give
// a box clamped to a width between 0 and the window's width.
TEST(ConnectionDialog, TinyWindowsAndOddTexts) {
  ConnectionDialog dialog;
  dialog.open();
  // Quotes are allowed in the name, which is refused only for control characters; the whole
  // 100006-byte name is kept.
  dialog.set_text(F::Name, std::string("a.b\"c'", 6) + std::string(100000, 'x'));
  // A raw two-byte password passes unchanged; only NUL is refused.
  dialog.set_text(F::Password, std::string("\xff\x01", 2));
  FixedWidthRenderer renderer;
  const Theme theme = Theme::dark_theme();
  for (const Rect window : {Rect{}, Rect{0, 0, 10, 10}, Rect{100, 100, 0, 0}}) {
    RecordingScene scene;
    dialog.draw(scene, renderer, theme, window);
    EXPECT_LE(dialog.box().width(), std::max(window.width(), 0.0)) << "clamped into the window";
    EXPECT_GE(dialog.box().width(), 0);
    (void)dialog.handle_event(Event{PointerMove{.pos = {5, 5}}});
  }
  const auto config = dialog.save();
  ASSERT_TRUE(config) << dialog.message();
  EXPECT_EQ(config->password, std::string("\xff\x01", 2));
  EXPECT_EQ(config->name.size(), 6u + 100000u);
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

// Tab order on both engines, and hidden fields refusing focus and text.
TEST(ConnectionDialog, TabOrderBothWaysAndHiddenFieldsTakeNoText) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.focus(std::nullopt);
  struct Step {
    unsigned modifiers;
    F expected;
  };
  // Shift+Tab from nothing goes to the last field, then backward, wrapping.
  const Step steps[] = {{vumo_ui::mods::SHIFT, F::Password},
                        {vumo_ui::mods::SHIFT, F::User},
                        {0, F::Password},
                        {0, F::Name},
                        {vumo_ui::mods::SHIFT, F::Password}};
  for (const Step& s : steps) {
    (void)dialog.handle_event(key(Key::Tab, s.modifiers));
    EXPECT_EQ(dialog.focused(), s.expected);
  }
  // Alt+Left: the segment left of PostgreSQL, SQLite; the focus moves to Name.
  (void)dialog.handle_event(key(Key::Left, vumo_ui::mods::ALT));
  EXPECT_EQ(dialog.engine(), EngineKind::SQLite);
  EXPECT_EQ(dialog.focused(), F::Name);
  (void)dialog.handle_event(key(Key::Tab, vumo_ui::mods::SHIFT));
  EXPECT_EQ(dialog.focused(), F::FilePath);
  const auto tree = dialog.accessibility();
  ASSERT_TRUE(tree && tree->find("db.modal.field:file-path"));
  EXPECT_TRUE(tree->find("db.modal.field:file-path")->has_state("focused"));
  EXPECT_FALSE(tree->find("db.modal.field:name")->has_state("focused"));
  // The server fields are hidden: no focus, no text, the focus stays put.
  EXPECT_FALSE(dialog.action("db.modal.field:host", ActionKind::SetValue, "elsewhere").handled);
  EXPECT_FALSE(dialog.action("db.modal.field:password", ActionKind::Focus, std::nullopt).handled);
  dialog.focus(F::Host);
  EXPECT_EQ(dialog.focused(), std::nullopt);
  // The hidden host keeps the text open() gave it.
  EXPECT_EQ(dialog.text(F::Host), "localhost");
}

}  // namespace
}  // namespace db_client
