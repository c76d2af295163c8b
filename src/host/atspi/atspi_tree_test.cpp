// The AT-SPI view of a tree without a bus: roles and states of our role and
// state words, object paths that survive a new snapshot, text offsets in
// characters, and the events between two snapshots.
#include "host/atspi/atspi_tree.h"

#include <gtest/gtest.h>

#include <set>

namespace vumo_ui::atspi {
namespace {

// Attaches a control id only when one is given, so a call without one leaves the node id-less and
// its path must come from its place in the tree.
AccessNode node(std::string role, std::string label, std::string id = {}) {
  AccessNode n(std::move(role), std::move(label));
  if (!id.empty()) n.with_id(std::move(id));
  return n;
}

// Each case builds a one-node snapshot and checks the mapped role, that every bit of `present` is
// set and that every bit of `absent` is clear; bits in neither mask are not checked.
TEST(AtspiRoles, RoleWordsAndStatesMapOntoTheProtocol) {
  struct Case {
    AccessNode node;
    std::uint32_t role;
    StateSet present;
    StateSet absent;
  };
  // These are the states expected of a plain visible control that is not marked unavailable; the
  // window, status and panel cases expect all four.
  const StateSet usable =
      bit(state::ENABLED) | bit(state::SENSITIVE) | bit(state::VISIBLE) | bit(state::SHOWING);
  // Points the cases pin down: "unavailable" clears ENABLED and SENSITIVE but keeps FOCUSABLE and
  // SHOWING, a selected radio button reports CHECKED and not SELECTED, and a role word the mapping
  // does not know falls back to PANEL.
  const Case cases[] = {
      {node("window", "Database Client"), role::FRAME, usable, bit(state::FOCUSABLE)},
      {node("button", "Run query", "db.query.run").with_state("unavailable"), role::PUSH_BUTTON,
       bit(state::FOCUSABLE) | bit(state::SHOWING), bit(state::ENABLED) | bit(state::SENSITIVE)},
      {node("button", "Sample", "db.connection:x").with_state("selected").with_state("busy"),
       role::PUSH_BUTTON, bit(state::SELECTED) | bit(state::BUSY), 0},
      {node("radio button", "SQLite", "db.modal.engine:sqlite").with_state("selected"),
       role::RADIO_BUTTON, bit(state::CHECKED), bit(state::SELECTED)},
      {node("toggle button", "Toggle", "t").with_state("expanded"), role::TOGGLE_BUTTON,
       bit(state::EXPANDED) | bit(state::EXPANDABLE), bit(state::CHECKED)},
      {node("tab", "Query", "db.tab:query").with_state("selected"), role::PAGE_TAB,
       bit(state::SELECTED) | bit(state::SELECTABLE), 0},
      {node("tree item", "main", "db.schema:main").with_state("collapsed"), role::TREE_ITEM,
       bit(state::COLLAPSED) | bit(state::EXPANDABLE) | bit(state::SELECTABLE),
       bit(state::EXPANDED)},
      {node("multi-line text editor", "SQL query", "db.editor.sql").with_state("focused"),
       role::TEXT,
       bit(state::MULTI_LINE) | bit(state::EDITABLE) | bit(state::FOCUSED) | bit(state::FOCUSABLE),
       bit(state::SINGLE_LINE)},
      {node("text field", "Password", "db.modal.field:password").with_state("password"),
       role::PASSWORD_TEXT, bit(state::SINGLE_LINE) | bit(state::EDITABLE), 0},
      {node("text field", "Name", "f").with_state("read only"), role::ENTRY, bit(state::READ_ONLY),
       bit(state::EDITABLE)},
      {node("dialog", "New database connection"), role::DIALOG, bit(state::MODAL), 0},
      {node("status", "Ready", "db.status"), role::STATUS_BAR, usable, bit(state::FOCUSABLE)},
      {node("tab panel", "Query"), role::PANEL, usable, 0},
      {node("something new", "x"), role::PANEL, usable, 0},
  };
  for (const Case& c : cases) {
    // The node is copied because `c` is const. With false as the second argument the window is
    // built without ACTIVE, as StatesAndTheWindowsFocus shows.
    const Snapshot s(AccessNode(c.node), false, {});
    // The root is always the first item, so a one-node tree has it at index 0.
    const Item& item = s.items().front();
    EXPECT_EQ(item.role.role, c.role) << c.node.role;
    // Masking with `present` and comparing to `present` holds only if every one of its bits is
    // set.
    EXPECT_EQ(item.states & c.present, c.present) << c.node.role << " " << c.node.label;
    EXPECT_EQ(item.states & c.absent, 0u) << c.node.role << " " << c.node.label;
  }
}

// The child order is relied on below: list 0, Run query 1, editor 2, status 3, and the optional
// dialog 4. Tests index window.children[1] and items()[2], and the events report the dialog at
// index 4.
AccessNode workspace(std::string status, std::string sql, bool editor_focused,
                     bool with_dialog = false) {
  AccessNode list = node("list", "Connections", "db.connections");
  AccessNode item("list item", "");
  // The list item has neither label nor id, so only its position in the tree can keep its path
  // stable between snapshots.
  item.with_position(1, 1).add_child(node("button", "Sample", "db.connection:1"));
  list.add_child(std::move(item));
  AccessNode editor = node("multi-line text editor", "SQL query", "db.editor.sql");
  editor.with_value(std::move(sql)).with_bounds(Rect{300, 100, 900, 400});
  if (editor_focused) editor.with_state("focused");
  AccessNode run = node("button", "Run query", "db.query.run");
  // These bounds (x 300..380, y 60..90) contain the point (320, 70) that at_point is expected to
  // resolve to this button.
  run.with_description("Shortcut: Control Enter").with_bounds(Rect{300, 60, 380, 90});
  AccessNode root = node("window", "Database Client");
  root.with_bounds(Rect{0, 0, 1280, 800});
  root.add_child(std::move(list)).add_child(std::move(run)).add_child(std::move(editor));
  // The status label comes from the argument, so two workspaces with different status texts differ
  // only in that node's name.
  root.add_child(node("status", std::move(status), "db.status"));
  if (with_dialog) {
    AccessNode dialog = node("dialog", "New database connection");
    dialog.add_child(node("button", "Cancel", "db.modal.cancel").with_state("focused"));
    root.add_child(std::move(dialog));
  }
  return root;
}

TEST(AtspiSnapshot, PathsAreStableUniqueAndKeepTheStructure) {
  // The two snapshots differ in status text, SQL, editor focus and an extra dialog. Equal paths
  // therefore show that a path depends on the id or the place, not on labels, values or states.
  const Snapshot a(workspace("Ready", "SELECT 1", false), true, {10, 20});
  const Snapshot b(workspace("Done", "SELECT 2", true, true), true, {10, 20});
  // The same control id (and the same place without one) keeps its path.
  for (const char* id : {"db.editor.sql", "db.connection:1", "db.status"}) {
    std::string pa, pb;
    for (const Item& i : a.items())
      if (i.node->control_id == id) pa = i.path;
    for (const Item& i : b.items())
      if (i.node->control_id == id) pb = i.path;
    // The non-empty check first, so two missing ids cannot pass as two equal empty paths.
    EXPECT_FALSE(pa.empty()) << id;
    EXPECT_EQ(pa, pb) << id;
  }
  EXPECT_EQ(a.items()[0].path, b.items()[0].path);  // the window, without an id
  EXPECT_EQ(a.items()[2].path, b.items()[2].path);  // the list item, without an id
  // A set drops duplicates, so equal sizes mean that no two items of b share a path.
  std::set<std::string> paths;
  for (const Item& i : b.items()) paths.insert(i.path);
  EXPECT_EQ(paths.size(), b.items().size());

  // A duplicated control id gets a path of its own.
  AccessNode twice = node("window", "w");
  twice.add_child(node("button", "a", "same")).add_child(node("button", "b", "same"));
  const Snapshot d(std::move(twice), false, {});
  // Items 1 and 2 are the two buttons with the same id "same"; the second must not take the first
  // one's path.
  EXPECT_NE(d.items()[1].path, d.items()[2].path);

  const Item& window = a.items()[0];
  EXPECT_EQ(window.parent, -1);
  // ACTIVE is set because the snapshot was built with true.
  EXPECT_NE(window.states & bit(state::ACTIVE), 0u);
  // children holds indices into items(); looking the child up again by its path also checks that
  // find resolves paths.
  const Item* run = a.find(a.items()[window.children[1]].path);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->name, "Run query");
  EXPECT_EQ(run->index_in_parent, 1);
  ASSERT_EQ(run->actions.size(), 1u);
  EXPECT_EQ(run->actions[0].kind, ActionKind::Default);
  // The deepest object under a point; the list has no bounds of its own.
  EXPECT_EQ(a.at_point(-1, {320, 70}), window.children[1]);
  // x 5000 lies outside the window's 0..1280, so no item is hit and the result is -1.
  EXPECT_EQ(a.at_point(-1, {5000, 70}), -1);
}

TEST(AtspiSnapshot, BusTextsAreValidUtf8WithoutNul) {
  // The id is built with an explicit length of 17, so its embedded NUL is kept; the const char*
  // constructor would stop at it. The label ends in a byte that is not valid UTF-8.
  AccessNode n = node("tree item", "bad\xff", std::string("db.table:main\0t.x", 17));
  n.with_value(std::string("a\0b", 3));
  const Snapshot s(std::move(n), false, {});
  const Item& item = s.items()[0];
  // The invalid byte becomes U+FFFD, the replacement character.
  EXPECT_EQ(item.name, "bad\uFFFD");
  EXPECT_EQ(item.accessible_id, "db.table:main\u2400t.x");
  // Length counts characters, not bytes: a, U+2400, b gives 3, although utf8() holds 5 bytes.
  EXPECT_EQ(item.text->length(), 3);
  EXPECT_EQ(item.text->utf8(), "a\u2400b");
}

TEST(AtspiText, OffsetsAreCharactersAndPiecesFollowTheBoundaries) {
  // Character offsets: S=0 … T=5, space=6, é=7, comma=8, b=10, first newline=11, F=12, last
  // newline=18. That gives a length of 19, while the UTF-8 form is 20 bytes because é takes two.
  const CharText t("SELECT é, b\nFROM t\n");
  EXPECT_EQ(t.length(), 19);
  EXPECT_EQ(t.slice(7, 8), "é");
  // An end of -1 means up to the end of the text.
  EXPECT_EQ(t.slice(12, -1), "FROM t\n");
  EXPECT_EQ(t.at(7), U'é');
  struct Case {
    int offset;
    unsigned kind;
    // `kind` is read by at_granularity when `which` is -2, and by at_boundary otherwise. The same
    // number can therefore name different units: 3 is a line as a granularity, 5 a line start as a
    // boundary.
    int which;  // -2: granularity
    std::pair<int, int> range;
  };
  const Case cases[] = {
      {7, 0, -2, {7, 8}},     // char
      {2, 1, -2, {0, 6}},     // the word SELECT
      {6, 1, -2, {6, 7}},     // the space after it
      {14, 3, -2, {12, 19}},  // the line with its newline
      {3, 0, 0, {3, 4}},      // char at
      {3, 0, -1, {2, 3}},     // char before
      {2, 1, 0, {0, 7}},      // word start: SELECT and its space
      {2, 1, 1, {7, 10}},     // the next word start
      {13, 5, 0, {12, 19}},   // line start
      {13, 5, -1, {0, 12}},   // the line before
      {13, 5, 1, {13, 13}},   // after the last line: nothing
      {0, 5, -1, {0, 0}},     // before the first line: nothing
  };
  for (const Case& c : cases) {
    // `which` -1, 0 and 1 ask at_boundary for the piece before, at or after the offset.
    const auto range = c.which == -2 ? t.at_granularity(c.offset, c.kind)
                                     : t.at_boundary(c.offset, c.kind, c.which);
    EXPECT_EQ(range, c.range) << "offset " << c.offset << " kind " << c.kind << " which "
                              << c.which;
  }
}

// Renders each event as "member:detail who detail1", plus the quoted text or the referenced
// object's name. Lookups go to `s`, so an object missing from that snapshot shows as "?" or, as a
// reference, "gone".
std::vector<std::string> summary(const std::vector<Event>& events, const Snapshot& s) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    std::string who = e.path == ROOT_PATH ? "root" : "?";
    // Unnamed items, such as the id-less list item, are shown by their role name.
    if (const Item* item = s.find(e.path)) who = item->name.empty() ? item->role.name : item->name;
    std::string text = e.member + ":" + e.detail + " " + who + " " + std::to_string(e.detail1);
    if (e.any == Event::Any::Text) text += " '" + e.any_text + "'";
    if (e.any == Event::Any::Ref) {
      // For a reference, any_text holds an object path, not a text.
      const Item* target = s.find(e.any_text);
      text += " -> " + (target ? target->name : std::string("gone"));
    }
    out.push_back(text);
  }
  return out;
}

