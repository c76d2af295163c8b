// views/workspace_keys.cpp — the keyboard's way through the workspace: the
// regions Tab and F6 move between, the keys inside the connection list,
// New connection, the schema tree, the tabs and the toolbar, the shortcuts
// that switch tabs and reload the schema, and the focus ring.
//
// The editor, the grids and the Data tab's filter keep their own focus
// flags (presses and commands set them directly); the region chosen by the
// keyboard counts only while none of them has the keyboard, so whichever
// was given the keyboard last wins.
#include <algorithm>

#include "views/workspace.h"

namespace db_client {

using vumo_ui::ActionKind;
using vumo_ui::Key;
using vumo_ui::KeyPress;
using vumo_ui::Rect;

namespace {

// Fixes the tab order used by Control with PageUp/PageDown, by Control with 1 to 3, and by
// Left/Right on the tabs, with wrapping at both ends.
constexpr WorkspaceTab TAB_ORDER[] = {WorkspaceTab::Query, WorkspaceTab::Data,
                                      WorkspaceTab::Structure};

// These three regions live in the sidebar. Focusing one of them opens the sidebar, and focusing
// anything else dismisses it.
bool in_sidebar(FocusRegion region) {
  return region == FocusRegion::Connections || region == FocusRegion::NewConnection ||
         region == FocusRegion::Tree;
}

// Enter or Space activates the focused item.
bool activates(const KeyPress& key) {
  return key.key == Key::Enter || (key.key == Key::Character && key.character == U' ');
}

// Builds the same NUL-separated db.table: id that accessibility() gives relations, so
// focused_control() names the node the tree exposes.
std::string relation_id(const std::string& schema, const std::string& name) {
  std::string id = "db.table:" + schema;
  id.push_back('\0');
  return id + name;
}

}  // namespace

// Rebuilds on every call the cycle that Tab and F6 walk, from the current session and tabs.
// Without connections New connection is the only stop. For example, with the sidebar open, a
// catalog with schemas, one editor tab and a shown result, the order is Connections, New
// connection, Tree, Tabs, Toolbar, Editor, Grid.
std::vector<FocusRegion> Workspace::focus_order(const WorkspaceContext& ctx) const {
  const Session& session = ctx.session;
  if (session.connections().empty()) return {FocusRegion::NewConnection};
  std::vector<FocusRegion> order;
  // A narrow window's sidebar opens for the keyboard; a wide one the user
  // closed stays closed.
  if (sidebar_.effectively_open() || sidebar_.narrow()) {
    order.push_back(FocusRegion::Connections);
    order.push_back(FocusRegion::NewConnection);
    if (!session.catalog().schemas.empty()) order.push_back(FocusRegion::Tree);
  }
  order.push_back(FocusRegion::Tabs);
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      order.push_back(FocusRegion::Toolbar);
      // The editor tab strip is a stop only when there are at least two tabs to move between.
      if (query_tab_.editor_tabs().size() > 1) order.push_back(FocusRegion::EditorTabs);
      order.push_back(FocusRegion::Editor);
      // The grid is skipped while the plan is shown in place of the result.
      if (session.query_result() && !query_tab_.showing_plan()) {
        order.push_back(FocusRegion::Grid);
      }
      break;
    case WorkspaceTab::Data:
      // Without a shown page the Data tab offers no toolbar, filter or grid to reach.
      if (data_tab_.shown_page(session) != nullptr) {
        order.push_back(FocusRegion::Toolbar);
        order.push_back(FocusRegion::Filter);
        order.push_back(FocusRegion::Grid);
      }
      break;
    case WorkspaceTab::Structure:
      // The structure scrolls from the keyboard once a relation shows.
      if (const auto& selected = session.selected_relation();
          selected && session.catalog().find(selected->schema, selected->name) != nullptr) {
        order.push_back(FocusRegion::Structure);
      }
      break;
  }
  return order;
}

