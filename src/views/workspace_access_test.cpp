/*
 * Tests the workspace's accessibility tree and its actions by control id, using a Fixture whose
 * session holds three connections and a catalog. The first test walks the tree from the window
 * root down to the tab panel, then checks that busy and unavailable marks follow the session.
 * Later tests cover the narrow-window toggle, an empty session, the dialog's tree replacing the
 * root, relation ids whose names hold dots, a table of (id, kind) pairs, the intents each action
 * yields, and how an open dialog takes every id and event.
 */
#include "views/workspace.h"

#include <gtest/gtest.h>

#include "views/workspace_test_support.h"

namespace db_client {
namespace {

using namespace workspace_testing;
// ---- Accessibility --------------------------------------------------------------------------

std::vector<std::string> child_ids(const AccessNode& n) {
  std::vector<std::string> ids;
  // A child without a control id shows as "-", so it still holds its place and order comparisons
  // keep their positions.
  for (const auto& c : n.children) ids.push_back(c.control_id.value_or("-"));
  return ids;
}

TEST(WorkspaceAccess, TreeStructure) {
  Fixture f;
  const auto root = f.ws.accessibility(f.ctx());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->role, "window");
  EXPECT_EQ(root->label, "Database Client");
  EXPECT_EQ(root->description, "Collaborative database connections and SQL workspace");
  EXPECT_EQ(root->bounds, WINDOW);
  // At the fixture's default size the root has just these two children; the sidebar toggle is
  // added only on a narrow window, as the next test shows.
  EXPECT_EQ(child_ids(*root), (std::vector<std::string>{"db.sidebar", "db.workspace"}));
  const AccessNode* sidebar = f.node("db.sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(child_ids(*sidebar),
            (std::vector<std::string>{"db.connections", "db.new-connection", "db.schema-tree"}));

  const AccessNode* list = f.node("db.connections");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->children.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const AccessNode& item = list->children[i];
    const ConnectionConfig& conn = f.session.connections()[i];
    EXPECT_EQ(item.role, "list item");
    EXPECT_EQ(item.position, (std::pair<std::size_t, std::size_t>{i + 1, 3}));
    // A sample connection offers only its select button; any other connection also has Edit,
    // Duplicate and Remove, each id ending in the connection's uuid.
    ASSERT_EQ(item.children.size(), conn.is_sample ? 1U : 4U);
    EXPECT_EQ(item.children[0].control_id, "db.connection:" + conn.id.to_string());
    EXPECT_EQ(item.children[0].label, conn.name);
    EXPECT_EQ(item.children[0].description, target_text(conn));
    // Only the first connection, index 0, carries the selected mark.
    EXPECT_EQ(item.children[0].has_state("selected"), i == 0);
    if (!conn.is_sample) {
      const std::string uuid = conn.id.to_string();
      EXPECT_EQ(item.children[1].control_id, "db.connection.edit:" + uuid);
      EXPECT_EQ(item.children[1].label, "Edit " + conn.name);
      EXPECT_EQ(item.children[2].control_id, "db.connection.duplicate:" + uuid);
      EXPECT_EQ(item.children[2].label, "Duplicate " + conn.name);
      EXPECT_EQ(item.children[3].control_id, "db.connection.remove:" + uuid);
      EXPECT_EQ(item.children[3].label, "Remove " + conn.name);
    }
  }
  const AccessNode* new_connection = f.node("db.new-connection");
  ASSERT_NE(new_connection, nullptr);
  EXPECT_EQ(new_connection->description, "Shortcut: Control N");

