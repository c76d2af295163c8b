// views/workspace.cpp — the composition of the workspace's regions: their
// layout, their drawing order and the order in which input reaches them.
#include "views/workspace.h"

#include "views/access_nodes.h"
#include "views/grid_copy.h"

#include <algorithm>
#include <cmath>

namespace db_client {

namespace {
// handle_key uses this to ignore Control+E (explain) while the session has no connection.
bool session_empty(const WorkspaceContext& ctx) {
  return ctx.session.connections().empty();
}
}  // namespace

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Event;
using vumo_ui::Point;
using vumo_ui::Rect;

// bubble_band_ is first sized with stand_in_measure_, before any renderer is known; draw measures
// it again with each frame's renderer.
Workspace::Workspace()
    : empty_("No connection yet",
             "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run "
             "queries.",
             "New connection", "db.new-connection") {
  bubble_band_ = StatusBubbleView::reserved_height(stand_in_measure_);
}

// Stores the window and the time, then places the regions. draw places them again on every frame
// with that frame's renderer and scale.
void Workspace::layout(const WorkspaceContext& ctx, const Rect& window, vumo_ui::Instant now) {
  now_ = now;
  window_ = window;
  place(ctx);
}

// The sidebar takes its share of the window and returns the rest as content_. work_ is content_
// with its bottom raised to 8 below the top of the bubble's band, never above content_.y0. For
// example, a window bottom of 600 and a band of 40 give work_.y1 = 568, and the tabs receive 560
// as their bottom.
void Workspace::place(const WorkspaceContext& ctx) {
  content_ = sidebar_.layout(window_, ctx.session.connections().size(), now_, text_scale_);
  // The tabs keep their usual 8 below the grid, measured from the top of
  // the bubble's band instead of the window's bottom.
  work_ = content_;
  work_.y1 = std::max(content_.y0, window_.y1 - bubble_band_ + 8);
  query_tab_.layout(content_, text_scale_, work_.y1 - 8);
  data_tab_.layout(content_, text_scale_, work_.y1 - 8);
  // The empty state covers the content below the tab bar, at the current text scale.
  empty_area_ = {content_.x0, content_.y0 + WorkspaceTabBar::height(text_scale_), content_.x1,
                 content_.y1};
  empty_.layout(empty_area_);
}

// True while the sidebar or the status bubble still has an animation running at `now`.
bool Workspace::animating(vumo_ui::Instant now) const {
  return sidebar_.animating() || status_bubble_.animating(now);
}

void Workspace::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                     const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const Session& session = ctx.session;
  // pointer_ is the position of the last pointer move that the event handling recorded.
  const Canvas canvas{scene, renderer, theme, WorkspacePalette::from(theme.colors), pointer_};

  scene.fill_rect(window_, canvas.palette.background_fill);
  // Geometry follows the text: placed again for this frame's renderer and scale.
  measure_ = &renderer;
  bubble_band_ = StatusBubbleView::reserved_height(renderer);
  // A non-finite or non-positive theme scale falls back to 1.0, so the geometry never takes a NaN
  // or zero factor.
  text_scale_ = std::isfinite(theme.text_scale) && theme.text_scale > 0 ? theme.text_scale : 1.0;
  place(ctx);
  // The tabs take in the session's latest result and page after place, measured with this frame's
  // renderer.
  query_tab_.adopt_result(session, renderer);
  data_tab_.adopt_page(session, renderer);
  // Targets that this frame does not draw must not be hit by the next events.
  query_tab_.clear_targets();
  confirmation_.clear_targets();
  close_prompt_.clear_targets();

