#include "views/connection_dialog.h"

#include <gtest/gtest.h>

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

constexpr Rect WINDOW{0, 0, 1280, 800};

Event press(double x, double y) {
  return Event{PointerPress{.pos = {x, y}}};
}
Event key(Key k, unsigned modifiers = 0) {
  return Event{KeyPress{.key = k}, modifiers};
}

// An open dialog with one frame drawn, so its targets exist.
struct Fixture {
  ConnectionDialog dialog;
  FixedWidthRenderer renderer;
  Theme theme = Theme::dark_theme();
  RecordingScene scene;

  Fixture() {
    dialog.open();
    redraw();
  }
  void redraw() {
    scene.clear();
    dialog.draw(scene, renderer, theme, WINDOW);
  }
  ConnectionDialog::Outcome send(const Event& e) {
    auto outcome = dialog.handle_event(e);
    if (dialog.is_open()) redraw();
    return outcome;
  }
};

TEST(ConnectionDialog, PortTexts) {
  const struct {
    std::string text;
    EngineKind engine;
    std::uint16_t port;
  } cases[] = {
      {"5432", EngineKind::PostgreSQL, 5432},
      {"+5432", EngineKind::PostgreSQL, 5432},
      {"65535", EngineKind::PostgreSQL, 65535},
      {"0", EngineKind::PostgreSQL, 0},
      {"00080", EngineKind::MySQL, 80},
      {"65536", EngineKind::PostgreSQL, 5432},
      {"-1", EngineKind::PostgreSQL, 5432},
      {" 5432", EngineKind::PostgreSQL, 5432},
      {"5432 ", EngineKind::MySQL, 3306},
      {"54a", EngineKind::PostgreSQL, 5432},
      {"", EngineKind::PostgreSQL, 5432},
      {"+", EngineKind::MySQL, 3306},
      {"++1", EngineKind::PostgreSQL, 5432},
      {"99999999999999999999", EngineKind::MySQL, 3306},
      {"\xd9\xa1", EngineKind::PostgreSQL, 5432},  // Arabic-Indic one
      {"12", EngineKind::SQLite, 12},
      {"x", EngineKind::SQLite, 0},
  };
  for (const auto& c : cases) {
    ConnectionDialog dialog;
    dialog.open();
    dialog.switch_engine(c.engine);
    dialog.set_text(F::Port, c.text);
    EXPECT_EQ(dialog.save().port, c.port) << "'" << c.text << "'";
  }
}

TEST(ConnectionDialog, SaveBuildsTheRecordAndCloses) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.set_text(F::Name, "   ");
  const ConnectionConfig untitled = dialog.save();
  EXPECT_EQ(untitled.name, "Untitled");
  EXPECT_FALSE(dialog.is_open());
  EXPECT_EQ(dialog.focused(), std::nullopt);

  dialog.open();
  EXPECT_EQ(dialog.text(F::Name), "New connection");
  EXPECT_EQ(dialog.text(F::Host), "localhost");
  EXPECT_EQ(dialog.text(F::Port), "5432");
  EXPECT_EQ(dialog.focused(), F::Name);
  dialog.set_text(F::Name, "\t Music  db \u3000");
  dialog.set_text(F::Host, " db.example ");
  dialog.set_text(F::Database, "music");
  dialog.set_text(F::User, "ann");
  dialog.set_text(F::Password, "s3cret ");
  dialog.set_text(F::FilePath, "/tmp/x.db");
  dialog.switch_engine(EngineKind::SQLite);
  const ConnectionConfig config = dialog.save();
  EXPECT_EQ(config.name, "Music  db");
  EXPECT_EQ(config.engine, EngineKind::SQLite);
  EXPECT_EQ(config.host, " db.example ") << "texts are saved as typed, whatever the engine";
  EXPECT_EQ(config.port, 5432);
  EXPECT_EQ(config.database, "music");
  EXPECT_EQ(config.user, "ann");
  EXPECT_EQ(config.password, "s3cret ");
  EXPECT_EQ(config.file_path, "/tmp/x.db");
  EXPECT_FALSE(config.is_sample);
  EXPECT_FALSE(config.connected);
  const std::string id = config.id.to_string();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(config.id, untitled.id);

  dialog.open();
  dialog.set_text(F::Host, "");
  EXPECT_EQ(dialog.save().host, "") << "an empty host stays empty";
}

