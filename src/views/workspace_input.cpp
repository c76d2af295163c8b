// views/workspace_input.cpp — event routing, the accessibility tree and
// actions by control id. Every handler reads the rectangles of the last
// drawn frame and reports what it asks of the application as intents.
#include <algorithm>

#include "views/workspace.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Event;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// "{schema}\0{name}": how relations appear inside control ids.
std::string relation_key(std::string_view schema, std::string_view name) {
  // The NUL byte is the separator that action() looks for with find('\0') when it takes a
  // db.table: id apart, so everything before the first NUL is read back as the schema and
  // everything after it as the relation name.
  std::string key(schema);
  key.push_back('\0');
  key.append(name);
  return key;
}

// Turns the uuid text at the end of an accessibility id back into that connection's position in
// the session's list. Text the parser rejects, text that is not exactly 36 characters long, and an
// id no connection carries all give nullopt, and the caller then leaves the action unhandled.
std::optional<std::size_t> connection_index(const Session& session, std::string_view uuid_text) {
  const auto id = Uuid::parse(uuid_text);
  if (!id || uuid_text.size() != 36) return std::nullopt;
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].id == *id) return i;
  }
  return std::nullopt;
}

}  // namespace

// Shared by tree presses and db.table: actions. The tree reads schema and name before they are
// moved into the intent, so the select must come first. In a narrow layout the flap closes so that
// the chosen relation's content is not covered.
void Workspace::select_relation(std::string schema, std::string name, EventOutcome& out) {
  tree_.select(schema, name);
  if (narrow_) flap_.open = vumo_ui::FlapState::Open::Closed;
  out.intents.emplace_back(intent::SelectRelation{std::move(schema), std::move(name)});
}

// Tests the targets of the last drawn frame in a fixed priority order, and the first match returns
// with consumed and commit set. The order settles overlaps: the toggle beats the scrim, the scrim
// beats everything under it, sidebar buttons beat tabs, and tabs beat the current tab's own
// controls.
Workspace::EventOutcome Workspace::press(Point p, const WorkspaceContext& ctx) {
  EventOutcome out;
  out.consumed = true;
  out.commit = true;
  const Session& session = ctx.session;

  // The toggle is tested before the scrim so that it still works while the scrim covers the
  // window.
  if (toggle_shown_ && rects_.toggle.contains(p)) {
    toggle_sidebar();
    return out;
  }
  // A press on the scrim but outside the sidebar only closes the flap and goes no further, so the
  // content under the scrim never reacts to it.
  if (!rects_.scrim.empty() && rects_.scrim.contains(p) && !rects_.sidebar.contains(p)) {
    flap_.open = vumo_ui::FlapState::Open::Closed;
    return out;
  }
  // Sidebar targets only count while the sidebar is visible, so the rectangles it had in an
  // earlier frame are ignored while it is hidden.
  if (sidebar_visible()) {
    if (rects_.new_connection.contains(p)) {
      out.intents.emplace_back(intent::OpenDialog{});
      return out;
    }
    // Remove targets are tested before connection targets, so where a remove button lies inside a
    // connection row, the press removes instead of connecting.
    for (const auto& [index, rect] : remove_targets_) {
      if (rect.contains(p)) {
        out.intents.emplace_back(intent::Remove{index});
        return out;
      }
    }
    for (const auto& [index, rect] : connection_targets_) {
      if (rect.contains(p)) {
        out.intents.emplace_back(intent::Connect{index});
        return out;
      }
    }
  }
  for (const auto& [tab, rect] : tab_targets_) {
    if (rect.contains(p)) {
      // tab_ changes here at once, so the rest of this frame's input already follows the new tab,
      // and the intent tells the application about it.
      tab_ = tab;
      out.intents.emplace_back(intent::TabChanged{tab});
      return out;
    }
  }
  if (tab_ == WorkspaceTab::Query) {
    // The confirm buttons only count while a statement waits for confirmation, and they are tested
    // before Run.
    if (ctx.pending_statement) {
      if (rects_.confirm_cancel.contains(p)) {
        out.intents.emplace_back(intent::DiscardPending{});
        return out;
      }
      if (rects_.confirm_run.contains(p)) {
        out.intents.emplace_back(intent::ConfirmPending{});
        return out;
      }
    }
    if (rects_.run.contains(p)) {
      out.intents.emplace_back(intent::RunEditor{});
      return out;
    }
    if (rects_.snippets.contains(p)) {
      snippets_open_ = !snippets_open_;
      return out;
    }
    // Any press while the menu is open closes it. A press on an entry also loads that snippet's
    // SQL into the editor and stops there. Any other press goes on to the grid headers, the tree
    // and the editor.
    if (snippets_open_) {
      const Rect& menu = rects_.snippets_menu;
      const auto& snippets = sql_snippets();
      // The menu of the last frame (none when it was opened since).
      if (!menu.empty() && p.x >= menu.x0 && p.x < menu.x0 + 240 && p.y >= menu.y0) {
        const auto i = static_cast<std::size_t>((p.y - menu.y0) / 28.0);
        if (i < snippets.size()) {
          editor_.set_text(snippets[i].sql);
          snippets_open_ = false;
          return out;
        }
      }
      snippets_open_ = false;
    }
    if (session.query_result()) {
      // The header hit uses the grid's own layout from its last frame, and the sort toggles
      // against the current result.
      if (auto col = query_grid_.header_hit(p.x, p.y)) {
        query_grid_.toggle_sort(*col, *session.query_result());
        return out;
      }
    }
  } else if (tab_ == WorkspaceTab::Data && session.data_page()) {
    // The Data grid sorts only when a page is loaded; the Structure tab has no press targets of
    // its own.
    if (auto col = data_grid_.header_hit(p.x, p.y)) {
      data_grid_.toggle_sort(*col, *session.data_page());
      return out;
    }
  }
  if (sidebar_visible()) {
    if (const std::optional<TreeHit> hit = tree_.hit(p.x, p.y)) {
      // Schema rows expand or collapse, a disclosure expands or collapses one relation, and a
      // press on the name selects it. Each of these ends the press.
      switch (hit->kind) {
        case TreeHit::Kind::Schema:
          tree_.toggle_schema(hit->schema);
          break;
        case TreeHit::Kind::Disclosure:
          tree_.toggle_relation(hit->schema, hit->relation);
          break;
        case TreeHit::Kind::Selection:
          select_relation(hit->schema, hit->relation, out);
          break;
      }
      return out;
    }
  }
  // Nothing matched: the editor takes the focus for presses inside it.
  out.commit = false;
  // Unconsumed, the press goes on from handle_event to the editor. Focus is set or cleared on
  // every unmatched press, so a press elsewhere also takes the focus from the editor.
  out.consumed = false;
  editor_.set_focused(tab_ == WorkspaceTab::Query && rects_.editor.contains(p));
  return out;
}

