// views/workspace_sidebar.h
//
// The sidebar region: the connection list (one row per connection with its
// engine badge, name, summary and state dot, and edit and remove buttons on
// the hovered row), the New connection button and the schema tree; and the flap
// that docks the sidebar in wide windows and slides it over the content in
// narrow ones, with its scrim and the toggle button in the content's corner.
//
// Hit-testing uses the rectangles and targets of the last drawn frame. UI
// thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ui/access.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"
#include "views/schema_tree.h"
#include "views/workspace_region.h"

namespace db_client {

class WorkspaceSidebar {
 public:
  // Windows narrower than this are narrow: the sidebar overlays the content.
  static constexpr double NARROW_BELOW = 820.0;
  // The sidebar's width at text scale 1 (never more than the window's); it
  // grows by half as much as the text scale does.
  static constexpr double WIDTH = 268.0;
  [[nodiscard]] static double width_for(double text_scale);

  // ---- Layout --------------------------------------------------------------

  // Decides narrow or wide, moves the flap's revealed amount towards its
  // target for the time since the previous layout, and places the sidebar,
  // the scrim, the schema-tree area (below `connection_count` rows and the
  // New connection button) and the toggle, their heights grown with
  // `text_scale`. Returns the content area: the window less a docked sidebar.
  vumo_ui::Rect layout(const vumo_ui::Rect& window, std::size_t connection_count,
                       vumo_ui::Instant now, double text_scale = 1.0);
  // True while the revealed amount has not reached its target.
  [[nodiscard]] bool animating() const;

  // ---- Open state ----------------------------------------------------------

  [[nodiscard]] bool narrow() const { return narrow_; }
  // The toggle is shown in narrow windows and while a wide sidebar is not
  // fully revealed.
  [[nodiscard]] bool toggle_shown() const { return toggle_shown_; }
  // The open flag with "automatic" resolved for the current window width.
  [[nodiscard]] bool effectively_open() const;
  // Opens the sidebar (the catalog-focus operation).
  void open() { flap_.open = vumo_ui::FlapState::Open::Open; }
  // Inverts the effective open state.
  void toggle();
  // Escape: closes the sidebar of a narrow window while it is open.
  void dismiss();
  // The flap's state, which the launcher sets for the first frame.
  [[nodiscard]] vumo_ui::FlapState& flap() { return flap_; }
  [[nodiscard]] const vumo_ui::FlapState& flap() const { return flap_; }

  // ---- Drawing -------------------------------------------------------------

  // The scrim, the panel (rows, New connection, schema tree) and the
  // toggle, in that order, each only while shown. Records the row, remove
  // and New connection targets for the next events.
  void draw(const Canvas& canvas, const Session& session);

  // ---- Input ---------------------------------------------------------------

  // A press on the toggle, on the scrim outside the sidebar, or (while the
  // sidebar is visible) on New connection, a remove button or a connection
  // row, first match wins. False when none matched.
  bool press_controls(vumo_ui::Point p, EventOutcome& out);
  // A press in the schema tree while the sidebar is visible: expands a
  // schema, discloses a relation or selects it. False when none matched.
  bool press_tree(vumo_ui::Point p, EventOutcome& out);
  // True while the sidebar of a narrow window lies open over the content at
  // `p`: it then takes every press and wheel there.
  [[nodiscard]] bool covers(vumo_ui::Point p) const;
  // Narrow: only while the open flag is set; wide: while more than half revealed.
  [[nodiscard]] bool visible_for_input() const;
  // Selects a relation as a press on its tree row does (a narrow window's
  // sidebar closes).
  void select_relation(std::string schema, std::string name, EventOutcome& out);
  // Remembers the hovered connection row and tells the tree the pointer.
  void pointer_moved(vumo_ui::Point p);
  // Scrolls the tree when the wheel is over its area; false elsewhere.
  bool wheel(const vumo_ui::Wheel& wheel);

  // ---- Accessibility -------------------------------------------------------

  // The "db.sidebar" group: the connection list, New connection and the
  // schema tree with every schema and relation of the active catalog.
  [[nodiscard]] vumo_ui::AccessNode accessibility(const Session& session) const;
  // The "db.sidebar.toggle" node while the toggle is shown.
  [[nodiscard]] std::optional<vumo_ui::AccessNode> toggle_accessibility() const;
  // Actions on the ids of the connection rows and their remove buttons,
  // schemas, relations, New connection and the toggle. False when the id is
  // not one of these, the kind does not apply, or it names nothing that
  // exists; then nothing changed.
  bool action(std::string_view control_id, vumo_ui::ActionKind kind, const Session& session,
              EventOutcome& out);

  // ---- State ---------------------------------------------------------------

  [[nodiscard]] SchemaTree& tree() { return tree_; }
  [[nodiscard]] const SchemaTree& tree() const { return tree_; }
  // Rectangles of the last layout and draw.
  struct Rects {
    vumo_ui::Rect sidebar, scrim, toggle, new_connection, tree;
  };
  [[nodiscard]] const Rects& rects() const { return rects_; }
  // The connection rows of the last frame: (connection index, row).
  [[nodiscard]] const std::vector<std::pair<std::size_t, vumo_ui::Rect>>& connection_targets()
      const {
    return connection_targets_;
  }

 private:
  [[nodiscard]] double flap_target() const;
  void draw_panel(const Canvas& canvas, const Session& session);
  void draw_connection_row(const Canvas& canvas, const Session& session, std::size_t index,
                           double top);
  void draw_toggle(const Canvas& canvas) const;

  vumo_ui::FlapState flap_;
  std::optional<vumo_ui::Instant> flap_clock_;  // time of the previous layout
  bool narrow_ = false;
  double text_scale_ = 1.0;  // of the last layout
  bool toggle_shown_ = false;
  Rects rects_;
  std::optional<std::size_t> hovered_connection_;
  std::vector<std::pair<std::size_t, vumo_ui::Rect>> connection_targets_;
  std::vector<std::pair<std::size_t, vumo_ui::Rect>> remove_targets_;
  std::vector<std::pair<std::size_t, vumo_ui::Rect>> edit_targets_;
  SchemaTree tree_;
};

}  // namespace db_client
