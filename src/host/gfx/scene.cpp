// host/gfx/scene.cpp
//
// The recording scene: every drawing call of a frame, kept in order.
#include "host/gfx/scene.h"

namespace vumo_ui {
namespace {

// The square that bounds a circle. For example, centre 10,10 with radius 4 gives 6,6 to 14,14.
// Circle ops store it as their rect, next to the centre in `from`.
Rect circle_box(Point c, double radius) {
  return {c.x - radius, c.y - radius, c.x + radius, c.y + radius};
}

}  // namespace

// Fields left out of the designated initializer keep SceneOp's own defaults, so each op sets only
// what its kind uses.
void RecordingScene::fill_rect(const Rect& r, const Color& c) {
  ops_.push_back({.kind = SceneOp::Kind::FillRect, .rect = r, .color = c});
}

void RecordingScene::stroke_rect(const Rect& r, const Color& c, double width) {
  ops_.push_back({.kind = SceneOp::Kind::StrokeRect, .rect = r, .width = width, .color = c});
}

void RecordingScene::fill_rounded_rect(const Rect& r, double radius, const Color& c) {
  ops_.push_back({.kind = SceneOp::Kind::FillRoundedRect, .rect = r, .radius = radius, .color = c});
}

void RecordingScene::stroke_rounded_rect(const Rect& r, double radius, const Color& c,
                                         double width) {
  ops_.push_back({.kind = SceneOp::Kind::StrokeRoundedRect,
                  .rect = r,
                  .radius = radius,
                  .width = width,
                  .color = c});
}

// A circle op records both its bounding box and its centre and radius, so a reader of the ops can
// use either form.
void RecordingScene::fill_circle(Point center, double radius, const Color& c) {
  ops_.push_back({.kind = SceneOp::Kind::FillCircle,
                  .rect = circle_box(center, radius),
                  .from = center,
                  .radius = radius,
                  .color = c});
}

void RecordingScene::stroke_circle(Point center, double radius, const Color& c, double width) {
  ops_.push_back({.kind = SceneOp::Kind::StrokeCircle,
                  .rect = circle_box(center, radius),
                  .from = center,
                  .radius = radius,
                  .width = width,
                  .color = c});
}

void RecordingScene::line(Point from, Point to, const Color& c, double width) {
  ops_.push_back({.kind = SceneOp::Kind::Line, .from = from, .to = to, .width = width, .color = c});
}

// The clip rect and its alpha go into a single op. A PopClip op carries only its kind.
void RecordingScene::push_clip(const Rect& r, double alpha) {
  ops_.push_back({.kind = SceneOp::Kind::PushClip, .rect = r, .alpha = alpha});
}

void RecordingScene::pop_clip() {
  ops_.push_back({.kind = SceneOp::Kind::PopClip});
}

// The run's colour is also copied into op.color, so code that reads only op.color sees text
// colours alongside shape colours.
void RecordingScene::text(const TextRun& run) {
  ops_.push_back({.kind = SceneOp::Kind::Text, .color = run.color, .run = run});
}

// Collects the text runs in recording order and skips shape and clip ops. The result is empty when
// no text was drawn.
std::vector<TextRun> RecordingScene::texts() const {
  std::vector<TextRun> out;
  for (const SceneOp& op : ops_) {
    if (op.kind == SceneOp::Kind::Text) out.push_back(op.run);
  }
  return out;
}

// Returns the first run, in drawing order, whose text matches exactly. Later runs with the same
// text are never returned, and nullopt means no match.
std::optional<TextRun> RecordingScene::find_text(std::string_view text) const {
  for (const SceneOp& op : ops_) {
    if (op.kind == SceneOp::Kind::Text && op.run.text == text) return op.run;
  }
  return std::nullopt;
}

}  // namespace vumo_ui