// Routes one event. An open dialog takes it first. Then the empty state, the key shortcuts,
// pointer moves, the wheel and left presses follow. Whatever is left reaches the editor in the
// Query tab. Only outcomes that change state set commit.
Workspace::EventOutcome Workspace::handle_event(const Event& event, const WorkspaceContext& ctx) {
  EventOutcome out;
  const Session& session = ctx.session;

  // While the dialog is open nothing else sees the event. Commit is set only when the dialog
  // produced a saved connection.
  if (dialog_.is_open()) {
    auto result = dialog_.handle_event(event);
    out.consumed = result.handled;
    if (result.saved) {
      out.intents.emplace_back(intent::SaveConnection{std::move(*result.saved)});
      out.commit = true;
    }
    return out;
  }
  // The empty state sees the event first; only a press of its button ends
  // the handling, everything else goes on (the sidebar still needs the
  // pointer, Control+N still opens the dialog).
  if (session.connections().empty()) {
    (void)empty_.handle_event(event);
    if (empty_.take_pressed()) {
      out.consumed = true;
      out.intents.emplace_back(intent::OpenDialog{});
      return out;
    }
  }

  // Control or Super with N (either case) opens the dialog. Control or Super with Enter confirms a
  // pending statement, or else runs the editor. Escape closes only the innermost thing: the
  // pending statement first, then the snippets menu, then a narrow open flap. Escape counts as
  // handled even when there is nothing to close. Other keys fall through to the editor.
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    bool handled = false;
    if (event.ctrl_or_super() && key->key == vumo_ui::Key::Character &&
        (key->character == U'n' || key->character == U'N')) {
      out.intents.emplace_back(intent::OpenDialog{});
      handled = true;
    } else if (event.ctrl_or_super() && key->key == vumo_ui::Key::Enter) {
      if (ctx.pending_statement) {
        out.intents.emplace_back(intent::ConfirmPending{});
      } else {
        out.intents.emplace_back(intent::RunEditor{});
      }
      handled = true;
    } else if (key->key == vumo_ui::Key::Escape) {
      if (ctx.pending_statement) {
        out.intents.emplace_back(intent::DiscardPending{});
      } else if (snippets_open_) {
        snippets_open_ = false;
      } else if (narrow_ && flap_.open == vumo_ui::FlapState::Open::Open) {
        flap_.open = vumo_ui::FlapState::Open::Closed;
      }
      handled = true;
    }
    if (handled) {
      out.consumed = true;
      out.commit = true;
      return out;
    }
  } else if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    // Pointer moves only update hover state. They are never consumed here and do not set commit,
    // and in the Query tab they still reach the editor below.
    pointer_ = move->pos;
    run_hovered_ = rects_.run.contains(pointer_);
    // Hover is recomputed from scratch, so leaving every row clears it. The first matching target
    // wins.
    hovered_connection_.reset();
    for (const auto& [index, rect] : connection_targets_) {
      if (rect.contains(pointer_)) {
        hovered_connection_ = index;
        break;
      }
    }
    // Grid hover depends only on y. Only the grid of the current tab is updated, so the other
    // tab's grid keeps its last hovered row.
    if (tab_ == WorkspaceTab::Query) query_grid_.set_hovered_row(query_grid_.row_hit(pointer_.y));
    if (tab_ == WorkspaceTab::Data) data_grid_.set_hovered_row(data_grid_.row_hit(pointer_.y));
    tree_.set_pointer(pointer_);
  } else if (const auto* wheel = std::get_if<vumo_ui::Wheel>(&event.kind)) {
    // The wheel scrolls the current tab's grid when the pointer is over it. Without a result, the
    // row count passed is 0. Otherwise the wheel scrolls the tree when the pointer is over it. The
    // wheel is consumed in every case, even over neither, so it never reaches the editor.
    const QueryResult* result = nullptr;
    GridState* grid = nullptr;
    if (tab_ == WorkspaceTab::Query) {
      grid = &query_grid_;
      if (session.query_result()) result = &*session.query_result();
    } else if (tab_ == WorkspaceTab::Data) {
      grid = &data_grid_;
      if (session.data_page()) result = &*session.data_page();
    }
    if (grid != nullptr && grid->rect().contains(wheel->pos)) {
      grid->handle_wheel(*wheel, event.shift(), result != nullptr ? result->rows.size() : 0);
    } else if (rects_.tree.contains(wheel->pos)) {
      tree_.handle_wheel(*wheel);
    }
    out.consumed = true;
    return out;
  } else if (const auto* p = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
    // Only left presses are hit-tested. Other buttons, and left presses that hit nothing, fall
    // through to the editor, which press() has already focused or unfocused.
    if (p->button == vumo_ui::PointerButton::Left) {
      EventOutcome pressed = press(p->pos, ctx);
      if (pressed.consumed) return pressed;
    }
  }

  // The editor sees events only in the Query tab and only once a connection exists. Commit follows
  // its dirty flag, not whether it consumed the event.
  if (tab_ == WorkspaceTab::Query && !session.connections().empty()) {
    out.consumed = editor_.handle_event(event);
    if (editor_.take_dirty()) out.commit = true;
  }
  return out;
}

