// Keyboard regions of the workspace: Tab and F6 order, the keys inside each
// region, the focus ring and focus marks, the overlays that take every
// input, and the accessibility tree's newer parts.
#include "views/workspace_test_support.h"

namespace db_client {
namespace {

using namespace workspace_testing;
using R = FocusRegion;

Event text(std::string t) {
  return Event{vumo_ui::TextInputEvent{std::move(t)}};
}

// The session with the sample and a SQLite file connection (removable).
Session sample_and_file(const std::filesystem::path& path) {
  Session s = sample_only();
  ConnectionConfig file;
  file.id = Uuid::random();
  file.name = "Local";
  file.engine = EngineKind::SQLite;
  file.file_path = path.string();
  file.create_file = true;
  s.add_connection(file, "");
  s.settle();
  return s;
}

// The focus ring sits 3 outside the control it marks.
Rect around(const Rect& r) {
  return {r.x0 - 3, r.y0 - 3, r.x1 + 3, r.y1 + 3};
}

bool ring_drawn(const Fixture& f, const Rect& r) {
  for (const auto& op : ops_of(f.scene, SceneOp::Kind::StrokeRect)) {
    if (near(op.rect, r) && op.color == f.theme.colors.border_focus) return true;
  }
  return false;
}

TEST(WorkspaceKeys, TabAndF6VisitTheRegionsInOrder) {
  Fixture f;  // the demonstration: a result in the Query tab's grid
  const std::vector<R> order = {R::Connections, R::NewConnection, R::Tree, R::Tabs,
                                R::Toolbar,     R::Editor,        R::Grid};
  EXPECT_EQ(f.ws.focus_order(f.ctx()), order);
  EXPECT_FALSE(f.ws.focus_region(f.ctx()));
  // Tab moves forward until the editor, which keeps Tab for indenting.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(f.send(key(Key::Tab)).consumed);
    EXPECT_EQ(f.ws.focus_region(f.ctx()), order[i]) << i;
    const auto ring = f.ws.focus_ring(f.ctx());
    ASSERT_TRUE(ring) << i;
    EXPECT_TRUE(ring_drawn(f, *ring)) << i;
  }
  const std::string before = f.ws.editor().text();
  (void)f.send(key(Key::Tab));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Editor);
  EXPECT_NE(f.ws.editor().text(), before) << "Tab indents inside the editor";
  // Control+Tab and F6 leave it; the order wraps, and Shift goes back.
  (void)f.send(key(Key::Tab, mods::CTRL));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Grid);
  EXPECT_TRUE(f.ws.grid_of(WorkspaceTab::Query).focused());
  EXPECT_FALSE(f.ws.editor().focused());
  (void)f.send(key(Key::F6));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Connections);
  (void)f.send(key(Key::F6, mods::SHIFT));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Grid);
  (void)f.send(key(Key::Tab, mods::SHIFT));
  (void)f.send(key(Key::F6, mods::SHIFT));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Toolbar);
  // A press hides the ring and gives the editor the keyboard.
  (void)f.send(press_at(600, 150));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Editor);
  EXPECT_FALSE(f.ws.focus_ring(f.ctx()));
}

TEST(WorkspaceKeys, StructureIsAStopThatScrolls) {
  Fixture f(Session::demo(), {0, 0, 1280, 260});  // shorter than the relation's structure
  (void)f.act("db.tab:structure");
  const std::vector<R> order = {R::Connections, R::NewConnection, R::Tree, R::Tabs, R::Structure};
  EXPECT_EQ(f.ws.focus_order(f.ctx()), order);
  f.ws.focus(R::Tabs, f.ctx());
  (void)f.send(key(Key::Tab));
  ASSERT_EQ(f.ws.focus_region(f.ctx()), R::Structure);
  EXPECT_TRUE(f.node("db.structure")->has_state("focused"));
  const auto ring = f.ws.focus_ring(f.ctx());
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring_drawn(f, *ring));
  EXPECT_EQ(f.ws.structure_tab().scroll(), 0);
  EXPECT_TRUE(f.send(key(Key::Down)).consumed);
  const double row = f.ws.structure_tab().scroll();
  EXPECT_GT(row, 0);
  (void)f.send(key(Key::End));
  const double end = f.ws.structure_tab().scroll();
  EXPECT_GT(end, row);
  (void)f.send(key(Key::PageDown));
  EXPECT_EQ(f.ws.structure_tab().scroll(), end) << "stops at the end";
  (void)f.send(key(Key::PageUp));
  EXPECT_LT(f.ws.structure_tab().scroll(), end);
  (void)f.send(key(Key::Home));
  EXPECT_EQ(f.ws.structure_tab().scroll(), 0);
  // Without a relation there is nothing to stop at.
  f.session.set_catalog(Catalog{});
  f.frame();
  EXPECT_EQ(f.ws.focus_order(f.ctx()).back(), R::Tabs);
}

