// views/status_bubble_view.cpp — the status text and its bubble.
#include "views/status_bubble_view.h"

namespace db_client {

using vumo_ui::Rect;

namespace {

constexpr double BUBBLE_TEXT_SIZE = 11.5;

}  // namespace

std::string status_text(const Session& session) {
  std::string summary = "No connection";
  if (const ConnectionConfig* active = session.active()) {
    std::size_t tables = 0;
    for (const auto& schema : session.catalog().schemas) tables += schema.relations.size();
    summary = std::string(engine_label(active->engine)) + "  \u00b7  " + active->name +
              "  \u00b7  " + std::to_string(tables) + " tables";
  }
  const SessionStatus& status = session.status();
  std::string state;
  switch (status.kind) {
    case SessionStatus::Kind::Idle:
      state = "ready";
      break;
    case SessionStatus::Kind::Running:
      state = "working\u2026";
      break;
    case SessionStatus::Kind::Finished:
      state = status.message;
      break;
    case SessionStatus::Kind::Failed:
      state = "error";
      break;
  }
  return summary + "  \u00b7  " + state;
}

vumo_ui::AccessNode status_accessibility(const Session& session) {
  vumo_ui::AccessNode status("status", status_text(session));
  status.with_id("db.status");
  // The bubble says only "error"; the node carries the whole failure.
  if (session.status().kind == SessionStatus::Kind::Failed) {
    status.with_description(session.status().message);
  }
  return status;
}

double StatusBubbleView::reserved_height(vumo_ui::TextRenderer& renderer) {
  return vumo_ui::StatusBubble::pill_size(renderer, "", BUBBLE_TEXT_SIZE).second + 12 + 6;
}

void StatusBubbleView::draw(const Canvas& canvas, const Rect& window, const Session& session,
                            vumo_ui::Instant now) {
  const std::string text = status_text(session);
  const auto [width, height] =
      vumo_ui::StatusBubble::pill_size(canvas.renderer, text, BUBBLE_TEXT_SIZE);
  const Rect pill{window.x1 - 12 - width, window.y1 - 12 - height, window.x1 - 12, window.y1 - 12};
  const Rect hover_zone{pill.x0 - 40, pill.y0 - 24, window.x1, window.y1};
  // Hover first: hovering a bubble that is not showing forgets it, which
  // must not swallow a poke of this very frame.
  bubble_.set_hover(forced_ || hover_zone.contains(canvas.pointer), now);
  // Poked on a change of the text between frames; the first frame only
  // records it (the status launch pokes the bubble itself).
  if (last_text_ && text != *last_text_) bubble_.poke(now);
  last_text_ = text;
  const double alpha = bubble_.alpha(now);
  if (alpha > 0) {
    vumo_ui::StatusBubble::draw_pill(canvas.scene, canvas.renderer, canvas.theme, pill, text,
                                     BUBBLE_TEXT_SIZE, alpha);
  }
}

}  // namespace db_client
