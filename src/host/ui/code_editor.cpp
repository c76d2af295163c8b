// host/ui/code_editor.cpp
//
// The code editor. The text is UTF-8 with '\n' line breaks; caret and
// anchor are byte offsets on character boundaries. Every change, undo and
// redo included, goes through apply_raw, which forwards it to the bound
// text source as a character-position splice, so the source always holds
// what the editor shows. Geometry comes from the last drawn frame.
#include "host/ui/code_editor.h"

#include <algorithm>
#include <cmath>

#include "host/ui/utf8_edit.h"
#include "host/ui/widgets.h"

namespace vumo_ui {
namespace {

// Point size for the text, used both to measure and to draw it, so hit testing matches what is
// drawn.
constexpr double TEXT_SIZE = 13;
constexpr double GUTTER_TEXT_SIZE = 12;
constexpr double PAD_TOP = 6;
constexpr double PAD_LEFT = 8;
// One line step of a wheel scrolls three line heights vertically, or three widths of "0"
// horizontally.
constexpr double WHEEL_LINES = 3;
// Inserted by Tab when no multi-line selection is present; as Typing, consecutive Tabs merge into
// one undo step.
constexpr const char* INDENT = "  ";

// Turns each "\r\n" pair and each lone "\r" into "\n", for example "a\r\nb\rc" into "a\nb\nc"; the
// output is never longer than the input.
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the '\n' of a CRLF pair so the pair yields a single break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Color token_color(SqlToken kind, const Theme& theme) {
  const Colors& c = theme.colors;
  switch (kind) {
    case SqlToken::Keyword:
      // On dark themes keywords take the brighter hover accent.
      return theme.dark ? c.accent_hover : c.accent;
    case SqlToken::String:
      return c.success;
    case SqlToken::Identifier:
      return c.info;
    case SqlToken::Comment:
      return c.text_muted;
    case SqlToken::Number:
      return c.warning;
  }
  // Reached only for a value outside the listed kinds.
  return c.text;
}

}  // namespace

CodeEditor CodeEditor::local() {
  return CodeEditor{};
}

// Changing the language invalidates the highlight spans so the next draw recomputes them.
CodeEditor&& CodeEditor::with_language(Language language) && {
  language_ = language;
  spans_valid_ = false;
  return std::move(*this);
}

CodeEditor&& CodeEditor::with_id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}

// ---- text and history ----

void CodeEditor::text_changed() {
  // line_starts_ always starts with 0 and holds the byte after each '\n': "ab\ncd\n" gives {0, 3,
  // 6}, three lines, the last one empty.
  line_starts_.assign(1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') line_starts_.push_back(i + 1);
  }
  spans_valid_ = false;
  matches_valid_ = false;
}

// When a source is bound it is spliced first, in characters: for "é=1", with é taking two bytes,
// pos 2 and remove 1 become char_pos 1 and char_remove 1. If the source refuses, its message is
// kept for take_refusal, the local text stays as it was and false tells callers to leave caret and
// history alone.
bool CodeEditor::apply_raw(std::size_t pos, std::size_t remove, std::string_view insert) {
  // Out-of-range offsets are clamped to the text, so a splice never runs past its end.
  pos = std::min(pos, text_.size());
  remove = std::min(remove, text_.size() - pos);
  if (source_ != nullptr) {
    const std::size_t char_pos = utf8::char_index(text_, pos);
    const std::size_t char_remove = utf8_length(std::string_view(text_).substr(pos, remove));
    auto spliced = source_->splice(char_pos, char_remove, insert);
    if (!spliced) {
      refusal_ = spliced.error();
      return false;
    }
    // The revision after our own splice is recorded so that pull does not adopt this change again
    // as if it came from elsewhere.
    source_revision_ = source_->revision();
  }
  text_.replace(pos, remove, insert);
  text_changed();
  // Read and cleared by take_dirty.
  dirty_ = true;
  return true;
}

std::optional<std::string> CodeEditor::take_refusal() {
  return std::exchange(refusal_, std::nullopt);
}

// The range may come in either order and is clamped to the text; an empty range with nothing to
// insert changes nothing and adds no history.
void CodeEditor::replace(std::size_t a, std::size_t b, std::string_view insert, EditKind kind) {
  if (a > b) std::swap(a, b);
  b = std::min(b, text_.size());
  a = std::min(a, b);
  if (a == b && insert.empty()) return;
  // Each Edit records the removed bytes, the caret and anchor before the change and the caret
  // after it, which is the end of the inserted text.
  Edit edit{a, text_.substr(a, b - a), std::string(insert), caret_, anchor_, a + insert.size()};
  // A refused change leaves caret, history and merge state untouched.
  if (!apply_raw(a, b - a, insert)) return;
  caret_ = anchor_ = edit.caret_after;

  bool merged = false;
  // Merging needs an edit of the same kind with can_merge_ still set; caret moves, clicks, undo
  // and redo clear it.
  if (can_merge_ && kind == last_kind_ && !undo_.empty()) {
    Edit& prev = undo_.back();
    // Typing merges when it starts where the previous insert ended: "a" at 5 and then "b" at 6
    // become one Edit at 5 inserting "ab".
    if (kind == EditKind::Typing && edit.removed.empty() &&
        edit.pos == prev.pos + prev.inserted.size()) {
      prev.inserted += edit.inserted;
      prev.caret_after = edit.caret_after;
      merged = true;
    } else if (kind == EditKind::Deleting && edit.inserted.empty() && prev.inserted.empty()) {
      // A backspace puts the removed text in front and moves pos back: prev at 4 removing "c" plus
      // new at 3 removing "b" gives pos 3 removing "bc".
      if (edit.pos + edit.removed.size() == prev.pos) {  // Backspace again
        prev.removed = edit.removed + prev.removed;
        prev.pos = edit.pos;
        prev.caret_after = edit.caret_after;
        merged = true;
      } else if (edit.pos == prev.pos) {  // Delete again
        // A forward delete at the same place appends the removed text.
        prev.removed += edit.removed;
        prev.caret_after = edit.caret_after;
        merged = true;
      }
    }
  }
  if (!merged) {
    undo_.push_back(std::move(edit));
    // The history is capped at MAX_UNDO entries by dropping the oldest one.
    if (undo_.size() > MAX_UNDO) undo_.erase(undo_.begin());
  }
  // Any new edit makes the redo history unreachable, so it is cleared.
  redo_.clear();
  last_kind_ = kind;
  // Other edits, such as paste, Enter or cut, never take in the next edit.
  can_merge_ = kind != EditKind::Other;
  goal_x_.reset();
  reveal_pending_ = true;
}