TEST(WorkspaceKeys, ShiftF10OpensTheCellMenu) {
  Fixture f;
  f.ws.focus(R::Grid, f.ctx());
  (void)f.send(key(Key::Down));
  (void)f.send(key(Key::F10));
  EXPECT_FALSE(f.ws.menu().is_open()) << "F10 alone opens nothing";
  EXPECT_TRUE(f.send(key(Key::F10, mods::SHIFT)).consumed);
  ASSERT_TRUE(f.ws.menu().is_open());
  const auto box = f.node("db.menu");
  ASSERT_TRUE(box);
  (void)f.send(key(Key::Down));
  const auto out = f.send(key(Key::Enter));
  ASSERT_EQ(out.intents.size(), 1u);
  const auto* copy = std::get_if<intent::CopyCells>(&out.intents[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->format, TextFormat::Tsv);
  EXPECT_FALSE(f.ws.menu().is_open());
}

TEST(WorkspaceKeys, EditorTabsAreAStopAndTheShownTabStaysInTheStrip) {
  Fixture f;
  std::vector<EditorTabChip> tabs = {{"main", "Query 1", false}};
  for (int i = 2; i <= 12; ++i) {
    tabs.push_back({std::string("t").append(std::to_string(i)),
                    std::string("A long tab name ").append(std::to_string(i)), true});
  }
  f.ws.query_tab().set_editor_tabs(tabs, "main");
  f.frame();
  const std::vector<R> order = {R::Connections, R::NewConnection, R::Tree,   R::Tabs,
                                R::Toolbar,     R::EditorTabs,    R::Editor, R::Grid};
  EXPECT_EQ(f.ws.focus_order(f.ctx()), order);
  f.ws.focus(R::Toolbar, f.ctx());
  (void)f.send(key(Key::Tab));
  ASSERT_EQ(f.ws.focus_region(f.ctx()), R::EditorTabs);
  EXPECT_TRUE(f.node("db.editor-tab:main")->has_state("focused"));
  EXPECT_TRUE(ring_drawn(f, around(f.ws.query_tab().active_chip())));
  // Left from the first shows the last, far past the strip's room; the
  // strip then shows a run of tabs that holds it.
  const auto select = [&](const Event& e) -> std::string {
    const auto out = f.send(e);
    if (out.intents.size() != 1) return "";
    const auto* chosen = std::get_if<intent::SelectEditorTab>(&out.intents[0]);
    if (chosen == nullptr) return "";
    f.ws.query_tab().set_editor_tabs(tabs, chosen->id);  // as the application does
    f.frame();
    return chosen->id;
  };
  EXPECT_EQ(select(key(Key::Left)), "t12");
  const Rect shown = f.ws.query_tab().active_chip();
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(ring_drawn(f, around(shown)));
  EXPECT_FALSE(f.node("db.editor-tab:main")->bounds) << "no room for the first tab now";
  EXPECT_EQ(select(key(Key::Right)), "main");
  EXPECT_EQ(select(key(Key::Right)), "t2");
  EXPECT_EQ(select(key(Key::End)), "t12");
  EXPECT_EQ(select(key(Key::Home)), "main");
  EXPECT_TRUE(f.node("db.editor-tab:main")->bounds);
  // Tab goes on to the editor.
  (void)f.send(key(Key::Tab));
  EXPECT_EQ(f.ws.focus_region(f.ctx()), R::Editor);
}

TEST(WorkspaceKeys, TypingReachesTheEditorOnlyWithTheFocus) {
  Fixture f;
  const std::string before = f.ws.editor().text();
  f.ws.focus(R::Tree, f.ctx());
  (void)f.send(text("x"));
  (void)f.send(key(Key::Character, 0, U'x'));
  EXPECT_EQ(f.ws.editor().text(), before);
  f.ws.focus(R::Editor, f.ctx());
  (void)f.send(text("x"));
  EXPECT_NE(f.ws.editor().text(), before);
}

TEST(WorkspaceKeys, TreeArrowsExpandCollapseAndSelect) {
  Fixture f;
  f.ws.focus(R::Tree, f.ctx());
  const auto& rows = f.ws.tree().rows();
  ASSERT_GE(rows.size(), 3U);
  ASSERT_EQ(rows[0].kind, TreeRow::Kind::Schema);
  const std::string schema = rows[0].schema;
  (void)f.send(key(Key::Home));
  EXPECT_EQ(f.ws.tree().cursor_index(), 0U);
  EXPECT_TRUE(f.node("db.schema:" + schema)->has_state("focused"));
  EXPECT_TRUE(f.node("db.schema:" + schema)->has_state("expanded"));
  // Left collapses the schema, Right expands it again and then steps in.
  (void)f.send(key(Key::Left));
  EXPECT_FALSE(f.ws.tree().schema_expanded(schema));
  EXPECT_TRUE(f.node("db.schema:" + schema)->has_state("collapsed"));
  (void)f.send(key(Key::Right));
  EXPECT_TRUE(f.ws.tree().schema_expanded(schema));
  (void)f.send(key(Key::Right));
  EXPECT_EQ(f.ws.tree().cursor_index(), 1U);
  const TreeRow relation = f.ws.tree().rows()[1];
  ASSERT_EQ(relation.kind, TreeRow::Kind::Relation);
  // Right shows the relation's columns, Left hides them, Left again goes up.
  (void)f.send(key(Key::Right));
  EXPECT_TRUE(f.ws.tree().relation_expanded(relation.schema, relation.relation));
  (void)f.send(key(Key::Left));
  EXPECT_FALSE(f.ws.tree().relation_expanded(relation.schema, relation.relation));
  (void)f.send(key(Key::Down));
  (void)f.send(key(Key::Up));
  const auto ring = f.ws.focus_ring(f.ctx());
  ASSERT_TRUE(ring);
  EXPECT_TRUE(near(*ring, around(*f.ws.tree().cursor_rect())));
  const auto out = f.send(key(Key::Enter));
  ASSERT_TRUE(only_intent<intent::SelectRelation>(out));
  EXPECT_EQ(std::get<intent::SelectRelation>(out.intents[0]).name, relation.relation);
  std::string id = "db.table:" + relation.schema;
  id.push_back('\0');
  id += relation.relation;
  EXPECT_TRUE(f.node(id)->has_state("selected"));
  EXPECT_TRUE(f.node(id)->has_state("focused"));
  (void)f.send(key(Key::Left));
  EXPECT_EQ(f.ws.tree().cursor_index(), 0U);
}

TEST(WorkspaceKeys, ConnectionListConnectsAndRemovesAfterAsking) {
  const auto path =
      std::filesystem::temp_directory_path() / ("ws_keys_" + std::to_string(::getpid()) + ".db");
  Fixture f(sample_and_file(path));
  f.ws.focus(R::Connections, f.ctx());
  (void)f.send(key(Key::Home));
  const auto sample_id = "db.connection:" + f.session.connections()[0].id.to_string();
  EXPECT_TRUE(f.node(sample_id)->has_state("focused"));
  // The sample cannot be removed; Delete asks nothing.
  (void)f.send(key(Key::Delete));
  EXPECT_FALSE(f.ws.remove_prompt().is_open());
  auto out = f.send(key(Key::Enter));
  ASSERT_TRUE(only_intent<intent::Connect>(out));
  EXPECT_EQ(std::get<intent::Connect>(out.intents[0]).index, 0U);

  (void)f.send(key(Key::Down));
  EXPECT_EQ(f.ws.connection_cursor(), 1U);
  (void)f.send(key(Key::Delete));
  ASSERT_TRUE(f.ws.remove_prompt().is_open());
  ASSERT_TRUE(f.node("db.remove"));
  // The question takes every event; Escape keeps the connection.
  EXPECT_TRUE(f.send(press_at(20, 50)).intents.empty());
  EXPECT_TRUE(f.send(key(Key::Escape)).intents.empty());
  EXPECT_FALSE(f.ws.remove_prompt().is_open());
  (void)f.send(key(Key::Delete));
  out = f.send(key(Key::Enter));
  ASSERT_TRUE(only_intent<intent::Remove>(out));
  EXPECT_EQ(std::get<intent::Remove>(out.intents[0]).index, 1U);
  EXPECT_FALSE(f.ws.remove_prompt().is_open());
  // The button asks the same way.
  (void)f.send(key(Key::Delete));
  const Rect remove = f.ws.remove_prompt().remove_rect();
  ASSERT_FALSE(remove.empty());
  EXPECT_TRUE(only_intent<intent::Remove>(f.send(press_at(remove.x0 + 2, remove.y0 + 2))));
  std::filesystem::remove(path);
}

TEST(WorkspaceKeys, TabsToolbarAndShortcuts) {
  Fixture f;
  struct Case {
    Event event;
    WorkspaceTab tab;
  };
  const Case cases[] = {
      {key(Key::Character, mods::CTRL, U'2'), WorkspaceTab::Data},
      {key(Key::Character, mods::CTRL, U'3'), WorkspaceTab::Structure},
      {key(Key::PageDown, mods::CTRL), WorkspaceTab::Query},
      {key(Key::PageUp, mods::CTRL), WorkspaceTab::Structure},
      {key(Key::Character, mods::CTRL, U'1'), WorkspaceTab::Query},
  };
  for (const Case& c : cases) {
    const auto out = f.send(c.event);
    ASSERT_TRUE(only_intent<intent::TabChanged>(out));
    EXPECT_EQ(f.ws.tab(), c.tab);
  }
  f.ws.focus(R::Tabs, f.ctx());
  EXPECT_TRUE(only_intent<intent::TabChanged>(f.send(key(Key::Right))));
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Data);
  EXPECT_TRUE(f.node("db.tab:data")->has_state("focused"));
  (void)f.send(key(Key::Left));
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Query);

  // The toolbar: Right to Snippets, Enter opens its menu, Down and Enter
  // choose the first entry.
  f.ws.query_tab().set_snippets({{"One", "SELECT 1"}, {"Two", "SELECT 2"}});
  f.ws.focus(R::Toolbar, f.ctx());
  EXPECT_TRUE(f.node("db.query.run")->has_state("focused"));
  EXPECT_TRUE(only_intent<intent::RunEditor>(f.send(key(Key::Enter))));
  (void)f.send(key(Key::Right));
  EXPECT_TRUE(f.node("db.query.snippets")->has_state("focused"));
  (void)f.send(key(Key::Enter));
  ASSERT_TRUE(f.ws.query_tab().snippets_open());
  (void)f.send(key(Key::Down));
  (void)f.send(key(Key::Down));
  EXPECT_TRUE(f.node("db.snippet:1")->has_state("focused"));
  (void)f.send(key(Key::Enter));
  EXPECT_FALSE(f.ws.query_tab().snippets_open());
  EXPECT_EQ(f.ws.editor().text(), "SELECT 2");

  EXPECT_TRUE(only_intent<intent::ReloadSchema>(f.send(key(Key::F5))));
}

