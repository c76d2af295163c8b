// views/structure_tab.h
//
// The Structure tab: the structure view (structure_view.h) of the relation
// selected in the schema tree, or a hint while none is selected or the
// catalog no longer has it. A relation taller than the tab scrolls, by the
// wheel, its scroll bar and the keyboard. UI thread only.
#pragma once

#include <string>

#include "host/ui/events.h"
#include "views/scroller.h"
#include "views/workspace_region.h"

namespace db_client {

class StructureTab {
 public:
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session);
  // Scrolls when the wheel is over the structure; false elsewhere.
  bool wheel(const vumo_ui::Wheel& wheel);
  // A press on the scroll bar; false elsewhere.
  bool press(vumo_ui::Point p);
  bool drag(vumo_ui::Point p) { return scroller_.drag(p, scroll_); }
  // The keyboard's scrolling: Up/Down by a row, Page Up/Down by a page,
  // Home/End to either end. False for other keys.
  bool key(const vumo_ui::KeyPress& key);
  // The scrolled area of the last draw (empty before the first).
  [[nodiscard]] const vumo_ui::Rect& area() const { return area_; }
  void release() { scroller_.release(); }
  [[nodiscard]] bool dragging() const { return scroller_.dragging(); }
  [[nodiscard]] double scroll() const { return scroll_; }

 private:
  vumo_ui::Rect area_;  // of the last draw
  double scroll_ = 0;   // logical units above the area's top
  VerticalScroller scroller_;
  std::string shown_;  // "schema.name" of the relation drawn, to restart at its top
};

}  // namespace db_client