// The open dialog's tree replaces the whole window. Without connections there is no tree here.
// Otherwise the root window holds the sidebar (list, New connection, schema tree) and the
// workspace (tabs and panel), plus the toggle when it is shown. Its ids are the ones action()
// accepts.
std::optional<AccessNode> Workspace::accessibility(const WorkspaceContext& ctx) {
  if (dialog_.is_open()) return dialog_.accessibility();
  const Session& session = ctx.session;
  if (session.connections().empty()) return std::nullopt;

  AccessNode list("list", "Connections");
  list.with_id("db.connections");
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionConfig& conn = connections[i];
    const std::string uuid = conn.id.to_string();
    AccessNode button("button", conn.name);
    button.with_id("db.connection:" + uuid).with_description(target_text(conn));
    // Selected and busy are reported only on the active connection's button, and only while it is
    // connected or running.
    if (i == session.active_index()) {
      if (session.connected()) button.with_state("selected");
      if (session.running()) button.with_state("busy");
    }
    AccessNode item("list item", "");
    // Positions are 1-based: the first of three connections is item 1 of 3.
    item.with_position(i + 1, connections.size()).add_child(std::move(button));
    // Sample connections get no remove button, so this tree never offers a db.connection.remove:
    // id for them.
    if (!conn.is_sample) {
      AccessNode remove("button", "Remove " + conn.name);
      remove.with_id("db.connection.remove:" + uuid);
      item.add_child(std::move(remove));
    }
    list.add_child(std::move(item));
  }

  AccessNode tree("tree", "Schema");
  tree.with_id("db.schema-tree");
  for (const auto& schema : session.catalog().schemas) {
    AccessNode schema_item("tree item", schema.name);
    schema_item.with_id("db.schema:" + schema.name);
    for (const auto& relation : schema.relations) {
      AccessNode rel("tree item", relation.name);
      // The key uses the same NUL form that action() splits, so performing an action on this node
      // finds the relation again.
      rel.with_id("db.table:" + relation_key(schema.name, relation.name))
          .with_description(relation.is_view ? "View" : "Table");
      schema_item.add_child(std::move(rel));
    }
    tree.add_child(std::move(schema_item));
  }

  AccessNode new_connection("button", "New connection");
  new_connection.with_id("db.new-connection").with_description("Shortcut: Control N");

  AccessNode sidebar("group", "Database navigator");
  sidebar.with_id("db.sidebar").with_bounds(rects_.sidebar);
  sidebar.add_child(std::move(list))
      .add_child(std::move(new_connection))
      .add_child(std::move(tree));

  AccessNode tabs("tab list", "Workspace views");
  tabs.with_id("db.tabs");
  for (WorkspaceTab t : {WorkspaceTab::Query, WorkspaceTab::Data, WorkspaceTab::Structure}) {
    const char* label = t == WorkspaceTab::Query  ? "Query"
                        : t == WorkspaceTab::Data ? "Data"
                                                  : "Structure";
    const char* id = t == WorkspaceTab::Query  ? "db.tab:query"
                     : t == WorkspaceTab::Data ? "db.tab:data"
                                               : "db.tab:structure";
    AccessNode tab("tab", label);
    tab.with_id(id);
    if (t == tab_) tab.with_state("selected");
    tabs.add_child(std::move(tab));
  }

  AccessNode run("button", "Run query");
  run.with_id("db.query.run").with_description("Shortcut: Control Enter").with_bounds(rects_.run);
  // Run is marked unavailable while a statement runs, while disconnected, and when there is no
  // active connection.
  if (session.running() || !session.connected() || session.active() == nullptr) {
    run.with_state("unavailable");
  }
  AccessNode snippets("button", "SQL snippets");
  snippets.with_id("db.query.snippets").with_bounds(rects_.snippets);
  AccessNode toolbar("toolbar", "Query tools");
  toolbar.with_id("db.query-toolbar").add_child(std::move(run)).add_child(std::move(snippets));

  AccessNode editor("multi-line text editor", "SQL query");
  editor.with_id("db.editor.sql")
      .with_value(editor_.text())
      .with_caret(editor_.caret())
      .with_bounds(rects_.editor);
  if (editor_.focused()) editor.with_state("focused");

  // The panel's label follows the current tab. Its children are always the query toolbar and
  // editor, followed by results when a query result exists, and the status line.
  const char* panel_label = tab_ == WorkspaceTab::Query  ? "Query"
                            : tab_ == WorkspaceTab::Data ? "Data"
                                                         : "Structure";
  AccessNode panel("tab panel", panel_label);
  panel.with_id("db.tab-panel").add_child(std::move(toolbar)).add_child(std::move(editor));
  if (session.query_result()) {
    AccessNode results("table", "Query results");
    results.with_id("db.query-results").with_value(result_summary(*session.query_result()));
    panel.add_child(std::move(results));
  }
  AccessNode status("status", status_text(session));
  status.with_id("db.status");
  panel.add_child(std::move(status));

  AccessNode workspace("group", "Database workspace");
  workspace.with_id("db.workspace").add_child(std::move(tabs)).add_child(std::move(panel));

  AccessNode root("window", "Database Client");
  root.with_description("Collaborative database connections and SQL workspace")
      .with_bounds(rects_.window);
  root.add_child(std::move(sidebar)).add_child(std::move(workspace));
  // The toggle node exists only while the toggle is shown; expanded mirrors whether the sidebar is
  // actually open.
  if (toggle_shown_) {
    AccessNode toggle("toggle button", "Toggle database navigator");
    toggle.with_id("db.sidebar.toggle").with_bounds(rects_.toggle);
    if (sidebar_effectively_open()) toggle.with_state("expanded");
    root.add_child(std::move(toggle));
  }
  return root;
}

