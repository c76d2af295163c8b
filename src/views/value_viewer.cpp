// views/value_viewer.cpp — laying out one value (wrapped text, indented
// JSON, hex dump) and the box that shows it.
//
// Lines are wrapped once per box width, with a binary search for the
// longest prefix that fits, and only the lines in view are drawn.
#include "views/value_viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "engines/value_formats.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::corner_radius;
using vumo_ui::Key;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// LINE_HEIGHT is multiplied by scale_ when lines are placed and scrolled; PADDING is used
// unscaled, while the header and footer heights go through canvas.em.
constexpr double TEXT_SIZE = 12.5;
constexpr double LINE_HEIGHT = 18;
constexpr double PADDING = 16;
constexpr double HEADER_HEIGHT = 52;
constexpr double FOOTER_HEIGHT = 52;

std::string size_text(std::uint64_t n, const char* unit) {
  // Plural unless exactly one: 0 gives "0 bytes", 1 gives "1 byte".
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// Byte offsets of character starts in `text`, and its end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence. For "aé" (61 C3 A9) the starts are 0
    // and 1, then the end, 3, so starts.size() − 1 is the character count.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

// Splits one paragraph into lines no wider than `width`, breaking after a
// space where one is near, else inside a word.
void wrap_paragraph(std::string_view text, double width, vumo_ui::TextRenderer& renderer,
                    std::vector<std::string>& out) {
  while (!text.empty()) {
    // The whole remaining text fits, so it becomes the last line. An empty paragraph never enters
    // the loop and adds nothing, which is why draw pushes its empty line itself.
    if (renderer.measure(text, TEXT_SIZE) <= width) {
      out.emplace_back(text);
      return;
    }
    const std::vector<std::size_t> starts = char_starts(text);
    // The most characters that fit (at least one, so every line moves on).
    std::size_t lo = 1, hi = starts.size() - 1;
    while (lo < hi) {
      // Rounding mid up makes lo = mid move forward, so the search always ends. lo only ever holds
      // a count whose prefix fits, or 1.
      const std::size_t mid = (lo + hi + 1) / 2;
      if (renderer.measure(text.substr(0, starts[mid]), TEXT_SIZE) <= width) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    std::size_t cut = starts[lo];
    const std::size_t space = text.substr(0, cut).rfind(' ');
    // A break at a space is taken only past half the fitted prefix, and the space stays on the
    // line. For example, with 8 characters fitting "hello world foo", the cut of 8 moves to 6,
    // giving "hello ", then "world ", then "foo".
    if (space != std::string_view::npos && space > cut / 2) cut = space + 1;
    out.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
}

}  // namespace

// Re-indents text that opens with { or [ and returns nothing otherwise. It checks only that
// brackets pair up, that strings close and that no bare value follows the top one. For example,
// {"a":[1,2]} becomes {, then two-space "a": [, four-space 1, and 2, then ] and }, one per line.
std::optional<std::string> indent_json(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  // Empty or blank text, or text opening with anything else, is not treated as JSON.
  if (start == text.size() || (text[start] != '{' && text[start] != '[')) return std::nullopt;
  std::string out;
  std::vector<char> open;
  const auto newline = [&] {
    out.push_back('\n');
    out.append(2 * open.size(), ' ');
  };
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      // A backslash copies the next character too, so an escaped quote does not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[': {
        // An empty object or array stays on its line.
        std::size_t next = i + 1;
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
        if (next < text.size() && text[next] == (c == '{' ? '}' : ']')) {
          out.push_back(c);
          out.push_back(text[next]);
          i = next;
          break;
        }
        out.push_back(c);
        open.push_back(c);
        newline();
        break;
      }
      case '}':
      case ']':
        // A closer must match the innermost opener; the new line is written after the pop so the
        // closer sits one level out.
        if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return std::nullopt;
        open.pop_back();
        newline();
        out.push_back(c);
        break;
      case ',':
        if (open.empty()) return std::nullopt;
        out.push_back(c);
        newline();
        break;
      case ':':
        // Whitespace outside strings is dropped below and rebuilt by newline, so only the colon
        // gets a space back.
        out += ": ";
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        if (open.empty()) return std::nullopt;  // something after the top value
        out.push_back(c);
    }
  }
  // An unclosed string or bracket at the end rejects the text.
  if (in_string || !open.empty()) return std::nullopt;
  return out;
}

