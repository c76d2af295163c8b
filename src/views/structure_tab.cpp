// views/structure_tab.cpp — the selected relation's structure, scrolled,
// or a hint.
#include "views/structure_tab.h"

#include <algorithm>
#include <cmath>

#include "views/grid.h"
#include "views/structure_view.h"

namespace db_client {

void StructureTab::draw(const Canvas& canvas, const vumo_ui::Rect& content,
                        const Session& session) {
  const Relation* relation = nullptr;
  const auto& selected = session.selected_relation();
  // A selection the catalog no longer has leaves relation null and shows the hint.
  if (selected) relation = session.catalog().find(selected->schema, selected->name);
  // The area starts 46 em below the content's top but never lower than 8 above its bottom, so its
  // height never goes negative.
  area_ = {content.x0 + 8, std::min(content.y0 + canvas.em(46), content.y1 - 8), content.x1 - 8,
           content.y1 - 8};
  if (relation == nullptr) {
    // Emptying the scroller keeps a hidden bar from drawing or taking presses.
    scroller_.set(area_, 0, 0);
    canvas.renderer.draw_text(
        canvas.scene, "Select a table to inspect its structure.", canvas.colors().text_muted,
        {content.x0 + 16, content.y0 + canvas.em(54)}, 14, std::max(content.width() - 32, 0.0));
    return;
  }
  const std::string key = selected->schema + "." + selected->name;
  // Switching to another relation, where the key includes the schema, restarts at its top.
  if (key != shown_) {
    shown_ = key;
    scroll_ = 0;
  }
  canvas.scene.push_clip(area_, 1.0);
  // The structure is drawn shifted up by scroll_ and clipped to the area, leaving BAND at the
  // right for the bar.
  const double top = area_.y0 - scroll_;
  const double bottom =
      draw_structure(canvas.scene, canvas.renderer, canvas.theme, *relation,
                     {area_.x0, top, area_.x1 - VerticalScroller::BAND, area_.y1});
  canvas.scene.pop_clip();
  // The drawn height becomes the scroller's total, so scroll_ can be clamped only after drawing;
  // wheel and keys clamp against this last draw's extent.
  scroller_.set(area_, bottom - top, area_.height());
  scroll_ = std::clamp(scroll_, 0.0, scroller_.last_first());
  scroller_.draw(canvas.scene, canvas.palette.stripe_fill, canvas.colors().text_muted, scroll_);
}

bool StructureTab::wheel(const vumo_ui::Wheel& wheel) {
  if (!area_.contains(wheel.pos)) return false;
  const double rows = static_cast<double>(wheel_row_delta(wheel));
  if (std::isfinite(rows)) {
    // Wheel rows turn into logical units of STRUCTURE_ROW_HEIGHT; a non-finite value is ignored,
    // but the wheel is still reported as handled.
    scroll_ = std::clamp(scroll_ + rows * STRUCTURE_ROW_HEIGHT, 0.0, scroller_.last_first());
  }
  return true;
}

bool StructureTab::key(const vumo_ui::KeyPress& key) {
  // A page is the area's height less one row, so one row stays in view across a page turn, and a
  // page is never less than a row.
  const double page = std::max(area_.height() - STRUCTURE_ROW_HEIGHT, STRUCTURE_ROW_HEIGHT);
  double to = scroll_;
  switch (key.key) {
    case vumo_ui::Key::Up:
      to -= STRUCTURE_ROW_HEIGHT;
      break;
    case vumo_ui::Key::Down:
      to += STRUCTURE_ROW_HEIGHT;
      break;
    case vumo_ui::Key::PageUp:
      to -= page;
      break;
    case vumo_ui::Key::PageDown:
      to += page;
      break;
    case vumo_ui::Key::Home:
      to = 0;
      break;
    case vumo_ui::Key::End:
      to = scroller_.last_first();
      break;
    default:
      return false;
  }
  scroll_ = std::clamp(to, 0.0, scroller_.last_first());
  return true;
}

bool StructureTab::press(vumo_ui::Point p) {
  return scroller_.press(p, scroll_);
}

}  // namespace db_client