// The widgets' own focus flags come first, checked only for the active tab. A stored Editor,
// Filter or Grid region therefore counts for nothing unless that widget still holds focus. A
// sidebar region counts only while the sidebar is open, except that with no connections New
// connection is the empty state's button. Any region missing from the current order gives nullopt,
// for example Toolbar after a switch to Structure.
std::optional<FocusRegion> Workspace::focus_region(const WorkspaceContext& ctx) const {
  if (!ctx.session.connections().empty()) {
    switch (tab_bar_.active()) {
      case WorkspaceTab::Query:
        if (query_tab_.editor().focused()) return FocusRegion::Editor;
        if (query_tab_.grid().focused()) return FocusRegion::Grid;
        break;
      case WorkspaceTab::Data:
        if (data_tab_.filter().focused()) return FocusRegion::Filter;
        if (data_tab_.grid().focused()) return FocusRegion::Grid;
        break;
      case WorkspaceTab::Structure:
        break;
    }
  }
  if (!region_ || *region_ == FocusRegion::Editor || *region_ == FocusRegion::Filter ||
      *region_ == FocusRegion::Grid) {
    return std::nullopt;
  }
  const bool empty = ctx.session.connections().empty();
  if (in_sidebar(*region_) && !sidebar_.effectively_open() && !empty) return std::nullopt;
  const std::vector<FocusRegion> order = focus_order(ctx);
  if (std::find(order.begin(), order.end(), *region_) == order.end()) return std::nullopt;
  return region_;
}

// Stores the region and shows the ring. It then sets every widget flag, so that at most the one
// matching both the region and the active tab stays focused; the filter is focused through the
// Data tab's own Focus action or blurred. The sidebar opens or is dismissed to match.
void Workspace::focus(FocusRegion region, const WorkspaceContext& ctx) {
  const Session& session = ctx.session;
  region_ = region;
  focus_visible_ = true;
  const WorkspaceTab tab = tab_bar_.active();
  query_tab_.editor().set_focused(region == FocusRegion::Editor && tab == WorkspaceTab::Query);
  query_tab_.grid().set_focused(region == FocusRegion::Grid && tab == WorkspaceTab::Query);
  data_tab_.grid().set_focused(region == FocusRegion::Grid && tab == WorkspaceTab::Data);
  if (region == FocusRegion::Filter && tab == WorkspaceTab::Data) {
    EventOutcome ignored;
    (void)data_tab_.action("db.data.filter", ActionKind::Focus, std::nullopt, session, ignored);
  } else {
    data_tab_.blur_filter();
  }
  if (in_sidebar(region)) {
    // Without connections New connection is also the empty state's button.
    if (!sidebar_.effectively_open() && !session.connections().empty()) sidebar_.toggle();
  } else {
    sidebar_.dismiss();
  }
  if (region == FocusRegion::Connections) {
    const std::size_t count = session.connections().size();
    // The cursor is kept if it is still in range. Otherwise it falls back to the active
    // connection, or to 0 when the active index is out of range too.
    if (connection_cursor_ >= count) {
      connection_cursor_ = session.active_index() < count ? session.active_index() : 0;
    }
  }
  // Each entry into the toolbar starts at its first item.
  if (region == FocusRegion::Toolbar) toolbar_cursor_ = 0;
}

// The order wraps at both ends. When no current region is found, forward starts at the first stop
// and backward at the last. With five stops, forward from index 4 gives 0, and backward from 0
// gives (0 + 5 - 1) % 5 = 4.
void Workspace::move_focus(bool forward, const WorkspaceContext& ctx) {
  const std::vector<FocusRegion> order = focus_order(ctx);
  if (order.empty()) return;
  const std::optional<FocusRegion> current = focus_region(ctx);
  const auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
  std::size_t next = 0;
  if (at == order.end()) {
    next = forward ? 0 : order.size() - 1;
  } else {
    const auto index = static_cast<std::size_t>(at - order.begin());
    next = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
  }
  focus(order[next], ctx);
}

// Goes through the tab bar's own Default action for that tab's control id, so a keyboard switch
// takes the same path as activating the tab.
void Workspace::switch_tab(WorkspaceTab tab, EventOutcome& out) {
  (void)tab_bar_.action(tab_control_id(tab), ActionKind::Default, out);
}

