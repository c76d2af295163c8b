// views/workspace.h
//
// The workspace: the one root view, composed of regions that each keep
// their own view state, drawing, input and accessibility:
//   sidebar (workspace_sidebar.h)    connection list, New connection, schema
//                                    tree, and the flap that shows and hides them
//   tab bar (workspace_tab_bar.h)    Query, Data, Structure and the active tab
//   Query tab (query_tab.h)          toolbar, snippets, SQL editor, status line, grid
//   Data tab (data_tab.h)            caption and data grid
//   Structure tab (structure_tab.h)  the selected relation's structure
//   confirmation (confirmation.h)    the destructive-statement box
//   status bubble (status_bubble_view.h)
//   connection dialog (connection_dialog.h), and the empty state while there
//   are no connections.
// The workspace lays them out, draws them in their fixed order and routes
// each event and accessibility action to them in the order that decides
// which one wins. It reads the Session and never changes it: what input asks
// for comes back as intents (workspace_region.h) that the application
// executes. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/ui/access.h"
#include "host/ui/code_editor.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"
#include "views/close_prompt.h"
#include "views/confirmation.h"
#include "views/connection_dialog.h"
#include "views/data_tab.h"
#include "views/host_key_dialog.h"
#include "views/password_dialog.h"
#include "views/popup_menu.h"
#include "views/query_tab.h"
#include "views/remove_prompt.h"
#include "views/status_bubble_view.h"
#include "views/structure_tab.h"
#include "views/value_viewer.h"
#include "views/workspace_region.h"
#include "views/workspace_sidebar.h"
#include "views/workspace_tab_bar.h"

namespace db_client {

// The parts of the workspace the keyboard moves between with Tab and F6, in
// that order. Filter is the Data tab's WHERE field, in the place the editor
// has on the Query tab.
enum class FocusRegion {
  Connections,
  NewConnection,
  Tree,
  Tabs,
  Toolbar,
  EditorTabs,
  Editor,
  Filter,
  Grid,
  Structure
};

class Workspace {
 public:
  Workspace();

  // Before each frame: the sidebar's flap and every region's rectangles for
  // the window.
  void layout(const WorkspaceContext& ctx, const vumo_ui::Rect& window, vumo_ui::Instant now);
  // Draws the frame: background, tab bar, the active tab (or the empty
  // state), sidebar with scrim and toggle, status bubble, confirmation,
  // connection dialog.
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const WorkspaceContext& ctx);
  // Routes one event: the open dialog takes everything; then the empty
  // state, the shortcuts, pointer moves, wheels and presses in the order of
  // their regions; what is left goes to the SQL editor on the Query tab.
  EventOutcome handle_event(const vumo_ui::Event& event, const WorkspaceContext& ctx);

  // The tree of the regions; the dialog's tree while it is open; none while
  // there are no connections (the host shows the empty state's).
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility(const WorkspaceContext& ctx);
  // An action by control id, tried on the dialog (only while open), the
  // sidebar, the Query tab and the tab bar in turn.
  EventOutcome action(std::string_view control_id, vumo_ui::ActionKind kind,
                      const std::optional<std::string>& value, const WorkspaceContext& ctx);

  // ---- Keyboard focus ---------------------------------------------------------

  // The region that has the keyboard: the one Tab or F6 moved to, unless a
  // press or a command gave the editor, a grid or the filter the keyboard
  // since. None before the first.
  [[nodiscard]] std::optional<FocusRegion> focus_region(const WorkspaceContext& ctx) const;
  // Gives `region` the keyboard (opening the sidebar for its regions) and
  // shows the focus ring.
  void focus(FocusRegion region, const WorkspaceContext& ctx);
  // The regions Tab and F6 visit now, in order.
  [[nodiscard]] std::vector<FocusRegion> focus_order(const WorkspaceContext& ctx) const;
  // The focus ring's rectangle: the focused row, tab, button or field; none
  // while the keyboard has not moved since the last press.
  [[nodiscard]] std::optional<vumo_ui::Rect> focus_ring(const WorkspaceContext& ctx) const;
  // The connection row the keyboard is on in the connection list.
  [[nodiscard]] std::size_t connection_cursor() const { return connection_cursor_; }
  [[nodiscard]] const RemovePrompt& remove_prompt() const { return remove_prompt_; }

  // True while the flap animation or the bubble's fade still moves.
  [[nodiscard]] bool animating(vumo_ui::Instant now) const;

  // ---- Regions ----------------------------------------------------------------
  [[nodiscard]] WorkspaceSidebar& sidebar() { return sidebar_; }
  [[nodiscard]] const WorkspaceSidebar& sidebar() const { return sidebar_; }
  [[nodiscard]] WorkspaceTabBar& tab_bar() { return tab_bar_; }
  [[nodiscard]] QueryTab& query_tab() { return query_tab_; }
  [[nodiscard]] const QueryTab& query_tab() const { return query_tab_; }
  [[nodiscard]] DataTab& data_tab() { return data_tab_; }
  [[nodiscard]] const DataTab& data_tab() const { return data_tab_; }
  [[nodiscard]] const Confirmation& confirmation() const { return confirmation_; }
  [[nodiscard]] const StructureTab& structure_tab() const { return structure_tab_; }
  [[nodiscard]] StatusBubbleView& status_bubble() { return status_bubble_; }
  [[nodiscard]] ConnectionDialog& dialog() { return dialog_; }
  [[nodiscard]] const PopupMenu& menu() const { return menu_; }
  [[nodiscard]] const ValueViewer& viewer() const { return viewer_; }
  // The grid of `tab` (Query or Data), and the result it shows.
  [[nodiscard]] const GridState& grid_of(WorkspaceTab tab) const;
  // Opens the value viewer on the cursor cell of the active tab's grid;
  // false without one.
  bool view_cursor_value(const Session& session);
  [[nodiscard]] PasswordDialog& password_dialog() { return password_dialog_; }
  [[nodiscard]] HostKeyDialog& host_key_dialog() { return host_key_dialog_; }