TEST(ConnectionDialog, EngineSwitchAndTabOrder) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.switch_engine(EngineKind::MySQL);
  EXPECT_EQ(dialog.text(F::Port), "5432") << "a port text stays";
  dialog.set_text(F::Port, "");
  dialog.switch_engine(EngineKind::SQLite);
  EXPECT_EQ(dialog.text(F::Port), "");
  dialog.switch_engine(EngineKind::MySQL);
  EXPECT_EQ(dialog.text(F::Port), "3306");
  dialog.set_text(F::Port, "");
  dialog.switch_engine(EngineKind::PostgreSQL);
  EXPECT_EQ(dialog.text(F::Port), "5432");

  // Tab through the server order and wrap.
  dialog.focus(std::nullopt);
  const std::vector<F> server{F::Name, F::Host,     F::Port, F::Database,
                              F::User, F::Password, F::Name};
  for (F expected : server) {
    EXPECT_TRUE(dialog.handle_event(key(Key::Tab)).handled);
    EXPECT_EQ(dialog.focused(), expected);
  }
  // Host focused, then SQLite: the focus moves to the name; Tab goes to the
  // file path and back; Shift does not reverse it.
  dialog.focus(F::Host);
  dialog.switch_engine(EngineKind::SQLite);
  EXPECT_EQ(dialog.focused(), F::Name);
  (void)dialog.handle_event(key(Key::Tab, vumo_ui::mods::SHIFT));
  EXPECT_EQ(dialog.focused(), F::FilePath);
  (void)dialog.handle_event(key(Key::Tab));
  EXPECT_EQ(dialog.focused(), F::Name);
  // The name stays focused when it is in both orders.
  dialog.switch_engine(EngineKind::MySQL);
  EXPECT_EQ(dialog.focused(), F::Name);
  // A focused field outside the order counts as position 0.
  dialog.focus(F::FilePath);
  (void)dialog.handle_event(key(Key::Tab));
  EXPECT_EQ(dialog.focused(), F::Host);
}

TEST(ConnectionDialog, ServerFrame) {
  Fixture f;
  const auto& colors = f.theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  f.dialog.focus(F::Port);
  f.dialog.handle_event(Event{PointerMove{.pos = {500, 210}}});  // over SQLite
  f.redraw();
  const auto& ops = f.scene.ops();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, SceneOp::Kind::FillRect);
  EXPECT_EQ(ops[0].rect, WINDOW);
  EXPECT_EQ(ops[0].color, (Color{0, 0, 0, 150 / 255.0}));
  // Box 460 × 512 centred: A 410, B 144, C 870, D 656.
  const Rect box{410, 144, 870, 656};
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
  EXPECT_EQ(title->top_left, (Point{434, 164}));
  EXPECT_EQ(title->size, 18);

  // Segments SQLite, PostgreSQL, MySQL; pitch 137.333…, width 131.333….
  const double pitch = 412.0 / 3;
  const auto& targets = f.dialog.engine_targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].first, EngineKind::SQLite);
  EXPECT_EQ(targets[1].first, EngineKind::PostgreSQL);
  EXPECT_EQ(targets[2].first, EngineKind::MySQL);
  EXPECT_DOUBLE_EQ(targets[1].second.x0, 434 + pitch);
  EXPECT_DOUBLE_EQ(targets[1].second.x1, 434 + 2 * pitch - 6);
  EXPECT_EQ(targets[1].second.y0, 200);
  EXPECT_EQ(targets[1].second.y1, 232);
  const auto pg = f.scene.find_text("PostgreSQL");
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->color, vumo_ui::WHITE);
  EXPECT_DOUBLE_EQ(pg->top_left.x, 434 + pitch + (pitch - 6 - 125) / 2);
  EXPECT_EQ(pg->top_left.y, 208);
  EXPECT_EQ(pg->size, 12.5);
  const auto mysql = f.scene.find_text("MySQL");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->color, colors.text);
  const auto rounded = ops_of(f.scene, SceneOp::Kind::FillRoundedRect);
  ASSERT_GE(rounded.size(), 4u);
  EXPECT_EQ(rounded[1].color, palette.hover_fill) << "the hovered SQLite segment";
  EXPECT_EQ(rounded[2].color, colors.accent);
  EXPECT_EQ(rounded[3].color, colors.surface_muted);

  // Fields: Name; Host + Port; Database; User + Password.
  const auto& fields = f.dialog.field_targets();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], (std::pair{F::Name, Rect{434, 264, 846, 292}}));
  EXPECT_EQ(fields[1], (std::pair{F::Host, Rect{434, 320, 434 + 280.16, 348}}));
  EXPECT_EQ(fields[2], (std::pair{F::Port, Rect{410 + 316.16, 320, 846, 348}}));
  EXPECT_EQ(fields[3], (std::pair{F::Database, Rect{434, 376, 846, 404}}));
  EXPECT_EQ(fields[5], (std::pair{F::Password, Rect{410 + 316.16, 432, 846, 460}}));
  const auto port_label = f.scene.find_text("Port");
  ASSERT_TRUE(port_label);
  EXPECT_EQ(port_label->top_left, (Point{410 + 316.16, 304}));
  EXPECT_EQ(port_label->size, 11);
  EXPECT_EQ(port_label->color, colors.text_muted);
  std::vector<SceneOp> outlines;
  for (const auto& op : ops_of(f.scene, SceneOp::Kind::StrokeRoundedRect)) {
    if (op.rect.y1 - op.rect.y0 == 28) outlines.push_back(op);
  }
  ASSERT_EQ(outlines.size(), 6u);
  EXPECT_EQ(outlines[2].color, colors.border_focus);
  EXPECT_EQ(outlines[2].width, 1.5);
  EXPECT_EQ(outlines[1].color, colors.border);
  EXPECT_EQ(outlines[1].width, 1);

  const auto note = f.scene.find_text(
      "The password is kept in memory for this session only and is never written to disk.");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->top_left, (Point{434, 474}));
  EXPECT_EQ(note->size, 10.5);
  EXPECT_EQ(note->max_width, 412);
  EXPECT_EQ(f.dialog.cancel_rect(), (Rect{670, 608, 760, 640}));
  EXPECT_EQ(f.dialog.save_rect(), (Rect{770, 608, 846, 640}));
  EXPECT_TRUE(f.scene.find_text("Cancel"));
  EXPECT_TRUE(f.scene.find_text("Save"));
}