// Undo swaps the edit's inserted text back for its removed text at pos, then restores the caret
// and anchor from before the edit, clamped to the text.
void CodeEditor::undo() {
  can_merge_ = false;
  if (undo_.empty()) return;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  // A history that no longer matches the text (after a merge it could not
  // follow) is dropped rather than applied somewhere wrong.
  if (e.pos + e.inserted.size() > text_.size() ||
      text_.compare(e.pos, e.inserted.size(), e.inserted) != 0) {
    undo_.clear();
    redo_.clear();
    return;
  }
  if (!apply_raw(e.pos, e.inserted.size(), e.removed)) {
    // If the source refuses, the edit goes back on the undo stack so nothing is lost.
    undo_.push_back(std::move(e));
    return;
  }
  caret_ = std::min(e.caret_before, text_.size());
  anchor_ = std::min(e.anchor_before, text_.size());
  redo_.push_back(std::move(e));
  goal_x_.reset();
  reveal_pending_ = true;
}

// Redo mirrors undo: it checks that the removed text is still at pos, re-inserts, and puts the
// caret after the insert.
void CodeEditor::redo() {
  can_merge_ = false;
  if (redo_.empty()) return;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  if (e.pos + e.removed.size() > text_.size() ||
      text_.compare(e.pos, e.removed.size(), e.removed) != 0) {
    undo_.clear();
    redo_.clear();
    return;
  }
  if (!apply_raw(e.pos, e.removed.size(), e.inserted)) {
    redo_.push_back(std::move(e));
    return;
  }
  caret_ = anchor_ = std::min(e.caret_after, text_.size());
  undo_.push_back(std::move(e));
  goal_x_.reset();
  reveal_pending_ = true;
}

// Remote changes are pulled first so the replacement is worked out against the source's current
// text. Text equal to the current text after newline normalising adds no history. Clearing
// can_merge_ before and after keeps this whole-text edit from merging with the edit before or
// after it.
void CodeEditor::set_text(std::string_view text) {
  if (source_ != nullptr) pull();
  completion_.close();
  const std::string clean = normalise_newlines(text);
  if (clean == text_) return;
  can_merge_ = false;
  replace(0, text_.size(), clean, EditKind::Other);
  can_merge_ = false;
}

// Binding the same pointer does nothing; binding null unbinds and keeps the current text.
void CodeEditor::bind_text(TextSource* source) {
  if (source == source_) return;
  source_ = source;
  if (source_ == nullptr) return;
  // A new source object may carry the same text (the document hands out a
  // fresh handle): adopt it like a merge, so the history survives.
  source_revision_ = source_->revision();
  adopt(source_->read());
}

// The source is read only when its revision has moved since the last splice or read.
void CodeEditor::pull() {
  if (source_ == nullptr) return;
  const std::uint64_t revision = source_->revision();
  if (revision == source_revision_) return;
  source_revision_ = revision;
  adopt(source_->read());
}

