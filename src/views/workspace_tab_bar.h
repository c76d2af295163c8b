// views/workspace_tab_bar.h
//
// The tab bar at the top of the content area: the Query, Data and Structure
// tabs (the active one filled, a hovered one tinted) and, right-aligned, the
// relation selected in the schema tree. It owns which tab is active. Hit-
// testing uses the tab rectangles of the last drawn frame. UI thread only.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ui/access.h"
#include "views/workspace_region.h"

namespace db_client {

// "Query", "Data", "Structure".
[[nodiscard]] const char* tab_label(WorkspaceTab tab);
// "db.tab:query", "db.tab:data", "db.tab:structure".
[[nodiscard]] std::string_view tab_control_id(WorkspaceTab tab);

class WorkspaceTabBar {
 public:
  // The bar's height at the top of the content area.
  static constexpr double HEIGHT = 38;  // at text scale 1
  [[nodiscard]] static double height(double text_scale) { return HEIGHT * text_scale; }

  [[nodiscard]] WorkspaceTab active() const { return active_; }
  void set_active(WorkspaceTab tab) { active_ = tab; }

  // Draws the bar across the top of `content`; the tabs start 40 further
  // right while the sidebar's toggle occupies the corner.
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, bool toggle_shown,
            const Session& session);
  // A press on a tab makes it active. False when no tab was hit.
  bool press(vumo_ui::Point p, EventOutcome& out);

  // The "db.tabs" tab list.
  [[nodiscard]] vumo_ui::AccessNode accessibility() const;
  // The default action on a tab's id makes it active. False for anything else.
  bool action(std::string_view control_id, vumo_ui::ActionKind kind, EventOutcome& out);

  [[nodiscard]] const std::vector<std::pair<WorkspaceTab, vumo_ui::Rect>>& targets() const {
    return targets_;
  }

 private:
  void activate(WorkspaceTab tab, EventOutcome& out);

  WorkspaceTab active_ = WorkspaceTab::Query;
  std::vector<std::pair<WorkspaceTab, vumo_ui::Rect>> targets_;  // of the last frame
};

}  // namespace db_client