TEST(WorkspaceKeys, ConfirmationTakesEveryInputOnEveryTab) {
  for (WorkspaceTab tab : {WorkspaceTab::Query, WorkspaceTab::Data, WorkspaceTab::Structure}) {
    Fixture f;
    f.ws.set_tab(tab);
    f.frame();
    f.pending = pending_plan("DELETE FROM tracks");
    f.frame();
    // A press on the connection row and one in the box's body do nothing.
    EXPECT_TRUE(f.send(press_at(60, 50)).intents.empty());
    EXPECT_TRUE(f.send(press_at(640, 400)).intents.empty());
    EXPECT_TRUE(
        f.act("db.connection:" + f.session.connections()[0].id.to_string()).intents.empty());
    EXPECT_TRUE(f.send(key(Key::Character, mods::CTRL, U'2')).intents.empty());
    const Rect run = f.ws.confirmation().run_rect();
    const Rect cancel = f.ws.confirmation().cancel_rect();
    EXPECT_TRUE(only_intent<intent::ConfirmPending>(f.send(press_at(run.x0 + 1, run.y0 + 1))));
    EXPECT_TRUE(
        only_intent<intent::DiscardPending>(f.send(press_at(cancel.x0 + 1, cancel.y0 + 1))));
    EXPECT_TRUE(only_intent<intent::ConfirmPending>(f.send(key(Key::Enter))));
    EXPECT_TRUE(only_intent<intent::DiscardPending>(f.send(key(Key::Escape))));
    // Run has the focus first; Tab moves it to Cancel, where Enter and
    // Space drop the run; Shift+Tab moves it back.
    EXPECT_TRUE(f.node("db.confirm.run")->has_state("focused"));
    EXPECT_TRUE(f.send(key(Key::Tab)).intents.empty());
    EXPECT_TRUE(f.node("db.confirm.cancel")->has_state("focused"));
    EXPECT_FALSE(f.node("db.confirm.run")->has_state("focused"));
    EXPECT_TRUE(only_intent<intent::DiscardPending>(f.send(key(Key::Enter))));
    EXPECT_TRUE(only_intent<intent::DiscardPending>(f.send(key(Key::Character, 0, U' '))));
    EXPECT_TRUE(f.send(key(Key::Tab, mods::SHIFT)).intents.empty());
    EXPECT_TRUE(only_intent<intent::ConfirmPending>(f.send(key(Key::Enter))));
    const AccessNode* dialog = f.node("db.confirm");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role, "dialog");
    ASSERT_TRUE(dialog->find("db.confirm.statement"));
    EXPECT_EQ(dialog->find("db.confirm.statement")->label, "DELETE FROM tracks");
  }
}