  // ---- Shortcuts the application uses -------------------------------------------
  [[nodiscard]] vumo_ui::CodeEditor& editor() { return query_tab_.editor(); }
  [[nodiscard]] SchemaTree& tree() { return sidebar_.tree(); }
  [[nodiscard]] WorkspaceTab tab() const { return tab_bar_.active(); }
  void set_tab(WorkspaceTab tab) { tab_bar_.set_active(tab); }
  // The pointer at the last pointer move.
  [[nodiscard]] vumo_ui::Point pointer() const { return pointer_; }

  // Rectangles of the last layout: the window, the content area right of a
  // docked sidebar, and the empty state's area.
  [[nodiscard]] const vumo_ui::Rect& window_rect() const { return window_; }
  [[nodiscard]] const vumo_ui::Rect& content_rect() const { return content_; }
  [[nodiscard]] const vumo_ui::Rect& empty_rect() const { return empty_area_; }

 private:
  EventOutcome handle_key(const vumo_ui::KeyPress& key, const vumo_ui::Event& event,
                          const WorkspaceContext& ctx);
  void pointer_moved(vumo_ui::Point p);
  void wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session);
  EventOutcome press(vumo_ui::Point p, const WorkspaceContext& ctx);
  // The grid of the active tab and its result, when the tab has both.
  [[nodiscard]] GridState* active_grid();
  [[nodiscard]] const QueryResult* active_result(const Session& session) const;
  // A press on the active tab's grid: sorting, resizing, the cursor, the
  // value viewer and the context menu. False when it missed the grid.
  bool press_grid(const vumo_ui::PointerPress& press, bool shift, const WorkspaceContext& ctx,
                  EventOutcome& out);
  // Keys for the grid that has the keyboard; false when it does not use them.
  bool grid_key(const vumo_ui::KeyPress& key, const vumo_ui::Event& event,
                const WorkspaceContext& ctx, EventOutcome& out);
  void open_menu(vumo_ui::Point at, const Session& session);
  // Tab, F6, Control+Tab, Control+Page Up/Down, Control+1/2/3 and F5.
  bool navigation_key(const vumo_ui::KeyPress& key, const vumo_ui::Event& event,
                      const WorkspaceContext& ctx, EventOutcome& out);
  // Keys for the connection list, New connection, the tree, the tabs and
  // the toolbar while one of them has the keyboard.
  bool region_key(const vumo_ui::KeyPress& key, const WorkspaceContext& ctx, EventOutcome& out);
  void move_focus(bool forward, const WorkspaceContext& ctx);
  void switch_tab(WorkspaceTab tab, EventOutcome& out);
  // The toolbar of the active tab: (control id, rectangle) left to right.
  [[nodiscard]] std::vector<std::pair<std::string, vumo_ui::Rect>> toolbar_items(
      const Session& session) const;
  // The control id of what has the keyboard, for the tree's "focused" mark.
  [[nodiscard]] std::optional<std::string> focused_control(const WorkspaceContext& ctx) const;
  // The content of the tab panel for the active tab.
  [[nodiscard]] std::vector<vumo_ui::AccessNode> panel_access(const Session& session) const;
  // The intents of what the dialog did: a saved record, a probe to start.
  void dialog_outcome(ConnectionDialog::Outcome result, EventOutcome& out);

  // Places every region in window_ for text_scale_ (the flap is not eased).
  void place(const WorkspaceContext& ctx);

  vumo_ui::Point pointer_{-1, -1};
  vumo_ui::Instant now_{};   // of the last layout
  double text_scale_ = 1.0;  // of the last frame's theme
  // The content area less the band at the bottom that the status bubble
  // keeps for itself (measured with the last frame's renderer): the tabs'
  // grids end above it.
  vumo_ui::Rect work_;
  double bubble_band_ = 0;
  vumo_ui::Rect window_;
  vumo_ui::Rect content_;
  vumo_ui::Rect empty_area_;
  WorkspaceSidebar sidebar_;
  WorkspaceTabBar tab_bar_;
  QueryTab query_tab_;
  DataTab data_tab_;
  StructureTab structure_tab_;
  Confirmation confirmation_;
  ClosePrompt close_prompt_;
  StatusBubbleView status_bubble_;
  ConnectionDialog dialog_;
  PopupMenu menu_;
  ValueViewer viewer_;
  // The renderer of the last frame (the host keeps it for the window's
  // life), for measuring between frames; a stand-in before the first.
  vumo_ui::MonoTextRenderer stand_in_measure_;
  vumo_ui::TextRenderer* measure_ = &stand_in_measure_;
  PasswordDialog password_dialog_;
  HostKeyDialog host_key_dialog_;
  vumo_ui::EmptyState empty_;
  RemovePrompt remove_prompt_;
  // Keyboard focus: the region Tab or F6 chose last, whether the ring shows
  // (after keyboard moves, not after presses), and the cursors inside the
  // connection list and the toolbar.
  std::optional<FocusRegion> region_;
  bool focus_visible_ = false;
  std::size_t connection_cursor_ = 0;
  std::size_t toolbar_cursor_ = 0;
};

}  // namespace db_client