// Performs an accessibility action on a control id. An unknown id, a kind the control does not
// take, or an id naming something that no longer exists returns out untouched, so it is not
// consumed. handled marks the outcome consumed and committed.
Workspace::EventOutcome Workspace::action(std::string_view id, ActionKind kind,
                                          const std::optional<std::string>& value,
                                          const WorkspaceContext& ctx) {
  EventOutcome out;
  const Session& session = ctx.session;
  const auto handled = [&out]() -> EventOutcome& {
    out.consumed = true;
    out.commit = true;
    return out;
  };
  // Connecting, selecting a relation, New connection and focusing the editor accept Focus as well
  // as Default; the other controls accept only Default, or Toggle for the sidebar toggle.
  const bool default_or_focus = kind == ActionKind::Default || kind == ActionKind::Focus;

  if (dialog_.is_open()) {
    // While the dialog is open, only its own db.modal. ids are passed on; any other id is left
    // unhandled rather than acting behind the dialog.
    if (!id.starts_with("db.modal.")) return out;
    auto result = dialog_.action(id, kind, value);
    if (!result.handled) return out;
    if (result.saved) out.intents.emplace_back(intent::SaveConnection{std::move(*result.saved)});
    return handled();
  }
  if (id.starts_with("db.connection.remove:")) {
    if (kind != ActionKind::Default) return out;
    // 21 is the length of "db.connection.remove:", so the rest is the uuid text.
    auto index = connection_index(session, id.substr(21));
    if (!index) return out;
    out.intents.emplace_back(intent::Remove{*index});
    return handled();
  }
  if (id.starts_with("db.connection:")) {
    if (!default_or_focus) return out;
    // 14 is the length of "db.connection:".
    auto index = connection_index(session, id.substr(14));
    if (!index) return out;
    out.intents.emplace_back(intent::Connect{*index});
    return handled();
  }
  if (id.starts_with("db.schema:")) {
    if (kind != ActionKind::Default) return out;
    // 10 is the length of "db.schema:". The schema must exist in the current catalog before the
    // tree toggles it.
    const std::string_view schema = id.substr(10);
    if (session.catalog().find_schema(schema) == nullptr) return out;
    tree_.toggle_schema(std::string(schema));
    return handled();
  }
  if (id.starts_with("db.table:")) {
    if (!default_or_focus) return out;
    const std::string_view key = id.substr(9);
    // The key splits at the first NUL, as relation_key built it. An id without NUL, or naming a
    // relation not in the catalog, is ignored.
    const auto nul = key.find('\0');
    if (nul == std::string_view::npos) return out;
    const std::string schema(key.substr(0, nul));
    const std::string name(key.substr(nul + 1));
    if (session.catalog().find(schema, name) == nullptr) return out;
    select_relation(schema, name, out);
    return handled();
  }
  if (id == "db.new-connection") {
    if (!default_or_focus) return out;
    out.intents.emplace_back(intent::OpenDialog{});
    return handled();
  }
  if (id == "db.sidebar.toggle") {
    if (kind != ActionKind::Default && kind != ActionKind::Toggle) return out;
    toggle_sidebar();
    return handled();
  }
  if (id == "db.query.run") {
    if (kind != ActionKind::Default) return out;
    out.intents.emplace_back(intent::RunEditor{});
    return handled();
  }
  if (id == "db.query.snippets") {
    if (kind != ActionKind::Default) return out;
    snippets_open_ = !snippets_open_;
    return handled();
  }
  if (id == "db.editor.sql") {
    // SetValue replaces the editor text only when a value came with it. A SetValue without a value
    // fails the focus test too and is left unhandled.
    if (kind == ActionKind::SetValue && value) {
      editor_.set_text(*value);
      return handled();
    }
    if (default_or_focus) {
      editor_.set_focused(true);
      return handled();
    }
    return out;
  }
  // Tab ids are matched against the same three strings accessibility() gives the tabs.
  for (WorkspaceTab t : {WorkspaceTab::Query, WorkspaceTab::Data, WorkspaceTab::Structure}) {
    const std::string_view tid = t == WorkspaceTab::Query  ? "db.tab:query"
                                 : t == WorkspaceTab::Data ? "db.tab:data"
                                                           : "db.tab:structure";
    if (id == tid) {
      if (kind != ActionKind::Default) return out;
      tab_ = t;
      out.intents.emplace_back(intent::TabChanged{t});
      return handled();
    }
  }
  return out;
}

}  // namespace db_client