// Text from the source replaces the local text, and the history is kept where it can still apply,
// found by diffing the old and new text.
void CodeEditor::adopt(std::string fresh) {
  if (fresh == text_) return;
  completion_.close();

  // The changed region, as one replacement of old [prefix, old_end) by new
  // [prefix, new_end), shifts the history that lies after it.
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(fresh.size(), text_.size());
  while (prefix < shorter && fresh[prefix] == text_[prefix]) ++prefix;
  while (prefix > 0 && utf8::continuation(text_[prefix])) --prefix;
  std::size_t suffix = 0;
  // The suffix is bounded by shorter - prefix so prefix and suffix never overlap. Old "abc" and
  // new "aXbc" give prefix 1, suffix 2, old_end 1 and delta +1.
  while (suffix < shorter - prefix &&
         fresh[fresh.size() - 1 - suffix] == text_[text_.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t old_end = text_.size() - suffix;
  const auto delta =
      static_cast<std::ptrdiff_t>(fresh.size()) - static_cast<std::ptrdiff_t>(text_.size());
  // Offsets at or after the old end of the change move by delta; earlier ones stay where they are.
  const auto shift = [&](std::size_t& x) {
    if (x >= old_end) x = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + delta);
  };
  // The walk goes from newest to oldest. An edit wholly after the change is shifted. The first
  // edit that reaches past the prefix is erased together with every older edit. Edits wholly
  // before the change are kept unchanged.
  for (std::size_t k = undo_.size(); k-- > 0;) {
    Edit& e = undo_[k];
    const std::size_t reach = e.pos + std::max(e.inserted.size(), e.removed.size());
    shift(e.caret_before);
    shift(e.anchor_before);
    shift(e.caret_after);
    if (e.pos >= old_end) {
      shift(e.pos);
    } else if (reach > prefix) {
      // Overlaps the remote change: this edit and everything older go.
      undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      break;
    }
  }
  // Redo entries are always dropped after text from the source is taken.
  redo_.clear();

  // Caret and anchor are kept by character index rather than byte, because multi-byte text before
  // them may have changed length.
  const std::size_t caret_chars = utf8::char_index(text_, caret_);
  const std::size_t anchor_chars = utf8::char_index(text_, anchor_);
  text_ = std::move(fresh);
  text_changed();
  caret_ = utf8::byte_of_char(text_, caret_chars);
  anchor_ = utf8::byte_of_char(text_, anchor_chars);
  can_merge_ = false;
  goal_x_.reset();
}

// The public caret, anchor and selection use character indices; internally they are byte offsets.
std::size_t CodeEditor::caret() const {
  return utf8::char_index(text_, caret_);
}

void CodeEditor::set_selection(std::size_t anchor, std::size_t caret) {
  anchor_ = utf8::byte_of_char(text_, anchor);
  caret_ = utf8::byte_of_char(text_, caret);
  can_merge_ = false;
  goal_x_.reset();
  reveal_pending_ = true;
}

std::size_t CodeEditor::anchor() const {
  return utf8::char_index(text_, anchor_);
}

std::string CodeEditor::selected_text() const {
  const std::size_t a = std::min(caret_, anchor_);
  return text_.substr(a, std::max(caret_, anchor_) - a);
}

// Returns whether the text changed since the last call, and resets that state.
bool CodeEditor::take_dirty() {
  return std::exchange(dirty_, false);
}

// ---- lines and geometry ----

std::size_t CodeEditor::line_count() const {
  return line_starts_.size();
}

std::size_t CodeEditor::line_of(std::size_t byte) const {
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), byte);
  return static_cast<std::size_t>(it - line_starts_.begin()) - 1;
}

std::size_t CodeEditor::line_start(std::size_t line) const {
  return line_starts_[line];
}

std::size_t CodeEditor::line_end(std::size_t line) const {
  // The line end is the byte of its '\n', or the text end for the last line, so the break itself
  // is never part of the line.
  return line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
}

double CodeEditor::x_in_line(std::size_t line, std::size_t byte) const {
  const std::string_view prefix =
      std::string_view(text_).substr(line_start(line), byte - line_start(line));
  // Before the first draw there is no renderer, so the width is estimated as characters times the
  // width of "0".
  if (last_renderer_ == nullptr) return static_cast<double>(utf8_length(prefix)) * char_width_hint_;
  return last_renderer_->measure(prefix, TEXT_SIZE);
}

// Finds the character boundary nearest to x within the line. It collects the boundaries,
// binary-searches for the first one at or right of x, then steps back if the one before is closer.
// With boundaries at x 0, 7 and 14, x = 9 picks 7.
std::size_t CodeEditor::byte_at_x(std::size_t line, double x) const {
  const std::size_t a = line_start(line);
  const std::size_t b = line_end(line);
  std::vector<std::size_t> bounds{a};
  for (std::size_t i = a; i < b;) {
    i = utf8::next_char(text_, i);
    bounds.push_back(i);
  }
  std::size_t lo = 0, hi = bounds.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (x_in_line(line, bounds[mid]) < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0 && x - x_in_line(line, bounds[lo - 1]) < x_in_line(line, bounds[lo]) - x) --lo;
  return bounds[lo];
}

// Screen x of the line start: after the gutter and the padding, moved left by the horizontal
// scroll.
double CodeEditor::text_left() const {
  return rect_.x0 + gutter_width_ + PAD_LEFT - scroll_x_;
}

double CodeEditor::line_top(std::size_t line) const {
  return rect_.y0 + PAD_TOP + static_cast<double>(line) * line_height_ - scroll_y_;
}

std::size_t CodeEditor::byte_at(Point p) const {
  // The row is clamped to the existing lines, so presses above or below the text land on the first
  // or last line.
  const double row = std::floor((p.y - rect_.y0 - PAD_TOP + scroll_y_) / line_height_);
  const auto line =
      static_cast<std::size_t>(std::clamp(row, 0.0, static_cast<double>(line_count() - 1)));
  return byte_at_x(line, p.x - text_left());
}

std::size_t CodeEditor::page_lines() const {
  // Before any layout a page is 20 lines; after layout it is the visible lines minus one, and at
  // least 1.
  if (rect_.empty()) return 20;
  return static_cast<std::size_t>(
      std::max(1.0, std::floor((rect_.height() - 2 * PAD_TOP) / line_height_) - 1));
}

// On a word byte the range spreads both ways. Just after a word it spreads only backwards.
// Otherwise it covers one character, or is empty at a line break or the end of the text.
std::pair<std::size_t, std::size_t> CodeEditor::word_around(std::size_t byte) const {
  std::size_t a = byte, b = byte;
  const auto in_word = [&](std::size_t i) { return utf8::word_byte(text_[i]); };
  if (b < text_.size() && in_word(b)) {
    while (a > 0 && in_word(a - 1)) --a;
    while (b < text_.size() && in_word(b)) ++b;
  } else if (a > 0 && in_word(a - 1)) {
    while (a > 0 && in_word(a - 1)) --a;
  } else if (b < text_.size() && text_[b] != '\n') {
    b = utf8::next_char(text_, b);
  }
  return {a, b};
}