  tab_bar_.draw(canvas, content_, sidebar_.toggle_shown(), session);
  // With no connection only the empty state is drawn in place of a tab. Structure draws into
  // work_, which stops above the bubble's band; Query and Data take content_ and received their
  // bottom in place.
  if (session.connections().empty()) {
    empty_.draw(scene, renderer, theme);
  } else {
    switch (tab_bar_.active()) {
      case WorkspaceTab::Query:
        query_tab_.draw(canvas, content_, session, now_);
        break;
      case WorkspaceTab::Data:
        data_tab_.draw(canvas, content_, session);
        break;
      case WorkspaceTab::Structure:
        structure_tab_.draw(canvas, work_, session);
        break;
    }
  }
  sidebar_.draw(canvas, session);
  status_bubble_.draw(canvas, window_, session, now_);
  // The keyboard's place, after the regions have recorded this frame's targets.
  if (const auto ring = focus_ring(ctx)) scene.stroke_rect(*ring, theme.colors.border_focus, 2);
  // Everything from here on draws over the regions, later calls over earlier ones, with the three
  // dialogs topmost.
  if (ctx.pending) confirmation_.draw(canvas, window_, session, *ctx.pending);
  remove_prompt_.draw(canvas, window_);
  menu_.draw(canvas);
  viewer_.draw(canvas, window_);
  if (ctx.closing) close_prompt_.draw(canvas, window_, session, *ctx.closing);
  if (dialog_.is_open()) dialog_.draw(scene, renderer, theme, window_);
  if (password_dialog_.is_open()) password_dialog_.draw(scene, renderer, theme, window_);
  if (host_key_dialog_.is_open()) host_key_dialog_.draw(scene, renderer, theme, window_);
}

// ---- Grids ---------------------------------------------------------------------

const GridState& Workspace::grid_of(WorkspaceTab tab) const {
  // Any tab other than Data, Structure included, yields the query tab's grid.
  return tab == WorkspaceTab::Data ? data_tab_.grid() : query_tab_.grid();
}

// Returns the grid that takes input on the active tab. It is null on Structure, and on Query while
// a plan is shown.
GridState* Workspace::active_grid() {
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      // A plan shown in the grid's place takes no grid input.
      return query_tab_.showing_plan() ? nullptr : &query_tab_.grid();
    case WorkspaceTab::Data:
      return &data_tab_.grid();
    case WorkspaceTab::Structure:
      break;
  }
  return nullptr;
}

// Pairs with active_grid. It is null when the query has no result yet, when the data tab shows no
// page, or on Structure.
const QueryResult* Workspace::active_result(const Session& session) const {
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      return session.query_result() ? &*session.query_result() : nullptr;
    case WorkspaceTab::Data:
      return data_tab_.shown_page(session);
    case WorkspaceTab::Structure:
      break;
  }
  return nullptr;
}

// Opens the viewer on the cell under the active grid's cursor, passing the pair's first member as
// the column name. It returns false, and leaves the viewer as it was, when there is no grid, no
// result or no cursor value.
bool Workspace::view_cursor_value(const Session& session) {
  GridState* grid = active_grid();
  const QueryResult* result = active_result(session);
  if (grid == nullptr || result == nullptr) return false;
  auto value = grid->cursor_value(*result);
  if (!value) return false;
  viewer_.open(std::move(value->first), std::move(value->second));
  return true;
}

void Workspace::open_menu(Point at, const Session& session) {
  const WorkspaceTab tab = tab_bar_.active();
  // Each copy entry carries the active tab, so the copy reads from that tab's grid.
  std::vector<MenuEntry> entries = {
      {"copy", "Copy", "Ctrl+C", intent::CopyCells{tab, TextFormat::Tsv}},
      {"copy-csv", "Copy as CSV", "", intent::CopyCells{tab, TextFormat::Csv}},
      {"copy-json", "Copy as JSON", "", intent::CopyCells{tab, TextFormat::Json}},
      {"copy-sql", "Copy as SQL INSERT", "", intent::CopyCells{tab, TextFormat::SqlInsert}},
      {"copy-markdown", "Copy as Markdown", "", intent::CopyCells{tab, TextFormat::Markdown}},
      {"view-value", "View value", "Enter", intent::ViewValue{}, true},
  };
  // Export entries appear only on the Query tab while it has a result. Fetch entries appear only
  // while more rows remain and nothing is running.
  if (tab == WorkspaceTab::Query && session.query_result()) {
    entries.push_back(
        {"export-csv", "Export CSV\u2026", "", intent::ExportResult{TextFormat::Csv}, true});
    entries.push_back(
        {"export-json", "Export JSON\u2026", "", intent::ExportResult{TextFormat::Json}});
    entries.push_back(
        {"export-sql", "Export SQL INSERT\u2026", "", intent::ExportResult{TextFormat::SqlInsert}});
    if (session.rows_state() == RowsState::More && !session.running()) {
      entries.push_back({"fetch-more", "Fetch more rows", "", intent::FetchMore{}, true});
      entries.push_back({"fetch-all", "Fetch all rows", "", intent::FetchAll{}});
    }
  }
  menu_.open(at, std::move(entries), window_, text_scale_);
}