// Returns true once it has consumed the key. F6 moves between regions anywhere, and Shift reverses
// it. Tab does the same except inside the editor. Without connections nothing else applies.
// Control with PageUp/PageDown wraps through the tabs, Control with 1 to 3 picks one directly ('2'
// gives index 1, Data), and a bare F5 asks for a schema reload.
bool Workspace::navigation_key(const KeyPress& key, const vumo_ui::Event& event,
                               const WorkspaceContext& ctx, EventOutcome& out) {
  const bool command = event.ctrl_or_super();
  const bool shift = event.shift();
  const bool alt = (event.modifiers & vumo_ui::mods::ALT) != 0;
  const bool empty = ctx.session.connections().empty();
  if (key.key == Key::F6 && !command && !alt) {
    move_focus(!shift, ctx);
    out.handled();
    return true;
  }
  if (key.key == Key::Tab && !alt) {
    // Inside the SQL editor Tab indents; Control+Tab (or F6) leaves it.
    if (!command && focus_region(ctx) == FocusRegion::Editor) return false;
    move_focus(!shift, ctx);
    out.handled();
    return true;
  }
  if (empty) return false;
  const auto position = static_cast<std::size_t>(
      std::find(std::begin(TAB_ORDER), std::end(TAB_ORDER), tab_bar_.active()) -
      std::begin(TAB_ORDER));
  const std::size_t tabs = std::size(TAB_ORDER);
  std::optional<WorkspaceTab> target;
  if (command && !alt && (key.key == Key::PageUp || key.key == Key::PageDown)) {
    target =
        TAB_ORDER[key.key == Key::PageDown ? (position + 1) % tabs : (position + tabs - 1) % tabs];
  } else if (command && !alt && !shift && key.key == Key::Character && key.character >= U'1' &&
             key.character <= U'3') {
    target = TAB_ORDER[key.character - U'1'];
  }
  if (target) {
    // Focus that was in the old tab's content, or nowhere, moves to the tabs, because that
    // content's regions may not exist in the new tab. focus() always shows the ring, so the
    // earlier visibility is restored and a pointer user sees no ring appear.
    const std::optional<FocusRegion> was = focus_region(ctx);
    switch_tab(*target, out);
    // Focus inside the old tab's content moves to the tabs.
    if (!was || (!in_sidebar(*was) && *was != FocusRegion::Tabs)) {
      const bool visible = focus_visible_;
      focus(FocusRegion::Tabs, ctx);
      focus_visible_ = visible;
    }
    out.handled();
    return true;
  }
  if (key.key == Key::F5 && !command && !alt && !shift) {
    out.handled(intent::ReloadSchema{});
    return true;
  }
  return false;
}

// Pairs each toolbar control id with its rectangle from the last frame, in Left/Right order. The
// Data tab lists first, previous, next and last, one item per entry of DATA_PAGE_SIZES, then
// apply, so with N sizes there are 5 + N items. The Structure tab and a Data tab without a page
// have none.
std::vector<std::pair<std::string, Rect>> Workspace::toolbar_items(const Session& session) const {
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      return query_tab_.toolbar_items(session);
    case WorkspaceTab::Data: {
      if (data_tab_.shown_page(session) == nullptr) return {};
      const DataTab::Rects& r = data_tab_.rects();
      std::vector<std::pair<std::string, Rect>> items = {{"db.data.first", r.first},
                                                         {"db.data.previous", r.previous},
                                                         {"db.data.next", r.next},
                                                         {"db.data.last", r.last}};
      for (std::size_t i = 0; i < std::size(DATA_PAGE_SIZES); ++i) {
        items.emplace_back("db.data.page-size:" + std::to_string(DATA_PAGE_SIZES[i]), r.sizes[i]);
      }
      items.emplace_back("db.data.apply", r.apply);
      return items;
    }
    case WorkspaceTab::Structure:
      break;
  }
  return {};
}