TEST(ConnectionDialog, SqliteFrame) {
  Fixture f;
  f.dialog.switch_engine(EngineKind::SQLite);
  f.redraw();
  EXPECT_EQ(f.dialog.box(), (Rect{410, 240, 870, 560}));
  const auto& fields = f.dialog.field_targets();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1], (std::pair{F::FilePath, Rect{434, 416, 846, 444}}));
  EXPECT_TRUE(f.scene.find_text("SQLite file path"));
  EXPECT_FALSE(f.scene.find_text("Host"));
  EXPECT_FALSE(f.scene.find_text(
      "The password is kept in memory for this session only and is never written to disk."));
  EXPECT_EQ(f.dialog.save_rect(), (Rect{770, 512, 846, 544}));
}

TEST(ConnectionDialog, Presses) {
  Fixture f;
  // Inside the box but on no control: the focus goes, the dialog stays.
  EXPECT_TRUE(f.send(press(420, 500)).handled);
  EXPECT_TRUE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.focused(), std::nullopt);
  // A field: focused.
  f.send(press(800, 330));
  EXPECT_EQ(f.dialog.focused(), F::Port);
  // An engine segment: switched; a focused field hidden by it hands over.
  f.send(press(440, 210));
  EXPECT_EQ(f.dialog.engine(), EngineKind::SQLite);
  EXPECT_EQ(f.dialog.focused(), F::Name);
  // Typed text goes to the focused input only.
  f.send(Event{vumo_ui::TextInputEvent{.text = "!"}});
  EXPECT_EQ(f.dialog.text(F::Name), "New connection!");
  EXPECT_EQ(f.dialog.text(F::FilePath), "");
  // Outside the box: closed, with no focus.
  f.send(press(10, 10));
  EXPECT_FALSE(f.dialog.is_open());
  EXPECT_EQ(f.dialog.focused(), std::nullopt);
  EXPECT_FALSE(f.dialog.handle_event(press(10, 10)).handled) << "a closed dialog takes nothing";

  Fixture cancel;
  EXPECT_EQ(cancel.send(press(671, 609)).saved, std::nullopt);
  EXPECT_FALSE(cancel.dialog.is_open());

  Fixture save;
  save.dialog.set_text(F::Name, "pg");
  const auto saved = save.send(press(845.9, 639.9)).saved;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "pg");
  EXPECT_EQ(saved->engine, EngineKind::PostgreSQL);
  EXPECT_FALSE(save.dialog.is_open());

  Fixture enter;
  const auto entered = enter.send(key(Key::Enter)).saved;
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->name, "New connection");
  EXPECT_EQ(entered->port, 5432);

  Fixture escape;
  EXPECT_TRUE(escape.send(key(Key::Escape)).handled);
  EXPECT_FALSE(escape.dialog.is_open());

  Fixture other;
  EXPECT_TRUE(other.send(Event{vumo_ui::Wheel{.line_delta = Point{0, 1}}}).handled);
  const Event right_press{
      vumo_ui::PointerPress{.pos = {1, 1}, .button = vumo_ui::PointerButton::Right}};
  EXPECT_TRUE(other.send(right_press).handled);
  EXPECT_TRUE(other.dialog.is_open()) << "only a left press closes from outside";
}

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
  ASSERT_EQ(tree->children.size(), 9u);
  const AccessNode& engines = tree->children[0];
  EXPECT_EQ(engines.role, "group");
  EXPECT_EQ(engines.label, "Database engine");
  ASSERT_EQ(engines.children.size(), 3u);
  const char* labels[] = {"PostgreSQL", "MySQL", "SQLite"};
  const char* ids[] = {"db.modal.engine:postgres", "db.modal.engine:mysql",
                       "db.modal.engine:sqlite"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(engines.children[i].role, "radio button");
    EXPECT_EQ(engines.children[i].label, labels[i]);
    EXPECT_EQ(engines.children[i].control_id, ids[i]);
    EXPECT_EQ(engines.children[i].has_state("selected"), i == 0);
  }
  const struct {
    const char* label;
    const char* id;
    std::optional<std::string> value;
  } fields[] = {
      {"Connection name", "db.modal.field:name", "New connection"},
      {"Host", "db.modal.field:host", "localhost"},
      {"Port", "db.modal.field:port", "5432"},
      {"Database", "db.modal.field:database", ""},
      {"User", "db.modal.field:user", ""},
      {"Password", "db.modal.field:password", std::nullopt},
  };
  for (int i = 0; i < 6; ++i) {
    const AccessNode& node = tree->children[1 + i];
    EXPECT_EQ(node.role, "text field");
    EXPECT_EQ(node.label, fields[i].label);
    EXPECT_EQ(node.control_id, fields[i].id);
    EXPECT_EQ(node.value, fields[i].value);
    EXPECT_EQ(node.has_state("password"), i == 5);
  }
  EXPECT_EQ(tree->children[7].role, "button");
  EXPECT_EQ(tree->children[7].label, "Cancel");
  EXPECT_EQ(tree->children[7].control_id, "db.modal.cancel");
  EXPECT_EQ(tree->children[8].label, "Save connection");
  EXPECT_EQ(tree->children[8].control_id, "db.modal.save");

  dialog.switch_engine(EngineKind::SQLite);
  const auto sqlite = dialog.accessibility();
  ASSERT_TRUE(sqlite);
  ASSERT_EQ(sqlite->children.size(), 5u);
  ASSERT_EQ(sqlite->children[0].children.size(), 3u);
  EXPECT_EQ(sqlite->children[2].control_id, "db.modal.field:file-path");
  EXPECT_EQ(sqlite->children[2].label, "SQLite file path");
  EXPECT_TRUE(sqlite->children[0].children[2].has_state("selected"));
}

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
  EXPECT_TRUE(dialog.action("db.modal.field:port", ActionKind::SetValue, "3307").handled);
  EXPECT_EQ(dialog.text(F::Port), "3307");
  EXPECT_EQ(dialog.focused(), F::Port);
  EXPECT_TRUE(dialog.action("db.modal.field:user", ActionKind::Focus, std::nullopt).handled);
  EXPECT_EQ(dialog.focused(), F::User);
  EXPECT_TRUE(dialog.action("db.modal.field:file-path", ActionKind::Default, std::nullopt).handled);
  EXPECT_EQ(dialog.focused(), F::FilePath);
  const auto saved = dialog.action("db.modal.save", ActionKind::Default, std::nullopt);
  ASSERT_TRUE(saved.handled);
  ASSERT_TRUE(saved.saved);
  EXPECT_EQ(saved.saved->engine, EngineKind::MySQL);
  EXPECT_EQ(saved.saved->port, 3307);
  EXPECT_FALSE(dialog.is_open());

  dialog.open();
  const auto cancelled = dialog.action("db.modal.cancel", ActionKind::Default, std::nullopt);
  EXPECT_TRUE(cancelled.handled);
  EXPECT_FALSE(cancelled.saved);
  EXPECT_FALSE(dialog.is_open());
}

TEST(ConnectionDialog, TinyWindowsAndOddTexts) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.set_text(F::Name, std::string("a.b\"c\0", 6) + std::string(100000, 'x'));
  dialog.set_text(F::Password, std::string("\0\xff", 2));
  FixedWidthRenderer renderer;
  const Theme theme = Theme::dark_theme();
  for (const Rect window : {Rect{}, Rect{0, 0, 10, 10}, Rect{100, 100, 0, 0}}) {
    RecordingScene scene;
    dialog.draw(scene, renderer, theme, window);
    EXPECT_DOUBLE_EQ(dialog.box().width(), 460) << "centred, not clamped";
    (void)dialog.handle_event(Event{PointerMove{.pos = {5, 5}}});
  }
  const auto config = dialog.save();
  EXPECT_EQ(config.password, std::string("\0\xff", 2));
  EXPECT_EQ(config.name.size(), 6u + 100000u);
}

}  // namespace
}  // namespace db_client