// Returning false lets handle_event go on with the press. That happens when there is no grid or
// result, when the press falls outside the grid, while a confirmation is pending, or when the grid
// reports None.
bool Workspace::press_grid(const vumo_ui::PointerPress& pressed, bool shift,
                           const WorkspaceContext& ctx, EventOutcome& out) {
  GridState* grid = active_grid();
  const QueryResult* result = active_result(ctx.session);
  if (grid == nullptr || result == nullptr || !grid->rect().contains(pressed.pos)) return false;
  // The confirmation covers everything below it.
  if (ctx.pending) return false;
  // A double click on a border fits the column with the last frame's renderer.
  const GridPress hit =
      grid->press(pressed.pos, pressed.button, pressed.clicks, shift, *result, *measure_);
  switch (hit.kind) {
    case GridPress::Kind::None:
      return false;
    case GridPress::Kind::Sort:
      // Only the Data tab turns a header press into a sort request; on the Query tab the press
      // just gives the grid focus.
      if (tab_bar_.active() == WorkspaceTab::Data) {
        data_tab_.sort_request(hit.column, ctx.session, out);
      }
      break;
    case GridPress::Kind::OpenValue:
      // Opens the same viewer that Enter opens on the cursor's cell.
      view_cursor_value(ctx.session);
      break;
    case GridPress::Kind::ContextMenu:
      open_menu(pressed.pos, ctx.session);
      break;
    case GridPress::Kind::Resize:
    case GridPress::Kind::Fit:
    case GridPress::Kind::Cell:
    case GridPress::Kind::Scroll:
      break;
  }
  // A press on the grid gives it the keyboard.
  grid->set_focused(true);
  // Taking the focus from the editor and the data filter leaves only one region holding the
  // keyboard.
  query_tab_.editor().set_focused(false);
  data_tab_.blur_filter();
  out.handled();
  return true;
}

// Handles keys only while the active grid has focus. Control or Command with C copies as TSV, and
// the uppercase C is accepted too. Enter opens the viewer, Shift+F10 opens the menu, and every
// other key goes to grid->handle_key. False lets the caller try the Data tab and then the editor.
bool Workspace::grid_key(const vumo_ui::KeyPress& key, const Event& event,
                         const WorkspaceContext& ctx, EventOutcome& out) {
  GridState* grid = active_grid();
  const QueryResult* result = active_result(ctx.session);
  if (grid == nullptr || result == nullptr || !grid->focused()) return false;
  const bool command = event.ctrl_or_super();
  if (command && key.key == vumo_ui::Key::Character &&
      (key.character == U'c' || key.character == U'C')) {
    out.handled(intent::CopyCells{tab_bar_.active(), TextFormat::Tsv});
    return true;
  }
  // Enter is consumed even when the cursor has no value and the viewer stays closed.
  if (key.key == vumo_ui::Key::Enter && !command) {
    view_cursor_value(ctx.session);
    out.handled();
    return true;
  }
  // Shift+F10 opens the cell menu below the cursor's cell, as a right click would.
  if (key.key == vumo_ui::Key::F10 && event.shift() && !command) {
    open_menu(grid->menu_anchor(), ctx.session);
    out.handled();
    return true;
  }
  if (grid->handle_key(key, event.modifiers)) {
    out.handled();
    return true;
  }
  return false;
}