  const auto& schema = f.session.catalog().schemas.at(0);
  const AccessNode* schema_node = f.node("db.schema:" + schema.name);
  ASSERT_NE(schema_node, nullptr);
  EXPECT_EQ(schema_node->role, "tree item");
  EXPECT_EQ(schema_node->children.size(), schema.relations.size());
  // A relation's id joins the schema and the relation name with one NUL byte rather than a dot, so
  // names that contain dots stay unambiguous.
  const std::string table_prefix = "db.table:" + schema.name + std::string(1, '\0');
  const AccessNode* view = f.node(table_prefix + "track_catalog");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->description, "View");
  const AccessNode* table = f.node(table_prefix + "tracks");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->description, "Table");

  const AccessNode* workspace = f.node("db.workspace");
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(child_ids(*workspace), (std::vector<std::string>{"db.tabs", "db.tab-panel"}));
  const AccessNode* tabs = f.node("db.tabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(child_ids(*tabs),
            (std::vector<std::string>{"db.tab:query", "db.tab:data", "db.tab:structure"}));
  ASSERT_EQ(tabs->children.size(), 3U);
  EXPECT_TRUE(tabs->children[0].has_state("selected"));
  EXPECT_FALSE(tabs->children[1].has_state("selected"));
  const AccessNode* panel = f.node("db.tab-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->label, "Query");
  EXPECT_EQ(child_ids(*panel),
            (std::vector<std::string>{"db.query-toolbar", "db.editor.sql", "db.query.status",
                                      "db.query-results", "db.status"}));
  const AccessNode* results = f.node("db.query-results");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->value, result_summary(*f.session.query_result()));
  // At this point the results node's value is the result summary, and it equals the session's
  // status message as well.
  EXPECT_EQ(results->value, f.session.status().message);
  const AccessNode* editor = f.node("db.editor.sql");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->value, f.ws.editor().text());
  const AccessNode* run = f.node("db.query.run");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->description, "Shortcut: Control Enter");
  EXPECT_FALSE(run->has_state("unavailable"));

  // The panel lists the active tab's controls only.
  (void)f.act("db.tab:structure");
  panel = f.node("db.tab-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->label, "Structure");
  ASSERT_EQ(panel->children.size(), 2U);
  EXPECT_EQ(panel->children[1].control_id, "db.status");
  (void)f.act("db.tab:query");

  // Returns false when the Run node is missing, so once Run has become Stop this check no longer
  // sees Run.
  const auto run_unavailable = [&f] {
    const AccessNode* node = f.node("db.query.run");
    return node != nullptr && node->has_state("unavailable");
  };
  // While a statement runs, Run is a Stop button and the active connection busy.
  f.session.run("SELECT 1");
  const AccessNode* stop = f.node("db.query.stop");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->label, "Stop query");
  EXPECT_TRUE(stop->has_state("busy"));
  EXPECT_TRUE(only_intent<intent::StopRunning>(f.act("db.query.stop")));
  const AccessNode* active = f.node("db.connection:" + f.session.connections()[0].id.to_string());
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->has_state("busy"));
  f.session.settle();
  EXPECT_FALSE(run_unavailable());
  // Without an open connection too.
  f.session.remove_connection(0);
  EXPECT_TRUE(run_unavailable());
}