TEST(AtspiEvents, FromNothingTheWindowIsAddedCreatedAndActivated) {
  const Snapshot first(workspace("Ready", "SELECT 1", false), true, {});
  // detail1 0 is the window's index under the root. Activate follows because `first` was built
  // active.
  EXPECT_EQ(summary(diff(nullptr, first), first),
            (std::vector<std::string>{"ChildrenChanged:add root 0 -> Database Client",
                                      "Create: Database Client 0 'Database Client'",
                                      "Activate: Database Client 0 'Database Client'"}));
}

TEST(AtspiEvents, ChangesBecomeEventsInTheOrderAReaderNeeds) {
  const Snapshot before(workspace("Ready", "SELECT 1 FROM t", true), true, {});
  // The SQL grows from "SELECT 1 FROM t" to "SELECT 12 FROM t", so "2" is inserted at character
  // offset 8. Focus moves from the editor to the dialog's Cancel button, and the status gets a new
  // name.
  const Snapshot after(workspace("1 rows · 2 ms", "SELECT 12 FROM t", false, true), true, {});
  // The expected list fixes the order: structure, then text, then names with their announcements,
  // then states, and focus last.
  EXPECT_EQ(summary(diff(&before, after), after),
            (std::vector<std::string>{
                "ChildrenChanged:add Database Client 4 -> New database connection",
                "TextChanged:insert SQL query 8 '2'",
                "PropertyChange:accessible-name 1 rows · 2 ms 0 '1 rows · 2 ms'",
                "Announcement: 1 rows · 2 ms 0 '1 rows · 2 ms'",
                "StateChanged:focused SQL query 0",
                "StateChanged:focused Cancel 1",
                "Focus: Cancel 0",
            }));
  // And back: the dialog goes, its focused button with it.
  EXPECT_EQ(summary(diff(&after, before), before),
            (std::vector<std::string>{
                "ChildrenChanged:remove Database Client 4 -> gone",
                "TextChanged:delete SQL query 8 '2'",
                "PropertyChange:accessible-name Ready 0 'Ready'",
                "Announcement: Ready 0 'Ready'",
                "StateChanged:focused SQL query 1",
                "Focus: SQL query 0",
            }));
  // The same tree again: nothing to say.
  const Snapshot again(workspace("Ready", "SELECT 1 FROM t", true), true, {});
  // The two snapshots are built separately, so diff must compare content, not object identity.
  EXPECT_TRUE(diff(&before, again).empty());
}

TEST(AtspiEvents, StatesAndTheWindowsFocus) {
  AccessNode a = workspace("Ready", "", false);
  AccessNode b = workspace("Ready", "", false);
  // children[1] is the Run query button.
  b.children[1].with_state("unavailable");
  const Snapshot sa(std::move(a), true, {});
  // Only sa is active, so the window loses ACTIVE and a Deactivate closes the list.
  const Snapshot sb(std::move(b), false, {});
  EXPECT_EQ(summary(diff(&sa, sb), sb),
            (std::vector<std::string>{"StateChanged:active Database Client 0",
                                      "StateChanged:enabled Run query 0",
                                      "StateChanged:sensitive Run query 0",
                                      "Deactivate: Database Client 0 'Database Client'"}));
}

}  // namespace
}  // namespace vumo_ui::atspi