// ---- Input -------------------------------------------------------------------

void Workspace::dialog_outcome(ConnectionDialog::Outcome result, EventOutcome& out) {
  const bool edit = dialog_.mode() == DialogMode::Edit;
  if (result.saved) out.handled(intent::SaveConnection{std::move(*result.saved), edit});
  if (result.probe) out.handled(intent::ProbeConnection{std::move(*result.probe), edit});
  if (result.browse) out.handled(intent::BrowseFile{});
}

// Layers are asked in a fixed order: the close prompt, the host key dialog, the password dialog,
// the connection dialog, the remove prompt, the confirmation and the viewer. Each of these, while
// shown, returns before any later layer sees the event. The menu and the empty state return only
// when they claim the event; after them come the keys, pointer and wheel for the regions, and
// finally the editor.
EventOutcome Workspace::handle_event(const Event& event, const WorkspaceContext& ctx) {
  EventOutcome out;
  const Session& session = ctx.session;

  // The question before closing takes every event while it is shown.
  if (ctx.closing) {
    if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
      (void)ClosePrompt::key(*key, *ctx.closing, out);
    } else if (const auto* pressed = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
      (void)close_prompt_.press(pressed->pos, out);
    } else if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
      pointer_ = move->pos;
    }
    // The event counts as consumed even when the prompt ignored it, so nothing below ever sees it.
    out.consumed = true;
    return out;
  }
  if (host_key_dialog_.is_open()) {
    auto result = host_key_dialog_.handle_event(event);
    out.consumed = result.handled;
    if (result.trusted) out.handled(intent::TrustHostKey{std::move(*result.trusted)});
    return out;
  }
  if (password_dialog_.is_open()) {
    auto result = password_dialog_.handle_event(event);
    out.consumed = result.handled;
    if (result.answer) out.handled(intent::SubmitPassword{std::move(*result.answer)});
    return out;
  }
  if (dialog_.is_open()) {
    auto result = dialog_.handle_event(event);
    out.consumed = result.handled;
    dialog_outcome(std::move(result), out);
    return out;
  }
  // Keeps the hover position current for the remove prompt and the confirmation while they block
  // the other handling.
  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind);
      move != nullptr && (remove_prompt_.is_open() || ctx.pending)) {
    pointer_ = move->pos;
  }
  if (remove_prompt_.is_open()) {
    remove_prompt_.handle_event(event, session, out);
    return out;
  }
  // The confirmation takes every event while it is shown, whatever the tab:
  // Enter (or Control+Enter) answers with the focused button (Run first),
  // Tab and the arrows move between Run and Cancel, Escape and Cancel drop
  // the run; nothing reaches the regions below.
  if (!ctx.pending) confirmation_.reset_focus();
  if (ctx.pending) {
    out.consumed = true;
    if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
      // Space answers like Enter, with whichever button has focus.
      const bool space = key->key == vumo_ui::Key::Character && key->character == U' ';
      if (key->key == vumo_ui::Key::Enter || space) {
        if (confirmation_.cancel_focused()) return out.handled(intent::DiscardPending{});
        return out.handled(intent::ConfirmPending{});
      }
      if (key->key == vumo_ui::Key::Escape) return out.handled(intent::DiscardPending{});
      if (key->key == vumo_ui::Key::Tab || key->key == vumo_ui::Key::Left ||
          key->key == vumo_ui::Key::Right) {
        confirmation_.move_focus();
        out.handled();
        out.commit = false;
        return out;
      }
    } else if (const auto* pressed = std::get_if<vumo_ui::PointerPress>(&event.kind);
               pressed != nullptr && pressed->button == vumo_ui::PointerButton::Left) {
      (void)confirmation_.press(pressed->pos, out);
    }
    return out;
  }
  // The viewer takes every event; moves are still recorded for its hover.
  if (viewer_.is_open()) {
    if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) pointer_ = move->pos;
    return viewer_.handle_event(event);
  }
  // An unconsumed menu event continues to the regions below.
  if (menu_.is_open()) {
    if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) pointer_ = move->pos;
    EventOutcome chosen = menu_.handle_event(event);
    if (chosen.consumed) return chosen;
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

  // Key handlers are tried in this order, and the first to claim the key returns: shortcuts,
  // snippets (Query tab only), navigation, region keys, the grid, then the Data tab. A key nothing
  // claims is forwarded to the editor at the end.
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    EventOutcome keyed = handle_key(*key, event, ctx);
    if (keyed.consumed) return keyed;
    if (tab_bar_.active() == WorkspaceTab::Query && query_tab_.snippets_key(*key, keyed)) {
      return keyed;
    }
    if (navigation_key(*key, event, ctx, keyed)) return keyed;
    if (region_key(*key, ctx, keyed)) return keyed;
    if (grid_key(*key, event, ctx, keyed)) return keyed;
    if (tab_bar_.active() == WorkspaceTab::Data) {
      if (data_tab_.key(*key, event, session, keyed)) return keyed;
    }
  } else if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    // A drag in progress (the grid's, the structure tab's or the tree's) takes the move before any
    // hover update. Otherwise pointer_moved updates the hover state.
    GridState* grid = active_grid();
    if (grid != nullptr && grid->dragging()) {
      pointer_ = move->pos;
      (void)grid->drag_to(move->pos);
      out.consumed = true;
      return out;
    }
    if (structure_tab_.drag(move->pos) || sidebar_.tree().drag(move->pos)) {
      pointer_ = move->pos;
      out.consumed = true;
      return out;
    }
    pointer_moved(move->pos);
  } else if (std::holds_alternative<vumo_ui::PointerRelease>(event.kind)) {
    // Release ends whichever drag is active. The structure tab and the tree are both released
    // together, whichever one was dragging.
    if (GridState* grid = active_grid(); grid != nullptr && grid->dragging()) {
      grid->release();
      out.consumed = true;
      return out;
    }
    if (structure_tab_.dragging() || sidebar_.tree().dragging()) {
      structure_tab_.release();
      sidebar_.tree().release();
      out.consumed = true;
      return out;
    }
  } else if (const auto* wheel_event = std::get_if<vumo_ui::Wheel>(&event.kind)) {
    // The wheel is always consumed, whether or not anything scrolled.
    wheel(*wheel_event, event.shift(), session);
    out.consumed = true;
    return out;
  } else if (const auto* pressed = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
    // Any press hides the keyboard focus ring.
    focus_visible_ = false;
    // A narrow window's open sidebar lies over the content: it takes every
    // press inside it.
    if (sidebar_.covers(pressed->pos)) {
      EventOutcome hit;
      if (pressed->button == vumo_ui::PointerButton::Left &&
          !sidebar_.press_controls(pressed->pos, hit)) {
        (void)sidebar_.press_tree(pressed->pos, hit);
      }
      hit.consumed = true;
      return hit;
    }
    // A left press tries the region controls first and then the grid. A right press goes only to
    // the grid, where it can open the context menu.
    if (pressed->button == vumo_ui::PointerButton::Left) {
      EventOutcome hit = press(pressed->pos, ctx);
      if (hit.consumed) return hit;
      if (press_grid(*pressed, event.shift(), ctx, hit)) return hit;
    } else if (pressed->button == vumo_ui::PointerButton::Right) {
      EventOutcome hit;
      if (press_grid(*pressed, event.shift(), ctx, hit)) return hit;
    }
  } else if (tab_bar_.active() == WorkspaceTab::Data) {
    EventOutcome typed;
    if (data_tab_.text(event, typed)) return typed;
  }

  // On the Query tab with a connection, whatever nothing above claimed reaches the editor,
  // unclaimed keys included.
  if (tab_bar_.active() == WorkspaceTab::Query && !session.connections().empty()) {
    query_tab_.forward_to_editor(event, out);
  }
  return out;
}

