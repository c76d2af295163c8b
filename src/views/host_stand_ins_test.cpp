// views/host_stand_ins_test.cpp
//
// Minimal stand-ins for the host functions the views call, so views_test
// links while the host's own implementations are built elsewhere. Only the
// test binary sees this file; it goes once the host's .cpp files are in.
// Text is monospaced (0.6 × size per character) and recorded as is.

#include <algorithm>
#include <string>

#include "views/host_widgets.h"

namespace vumo_ui {

// Each drawing call appends one op recording its arguments in call order, so tests can search the
// ops afterwards.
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
void RecordingScene::fill_circle(Point center, double radius, const Color& c) {
  // Circles are stored with their bounding square as rect, center ± radius on each axis.
  ops_.push_back(
      {.kind = SceneOp::Kind::FillCircle,
       .rect = {center.x - radius, center.y - radius, center.x + radius, center.y + radius},
       .radius = radius,
       .color = c});
}
void RecordingScene::stroke_circle(Point center, double radius, const Color& c, double width) {
  ops_.push_back(
      {.kind = SceneOp::Kind::StrokeCircle,
       .rect = {center.x - radius, center.y - radius, center.x + radius, center.y + radius},
       .radius = radius,
       .width = width,
       .color = c});
}
void RecordingScene::line(Point from, Point to, const Color& c, double width) {
  ops_.push_back({.kind = SceneOp::Kind::Line, .from = from, .to = to, .width = width, .color = c});
}
void RecordingScene::push_clip(const Rect& r, double alpha) {
  ops_.push_back({.kind = SceneOp::Kind::PushClip, .rect = r, .alpha = alpha});
}
void RecordingScene::pop_clip() {
  ops_.push_back({.kind = SceneOp::Kind::PopClip});
}
void RecordingScene::text(const TextRun& run) {
  ops_.push_back({.kind = SceneOp::Kind::Text, .color = run.color, .run = run});
}
// Returns the text runs in drawing order. find_text below returns the first run whose text is
// exactly equal, or nullopt.
std::vector<TextRun> RecordingScene::texts() const {
  std::vector<TextRun> out;
  for (const SceneOp& op : ops_) {
    if (op.kind == SceneOp::Kind::Text) out.push_back(op.run);
  }
  return out;
}
std::optional<TextRun> RecordingScene::find_text(std::string_view text) const {
  for (const SceneOp& op : ops_) {
    if (op.kind == SceneOp::Kind::Text && op.run.text == text) return op.run;
  }
  return std::nullopt;
}

// Counts code points by counting the bytes that are not UTF-8 continuation bytes (10xxxxxx), so
// "é", two bytes, counts as 1.
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}
// Returns the bytes before code point number n, or the whole text when it has n or fewer. For "aé"
// with n = 1, the second lead byte is met with seen == 1, giving "a".
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// Every code point is 0.6 × size wide: "Cancel" at size 12 measures 6 × 0.6 × 12 = 43.2.
double MonoTextRenderer::measure(std::string_view text, double size) {
  return static_cast<double>(utf8_length(text)) * 0.6 * size;
}
void MonoTextRenderer::draw_text(Scene& scene, std::string_view text, const Color& color,
                                 Point top_left, double size, std::optional<double> max_width) {
  // Records the text whole with its max width; nothing is wrapped or cut, so any check on the
  // width limit must measure the run itself.
  scene.text(TextRun{std::string(text), color, top_left, size, max_width});
}

Theme Theme::dark_theme() {
  Theme theme;
  Colors& c = theme.colors;
  c.success = Color::rgb8(80, 200, 120);
  c.warning = Color::rgb8(230, 180, 60);
  c.danger = Color::rgb8(230, 90, 90);
  c.info = Color::rgb8(90, 160, 240);
  c.tint = Color::rgb8(255, 255, 255);
  c.background = Color::rgb8(24, 26, 30);
  c.header_base = Color::rgb8(40, 43, 50);
  c.scrim = Color::rgb8(0, 0, 0);
  c.surface_muted = Color::rgb8(36, 39, 45);
  c.surface = Color::rgb8(30, 33, 38);
  c.border = Color::rgb8(60, 64, 72);
  c.border_focus = Color::rgb8(110, 150, 250);
  c.text = Color::rgb8(230, 232, 236);
  c.text_muted = Color::rgb8(150, 155, 165);
  c.accent = Color::rgb8(100, 130, 250);
  c.accent_hover = Color::rgb8(120, 150, 255);
  return theme;
}

TextInput TextInput::local() {
  return TextInput{};
}
// These builders are callable only on rvalues and pass the moved object on, so they chain on a
// temporary as in TextInput::local().with_id(...).
TextInput&& TextInput::with_id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}
TextInput&& TextInput::with_initial_value(std::string text) && {
  set_text(std::move(text));
  return std::move(*this);
}
TextInput&& TextInput::masked(bool on) && {
  masked_ = on;
  return std::move(*this);
}
void TextInput::set_text(std::string text) {
  text_ = std::move(text);
  // Caret and anchor move to the end, counted in bytes.
  caret_ = anchor_ = text_.size();
}
void TextInput::draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& inner) {
  last_inner_ = inner;
  std::string shown = text_;
  if (masked_) {
    shown.clear();
    // A masked field shows one bullet per code point, not per byte.
    for (std::size_t i = 0; i < utf8_length(text_); ++i) shown += "\u2022";
  }
  renderer.draw_text(scene, shown, theme.colors.text, {inner.x0, inner.y0 + 6}, 13, inner.width());
}
bool TextInput::handle_event(const Event& event) {
  if (const auto* typed = std::get_if<TextInputEvent>(&event.kind)) {
    // Typed text and Backspace are consumed only while focused; otherwise the call returns false.
    if (!focused_) return false;
    text_ += typed->text;
    return true;
  }
  if (const auto* key = std::get_if<KeyPress>(&event.kind)) {
    if (!focused_ || key->key != Key::Backspace || text_.empty()) return false;
    std::size_t cut = text_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) --cut;
    text_.resize(cut);
    return true;
  }
  return false;
}

void Button::paint(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect,
                   std::string_view label, ButtonStyle style, bool hovered) {
  const Colors& c = theme.colors;
  // Primary buttons use the accent colors and Secondary buttons the surface colors, each with its
  // own variant when hovered.
  const Color fill = style == ButtonStyle::Primary ? (hovered ? c.accent_hover : c.accent)
                                                   : (hovered ? c.surface : c.surface_muted);
  scene.fill_rounded_rect(rect, corner_radius(rect, 6), fill);
  // The label sits 8 in from the top left, with no width limit.
  renderer.draw_text(scene, label, c.text, {rect.x0 + 8, rect.y0 + 8}, 12);
}

std::uint64_t access_id(std::string_view control_id) {
  // Hashes the id byte by byte, with an xor then a multiply, and ends with one extra step on 0xff.
  // The same id always gives the same number, and byte order matters.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto step = [&h](unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  };
  for (char ch : control_id) step(static_cast<unsigned char>(ch));
  step(0xff);
  return h;
}
bool AccessNode::has_state(std::string_view s) const {
  return std::find(states.begin(), states.end(), s) != states.end();
}
const AccessNode* AccessNode::find(std::string_view id) const {
  // Searches depth first, this node before its children, and returns the first match.
  if (control_id && *control_id == id) return this;
  for (const AccessNode& child : children) {
    if (const AccessNode* found = child.find(id)) return found;
  }
  return nullptr;
}

}  // namespace vumo_ui