TEST(WorkspaceKeys, NarrowSidebarTakesPressesAndWheelsInside) {
  Fixture f(Session::demo(), {0, 0, 700, 800});
  (void)f.send(press_at(20, 20));  // open the narrow sidebar
  for (int i = 0; i < 20; ++i) {
    f.now += 100ms;
    f.frame();
  }
  // The heading starts after the toggle (a ✕ now) instead of under it.
  const auto heading = f.scene.find_text("CONNECTIONS");
  ASSERT_TRUE(heading);
  const auto toggle = f.node("db.sidebar.toggle");
  ASSERT_TRUE(toggle && toggle->bounds);
  EXPECT_GE(heading->top_left.x, toggle->bounds->x1);
  const Rect grid = f.ws.grid_of(WorkspaceTab::Query).rect();
  ASSERT_LT(grid.x0, 268);
  // A wheel over the grid under the sidebar scrolls the tree, not the grid.
  const std::size_t first = f.ws.grid_of(WorkspaceTab::Query).first_visible_row();
  (void)f.send(Event{vumo_ui::Wheel{.pos = {100, grid.y0 + 60}, .line_delta = Point{0, -3}}});
  EXPECT_EQ(f.ws.grid_of(WorkspaceTab::Query).first_visible_row(), first);
  // A press on a tree row over the grid's header selects the row and sorts nothing.
  const auto sorted = f.ws.grid_of(WorkspaceTab::Query).sort_column();
  const auto out = f.send(press_at(100, grid.y0 + 10));
  EXPECT_EQ(f.ws.grid_of(WorkspaceTab::Query).sort_column(), sorted);
  EXPECT_TRUE(out.consumed);
  for (const auto& in : out.intents) EXPECT_FALSE(std::holds_alternative<intent::SortData>(in));
}