// Returns an unconsumed outcome for anything that is not one of these shortcuts. Shift+Control+T
// is not claimed here. Control+E matches only the lowercase letter and needs a connection.
// Control+Enter confirms a pending run if there is one; otherwise Shift runs the script and a
// plain press runs the editor.
EventOutcome Workspace::handle_key(const vumo_ui::KeyPress& key, const Event& event,
                                   const WorkspaceContext& ctx) {
  EventOutcome out;
  const bool command = event.ctrl_or_super();
  if (command && key.key == vumo_ui::Key::Character &&
      (key.character == U'n' || key.character == U'N')) {
    return out.handled(intent::OpenDialog{});
  }
  if (command && key.key == vumo_ui::Key::Character &&
      (key.character == U't' || key.character == U'T') && !event.shift()) {
    tab_bar_.set_active(WorkspaceTab::Query);
    return out.handled(intent::NewEditorTab{});
  }
  if (command && key.key == vumo_ui::Key::Character && key.character == U'e' &&
      !session_empty(ctx)) {
    tab_bar_.set_active(WorkspaceTab::Query);
    return out.handled(intent::ExplainEditor{false});
  }
  if (command && key.key == vumo_ui::Key::Enter) {
    if (ctx.pending) return out.handled(intent::ConfirmPending{});
    // Control+Alt+Enter in the find bar replaces every match.
    if ((event.modifiers & vumo_ui::mods::ALT) != 0 && tab_bar_.active() == WorkspaceTab::Query &&
        query_tab_.editor().find_bar().has_keyboard()) {
      query_tab_.forward_to_editor(event, out);
      return out;
    }
    if (event.shift()) return out.handled(intent::RunScript{});
    return out.handled(intent::RunEditor{});
  }
  // Escape does the first of these that applies: drop the pending run, close the snippets, dismiss
  // the editor's overlay, stop the running query, stop fetching or exporting rows. Failing all of
  // these it dismisses the sidebar. It is always consumed.
  if (key.key == vumo_ui::Key::Escape) {
    if (ctx.pending) return out.handled(intent::DiscardPending{});
    if (query_tab_.close_snippets()) return out.handled();
    if (tab_bar_.active() == WorkspaceTab::Query && query_tab_.editor().focused() &&
        query_tab_.editor().dismiss_overlay()) {
      return out.handled();
    }
    if (ctx.session.running()) return out.handled(intent::StopRunning{});
    if (ctx.session.fetching_all() || ctx.session.export_job()) {
      return out.handled(intent::StopRows{});
    }
    sidebar_.dismiss();
    return out.handled();
  }
  return out;  // not a shortcut: it goes to the editor
}