// Handles keys inside the focused region. It returns false for keys a region does not use, and for
// Editor, Filter and Grid, so that the caller can pass them on.
bool Workspace::region_key(const KeyPress& key, const WorkspaceContext& ctx, EventOutcome& out) {
  const Session& session = ctx.session;
  const std::optional<FocusRegion> region = focus_region(ctx);
  if (!region) return false;
  switch (*region) {
    case FocusRegion::Connections: {
      const std::size_t count = session.connections().size();
      if (count == 0) return false;
      // The list may have shrunk since the cursor last moved, so the cursor is clamped before it
      // is used.
      connection_cursor_ = std::min(connection_cursor_, count - 1);
      switch (key.key) {
        case Key::Up:
          if (connection_cursor_ > 0) --connection_cursor_;
          break;
        case Key::Down:
          connection_cursor_ = std::min(connection_cursor_ + 1, count - 1);
          break;
        case Key::Home:
          connection_cursor_ = 0;
          break;
        case Key::End:
          connection_cursor_ = count - 1;
          break;
        case Key::Delete: {
          const ConnectionConfig& connection = session.connections()[connection_cursor_];
          // Delete only opens the removal prompt, and never for a sample connection. Either way
          // the key counts as handled.
          if (!connection.is_sample) remove_prompt_.open(connection);
          break;
        }
        default:
          if (!activates(key)) return false;
          out.handled(intent::Connect{connection_cursor_});
          return true;
      }
      focus_visible_ = true;
      out.handled();
      return true;
    }
    case FocusRegion::NewConnection:
      if (!activates(key)) return false;
      out.handled(intent::OpenDialog{});
      return true;
    case FocusRegion::Tree: {
      std::optional<TreeHit> chosen;
      // The tree decides which keys it takes. chosen is set only when the key picked a relation.
      if (!sidebar_.tree().key(key, &session.catalog(), chosen)) return false;
      focus_visible_ = true;
      if (chosen) {
        sidebar_.select_relation(chosen->schema, chosen->relation, out);
        // A narrow window's sidebar closed: the keyboard goes on to the tabs.
        if (!sidebar_.effectively_open()) focus(FocusRegion::Tabs, ctx);
      }
      out.handled();
      return true;
    }
    case FocusRegion::Tabs: {
      const auto position = static_cast<std::size_t>(
          std::find(std::begin(TAB_ORDER), std::end(TAB_ORDER), tab_bar_.active()) -
          std::begin(TAB_ORDER));
      const std::size_t tabs = std::size(TAB_ORDER);
      std::optional<std::size_t> target;
      // Left and Right wrap, so Left on Query gives Structure. Enter or Space on the tabs is
      // consumed without a change, and a target equal to the current tab switches nothing.
      if (key.key == Key::Left) target = (position + tabs - 1) % tabs;
      if (key.key == Key::Right) target = (position + 1) % tabs;
      if (key.key == Key::Home) target = 0;
      if (key.key == Key::End) target = tabs - 1;
      if (!target && !activates(key)) return false;
      if (target && *target != position) switch_tab(TAB_ORDER[*target], out);
      focus_visible_ = true;
      out.handled();
      return true;
    }
    case FocusRegion::Toolbar: {
      const auto items = toolbar_items(session);
      if (items.empty()) return false;
      toolbar_cursor_ = std::min(toolbar_cursor_, items.size() - 1);
      // Unlike the tabs, the toolbar cursor stops at both ends instead of wrapping.
      if (key.key == Key::Left || key.key == Key::Right || key.key == Key::Home ||
          key.key == Key::End) {
        if (key.key == Key::Left && toolbar_cursor_ > 0) --toolbar_cursor_;
        if (key.key == Key::Right)
          toolbar_cursor_ = std::min(toolbar_cursor_ + 1, items.size() - 1);
        if (key.key == Key::Home) toolbar_cursor_ = 0;
        if (key.key == Key::End) toolbar_cursor_ = items.size() - 1;
        focus_visible_ = true;
        out.handled();
        return true;
      }
      if (!activates(key)) return false;
      // Activation runs the item's id through action() as a Default action, the same path an
      // accessibility client uses. Its intents are moved into out, and the key counts as consumed.
      EventOutcome pressed =
          action(items[toolbar_cursor_].first, ActionKind::Default, std::nullopt, ctx);
      out.consumed = true;
      out.commit = true;
      for (auto& in : pressed.intents) out.intents.push_back(std::move(in));
      return true;
    }
    case FocusRegion::EditorTabs: {
      // Left/Right, Home/End show the neighbouring, first or last editor tab.
      const auto& tabs = query_tab_.editor_tabs();
      if (tabs.size() < 2) return false;
      std::size_t at = 0;
      for (std::size_t i = 0; i < tabs.size(); ++i) {
        // If no tab matches the active id, at stays 0.
        if (tabs[i].id == query_tab_.active_editor_tab()) at = i;
      }
      std::optional<std::size_t> target;
      if (key.key == Key::Left) target = (at + tabs.size() - 1) % tabs.size();
      if (key.key == Key::Right) target = (at + 1) % tabs.size();
      if (key.key == Key::Home) target = 0;
      if (key.key == Key::End) target = tabs.size() - 1;
      if (!target && !activates(key)) return false;
      focus_visible_ = true;
      if (target && *target != at) {
        // The editor tab changes through an intent rather than here, and only when the target
        // differs from the current tab.
        out.handled(intent::SelectEditorTab{tabs[*target].id});
      } else {
        out.handled();
      }
      return true;
    }
    case FocusRegion::Structure:
      if (!structure_tab_.key(key)) return false;
      focus_visible_ = true;
      out.handled();
      return true;
    // These regions handle their own keys wherever the events are sent on.
    case FocusRegion::Editor:
    case FocusRegion::Filter:
    case FocusRegion::Grid:
      break;
  }
  return false;
}

