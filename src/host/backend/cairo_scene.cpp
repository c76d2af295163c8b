// host/backend/cairo_scene.cpp
#include "host/backend/cairo_scene.h"

#include <algorithm>
#include <numbers>

namespace vumo_ui {
namespace {

void set_color(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// For scenes given no pango renderer: one shared cache rather than one per frame.
PangoTextRenderer& fallback_text() {
  static PangoTextRenderer renderer;
  return renderer;
}

}  // namespace

CairoScene::CairoScene(cairo_t* cr, double device_scale, PangoTextRenderer* text)
    : cr_(cr), text_(text != nullptr ? text : &fallback_text()) {
  // Saved here and restored in the destructor, so the scale, joins and caps set below never leak
  // into the caller's context.
  cairo_save(cr_);
  // Drawing calls take logical units: at scale 2, a 10-unit-wide rectangle covers 20 device
  // pixels.
  cairo_scale(cr_, device_scale, device_scale);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
}

CairoScene::~CairoScene() {
  while (!clip_groups_.empty()) pop_clip();
  cairo_restore(cr_);
}

void CairoScene::stroke(const Color& c, double width) {
  set_color(cr_, c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void CairoScene::rounded_path(const Rect& r, double radius) {
  // A radius above half the shorter side is cut down and a negative one becomes 0: for a 100×20
  // rect, radius 15 becomes 10, so the end arcs meet.
  const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2.0);
  if (rad <= 0) {
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    return;
  }
  constexpr double PI = std::numbers::pi;
  // Starts a new sub-path so the first arc is not joined by a line to any current point.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, r.x1 - rad, r.y0 + rad, rad, -PI / 2, 0);
  cairo_arc(cr_, r.x1 - rad, r.y1 - rad, rad, 0, PI / 2);
  cairo_arc(cr_, r.x0 + rad, r.y1 - rad, rad, PI / 2, PI);
  cairo_arc(cr_, r.x0 + rad, r.y0 + rad, rad, PI, 3 * PI / 2);
  cairo_close_path(cr_);
}

void CairoScene::fill_rect(const Rect& r, const Color& c) {
  // Empty rects draw nothing; the stroke variants have no such check.
  if (r.empty()) return;
  cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
  set_color(cr_, c);
  cairo_fill(cr_);
}

void CairoScene::stroke_rect(const Rect& r, const Color& c, double width) {
  cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
  stroke(c, width);
}

void CairoScene::fill_rounded_rect(const Rect& r, double radius, const Color& c) {
  if (r.empty()) return;
  rounded_path(r, radius);
  set_color(cr_, c);
  cairo_fill(cr_);
}

void CairoScene::stroke_rounded_rect(const Rect& r, double radius, const Color& c, double width) {
  rounded_path(r, radius);
  stroke(c, width);
}

void CairoScene::fill_circle(Point center, double radius, const Color& c) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, std::max(0.0, radius), 0, 2 * std::numbers::pi);
  set_color(cr_, c);
  cairo_fill(cr_);
}

void CairoScene::stroke_circle(Point center, double radius, const Color& c, double width) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, std::max(0.0, radius), 0, 2 * std::numbers::pi);
  stroke(c, width);
}

void CairoScene::line(Point from, Point to, const Color& c, double width) {
  cairo_move_to(cr_, from.x, from.y);
  cairo_line_to(cr_, to.x, to.y);
  stroke(c, width);
}

void CairoScene::push_clip(const Rect& r, double alpha) {
  cairo_save(cr_);
  // Negative sizes become 0, so an inverted rect clips away all drawing.
  cairo_rectangle(cr_, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
  cairo_clip(cr_);
  // An opaque layer needs no group: the clip alone does.
  const bool group = alpha < 1.0;
  if (group) cairo_push_group(cr_);
  // One entry per push, but alphas only for groups, so pop_clip reads an alpha only when this
  // entry is true.
  clip_groups_.push_back(group);
  if (group) group_alphas_.push_back(std::clamp(alpha, 0.0, 1.0));
}

void CairoScene::pop_clip() {
  // A pop with no open clip does nothing.
  if (clip_groups_.empty()) return;
  if (clip_groups_.back()) {
    cairo_pop_group_to_source(cr_);
    // Compositing happens before the restore, so the group is still limited by its clip.
    cairo_paint_with_alpha(cr_, group_alphas_.back());
    group_alphas_.pop_back();
  }
  clip_groups_.pop_back();
  cairo_restore(cr_);
}

void CairoScene::text(const TextRun& run) {
  text_->render(cr_, run);
}

}  // namespace vumo_ui
