// views/workspace_tab_bar.cpp — the tabs and the selected relation's name.
#include "views/workspace_tab_bar.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::corner_radius;
using vumo_ui::Rect;

namespace {

// The order here sets the tabs' left-to-right order in draw(), the order of the children in
// accessibility(), and the order in which action() matches ids.
constexpr WorkspaceTab ALL_TABS[] = {WorkspaceTab::Query, WorkspaceTab::Data,
                                     WorkspaceTab::Structure};

}  // namespace

const char* tab_label(WorkspaceTab tab) {
  switch (tab) {
    case WorkspaceTab::Query:
      return "Query";
    case WorkspaceTab::Data:
      return "Data";
    case WorkspaceTab::Structure:
      return "Structure";
  }
  // Reached only for a value outside the three enumerators; such a value gets the Query label.
  return "Query";
}

std::string_view tab_control_id(WorkspaceTab tab) {
  switch (tab) {
    case WorkspaceTab::Query:
      return "db.tab:query";
    case WorkspaceTab::Data:
      return "db.tab:data";
    case WorkspaceTab::Structure:
      return "db.tab:structure";
  }
  // Falls back like tab_label, so an out-of-range value still maps to a known id.
  return "db.tab:query";
}

void WorkspaceTabBar::draw(const Canvas& canvas, const Rect& content, bool toggle_shown,
                           const Session& session) {
  const auto& colors = canvas.colors();
  const double bottom = content.y0 + canvas.em(HEIGHT);
  canvas.scene.fill_rect({content.x0, content.y0, content.x1, bottom}, canvas.palette.header_fill);
  canvas.scene.line({content.x0, bottom}, {content.x1, bottom}, colors.border, 1);

  // Rebuilt on every draw, so press() hit-tests only the last frame's rectangles; before the first
  // draw no press hits a tab.
  targets_.clear();
  // With the content starting at 268 and no toggle, the first tab starts at 276 and its label at
  // 290.
  double left = content.x0 + (toggle_shown ? 48 : 8);
  for (WorkspaceTab tab : ALL_TABS) {
    const char* label = tab_label(tab);
    // Each tab is its label's width plus 28. At size 13, "Query" measures 39, so the tab is 67
    // wide and the next tab starts at 276 + 67 + 4 = 347.
    const Rect rect{left, content.y0 + canvas.em(6),
                    left + canvas.renderer.measure(label, 13) + canvas.em(28),
                    content.y0 + canvas.em(32)};
    targets_.emplace_back(tab, rect);
    // The active fill wins over the hover tint, so hovering the active tab changes nothing.
    if (tab == active_) {
      canvas.scene.fill_rounded_rect(rect, corner_radius(rect, 6), canvas.palette.accent_fill);
    } else if (rect.contains(canvas.pointer)) {
      canvas.scene.fill_rounded_rect(rect, corner_radius(rect, 6), canvas.palette.hover_fill);
    }
    canvas.renderer.draw_text(canvas.scene, label, tab == active_ ? colors.text : colors.text_muted,
                              {left + canvas.em(14), content.y0 + canvas.em(11)}, 13);
    left = rect.x1 + 4;
  }

  // The selected relation's name, right-aligned after the tabs; a long one
  // is shortened.
  if (const auto& selected = session.selected_relation()) {
    const std::string full = selected->schema + " \u00b7 " + selected->name;
    const std::string caption =
        vumo_ui::elide(canvas.renderer, full, 12, std::max(content.x1 - 14 - (left + 12), 0.0));
    const double width = canvas.renderer.measure(caption, 12);
    // Measuring the shortened caption keeps its right end exactly 14 before the edge.
    canvas.renderer.draw_text(canvas.scene, caption, colors.text_muted,
                              {content.x1 - 14 - width, content.y0 + canvas.em(12)}, 12);
  }
}

void WorkspaceTabBar::activate(WorkspaceTab tab, EventOutcome& out) {
  active_ = tab;
  out.handled(intent::TabChanged{tab});
}

bool WorkspaceTabBar::press(vumo_ui::Point p, EventOutcome& out) {
  // The tabs are 4 apart and do not overlap, so at most one tab matches.
  for (const auto& [tab, rect] : targets_) {
    if (rect.contains(p)) {
      activate(tab, out);
      return true;
    }
  }
  return false;
}

AccessNode WorkspaceTabBar::accessibility() const {
  AccessNode tabs("tab list", "Workspace views");
  tabs.with_id("db.tabs");
  for (WorkspaceTab tab : ALL_TABS) {
    AccessNode node("tab", tab_label(tab));
    node.with_id(std::string(tab_control_id(tab)));
    if (tab == active_) node.with_state("selected");
    tabs.add_child(std::move(node));
  }
  return tabs;
}

bool WorkspaceTabBar::action(std::string_view control_id, ActionKind kind, EventOutcome& out) {
  for (WorkspaceTab tab : ALL_TABS) {
    if (control_id != tab_control_id(tab)) continue;
    // The ids are distinct, so a matching id with any other action kind ends the search with
    // false.
    if (kind != ActionKind::Default) return false;
    activate(tab, out);
    return true;
  }
  return false;
}

}  // namespace db_client