// The query tab receives every move together with whether it is active; the data tab receives
// moves only while active.
void Workspace::pointer_moved(Point p) {
  pointer_ = p;
  const WorkspaceTab active = tab_bar_.active();
  query_tab_.pointer_moved(p, active == WorkspaceTab::Query);
  if (active == WorkspaceTab::Data) data_tab_.pointer_moved(p);
  sidebar_.pointer_moved(p);
}

// The sidebar takes the wheel over itself. Elsewhere the active tab gets it first, and a wheel
// event the tab does not use scrolls the sidebar.
void Workspace::wheel(const vumo_ui::Wheel& wheel_event, bool shift, const Session& session) {
  if (sidebar_.covers(wheel_event.pos)) {
    (void)sidebar_.wheel(wheel_event);
    return;
  }
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      if (query_tab_.wheel(wheel_event, shift, session)) return;
      break;
    case WorkspaceTab::Data:
      if (data_tab_.wheel(wheel_event, shift, session)) return;
      break;
    case WorkspaceTab::Structure:
      if (structure_tab_.wheel(wheel_event)) return;
      break;
  }
  (void)sidebar_.wheel(wheel_event);
}

// When nothing matches, the outcome stays unconsumed, so handle_event goes on to press_grid.
EventOutcome Workspace::press(Point p, const WorkspaceContext& ctx) {
  EventOutcome out;
  const Session& session = ctx.session;
  const WorkspaceTab active = tab_bar_.active();
  // First match wins, in this order.
  if (sidebar_.press_controls(p, out)) return out;
  if (tab_bar_.press(p, out)) return out;
  if (active == WorkspaceTab::Query) {
    if (query_tab_.press(p, session, out)) return out;
  } else if (active == WorkspaceTab::Data) {
    if (data_tab_.press(p, session, out)) return out;
  } else if (active == WorkspaceTab::Structure && structure_tab_.press(p)) {
    out.handled();
    return out;
  }
  if (sidebar_.press_tree(p, out)) return out;
  // Nothing matched: the editor takes the focus for presses inside it, the
  // grid keeps it for presses on it (press_grid follows).
  const bool in_editor = active == WorkspaceTab::Query && query_tab_.rects().editor.contains(p);
  query_tab_.editor().set_focused(in_editor);
  if (in_editor) query_tab_.grid().set_focused(false);
  return out;
}