// Sixteen bytes per line. Each line has an 8-digit hex offset and two spaces (10 characters),
// three characters per byte slot plus one extra space after the eighth (49), then a space and the
// printable bytes. The ASCII part therefore always starts at column 60, and empty input gives no
// lines.
std::vector<std::string> hex_dump(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::vector<std::string> lines;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    std::string line;
    // A 16-digit 64-bit offset, two spaces and the terminator fit in 24 chars.
    char position[24];
    std::snprintf(position, sizeof position, "%08zx  ", offset);
    line += position;
    std::string ascii;
    for (std::size_t i = offset; i < offset + 16; ++i) {
      if (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        line.push_back(HEX[b >> 4]);
        line.push_back(HEX[b & 15]);
        ascii.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
      } else {
        // A short last line is padded slot by slot so its ASCII part lines up with the full lines
        // above.
        line += "  ";
      }
      line.push_back(' ');
      if (i == offset + 7) line.push_back(' ');  // two groups of eight
    }
    line += " " + ascii;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Resets every piece of per-value state; the variant's index picks how the value is shown, with 4
// being BytesValue, as copy shows.
void ValueViewer::open(std::string column, CellValue value) {
  column_ = std::move(column);
  note_.clear();
  wraps_ = true;
  std::string kind;
  switch (value.index()) {
    case 0:
      kind = "NULL";
      body_ = "NULL";
      break;
    case 1:
      kind = "integer";
      body_ = exchange_text(value);
      break;
    case 2:
      kind = "number";
      body_ = exchange_text(value);
      break;
    case 3: {
      const std::string& text = std::get<std::string>(value);
      // A text cut when it was read is always shown as plain text, never tried as JSON.
      const bool cut = text.ends_with(TRUNCATION_MARKER);
      if (std::optional<std::string> json = cut ? std::nullopt : indent_json(text)) {
        // The size counts characters of the original text, not of the indented body.
        kind = "JSON · " + size_text(vumo_ui::utf8_length(text), "character");
        body_ = std::move(*json);
        wraps_ = true;
      } else {
        kind = "text · " + size_text(vumo_ui::utf8_length(text), "character");
        body_ = text;
      }
      if (cut) {
        note_ = "The value was cut at " + std::to_string(MAX_CELL_TEXT_BYTES) +
                " bytes when it was read; an export writes it whole.";
      }
      break;
    }
    default: {
      const BytesValue& bytes = std::get<BytesValue>(value);
      kind = "binary · " + size_text(bytes.length, "byte");
      // Only the bytes held in head are dumped; length may be larger.
      std::vector<std::string> dump = hex_dump(bytes.head);
      body_.clear();
      for (const std::string& line : dump) body_ += line + "\n";
      if (!body_.empty()) body_.pop_back();
      // Hex lines keep their layout: they are never wrapped and are drawn with a width limit
      // instead.
      wraps_ = false;
      if (!bytes.complete()) {
        note_ = "Showing the first " + size_text(bytes.head.size(), "byte") + " of " +
                std::to_string(bytes.length) + "; an export writes the value whole.";
      }
      break;
    }
  }
  heading_ = column_ + " \u00b7 " + kind;
  value_ = std::move(value);
  lines_.clear();
  // −1 marks the lines as not wrapped yet, so the next draw splits body_ again.
  wrapped_width_ = -1;
  first_line_ = 0;
}

std::size_t ValueViewer::visible_lines() const {
  // For example, a body 400 high at scale 1 holds floor(400 / 18) = 22 lines. A zero, negative or
  // NaN height gives 0.
  const double rows = std::floor(body_rect_.height() / (LINE_HEIGHT * scale_));
  return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

void ValueViewer::scroll(std::int64_t lines) {
  const std::size_t visible = visible_lines();
  // Signed arithmetic and a clamp to [0, lines − visible] keep first_line_ in range. With 100
  // lines and 22 visible, the last first line is 78, and scroll(−5) from 2 stops at 0.
  const std::size_t last = lines_.size() > visible ? lines_.size() - visible : 0;
  const std::int64_t next = static_cast<std::int64_t>(first_line_) + lines;
  first_line_ =
      static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, static_cast<std::int64_t>(last)));
}