void CodeEditor::clamp_scroll() {
  const double content_h = static_cast<double>(line_count()) * line_height_ + 2 * PAD_TOP;
  // Vertical scroll runs from 0 to the content height minus the view; horizontal scroll runs from
  // 0 to the content width plus padding minus the view width. Neither goes negative.
  scroll_y_ = std::clamp(scroll_y_, 0.0, std::max(0.0, content_h - rect_.height()));
  const double view_w = rect_.width() - gutter_width_ - PAD_LEFT;
  scroll_x_ = std::clamp(scroll_x_, 0.0, std::max(0.0, content_width_ + 2 * PAD_LEFT - view_w));
}

// Scrolls just enough to show the caret's line, with a 24-pixel margin horizontally. It does not
// clamp; draw_embedded clamps right after.
void CodeEditor::reveal_caret() {
  const std::size_t line = line_of(caret_);
  const double top = static_cast<double>(line) * line_height_;
  const double view_h = rect_.height() - 2 * PAD_TOP;
  if (top < scroll_y_) scroll_y_ = top;
  if (top + line_height_ > scroll_y_ + view_h) scroll_y_ = top + line_height_ - view_h;
  const double x = x_in_line(line, caret_);
  const double view_w = rect_.width() - gutter_width_ - 2 * PAD_LEFT;
  if (x < scroll_x_) scroll_x_ = std::max(0.0, x - 24);
  if (x > scroll_x_ + view_w) scroll_x_ = x - view_w + 24;
}

// ---- drawing ----