// Draws a ring only while the keyboard showed focus and a region resolves. The ring uses the last
// frame's rectangles, so a target that was not drawn, or an empty one, gives no ring. Connections
// and Tree give one only while the sidebar is visible for input. A tree without a cursor rings the
// whole tree.
std::optional<Rect> Workspace::focus_ring(const WorkspaceContext& ctx) const {
  if (!focus_visible_) return std::nullopt;
  const std::optional<FocusRegion> region = focus_region(ctx);
  if (!region) return std::nullopt;
  const bool sidebar_shown = sidebar_.visible_for_input();
  std::optional<Rect> ring;
  switch (*region) {
    case FocusRegion::Connections:
      if (!sidebar_shown) break;
      for (const auto& [index, rect] : sidebar_.connection_targets()) {
        if (index == connection_cursor_) ring = rect;
      }
      break;
    case FocusRegion::NewConnection:
      if (sidebar_shown) {
        ring = sidebar_.rects().new_connection;
      } else if (ctx.session.connections().empty()) {
        ring = empty_.button_rect();
      }
      break;
    case FocusRegion::Tree:
      if (!sidebar_shown) break;
      ring = sidebar_.tree().cursor_rect().value_or(sidebar_.tree().rect());
      break;
    case FocusRegion::Tabs:
      for (const auto& [tab, rect] : tab_bar_.targets()) {
        if (tab == tab_bar_.active()) ring = rect;
      }
      break;
    case FocusRegion::Toolbar: {
      const auto items = toolbar_items(ctx.session);
      if (!items.empty()) ring = items[std::min(toolbar_cursor_, items.size() - 1)].second;
      break;
    }
    case FocusRegion::Editor:
      ring = query_tab_.rects().editor;
      break;
    case FocusRegion::Filter:
      ring = data_tab_.rects().filter;
      break;
    case FocusRegion::Grid:
      ring = grid_of(tab_bar_.active()).rect();
      break;
    case FocusRegion::Structure:
      ring = structure_tab_.area();
      break;
    case FocusRegion::EditorTabs:
      ring = query_tab_.active_chip();
      break;
  }
  if (!ring || ring->empty()) return std::nullopt;
  // Just outside the control, so that it shows on a filled button too.
  return Rect{std::max(ring->x0 - 3, window_.x0), std::max(ring->y0 - 3, window_.y0),
              std::min(ring->x1 + 3, window_.x1), std::min(ring->y1 + 3, window_.y1)};
}

// Names the control that holds the keyboard, using the same ids as the accessibility tree. It
// returns nullopt for Editor, Filter and Grid, for a cursor past the list, and for an empty
// toolbar.
std::optional<std::string> Workspace::focused_control(const WorkspaceContext& ctx) const {
  const Session& session = ctx.session;
  const std::optional<FocusRegion> region = focus_region(ctx);
  if (!region) return std::nullopt;
  switch (*region) {
    case FocusRegion::Connections:
      if (connection_cursor_ >= session.connections().size()) return std::nullopt;
      return "db.connection:" + session.connections()[connection_cursor_].id.to_string();
    case FocusRegion::NewConnection:
      // With no connections and the sidebar closed, the keyboard is on the empty state's own
      // button, which has a different id from the sidebar's.
      return session.connections().empty() && !sidebar_.effectively_open()
                 ? "db.empty.new-connection"
                 : "db.new-connection";
    case FocusRegion::Tree: {
      const auto& cursor = sidebar_.tree().cursor();
      if (!cursor) return "db.schema-tree";
      if (cursor->kind == TreeRow::Kind::Schema) return "db.schema:" + cursor->schema;
      return relation_id(cursor->schema, cursor->relation);
    }
    case FocusRegion::Tabs:
      return std::string(tab_control_id(tab_bar_.active()));
    case FocusRegion::Structure:
      return "db.structure";
    case FocusRegion::EditorTabs:
      return "db.editor-tab:" + query_tab_.active_editor_tab();
    case FocusRegion::Toolbar: {
      const auto items = toolbar_items(session);
      if (items.empty()) return std::nullopt;
      // The cursor is clamped as in focus_ring, since the toolbar may have lost items since it
      // last moved.
      return items[std::min(toolbar_cursor_, items.size() - 1)].first;
    }
    case FocusRegion::Editor:
    case FocusRegion::Filter:
    case FocusRegion::Grid:
      break;
  }
  return std::nullopt;
}

}  // namespace db_client
