// host/shell/document_notice.cpp — the document notice strip.
#include "host/shell/document_notice.h"

#include <algorithm>

namespace vumo_ui {

namespace {
constexpr double TEXT_SIZE = 13;
constexpr double PAD_X = 12;
constexpr double PAD_Y = 6;
constexpr double MARGIN = 8;
}  // namespace

// Optionals compare equal when both are empty or hold the same text, so setting the notice it
// already shows returns false and asks for no frame and no new accessibility tree.
bool DocumentNotice::set(std::optional<std::string> text) {
  if (text == text_) return false;
  text_ = std::move(text);
  return true;
}

void DocumentNotice::draw(Scene& scene, TextRenderer& renderer, const Theme& theme,
                          const Rect& window) {
  if (!text_) {
    // Clearing the rectangle means accessibility() gives no bounds for a notice drawn in an
    // earlier frame.
    rect_ = {};
    return;
  }
  const double size = TEXT_SIZE * theme.text_scale;
  // The text is capped so the strip keeps a margin and padding on both sides: a 300-wide window
  // leaves 300 − 2·(8 + 12) = 260 for text, and a very narrow one leaves 0, never a negative
  // width.
  const double max_text = std::max(0.0, window.width() - 2 * (MARGIN + PAD_X));
  const double text_width = std::min(renderer.measure(*text_, size), max_text);
  const double height = renderer.line_height(size) + 2 * PAD_Y;
  const double width = text_width + 2 * PAD_X;
  // Centred horizontally in the window, MARGIN below its top edge.
  const double x0 = window.x0 + (window.width() - width) / 2;
  rect_ = Rect{x0, window.y0 + MARGIN, x0 + width, window.y0 + MARGIN + height};
  const Color& fill = theme.colors.danger;
  scene.fill_rounded_rect(rect_, corner_radius(rect_, 6), fill);
  renderer.draw_text(scene, *text_, theme.colors.on_surface(fill),
                     Point{rect_.x0 + PAD_X, rect_.y0 + PAD_Y}, size, max_text);
}

std::optional<AccessNode> DocumentNotice::accessibility() const {
  if (!text_) return std::nullopt;
  AccessNode node("alert", *text_);
  node.with_id(std::string(DOCUMENT_NOTICE_ID));
  // Before the first draw the rectangle is empty, so the node then carries no bounds.
  if (!rect_.empty()) node.with_bounds(rect_);
  return node;
}

}  // namespace vumo_ui