void CodeEditor::draw_embedded(Scene& scene, TextRenderer& renderer, const Theme& theme,
                               const Rect& rect) {
  const Colors& c = theme.colors;
  // The rectangle, renderer and metrics recorded here are what hit testing and scrolling use until
  // the next draw.
  rect_ = rect;
  last_renderer_ = &renderer;
  const double text_h = renderer.line_height(TEXT_SIZE);
  line_height_ = std::ceil(text_h + 5);
  char_width_hint_ = renderer.measure("0", TEXT_SIZE);
  // The gutter fits at least two digits and one more per power of ten from 100: 99 lines give 2,
  // 100 give 3, 1000 give 4. It is sized by measuring that many '9's plus 24 pixels.
  std::size_t digits = 2;
  for (std::size_t n = line_count(); n >= 100; n /= 10) ++digits;
  gutter_width_ = renderer.measure(std::string(digits, '9'), GUTTER_TEXT_SIZE) + 24;
  ensure_spans();

  // The widest line by characters stands for the content width.
  std::size_t widest = 0, widest_len = 0;
  for (std::size_t i = 0; i < line_count(); ++i) {
    // Only the longest line, counted in bytes, is measured, so that not every line has to be
    // measured each frame.
    if (line_end(i) - line_start(i) > widest_len) {
      widest_len = line_end(i) - line_start(i);
      widest = i;
    }
  }
  content_width_ = x_in_line(widest, line_end(widest));
  // The caret is revealed before clamping so the new scroll stays in range.
  if (reveal_pending_) reveal_caret();
  reveal_pending_ = false;
  clamp_scroll();

  const double radius = corner_radius(rect, 6);
  scene.fill_rounded_rect(rect, radius, c.surface);
  // The outer clip, inset by one pixel, holds the gutter and the text; the inner clip pushed later
  // keeps scrolled text off the gutter. Both are popped near the end.
  scene.push_clip({rect.x0 + 1, rect.y0 + 1, rect.x1 - 1, rect.y1 - 1}, 1.0);
  const Rect gutter{rect.x0, rect.y0, rect.x0 + gutter_width_, rect.y1};
  scene.fill_rect(gutter, c.surface_muted.with_alpha_f(0.55));
  scene.line({gutter.x1, rect.y0}, {gutter.x1, rect.y1}, c.border, 1);

  // Only visible lines are drawn; two extra lines cover rows cut off at the edges.
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(scroll_y_ / line_height_)));
  const std::size_t last = std::min(
      line_count(), first + static_cast<std::size_t>(std::ceil(rect.height() / line_height_)) + 2);
  const std::size_t caret_line = line_of(caret_);
  const double text_dy = (line_height_ - text_h) / 2;

  for (std::size_t i = first; i < last; ++i) {
    const std::string number = std::to_string(i + 1);
    const double w = renderer.measure(number, GUTTER_TEXT_SIZE);
    // The caret line's number is emphasised only while focused.
    renderer.draw_text(scene, number, i == caret_line && focused_ ? c.text : c.text_muted,
                       {gutter.x1 - 10 - w, line_top(i) + text_dy + 1}, GUTTER_TEXT_SIZE);
  }

  scene.push_clip({gutter.x1 + 1, rect.y0, rect.x1, rect.y1}, 1.0);
  const std::size_t sel_a = std::min(caret_, anchor_);
  const std::size_t sel_b = std::max(caret_, anchor_);
  const double left = text_left();
  for (std::size_t i = first; i < last; ++i) {
    const double top = line_top(i);
    const std::size_t a = line_start(i);
    const std::size_t b = line_end(i);
    // The current-line tint is shown only while focused and with no selection.
    if (focused_ && !has_selection() && i == caret_line) {
      scene.fill_rect({gutter.x1 + 1, top, rect.x1, top + line_height_}, c.tint.with_alpha_f(0.04));
    }
    for (const TextMark& mark : marks_) {
      // Marks are clamped to the text. A mark or selection running past the line end reaches one
      // extra character width to show that the break is included.
      const std::size_t ma = std::min(mark.begin, text_.size());
      const std::size_t mb = std::min(mark.end, text_.size());
      if (ma >= mb || ma > b || mb <= a) continue;
      const double xa = ma <= a ? 0 : x_in_line(i, ma);
      const double xb = mb > b ? x_in_line(i, b) + char_width_hint_ : x_in_line(i, mb);
      scene.fill_rect({left + xa, top, left + xb, top + line_height_}, mark.color);
    }
    if (has_selection() && sel_a <= b && sel_b > a) {
      const double xa = sel_a <= a ? 0 : x_in_line(i, sel_a);
      const double xb = sel_b > b ? x_in_line(i, b) + char_width_hint_ : x_in_line(i, sel_b);
      scene.fill_rect({left + xa, top, left + xb, top + line_height_},
                      c.accent.with_alpha_f(focused_ ? 0.35 : 0.2));
    }
    draw_matches(scene, theme, a, b);
    // Coloured pieces of the line: highlighted spans and the plain text between.
    std::size_t pos = a;
    // Finds the first span that ends after the line start; lower_bound needs spans_ ordered by
    // position.
    auto span = std::lower_bound(spans_.begin(), spans_.end(), a,
                                 [](const SqlSpan& s, std::size_t v) { return s.end <= v; });
    const auto piece = [&](std::size_t from, std::size_t to, const Color& color) {
      if (from >= to) return;
      renderer.draw_text(scene, std::string_view(text_).substr(from, to - from), color,
                         {left + x_in_line(i, from), top + text_dy}, TEXT_SIZE);
    };
    // Plain gaps and coloured spans alternate along the line. A span that crosses the line end is
    // cut at b, and the iterator stays on it for the next line. When the language is not SQL the
    // whole line is plain. Line [10, 30) with keyword [12, 18) draws 10–12 plain, then 12–18 in
    // the keyword colour.
    while (pos < b) {
      if (language_ != Language::Sql || span == spans_.end() || span->begin >= b) {
        piece(pos, b, c.text);
        break;
      }
      const std::size_t from = std::max(span->begin, a);
      piece(pos, from, c.text);
      const std::size_t to = std::min(span->end, b);
      piece(std::max(from, pos), to, token_color(span->kind, theme));
      pos = std::max(pos, to);
      if (span->end <= b) ++span;
    }
  }
  // The underlined range is used only when it is ordered and inside the text.
  if (marked_ && marked_->first <= marked_->second && marked_->second <= text_.size()) {
    // A zigzag under each line's part of the span; a place gets one
    // character's width.
    const auto [from, to] = *marked_;
    for (std::size_t i = std::max(first, line_of(from)); i < last && line_start(i) <= to; ++i) {
      const std::size_t a = std::max(from, line_start(i));
      const std::size_t b = std::min(to, line_end(i));
      // A non-empty range skips lines where it covers nothing; an empty range still gets one
      // character's width.
      if (a > b || (a == b && from != to)) continue;
      const double xa = left + x_in_line(i, a);
      const double xb = a == b ? xa + char_width_hint_ : left + x_in_line(i, b);
      const double base = line_top(i) + line_height_ - 2;
      for (double x = xa; x < xb; x += 3) {
        // Segments go up and down in turn every 3 pixels.
        const bool up = static_cast<long>((x - xa) / 3) % 2 == 0;
        scene.line({x, up ? base : base - 2}, {std::min(x + 3, xb), up ? base - 2 : base}, c.danger,
                   1);
      }
    }
  }
  if (focused_) {
    draw_brackets(scene, theme);
    const double x = left + x_in_line(caret_line, caret_);
    const double top = line_top(caret_line);
    // The caret is hidden while a find field has the keyboard.
    if (!find_.has_keyboard()) scene.line({x, top + 2}, {x, top + line_height_ - 2}, c.text, 1.5);
  }
  scene.pop_clip();
  scene.pop_clip();
  scene.stroke_rounded_rect(rect, radius, focused_ ? c.border_focus : c.border, 1);
  // The find bar is drawn last, outside both clips, so it lies over the text.
  find_.draw(scene, renderer, theme, rect, current_match(), matches().size());
}

// Highlights found ranges that start within [a, b], using the sorted (begin, end) pairs. Each is
// cut at the line end and kept at least 2 pixels wide so an empty match still shows.
void CodeEditor::draw_matches(Scene& scene, const Theme& theme, std::size_t a, std::size_t b) {
  const auto& found = matches();
  if (found.empty()) return;
  const std::size_t line = line_of(a);
  const double top = line_top(line);
  auto it = std::lower_bound(found.begin(), found.end(), std::pair{a, std::size_t{0}});
  for (; it != found.end() && it->first <= b; ++it) {
    const double x0 = text_left() + x_in_line(line, it->first);
    const double x1 = text_left() + x_in_line(line, std::min(it->second, b));
    scene.fill_rect({x0, top, std::max(x1, x0 + 2), top + line_height_},
                    theme.colors.warning.with_alpha_f(0.28));
  }
}

void CodeEditor::draw_brackets(Scene& scene, const Theme& theme) {
  // Brackets are boxed only with no selection; both characters of the pair get a box.
  if (has_selection()) return;
  const auto pair = matching_brackets();
  if (!pair) return;
  for (const std::size_t at : {pair->first, pair->second}) {
    const std::size_t line = line_of(at);
    const double x0 = text_left() + x_in_line(line, at);
    const double x1 = text_left() + x_in_line(line, utf8::next_char(text_, at));
    const double top = line_top(line);
    const Rect box{x0 - 0.5, top + 1, x1 + 0.5, top + line_height_ - 1};
    scene.fill_rect(box, theme.colors.accent.with_alpha_f(0.18));
    scene.stroke_rect(box, theme.colors.accent.with_alpha_f(0.8), 1);
  }
}