// Also records box_, body_rect_ and the button rects, which handle_event and accessibility read;
// they reflect the last frame drawn.
void ValueViewer::draw(const Canvas& canvas, const Rect& window) {
  if (!value_) return;
  const auto& colors = canvas.colors();
  // Lengths that hold text grow with the text scale; a new scale wraps again.
  const double scale = canvas.theme.text_scale > 0 ? canvas.theme.text_scale : 1.0;
  if (scale != scale_) {
    scale_ = scale;
    wrapped_width_ = -1;
  }
  canvas.scene.fill_rect(window, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0));
  // The box is at most 760 × 540 em, keeps 20 free on each side of the window, and is centred in
  // it.
  const double width = std::max(std::min(window.width() - 40, canvas.em(760)), 0.0);
  const double height = std::max(std::min(window.height() - 40, canvas.em(540)), 0.0);
  const double x0 = window.x0 + (window.width() - width) / 2;
  const double y0 = window.y0 + (window.height() - height) / 2;
  box_ = {x0, y0, x0 + width, y0 + height};
  canvas.scene.fill_rounded_rect(box_, corner_radius(box_, 10), colors.surface);
  canvas.scene.stroke_rounded_rect(box_, corner_radius(box_, 10), colors.border, 1);
  canvas.renderer.draw_text(canvas.scene, heading_, colors.text, {x0 + PADDING, y0 + canvas.em(14)},
                            14, width - 2 * PADDING);
  if (!note_.empty()) {
    canvas.renderer.draw_text(canvas.scene, note_, colors.warning,
                              {x0 + PADDING, y0 + canvas.em(34)}, 11, width - 2 * PADDING);
  }
  // y1 is held at or below the header's bottom, so a short box gives a body of height 0 rather
  // than a negative one.
  body_rect_ = {x0 + PADDING, y0 + canvas.em(HEADER_HEIGHT), box_.x1 - PADDING,
                std::max(box_.y1 - canvas.em(FOOTER_HEIGHT), y0 + canvas.em(HEADER_HEIGHT))};
  canvas.scene.fill_rounded_rect(
      {body_rect_.x0 - 6, body_rect_.y0 - 6, body_rect_.x1 + 6, body_rect_.y1 + 6}, 6,
      colors.surface_muted);
  // The 10 left over holds the scrollbar, drawn at x1 + 1 to x1 + 5.
  const double text_width = body_rect_.width() - 10;
  if (wrapped_width_ != text_width) {
    lines_.clear();
    std::string_view rest = body_;
    for (;;) {
      const std::size_t end = rest.find('\n');
      // For the last paragraph end is npos, and substr takes the rest.
      const std::string_view paragraph = rest.substr(0, end);
      if (wraps_) {
        if (paragraph.empty()) lines_.emplace_back();
        wrap_paragraph(paragraph, text_width, canvas.renderer, lines_);
      } else {
        lines_.emplace_back(paragraph);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    wrapped_width_ = text_width;
    // The line count has changed, so first_line_ is clamped again.
    scroll(0);
  }
  const vumo_ui::Color text_color = value_->index() == 0 ? colors.text_muted : colors.text;
  canvas.scene.push_clip(body_rect_, 1.0);
  const std::size_t visible = visible_lines();
  // The loop stops at whichever comes first: the lines that fit or the lines left.
  for (std::size_t k = 0; k < visible && first_line_ + k < lines_.size(); ++k) {
    canvas.renderer.draw_text(
        canvas.scene, lines_[first_line_ + k], text_color,
        {body_rect_.x0, body_rect_.y0 + LINE_HEIGHT * scale_ * static_cast<double>(k)}, TEXT_SIZE,
        wraps_ ? std::nullopt : std::optional<double>(text_width));
  }
  canvas.scene.pop_clip();
  // With visible > 0 the thumb has a height, and lines > visible keeps the fraction's divisor
  // above 0.
  if (lines_.size() > visible && visible > 0) {
    const Rect track{body_rect_.x1 + 1, body_rect_.y0, body_rect_.x1 + 5, body_rect_.y1};
    const double thumb_height = std::max(
        track.height() * static_cast<double>(visible) / static_cast<double>(lines_.size()), 20.0);
    const double fraction =
        static_cast<double>(first_line_) / static_cast<double>(lines_.size() - visible);
    const double top = track.y0 + (track.height() - thumb_height) * fraction;
    const Rect thumb{track.x0, top, track.x1, top + thumb_height};
    canvas.scene.fill_rounded_rect(thumb, corner_radius(thumb, 2), colors.text_muted);
  }

  const double button_top = box_.y1 - canvas.em(42);
  const double button_bottom = button_top + canvas.em(30);
  // 16 on each side of the label, since labels are drawn at x0 + 16.
  const auto button_width = [&](const char* label, double least) {
    return std::max(least, canvas.renderer.measure(label, 12) + 32);
  };
  const double close_width = button_width("Close", 80);
  const double save_width = button_width("Save\u2026", 90);
  const double copy_width = button_width("Copy", 80);
  // The buttons are laid out right to left: Close sits PADDING from the box's edge, then Save… and
  // Copy, each 8 apart.
  close_rect_ = {box_.x1 - PADDING - close_width, button_top, box_.x1 - PADDING, button_bottom};
  save_rect_ = {close_rect_.x0 - 8 - save_width, button_top, close_rect_.x0 - 8, button_bottom};
  copy_rect_ = {save_rect_.x0 - 8 - copy_width, button_top, save_rect_.x0 - 8, button_bottom};
  // The label's line is centred in the 30 em button.
  const double label_top = button_top + (canvas.em(30) - canvas.renderer.line_height(12)) / 2;
  const struct {
    const Rect& rect;
    const char* label;
    bool primary;
  } buttons[] = {
      {copy_rect_, "Copy", false}, {save_rect_, "Save\u2026", false}, {close_rect_, "Close", true}};
  for (const auto& b : buttons) {
    const bool hovered = b.rect.contains(canvas.pointer);
    canvas.scene.fill_rounded_rect(
        b.rect, corner_radius(b.rect, 6),
        b.primary ? (hovered ? colors.accent_hover : colors.accent)
                  : (hovered ? canvas.palette.hover_fill : colors.surface_muted));
    canvas.renderer.draw_text(canvas.scene, b.label,
                              b.primary ? colors.on_surface(colors.accent) : colors.text,
                              {b.rect.x0 + 16, label_top}, 12);
  }
}

void ValueViewer::copy(EventOutcome& out) const {
  if (!value_) return;
  // For bytes only head is copied, as a hex literal.
  std::string text = value_->index() == 4 ? hex_literal(std::get<BytesValue>(*value_).head)
                                          : exchange_text(*value_);
  if (value_->index() == 0) text = "NULL";
  out.handled(intent::CopyText{std::move(text), "the value of " + column_});
}

void ValueViewer::save(EventOutcome& out) const {
  if (!value_) return;
  std::string bytes;
  std::string extension = ".txt";
  if (const auto* binary = std::get_if<BytesValue>(&*value_)) {
    bytes = binary->head;
    extension = ".bin";
  } else if (const auto* text = std::get_if<std::string>(&*value_)) {
    bytes = *text;
    // A text gets .json only when indent_json accepts it.
    if (indent_json(*text)) extension = ".json";
  } else {
    bytes = exchange_text(*value_);
  }
  std::string name;
  // '/' and NUL become '_'; a name left empty, "." or ".." becomes "value". For example, column
  // "a/b" gives "a_b.txt".
  for (char c : column_) name.push_back(c == '/' || c == '\0' ? '_' : c);
  if (name.empty() || name == "." || name == "..") name = "value";
  out.handled(intent::SaveValue{std::move(bytes), name + extension});
}

EventOutcome ValueViewer::handle_event(const vumo_ui::Event& event) {
  EventOutcome out;
  if (!value_) return out;
  // While a value is open, every event is consumed, even ones that do nothing, so nothing reaches
  // the views behind the box.
  out.consumed = true;
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    const auto page = static_cast<std::int64_t>(std::max<std::size_t>(visible_lines(), 1));
    switch (key->key) {
      case Key::Escape:
        close();
        return out.handled();
      case Key::Up:
        scroll(-1);
        break;
      case Key::Down:
        scroll(1);
        break;
      case Key::PageUp:
        scroll(-page);
        break;
      case Key::PageDown:
        scroll(page);
        break;
      case Key::Home:
        first_line_ = 0;
        break;
      case Key::End:
        // Scrolling by the whole line count clamps to the last page.
        scroll(static_cast<std::int64_t>(lines_.size()));
        break;
      case Key::Character:
        if (event.ctrl_or_super() && (key->character == U'c' || key->character == U'C')) {
          copy(out);
        } else if (event.ctrl_or_super() && (key->character == U's' || key->character == U'S')) {
          save(out);
        }
        break;
      default:
        break;
    }
    return out;
  }
  if (const auto* wheel = std::get_if<vumo_ui::Wheel>(&event.kind)) {
    double lines = 0;
    if (wheel->pixel_delta) lines = -wheel->pixel_delta->y / (LINE_HEIGHT * scale_);
    // A line delta wins over a pixel delta when both are present. The sign is flipped, so a
    // positive y scrolls toward the top.
    if (wheel->line_delta) lines = -wheel->line_delta->y * 3;
    // trunc drops partial lines: 10 pixels at a line height of 18 gives −0.55 and no movement. The
    // isfinite check keeps NaN and infinity out of the cast.
    if (std::isfinite(lines)) scroll(static_cast<std::int64_t>(std::trunc(lines)));
    return out;
  }
  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
    if (press->button != vumo_ui::PointerButton::Left) return out;
    if (copy_rect_.contains(press->pos)) {
      copy(out);
    } else if (save_rect_.contains(press->pos)) {
      save(out);
    } else if (close_rect_.contains(press->pos) || !box_.contains(press->pos)) {
      close();
      out.handled();
    }
  }
  return out;
}