TEST(WorkspaceAccess, ToggleNodeAndEmptyAndDialog) {
  Fixture f;
  // A width of 700 makes the sidebar a flap with a toggle, collapsed at first.
  f.resize(700, 800);
  const AccessNode* toggle = f.node("db.sidebar.toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->has_state("expanded"));
  EXPECT_EQ(toggle->role, "toggle button");
  EXPECT_EQ(toggle->label, "Toggle database navigator");
  (void)f.act("db.sidebar.toggle", ActionKind::Toggle);
  toggle = f.node("db.sidebar.toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->has_state("expanded"));
  const auto root = f.ws.accessibility(f.ctx());
  ASSERT_TRUE(root);
  ASSERT_FALSE(root->children.empty());
  EXPECT_EQ(root->children.back().control_id, "db.sidebar.toggle");

  // With no connections the tree still offers New connection.
  Fixture empty{Session()};
  const auto empty_tree = empty.ws.accessibility(empty.ctx());
  ASSERT_TRUE(empty_tree);
  EXPECT_TRUE(empty_tree->find("db.new-connection"));

  // While the dialog is open its tree replaces the workspace's: the root role is dialog and the
  // sidebar is absent.
  f.ws.dialog().open();
  const auto dialog = f.ws.accessibility(f.ctx());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->role, "dialog");
  EXPECT_FALSE(dialog->find("db.sidebar"));
}

TEST(WorkspaceAccess, RelationWithADotIsFoundByItsId) {
  Fixture f;
  Catalog catalog;
  // Both the schema name and a relation name contain dots, to show that the dots are never read as
  // separators.
  catalog.schemas.push_back({"sales.eu", {{"odd.name", false, 3, {}}, {"v", true, {}, {}}}});
  f.session.set_catalog(catalog);
  const std::string id = "db.table:sales.eu" + std::string(1, '\0') + "odd.name";
  const AccessNode* relation = f.node(id);
  ASSERT_NE(relation, nullptr);
  EXPECT_EQ(relation->label, "odd.name");
  // Focus on a relation yields a single SelectRelation whose schema and name come from splitting
  // the id at the NUL.
  const auto out = f.act(id, ActionKind::Focus);
  ASSERT_TRUE(only_intent<intent::SelectRelation>(out));
  const auto& sel = std::get<intent::SelectRelation>(out.intents[0]);
  EXPECT_EQ(sel.schema, "sales.eu");
  EXPECT_EQ(sel.name, "odd.name");
  // An id joined with a dot is not matched, and a NUL-joined id that names only part of the
  // relation is not matched either.
  EXPECT_TRUE(not_handled(f.act("db.table:sales.eu.odd.name")));
  EXPECT_TRUE(not_handled(f.act("db.table:sales.eu" + std::string(1, '\0') + "odd")));
}

TEST(WorkspaceAccess, ActionsByControlId) {
  Fixture f;
  const std::string sample = f.session.connections()[0].id.to_string();
  const std::string server = f.session.connections()[1].id.to_string();
  const std::string rel =
      "db.table:" + f.session.catalog().schemas[0].name + std::string(1, '\0') + "tracks";
  using K = ActionKind;
  struct Case {
    std::string id;
    K kind;
    bool handled;
  };
  // Examples from the table: remove accepts only Default; a uuid cut short or one not in the
  // session misses; tab names are case-sensitive; the status line has no action; modal ids are
  // refused while no dialog is open; an empty id misses.
  const Case cases[] = {
      {"db.connection.remove:" + server, K::Default, true},
      {"db.connection.remove:" + server, K::Focus, false},
      {"db.connection.remove:" + server.substr(1), K::Default, false},
      {"db.connection.remove:" + Uuid::random().to_string(), K::Default, false},
      {"db.connection:" + sample, K::Default, true},
      {"db.connection:" + sample, K::Focus, true},
      {"db.connection:" + sample, K::Toggle, false},
      {"db.connection:not-a-uuid", K::Default, false},
      {"db.connection:" + sample + "0", K::Default, false},
      {"db.schema:main", K::Default, true},
      {"db.schema:main", K::Focus, false},
      {"db.schema:nope", K::Default, false},
      {rel, K::Default, true},
      {rel, K::Focus, true},
      {rel, K::Toggle, false},
      {"db.new-connection", K::Default, true},
      {"db.new-connection", K::Focus, true},
      {"db.new-connection", K::Toggle, false},
      {"db.sidebar.toggle", K::Default, true},
      {"db.sidebar.toggle", K::Toggle, true},
      {"db.sidebar.toggle", K::Focus, false},
      {"db.query.run", K::Default, true},
      {"db.query.run", K::Focus, false},
      {"db.query.snippets", K::Default, true},
      {"db.query.snippets", K::Toggle, false},
      {"db.editor.sql", K::Default, true},
      {"db.editor.sql", K::Focus, true},
      {"db.editor.sql", K::Toggle, false},
      {"db.tab:data", K::Default, true},
      {"db.tab:data", K::Focus, false},
      {"db.tab:Data", K::Default, false},
      {"db.status", K::Default, false},
      {"db.modal.cancel", K::Default, false},
      {"", K::Default, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " kind " + std::to_string(static_cast<int>(c.kind)));
    const auto out = f.act(c.id, c.kind);
    // Consumed and commit always match handled, and a miss yields no intents.
    EXPECT_EQ(out.consumed, c.handled);
    EXPECT_EQ(out.commit, c.handled);
    if (!c.handled) {
      EXPECT_TRUE(out.intents.empty());
    }
  }
}

TEST(WorkspaceAccess, ActionEffects) {
  Fixture f;
  const auto& conns = f.session.connections();
  // Remove carries the row's index in the connection list, here 2.
  auto out = f.act("db.connection.remove:" + conns[2].id.to_string());
  ASSERT_TRUE(only_intent<intent::Remove>(out));
  EXPECT_EQ(std::get<intent::Remove>(out.intents[0]).index, 2U);
  // Focus on a connection row yields Connect with that row's index.
  out = f.act("db.connection:" + conns[1].id.to_string(), ActionKind::Focus);
  ASSERT_TRUE(only_intent<intent::Connect>(out));
  EXPECT_EQ(std::get<intent::Connect>(out.intents[0]).index, 1U);
  EXPECT_TRUE(only_intent<intent::OpenDialog>(f.act("db.new-connection")));
  EXPECT_TRUE(only_intent<intent::RunEditor>(f.act("db.query.run")));

  // Activating a schema toggles its expansion in the tree only, and yields no intent.
  const bool expanded = f.ws.tree().schema_expanded("main");
  EXPECT_TRUE(f.act("db.schema:main").intents.empty());
  EXPECT_NE(f.ws.tree().schema_expanded("main"), expanded);

  (void)f.act("db.query.snippets");
  EXPECT_TRUE(f.ws.query_tab().snippets_open());
  (void)f.act("db.query.snippets");
  EXPECT_FALSE(f.ws.query_tab().snippets_open());

  (void)f.act("db.editor.sql", ActionKind::SetValue, "SELECT 42");
  EXPECT_EQ(f.ws.editor().text(), "SELECT 42");
  const auto editor_focused = [&f] {
    const AccessNode* editor = f.node("db.editor.sql");
    return editor != nullptr && editor->has_state("focused");
  };
  EXPECT_FALSE(editor_focused());
  (void)f.act("db.editor.sql", ActionKind::Focus);
  EXPECT_TRUE(editor_focused());

  // A tab action yields TabChanged and also makes that tab active.
  out = f.act("db.tab:structure");
  ASSERT_TRUE(only_intent<intent::TabChanged>(out));
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Structure);

  // Choosing a relation closes a narrow window's sidebar.
  f.resize(700, 800);
  (void)f.act("db.sidebar.toggle");
  EXPECT_TRUE(f.ws.sidebar().effectively_open());
  out = f.act("db.table:main" + std::string(1, '\0') + "tracks");
  ASSERT_TRUE(only_intent<intent::SelectRelation>(out));
  EXPECT_FALSE(f.ws.sidebar().effectively_open());
}