// ---- Accessibility -------------------------------------------------------------

std::vector<AccessNode> Workspace::panel_access(const Session& session) const {
  std::vector<AccessNode> nodes;
  // Each table holds the rows its grid shows.
  const auto with_rows = [](std::vector<AccessNode>& list, std::string_view id,
                            const GridState& grid, const QueryResult* result) {
    if (result == nullptr) return;
    for (AccessNode& node : list) {
      if (node.control_id != id) continue;
      for (AccessNode& row : grid_rows_access(grid, *result)) node.add_child(std::move(row));
    }
  };
  switch (tab_bar_.active()) {
    case WorkspaceTab::Query:
      nodes = query_tab_.accessibility(session);
      with_rows(nodes, "db.query-results", query_tab_.grid(),
                session.query_result() ? &*session.query_result() : nullptr);
      break;
    case WorkspaceTab::Data:
      nodes = data_tab_.accessibility(session);
      // A Data tab with no nodes of its own gets a label that says what to do.
      if (nodes.empty()) {
        nodes.emplace_back("label", "Select a table in the schema browser to view its rows.");
      }
      with_rows(nodes, "db.data-results", data_tab_.grid(), data_tab_.shown_page(session));
      break;
    case WorkspaceTab::Structure:
      nodes.push_back(structure_access(session));
      break;
  }
  return nodes;
}

// An open modal dialog replaces the whole tree. Otherwise the root holds the sidebar and the
// workspace, followed by the overlays in the order they are drawn.
std::optional<AccessNode> Workspace::accessibility(const WorkspaceContext& ctx) {
  if (host_key_dialog_.is_open()) return host_key_dialog_.accessibility();
  if (password_dialog_.is_open()) return password_dialog_.accessibility();
  if (dialog_.is_open()) return dialog_.accessibility();
  const Session& session = ctx.session;

  AccessNode root("window", "Database Client");
  root.with_description("Collaborative database connections and SQL workspace")
      .with_bounds(window_);
  if (session.connections().empty()) {
    // The navigator while it shows, and the empty state with its button.
    const bool navigator = sidebar_.effectively_open();
    if (navigator) root.add_child(sidebar_.accessibility(session));
    AccessNode empty = empty_.accessibility();
    for (AccessNode& child : empty.children) {
      // While the navigator shows, the empty state's button gets "db.empty.new-connection", the id
      // that action() accepts for it while there are no connections.
      if (navigator && child.control_id == empty_.action_id()) {
        child.with_id("db.empty.new-connection");
      }
    }
    AccessNode workspace("group", "Database workspace");
    workspace.with_id("db.workspace").add_child(std::move(empty));
    root.add_child(std::move(workspace));
  } else {
    AccessNode panel("tab panel", tab_label(tab_bar_.active()));
    panel.with_id("db.tab-panel").with_children(panel_access(session));
    panel.add_child(status_accessibility(session));

    AccessNode workspace("group", "Database workspace");
    workspace.with_id("db.workspace")
        .add_child(tab_bar_.accessibility())
        .add_child(std::move(panel));
    root.add_child(sidebar_.accessibility(session)).add_child(std::move(workspace));
  }
  if (auto toggle = sidebar_.toggle_accessibility()) root.add_child(std::move(*toggle));
  // The focus is marked before the overlays are added, so the search covers only the sidebar, the
  // workspace and the toggle.
  if (const auto focused = focused_control(ctx)) (void)mark_focused(root, *focused);
  if (ctx.pending) root.add_child(confirmation_.accessibility(session, *ctx.pending));
  if (remove_prompt_.is_open()) root.add_child(remove_prompt_.accessibility());
  if (menu_.is_open()) root.add_child(menu_.accessibility());
  if (viewer_.is_open()) root.add_child(viewer_.accessibility());
  if (ctx.closing) root.add_child(ClosePrompt::accessibility(session, *ctx.closing));
  return root;
}

