// views/scroller.cpp — the geometry and input of a vertical scroll bar.
#include "views/scroller.h"

#include <algorithm>
#include <cmath>

namespace db_client {

using vumo_ui::Point;
using vumo_ui::Rect;

// Non-finite values become 0 and negatives clamp to 0, so a NaN from the owner hides the bar
// instead of spreading into the thumb's arithmetic.
void VerticalScroller::set(const Rect& view, double total, double visible) {
  view_ = view;
  total_ = std::isfinite(total) ? std::max(total, 0.0) : 0.0;
  visible_ = std::isfinite(visible) ? std::max(visible, 0.0) : 0.0;
}

Rect VerticalScroller::track() const {
  // A view shorter than MIN_THUMB + 4 (28) has no track; otherwise the track is WIDTH wide, inset
  // 2 from the right, top and bottom.
  if (view_.height() < MIN_THUMB + 4) return {};
  return {view_.x1 - WIDTH - 2, view_.y0 + 2, view_.x1 - 2, view_.y1 - 2};
}

Rect VerticalScroller::thumb(double first) const {
  const Rect t = track();
  if (t.empty() || total_ <= 0) return {};
  // The thumb's height is the visible share of the track, kept between MIN_THUMB and the whole
  // track; for example, a track of 200 with 50 of 400 visible gives 25.
  const double height = std::clamp(t.height() * visible_ / total_, MIN_THUMB, t.height());
  const double last = last_first();
  const double fraction = last > 0 ? std::clamp(first / last, 0.0, 1.0) : 0.0;
  const double top = t.y0 + (t.height() - height) * fraction;
  return {t.x0, top, t.x1, top + height};
}

bool VerticalScroller::press(Point p, double& first) {
  if (!shown()) return false;
  const Rect t = track();
  // Only presses within BAND of the view's right edge and inside the track's vertical span count.
  if (p.x < view_.x1 - BAND || p.x >= view_.x1 || p.y < t.y0 || p.y >= t.y1) return false;
  const Rect th = thumb(first);
  if (th.y0 <= p.y && p.y < th.y1) {
    dragging_ = true;
    grab_ = p.y - th.y0;
  } else {
    // A press above the thumb pages back by one visible amount and a press below pages forward,
    // clamped to the range 0 to last_first.
    first = std::clamp(first + (p.y < th.y0 ? -visible_ : visible_), 0.0, last_first());
  }
  return true;
}

bool VerticalScroller::drag(Point p, double& first) const {
  if (!dragging_) return false;
  const Rect t = track();
  const Rect th = thumb(first);
  const double room = t.height() - th.height();
  // With no room to travel or a non-finite pointer, first is left as it was, but the drag is still
  // reported as handled.
  if (room <= 0 || !std::isfinite(p.y)) return true;
  const double top = std::clamp(p.y - grab_, t.y0, t.y0 + room);
  // Maps the thumb's top back linearly: a top halfway along the room gives half of last_first.
  first = (top - t.y0) / room * last_first();
  return true;
}

void VerticalScroller::draw(vumo_ui::Scene& scene, const vumo_ui::Color& track_color,
                            const vumo_ui::Color& thumb_color, double first) const {
  if (!shown()) return;
  const Rect t = track();
  scene.fill_rounded_rect(t, vumo_ui::corner_radius(t, 3), track_color);
  const Rect th = thumb(first);
  scene.fill_rounded_rect(th, vumo_ui::corner_radius(th, 3), thumb_color);
}

}  // namespace db_client