TEST(WorkspaceAccess, OnlyModalIdsWhileTheDialogIsOpen) {
  Fixture f;
  f.ws.dialog().open();
  f.frame();
  // With the dialog open, ids of the regions behind it are refused and the active tab stays Query.
  const std::string ids[] = {"db.query.run", "db.new-connection", "db.tab:data",
                             "db.sidebar.toggle",
                             "db.connection:" + f.session.connections()[1].id.to_string()};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(not_handled(f.act(id)));
  }
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Query);
  // Even under the modal prefix, an id the dialog does not know is refused.
  EXPECT_TRUE(not_handled(f.act("db.modal.nope")));
  auto out = f.act("db.modal.field:name", ActionKind::SetValue, "Mine");
  EXPECT_TRUE(out.consumed && out.commit);
  // Saving yields ProbeConnection with the edited name and leaves the dialog open until the probe
  // reports back.
  out = f.act("db.modal.save");
  ASSERT_TRUE(only_intent<intent::ProbeConnection>(out)) << "a save tries the connection first";
  EXPECT_EQ(std::get<intent::ProbeConnection>(out.intents[0]).config.name, "Mine");
  EXPECT_TRUE(f.ws.dialog().is_open());

  // Events go to the dialog as well: Escape closes it and nothing else moves.
  f.ws.dialog().open();
  // A destructive plan is pending here, yet Escape only closes the dialog and yields no intents.
  f.pending = pending_plan("DELETE FROM tracks");
  out = f.send(key(Key::Escape));
  EXPECT_TRUE(out.intents.empty());
  EXPECT_FALSE(f.ws.dialog().is_open());
}

}  // namespace
}  // namespace db_client