AccessNode ValueViewer::accessibility() const {
  AccessNode dialog("dialog", "Value of " + column_);
  dialog.with_id("db.value-viewer").with_description(heading_).with_bounds(box_);
  AccessNode text("text", "Value");
  // The text node carries the whole body, not only the lines in view.
  text.with_id("db.value-viewer.text").with_value(body_).with_bounds(body_rect_);
  if (!note_.empty()) text.with_description(note_);
  dialog.add_child(std::move(text));
  const struct {
    const char* id;
    const char* label;
    // These ids are the ones action matches, so assistive actions reach the same copy, save and
    // close as the pointer does.
    const Rect& rect;
  } buttons[] = {{"db.value-viewer.copy", "Copy value", copy_rect_},
                 {"db.value-viewer.save", "Save value to a file", save_rect_},
                 {"db.value-viewer.close", "Close", close_rect_}};
  for (const auto& b : buttons) {
    AccessNode button("button", b.label);
    button.with_id(b.id).with_bounds(b.rect);
    dialog.add_child(std::move(button));
  }
  return dialog;
}

bool ValueViewer::action(std::string_view control_id, ActionKind kind, EventOutcome& out) {
  // False for an unknown id, a non-default action or no open value, so the caller can route the
  // request elsewhere.
  if (!value_ || kind != ActionKind::Default) return false;
  if (control_id == "db.value-viewer.copy") {
    copy(out);
  } else if (control_id == "db.value-viewer.save") {
    save(out);
  } else if (control_id == "db.value-viewer.close") {
    close();
    out.handled();
  } else {
    return false;
  }
  return true;
}

}  // namespace db_client