// Follows the same precedence as handle_event, except that the empty state's button is checked
// before the viewer and the menu. While closing, only Default actions reach the prompt.
EventOutcome Workspace::action(std::string_view control_id, ActionKind kind,
                               const std::optional<std::string>& value,
                               const WorkspaceContext& ctx) {
  EventOutcome out;
  if (ctx.closing) {
    if (kind == ActionKind::Default) (void)ClosePrompt::action(control_id, *ctx.closing, out);
    return out;
  }
  if (host_key_dialog_.is_open()) {
    auto result = host_key_dialog_.action(control_id, kind);
    if (!result.handled) return out;
    if (result.trusted) out.intents.emplace_back(intent::TrustHostKey{std::move(*result.trusted)});
    return out.handled();
  }
  if (password_dialog_.is_open()) {
    auto result = password_dialog_.action(control_id, kind, value);
    if (!result.handled) return out;
    if (result.answer) out.intents.emplace_back(intent::SubmitPassword{std::move(*result.answer)});
    return out.handled();
  }
  if (dialog_.is_open()) {
    // While the dialog is open, ids without the "db.modal." prefix are ignored and come back
    // unconsumed.
    if (!control_id.starts_with("db.modal.")) return out;
    auto result = dialog_.action(control_id, kind, value);
    if (!result.handled) return out;
    dialog_outcome(std::move(result), out);
    return out.handled();
  }
  if (remove_prompt_.is_open()) {
    (void)remove_prompt_.action(control_id, kind, ctx.session, out);
    return out;
  }
  // Like its presses, the confirmation takes every action while shown.
  if (ctx.pending) {
    if (kind != ActionKind::Default) return out;
    if (control_id == "db.confirm.run") return out.handled(intent::ConfirmPending{});
    if (control_id == "db.confirm.cancel") return out.handled(intent::DiscardPending{});
    return out;
  }
  // A Focus action on this button opens the dialog, just as Default does.
  if (control_id == "db.empty.new-connection" && ctx.session.connections().empty() &&
      (kind == ActionKind::Default || kind == ActionKind::Focus)) {
    return out.handled(intent::OpenDialog{});
  }
  // While open, the viewer takes every action and returns whatever it reported.
  if (viewer_.is_open()) {
    (void)viewer_.action(control_id, kind, out);
    return out;
  }
  // The remaining handlers are tried in order and the first to claim the action wins; the tab bar
  // comes last.
  if (menu_.action(control_id, kind, out)) return out;
  if (sidebar_.action(control_id, kind, ctx.session, out)) return out;
  if (query_tab_.action(control_id, kind, value, ctx.session, out)) return out;
  if (data_tab_.action(control_id, kind, value, ctx.session, out)) return out;
  (void)tab_bar_.action(control_id, kind, out);
  return out;
}

}  // namespace db_client