// The overlay is drawn only while focused, because ime_rect is empty otherwise. The completion
// list shows only when no composition is in progress, by default within 400 pixels below the
// editor. The composition is drawn in an underlined box at the caret.
void CodeEditor::draw_overlay(Scene& scene, TextRenderer& renderer, const Theme& theme) {
  const std::optional<Rect> at = ime_rect();
  if (!at) return;
  if (completion_.is_open() && composition_.empty()) {
    const Rect bounds =
        overlay_bounds_.value_or(Rect{rect_.x0, rect_.y0, rect_.x1, rect_.y1 + 400});
    completion_.draw(scene, renderer, theme, *at, bounds);
  }
  if (composition_.empty()) return;
  const double text_width = renderer.measure(composition_, TEXT_SIZE);
  const double text_height = renderer.line_height(TEXT_SIZE);
  const Rect box{at->x0, at->y0, at->x0 + text_width + 8,
                 at->y0 + std::max(text_height + 4, at->height())};
  scene.fill_rounded_rect(box, 3, theme.colors.surface_muted);
  scene.stroke_rounded_rect(box, 3, theme.colors.border_focus, 1);
  const double text_top = box.y0 + (box.height() - text_height) / 2;
  renderer.draw_text(scene, composition_, theme.colors.text, {box.x0 + 4, text_top}, TEXT_SIZE);
  scene.line({box.x0 + 4, text_top + text_height},
             {box.x0 + 4 + text_width, text_top + text_height}, theme.colors.text, 1);
}

std::optional<Rect> CodeEditor::ime_rect() const {
  if (!focused_) return std::nullopt;
  const std::size_t line = line_of(caret_);
  const double x = text_left() + x_in_line(line, caret_);
  const double top = line_top(line);
  // A one-pixel-wide box at the caret, one line high.
  return Rect{x, top, x + 1, top + line_height_};
}

CursorShape CodeEditor::cursor(Point pointer) const {
  // The text cursor is shown only right of the gutter.
  if (rect_.contains(pointer) && pointer.x >= rect_.x0 + gutter_width_) return CursorShape::Text;
  return CursorShape::Default;
}

// ---- input ----

