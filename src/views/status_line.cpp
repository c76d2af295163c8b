// views/status_line.cpp — the Query tab's status line, wrapped and scrolled.
#include "views/status_line.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace db_client {

using vumo_ui::Rect;

namespace {

constexpr double TEXT_SIZE = 12;
// The first line keeps the slot it always had; further lines follow at
// the text's own line height.
constexpr double FIRST_LINE_SLOT = 20;
// Like the first slot, the gap is multiplied by the theme's text scale when the pitch is formed.
constexpr double LINE_GAP = 2;

}  // namespace

std::string status_line_text(const Session& session) {
  const SessionStatus& status = session.status();
  switch (status.kind) {
    case SessionStatus::Kind::Idle:
      return "Ready";
    case SessionStatus::Kind::Running:
    case SessionStatus::Kind::Finished:
      return status.message;
    case SessionStatus::Kind::Failed:
      // A failure flagged after_rows says that the rows already shown came before the failure.
      if (status.after_rows) {
        return "\u2715 The statement failed after the rows shown: " + status.message;
      }
      return session.query_result()
                 ? "\u2715 Query failed \u2014 previous result remains visible: " + status.message
                 : "\u2715 " + status.message;
  }
  // Reached only when kind holds a value outside the listed kinds.
  return {};
}

double StatusLine::draw(const Canvas& canvas, double left, double top, double width,
                        double max_height, const Session& session) {
  const auto& colors = canvas.colors();
  const SessionStatus& status = session.status();
  const std::string text = status_line_text(session);
  // A new text restarts at its first line, while the same text keeps the scroll position across
  // frames.
  if (text != text_) {
    text_ = text;
    first_line_ = 0;
  }
  // The width is floored at 1 so wrapping never receives a zero or negative width.
  lines_ = vumo_ui::wrap_text(canvas.renderer, text, TEXT_SIZE, std::max(width, 1.0));
  const double scale = canvas.theme.text_scale;
  const double pitch = canvas.renderer.line_height(TEXT_SIZE) + LINE_GAP * scale;
  const double first_slot = FIRST_LINE_SLOT * scale;
  const double room = std::max(max_height - first_slot, 0.0);
  // The first line always shows even with no room, and each further line needs a full pitch below
  // the first slot; for example, max_height 60 at scale 1 with pitch 16 leaves room 40, giving 1 +
  // 2 = 3 lines if the text wraps to that many.
  visible_lines_ = std::min(lines_.size(), 1 + static_cast<std::size_t>(std::floor(room / pitch)));
  // Re-clamps the kept position when the text rewraps to fewer lines or the band shrinks.
  first_line_ = std::min(first_line_, lines_.size() - visible_lines_);
  const double height = first_slot + static_cast<double>(visible_lines_ - 1) * pitch;
  rect_ = {left, top, left + width, top + height};

  vumo_ui::Color color = colors.text_muted;
  switch (status.kind) {
    case SessionStatus::Kind::Idle:
      break;
    case SessionStatus::Kind::Running:
      color = colors.accent;
      break;
    case SessionStatus::Kind::Finished:
      color = colors.success;
      break;
    case SessionStatus::Kind::Failed:
      color = colors.danger;
      break;
  }
  for (std::size_t i = 0; i < visible_lines_; ++i) {
    canvas.renderer.draw_text(canvas.scene, lines_[first_line_ + i], color,
                              {left, top + static_cast<double>(i) * pitch}, TEXT_SIZE);
  }
  // A thin bar on the right says that there is more than fits.
  if (visible_lines_ < lines_.size()) {
    const double share = static_cast<double>(visible_lines_) / static_cast<double>(lines_.size());
    const double offset = static_cast<double>(first_line_) / static_cast<double>(lines_.size());
    const Rect bar{rect_.x1 - 3, rect_.y0 + offset * height, rect_.x1,
                   rect_.y0 + (offset + share) * height};
    canvas.scene.fill_rounded_rect(bar, 1.5, colors.text_muted.with_alpha_f(0.6));
  }
  return rect_.y1;
}

bool StatusLine::wheel(const vumo_ui::Wheel& wheel) {
  // Wheels outside the last frame's rectangle, or over text that already fits, return false so the
  // event can go elsewhere.
  if (!rect_.contains(wheel.pos) || visible_lines_ >= lines_.size()) return false;
  double steps = 0;
  if (wheel.pixel_delta) {
    // A pixel delta counts 24 per line, and a line delta is taken as lines.
    steps = wheel.pixel_delta->y / 24.0;
  } else if (wheel.line_delta) {
    steps = wheel.line_delta->y;
  }
  // Positive y scrolls towards the first line; the rounded step is clamped to the range 0 to lines
  // less visible.
  const auto delta = static_cast<long long>(std::lround(-steps));
  const auto last = static_cast<long long>(lines_.size() - visible_lines_);
  first_line_ =
      static_cast<std::size_t>(std::clamp(static_cast<long long>(first_line_) + delta, 0LL, last));
  return true;
}

vumo_ui::AccessNode StatusLine::accessibility(const Session& session) const {
  vumo_ui::AccessNode node("status", status_line_text(session));
  node.with_id("db.query.status").with_bounds(rect_);
  // The description is added only when the failure carries a spot to move the caret to.
  if (session.status().kind == SessionStatus::Kind::Failed && session.status().spot) {
    node.with_description("Activate to move the caret to the error");
  }
  return node;
}

}  // namespace db_client