TEST(WorkspaceKeys, AccessibilityTreeOfTabsGridAndEmptyState) {
  Fixture f;
  // The Query tab's grid lists its visible rows and cells.
  const AccessNode* results = f.node("db.query-results");
  ASSERT_NE(results, nullptr);
  ASSERT_GE(results->children.size(), 2U);
  const AccessNode& header = results->children[0];
  EXPECT_EQ(header.role, "row");
  const QueryResult& result = *f.session.query_result();
  ASSERT_EQ(header.children.size(), result.columns.size());
  EXPECT_EQ(header.children[0].label, result.columns[0]);
  const AccessNode& row = results->children[1];
  EXPECT_EQ(row.position, (std::pair<std::size_t, std::size_t>{1, result.rows.size()}));
  ASSERT_EQ(row.children.size(), result.columns.size());
  EXPECT_EQ(row.children[0].role, "cell");
  EXPECT_EQ(row.children[0].label, display_text(result.rows[0][0]));
  // The panel lists only the active tab's controls.
  (void)f.act("db.tab:structure");
  EXPECT_FALSE(f.ws.accessibility(f.ctx())->find("db.query.run"));
  (void)f.act("db.tab:data");
  EXPECT_FALSE(f.ws.accessibility(f.ctx())->find("db.editor.sql"));

  // Without connections: the navigator and the empty state with its button.
  Fixture empty{Session()};
  const auto tree = empty.ws.accessibility(empty.ctx());
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->find("db.new-connection"));
  ASSERT_TRUE(tree->find("db.empty.new-connection"));
  EXPECT_TRUE(only_intent<intent::OpenDialog>(empty.act("db.empty.new-connection")));
  empty.ws.focus(R::NewConnection, empty.ctx());
  EXPECT_TRUE(empty.node("db.new-connection")->has_state("focused"));
  EXPECT_TRUE(only_intent<intent::OpenDialog>(empty.send(key(Key::Enter))));
}

}  // namespace
}  // namespace db_client
