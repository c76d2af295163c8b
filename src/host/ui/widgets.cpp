// host/ui/widgets.cpp
//
// Painted buttons, the empty state, the status bubble and the flap easing.
#include "host/ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace vumo_ui {
namespace {

constexpr double BUTTON_TEXT = 12;
constexpr double TITLE_SIZE = 18;
constexpr double BODY_SIZE = 13;
constexpr double BUBBLE_PAD_X = 12;
constexpr double BUBBLE_PAD_Y = 6;

Color mix(const Color& a, const Color& b, double t) {
  // Blends only red, green and blue, and keeps a's alpha. With t 0.07 the result is 7% of the way
  // to b.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

Color times_alpha(const Color& c, double alpha) {
  // Multiplies the colour's own alpha instead of replacing it, so translucent theme colours stay
  // proportionally translucent.
  return c.with_alpha_f(c.a * alpha);
}

double smoothstep(double x) {
  const double t = std::clamp(x, 0.0, 1.0);
  // Equals 3t² − 2t³ after clamping t to 0…1. For example, 0.25 maps to 0.15625 and 0.5 stays 0.5.
  return t * t * (3 - 2 * t);
}

}  // namespace

void Button::paint(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect,
                   std::string_view label, ButtonStyle style, bool hovered) {
  const Colors& c = theme.colors;
  const double radius = corner_radius(rect, 6);
  Color text_color = c.text;
  // Primary buttons fill with the accent and use a text colour chosen against it. Other buttons
  // use the muted surface with a border, tinted slightly on hover.
  if (style == ButtonStyle::Primary) {
    scene.fill_rounded_rect(rect, radius, hovered ? c.accent_hover : c.accent);
    text_color = c.on_surface(c.accent);
  } else {
    scene.fill_rounded_rect(rect, radius,
                            hovered ? mix(c.surface_muted, c.tint, 0.07) : c.surface_muted);
    scene.stroke_rounded_rect(rect, radius, hovered ? mix(c.border, c.tint, 0.15) : c.border, 1);
  }
  const double label_width = renderer.measure(label, BUTTON_TEXT);
  const double label_height = renderer.line_height(BUTTON_TEXT);
  // Centred on both axes. A label wider than the rect gets a negative offset and overflows both
  // sides.
  renderer.draw_text(
      scene, label, text_color,
      {rect.x0 + (rect.width() - label_width) / 2, rect.y0 + (rect.height() - label_height) / 2},
      BUTTON_TEXT);
}

EmptyState::EmptyState(std::string title, std::string text, std::string action_label,
                       std::string action_id)
    : title_(std::move(title)),
      text_(std::move(text)),
      action_label_(std::move(action_label)),
      action_id_(std::move(action_id)) {}

void EmptyState::layout(const Rect& area) {
  // Uses the renderer of the last frame, or the monospaced fallback before any frame.
  area_ = area;
  place(renderer_);
}

void EmptyState::place(TextRenderer* renderer) {
  // Wrap width is the area less 48, kept between 120 and 420. A 300-wide area wraps at 252, and a
  // 100-wide area still wraps at 120.
  const double limit = std::max(120.0, std::min(area_.width() - 48, 420.0));
  // Before the first draw the layout measures as the monospaced renderer does.
  MonoTextRenderer fallback;
  TextRenderer& measure = renderer != nullptr ? *renderer : fallback;
  lines_ = wrap_text(measure, text_, BODY_SIZE, limit);
  const double title_h = measure.line_height(TITLE_SIZE);
  const double line_step = measure.line_height(BODY_SIZE) + 4;
  // The button holds its label at any text scale.
  const double button_h = std::max(32.0, measure.line_height(BUTTON_TEXT) + 16);
  const double label_w = measure.measure(action_label_, BUTTON_TEXT);
  const double button_w = std::max(120.0, label_w + 40);
  // Height of the whole block: title, a 10 gap, the text lines, an 18 gap and the button. For a
  // title of 24, two lines of step 20 and a button of 32, this gives 124.
  const double block =
      title_h + 10 + line_step * static_cast<double>(lines_.size()) + 18 + button_h;
  const double cx = (area_.x0 + area_.x1) / 2;
  // Centres the block vertically; the other tops follow from this one.
  title_top_ = (area_.y0 + area_.y1) / 2 - block / 2;
  text_top_ = title_top_ + title_h + 10;
  const double button_top = text_top_ + line_step * static_cast<double>(lines_.size()) + 18;
  button_ = {cx - button_w / 2, button_top, cx + button_w / 2, button_top + button_h};
}

void EmptyState::draw(Scene& scene, TextRenderer& renderer, const Theme& theme) {
  renderer_ = &renderer;
  // Re-placing with the real renderer makes wrapping and the button rect match the drawn text.
  place(&renderer);
  const double cx = (area_.x0 + area_.x1) / 2;
  renderer.draw_text(scene, title_, theme.colors.text,
                     {cx - renderer.measure(title_, TITLE_SIZE) / 2, title_top_}, TITLE_SIZE);
  const double step = renderer.line_height(BODY_SIZE) + 4;
  double y = text_top_;
  for (const std::string& line : lines_) {
    renderer.draw_text(scene, line, theme.colors.text_muted,
                       {cx - renderer.measure(line, BODY_SIZE) / 2, y}, BODY_SIZE);
    y += step;
  }
  Button::paint(scene, renderer, theme, button_, action_label_, ButtonStyle::Primary, hovered_);
}

bool EmptyState::handle_event(const Event& event) {
  if (const auto* move = std::get_if<PointerMove>(&event.kind)) {
    hovered_ = button_.contains(move->pos);
    // Returns false, so other widgets also see the move.
    return false;
  }
  if (const auto* press = std::get_if<PointerPress>(&event.kind)) {
    // A press alone triggers the action; releases are not tracked.
    if (press->button == PointerButton::Left && button_.contains(press->pos)) {
      pressed_ = true;
      return true;
    }
  }
  return false;
}

bool EmptyState::take_pressed() {
  // Returns the flag and clears it, so each press is reported once.
  return std::exchange(pressed_, false);
}

bool EmptyState::action(std::string_view control_id, ActionKind kind) {
  if (control_id != action_id_ || (kind != ActionKind::Default && kind != ActionKind::Focus)) {
    return false;
  }
  // An accessibility action sets the same flag as a click, so the owner reads both through
  // take_pressed.
  pressed_ = true;
  return true;
}

AccessNode EmptyState::accessibility() const {
  AccessNode root("group", title_);
  root.with_description(text_).with_bounds(area_);
  root.add_child(AccessNode("heading", title_));
  root.add_child(AccessNode("label", text_));
  root.add_child(AccessNode("button", action_label_).with_id(action_id_).with_bounds(button_));
  return root;
}

void StatusBubble::poke(Instant now) {
  // A bubble already showing stays up and restarts its hold; one that is
  // fading in or out continues from its current opacity.
  const double current = alpha(now);
  // Backdates poked_ so that alpha continues from its current value. At 0.5 it sets now − 75 ms
  // and keeps fading in. At 1 it sets now − 150 ms, which restarts the hold. When hidden it sets
  // now, so the bubble fades in from 0.
  poked_ = now - std::chrono::duration_cast<Instant::duration>(FADE_IN * current);
}

void StatusBubble::set_hover(bool hovered) {
  set_hover(hovered, std::chrono::steady_clock::now());
}

void StatusBubble::set_hover(bool hovered, Instant now) {
  // An unchanged hover state leaves the timing untouched.
  if (hovered == hovered_) return;
  if (poked_) {
    const double current = alpha(now);
    if (hovered && current <= 0) {
      // Hovering does not bring back a bubble that has faded out.
      poked_.reset();
    } else if (hovered && current < 1) {
      // Mid-fade, hovering rebases the bubble into its fade-in at the current opacity, so it rises
      // to 1 and then holds while hovered.
      poked_ = now - std::chrono::duration_cast<Instant::duration>(FADE_IN * current);
    } else if (!hovered && current > 0) {
      // Leaving puts the bubble at the start of its hold, at full opacity with the whole 2500 ms
      // ahead.
      poked_ = now - FADE_IN;
    }
  }
  hovered_ = hovered;
}

double StatusBubble::alpha(Instant now) const {
  if (!poked_) return 0;
  const double t = std::chrono::duration<double>(now - *poked_).count();
  const double in = std::chrono::duration<double>(FADE_IN).count();
  const double hold = std::chrono::duration<double>(HOLD).count();
  const double out = std::chrono::duration<double>(FADE_OUT).count();
  // A poke later than now counts as not yet shown.
  if (t <= 0) return 0;
  if (t < in) return t / in;
  if (hovered_ || t < in + hold) return 1;
  // Fade-out is linear. Example: 2.85 s after the poke, the hold ended at 2.65 s, so alpha is 1 −
  // 0.2 / 0.4 = 0.5.
  if (t < in + hold + out) return 1 - (t - in - hold) / out;
  return 0;
}

bool StatusBubble::needs_frame(Instant now) const {
  if (!poked_) return false;
  const auto t = now - *poked_;
  if (t < FADE_IN) return true;
  // While hovered the bubble stays at 1 after fading in, so no frames are needed.
  if (hovered_) return false;
  return t >= FADE_IN + HOLD && t < FADE_IN + HOLD + FADE_OUT;
}

std::optional<Instant> StatusBubble::next_change(Instant now) const {
  if (!poked_) return std::nullopt;
  // A fade is running, so the loop should draw again at once.
  if (needs_frame(now)) return now;
  const Instant hold_end = *poked_ + FADE_IN + HOLD;
  // During the hold, the next change comes at its end. When hovered or already fading out, there
  // is nothing to wait for.
  if (!hovered_ && now < hold_end) return hold_end;
  return std::nullopt;
}

std::pair<double, double> StatusBubble::pill_size(TextRenderer& renderer, std::string_view text,
                                                  double size) {
  // The text width plus 12 on each side, and the line height plus 6 above and below.
  return {renderer.measure(text, size) + 2 * BUBBLE_PAD_X,
          renderer.line_height(size) + 2 * BUBBLE_PAD_Y};
}

void StatusBubble::draw_pill(Scene& scene, TextRenderer& renderer, const Theme& theme,
                             const Rect& rect, std::string_view text, double size, double alpha) {
  const double opacity = std::clamp(alpha, 0.0, 1.0);
  // A fully transparent pill draws nothing.
  if (opacity <= 0) return;
  // A radius of half the height gives the pill round ends.
  const double radius = rect.height() / 2;
  scene.fill_rounded_rect(rect, radius, times_alpha(theme.colors.surface, opacity));
  scene.stroke_rounded_rect(rect, radius, times_alpha(theme.colors.border, opacity), 1);
  const double text_height = renderer.line_height(size);
  renderer.draw_text(scene, text, times_alpha(theme.colors.text, opacity),
                     {rect.x0 + BUBBLE_PAD_X, rect.y0 + (rect.height() - text_height) / 2}, size);
}

double FlapState::reveal() const {
  // smoothstep clamps revealed, so values outside 0…1 give 0 or 1.
  return smoothstep(revealed);
}

double FlapState::slide() const {
  return smoothstep(revealed);
}

}  // namespace vumo_ui