void CodeEditor::place_caret(std::size_t offset) {
  std::size_t pos = std::min(offset, text_.size());
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the caret lands at the start of a
  // character; the selection is collapsed.
  while (pos > 0 && pos < text_.size() && (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) {
    --pos;
  }
  goal_x_.reset();
  move_caret(pos, false);
}

void CodeEditor::move_caret(std::size_t pos, bool extend) {
  // With `extend` the anchor stays and the selection grows. Every caret move ends merging of the
  // undo history.
  caret_ = std::min(pos, text_.size());
  if (!extend) anchor_ = caret_;
  can_merge_ = false;
  reveal_pending_ = true;
}

void CodeEditor::copy_selection() {
  if (!has_selection()) return;
  const std::size_t a = std::min(caret_, anchor_);
  clipboard().set(std::string_view(text_).substr(a, std::max(caret_, anchor_) - a));
}

void CodeEditor::paste() {
  // Clipboard text has its newlines normalised and becomes its own undo step; an empty clipboard
  // does nothing.
  const std::string text = normalise_newlines(clipboard().get());
  if (text.empty()) return;
  can_merge_ = false;
  replace(caret_, anchor_, text, EditKind::Other);
  can_merge_ = false;
}

void CodeEditor::insert_typed(std::string_view typed) {
  std::string text = normalise_newlines(typed);
  // Control characters other than newline and tab are dropped, as is DEL.
  std::erase_if(text, [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return (u < 0x20 && ch != '\n' && ch != '\t') || u == 0x7f;
  });
  if (text.empty()) return;
  // Text containing a newline is an Other edit, so it does not merge with surrounding typing.
  const bool typing = text.find('\n') == std::string::npos;
  replace(caret_, anchor_, text, typing ? EditKind::Typing : EditKind::Other);
}

bool CodeEditor::handle_key(const KeyPress& key, const Event& event) {
  const bool shift = event.shift();
  const bool ctrl = event.ctrl_or_super();
  const bool alt = (event.modifiers & mods::ALT) != 0;
  const std::size_t line = line_of(caret_);
  // goal_x_ keeps the starting column across a run of vertical moves, so crossing a short line
  // comes back to the same column. Moving above the first line goes to 0 and below the last goes
  // to the end. Page moves also scroll by the same number of lines.
  const auto vertical = [&](std::ptrdiff_t lines) {
    if (!goal_x_) goal_x_ = x_in_line(line, caret_);
    const auto target = static_cast<std::ptrdiff_t>(line) + lines;
    const std::optional<double> keep = goal_x_;
    if (target < 0) {
      move_caret(0, shift);
    } else if (target >= static_cast<std::ptrdiff_t>(line_count())) {
      move_caret(text_.size(), shift);
    } else {
      move_caret(byte_at_x(static_cast<std::size_t>(target), *keep), shift);
    }
    goal_x_ = keep;
    if (lines != 1 && lines != -1) scroll_y_ += static_cast<double>(lines) * line_height_;
  };
  // Any other key forgets the remembered column.
  if (key.key != Key::Up && key.key != Key::Down && key.key != Key::PageUp &&
      key.key != Key::PageDown) {
    goal_x_.reset();
  }

  switch (key.key) {
    case Key::F3:
      if (!find_.is_open()) {
        open_find(false);
        return true;
      }
      // With the bar open, F3 goes to the next match, or the previous with Shift, and the search
      // origin moves to the selection start.
      find_next(shift);
      find_origin_ = std::min(caret_, anchor_);
      return true;
    case Key::Character:
      // A plain character is claimed but inserts nothing here. Alt without Ctrl is claimed for a
      // non-zero character, while Ctrl+Alt is left unhandled.
      if (!ctrl || alt) return key.character != 0 && !ctrl;  // text arrives as TextInputEvent
      switch (key.character) {
        case U'f':
          open_find(false);
          return true;
        case U'h':
          open_find(true);
          return true;
        case U'/':
          toggle_comment();
          return true;
        case U'd':
          duplicate_lines();
          return true;
        case U'a':
          // Select all does not scroll to the caret.
          anchor_ = 0;
          caret_ = text_.size();
          can_merge_ = false;
          return true;
        case U'c':
          copy_selection();
          return true;
        case U'x':
          // Cut does nothing without a selection; with one it copies, then deletes as a single
          // Other edit.
          if (has_selection()) {
            copy_selection();
            can_merge_ = false;
            replace(caret_, anchor_, {}, EditKind::Other);
            can_merge_ = false;
          }
          return true;
        case U'v':
          paste();
          return true;
        case U'z':
          if (shift) {
            redo();
          } else {
            undo();
          }
          return true;
        case U'y':
          redo();
          return true;
        default:
          return false;
      }
    case Key::Enter: {
      if (ctrl || alt) return false;
      // Enter copies the line's leading whitespace up to the caret: on "  select" with the caret
      // at the end it inserts "\n  ". With the caret inside the indentation, only the part before
      // the caret is copied.
      const std::size_t a = line_start(line);
      std::size_t indent_end = a;
      while (indent_end < caret_ && utf8::space_byte(text_[indent_end])) ++indent_end;
      can_merge_ = false;
      std::string line_break(1, '\n');
      line_break.append(text_, a, indent_end - a);
      replace(caret_, anchor_, line_break, EditKind::Other);
      return true;
    }
    case Key::Tab: {
      if (ctrl || alt) return false;
      const auto [first, last] = selected_lines();
      // Shift+Tab, or Tab with a selection spanning more than one line, indents or outdents whole
      // lines.
      if (shift || (has_selection() && last > first)) {
        indent_lines(shift);
      } else {
        replace(caret_, anchor_, INDENT, EditKind::Typing);
      }
      return true;
    }
    case Key::Backspace:
      if (has_selection()) {
        replace(caret_, anchor_, {}, EditKind::Other);
      } else if (caret_ > 0) {
        // Ctrl deletes a word as an Other edit; a single character is a Deleting edit that merges
        // with the next one.
        const std::size_t from =
            ctrl ? utf8::prev_word(text_, caret_) : utf8::prev_char(text_, caret_);
        replace(from, caret_, {}, ctrl ? EditKind::Other : EditKind::Deleting);
      }
      return true;
    case Key::Delete:
      if (has_selection()) {
        replace(caret_, anchor_, {}, EditKind::Other);
      } else if (caret_ < text_.size()) {
        const std::size_t to =
            ctrl ? utf8::next_word(text_, caret_) : utf8::next_char(text_, caret_);
        replace(caret_, to, {}, ctrl ? EditKind::Other : EditKind::Deleting);
      }
      return true;
    case Key::Left:
      // Without Shift or Ctrl, Left collapses a selection to its start and Right to its end.
      if (has_selection() && !shift && !ctrl) {
        move_caret(std::min(caret_, anchor_), false);
      } else {
        move_caret(ctrl ? utf8::prev_word(text_, caret_) : utf8::prev_char(text_, caret_), shift);
      }
      return true;
    case Key::Right:
      if (has_selection() && !shift && !ctrl) {
        move_caret(std::max(caret_, anchor_), false);
      } else {
        move_caret(ctrl ? utf8::next_word(text_, caret_) : utf8::next_char(text_, caret_), shift);
      }
      return true;
    case Key::Up:
      vertical(-1);
      return true;
    case Key::Down:
      vertical(1);
      return true;
    case Key::PageUp:
      vertical(-static_cast<std::ptrdiff_t>(page_lines()));
      return true;
    case Key::PageDown:
      vertical(static_cast<std::ptrdiff_t>(page_lines()));
      return true;
    case Key::Home:
      // With Ctrl, Home and End go to the ends of the whole text instead of the line.
      move_caret(ctrl ? 0 : line_start(line), shift);
      return true;
    case Key::End:
      move_caret(ctrl ? text_.size() : line_end(line), shift);
      return true;
    default:
      return false;
  }
}

bool CodeEditor::handle_event(const Event& event) {
  // Remote changes are adopted before any event acts on the text.
  if (source_ != nullptr) pull();

  // The find bar takes presses inside it, and keys and text while one of
  // its fields has the keyboard (F3 and the editor's own shortcuts reach
  // the text below).
  if (find_.is_open() && focused_) {
    const auto* key = std::get_if<KeyPress>(&event.kind);
    // These shortcuts bypass the bar so they can reopen or step the search.
    const bool shortcut = key != nullptr && (key->key == Key::F3 ||
                                             (event.ctrl_or_super() && key->key == Key::Character &&
                                              (key->character == U'f' || key->character == U'h')));
    if (!shortcut) {
      bool used = false;
      const FindRequest request = find_.handle_event(event, used);
      if (used) {
        run_find_request(request);
        return true;
      }
      // Text never reaches the text below while the bar has the keyboard;
      // keys the bar left (Ctrl+Z, Page Down, …) act on the text.
      if (find_.has_keyboard() && (std::holds_alternative<TextInputEvent>(event.kind) ||
                                   std::holds_alternative<TextEditing>(event.kind))) {
        return false;
      }
    }
  }

  if (const auto* press = std::get_if<PointerPress>(&event.kind)) {
    // A press on the completion list accepts that item. Any other press closes the list; only a
    // left press inside the editor is claimed, and it takes the keyboard back from the find bar.
    if (const auto item = completion_.item_at(press->pos)) {
      completion_.select(*item);
      accept_completion();
      return true;
    }
    completion_.close();
    if (press->button != PointerButton::Left || !rect_.contains(press->pos)) return false;
    find_.release_keyboard();
    const std::size_t at = byte_at(press->pos);
    can_merge_ = false;
    goal_x_.reset();
    composition_.clear();
    // A triple press selects the whole line including its break, a double press selects a word,
    // and a single press places the caret, with Shift extending from the anchor.
    if (press->clicks >= 3) {
      const std::size_t line = line_of(at);
      const std::size_t end = line + 1 < line_count() ? line_start(line + 1) : text_.size();
      drag_mode_ = DragMode::Lines;
      drag_origin_ = {line_start(line), end};
      anchor_ = drag_origin_.first;
      caret_ = drag_origin_.second;
    } else if (press->clicks == 2) {
      drag_mode_ = DragMode::Words;
      drag_origin_ = word_around(at);
      anchor_ = drag_origin_.first;
      caret_ = drag_origin_.second;
    } else {
      drag_mode_ = DragMode::Chars;
      caret_ = at;
      if (!event.shift()) anchor_ = at;
      // In character mode the drag origin is the anchor.
      drag_origin_ = {anchor_, anchor_};
    }
    dragging_ = true;
    return true;
  }
  if (const auto* move = std::get_if<PointerMove>(&event.kind)) {
    if (!dragging_) return false;
    const std::size_t at = byte_at(move->pos);
    // A character drag moves only the caret. Word and line drags grow by whole units and always
    // keep the unit first pressed: after a double press on word [10, 15), dragging onto word [2,
    // 6) gives anchor 15 and caret 2.
    if (drag_mode_ == DragMode::Chars) {
      caret_ = at;
    } else {
      std::pair<std::size_t, std::size_t> unit = word_around(at);
      if (drag_mode_ == DragMode::Lines) {
        const std::size_t line = line_of(at);
        unit = {line_start(line), line + 1 < line_count() ? line_start(line + 1) : text_.size()};
      }
      if (unit.first < drag_origin_.first) {
        anchor_ = drag_origin_.second;
        caret_ = unit.first;
      } else {
        anchor_ = drag_origin_.first;
        caret_ = std::max(unit.second, drag_origin_.second);
      }
    }
    reveal_pending_ = true;
    return true;
  }
  if (std::holds_alternative<PointerRelease>(event.kind)) {
    // Reports whether a drag was active and ends it.
    return std::exchange(dragging_, false);
  }
  if (const auto* wheel = std::get_if<Wheel>(&event.kind)) {
    if (!rect_.contains(wheel->pos)) return false;
    double dx = 0, dy = 0;
    // Pixel deltas are used as they are; line deltas are scaled by WHEEL_LINES. With Shift and no
    // horizontal part, vertical motion scrolls horizontally. Wheel input works without focus.
    if (wheel->pixel_delta) {
      dx = wheel->pixel_delta->x;
      dy = wheel->pixel_delta->y;
    } else if (wheel->line_delta) {
      dx = wheel->line_delta->x * WHEEL_LINES * char_width_hint_;
      dy = wheel->line_delta->y * WHEEL_LINES * line_height_;
    }
    if (event.shift() && dx == 0) std::swap(dx, dy);
    scroll_y_ -= dy;
    scroll_x_ += event.shift() ? -dx : dx;
    clamp_scroll();
    return true;
  }
  // Without focus, text and keys are left alone and the completion list closes.
  if (!focused_) {
    completion_.close();
    return false;
  }
  if (const auto* typed = std::get_if<TextInputEvent>(&event.kind)) {
    composition_.clear();
    insert_typed(typed->text);
    // Typing refreshes the list and keeps it explicit only if it was open and explicitly
    // requested.
    refresh_completion(completion_.is_open() && completion_.explicit_request());
    return true;
  }
  if (const auto* editing = std::get_if<TextEditing>(&event.kind)) {
    // The composition is only drawn by draw_overlay; it enters the text when the committed text
    // arrives.
    composition_ = editing->text;
    return true;
  }
  if (const auto* key = std::get_if<KeyPress>(&event.kind)) {
    // The completion list gets keys first, and Ctrl+Space opens it explicitly.
    if (completion_key(*key, event)) return true;
    if (event.ctrl_or_super() && key->key == Key::Character && key->character == U' ') {
      refresh_completion(true);
      return true;
    }
    const bool open = completion_.is_open();
    const bool explicit_request = completion_.explicit_request();
    const bool used = handle_key(*key, event);
    // Deleting keeps the list in step; anything else closes it.
    if (open && (key->key == Key::Backspace || key->key == Key::Delete) && !event.ctrl_or_super()) {
      refresh_completion(explicit_request);
    } else if (key->key != Key::Character || event.ctrl_or_super()) {
      completion_.close();
    }
    return used;
  }
  return false;
}

}  // namespace vumo_ui
