// host/ui/text_input.cpp
//
// The process clipboard and the single-line text input. In masked mode the
// field shows one bullet per character and refuses to copy or cut, so a
// password never reaches the clipboard.
#include <algorithm>
#include <string>

#include "host/ui/utf8_edit.h"
#include "host/ui/widgets.h"

namespace vumo_ui {
namespace {

// Both drawing and caret_at measure at this size, so a hit test matches the text that was drawn.
constexpr double TEXT_SIZE = 13;
// The bullet takes several bytes in UTF-8. Because of this, byte offsets in the masked display
// differ from those in text_, and the code moves between the two through character indexes.
constexpr const char* BULLET = "\u2022";

// Until a window installs the desktop's clipboard, a string of this process.
class ProcessClipboard final : public Clipboard {
 public:
  std::string get() override { return text_; }
  void set(std::string_view text) override { text_.assign(text); }

 private:
  std::string text_;
};

// Created on first use as a function-local static, and it lives until the process exits.
ProcessClipboard& default_clipboard() {
  static ProcessClipboard instance;
  return instance;
}

// Not owned here. An installed clipboard must outlive its use, or be removed again with
// set_clipboard(nullptr).
Clipboard* installed_clipboard = nullptr;

// Pasted text on one line: trailing line breaks dropped, inner ones become spaces.
std::string single_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR that comes before an LF is dropped, so the LF alone becomes the space. Example:
    // "a\r\nb\n" loses its trailing LF, then reads "a b".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      out += c;
    }
  }
  return out;
}

}  // namespace

Clipboard& clipboard() {
  return installed_clipboard != nullptr ? *installed_clipboard : default_clipboard();
}

void set_clipboard(Clipboard* c) {
  installed_clipboard = c;
}

// Returns a default field. The builders below take only rvalues, so they chain onto this
// temporary, as in TextInput::local().with_id("pw").masked().
TextInput TextInput::local() {
  return TextInput{};
}

TextInput&& TextInput::with_id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}

TextInput&& TextInput::with_initial_value(std::string text) && {
  // Goes through set_text, so the caret starts at the end of the initial value.
  set_text(std::move(text));
  return std::move(*this);
}

TextInput&& TextInput::masked(bool on) && {
  masked_ = on;
  return std::move(*this);
}

void TextInput::set_text(std::string text) {
  text_ = std::move(text);
  // Caret and anchor both at the end means no selection.
  caret_ = anchor_ = text_.size();
  composition_.clear();
}

std::optional<Rect> TextInput::ime_rect() const {
  // Until a frame has been drawn, caret_rect_ holds no drawn position, so nothing is reported.
  if (!focused_ || last_renderer_ == nullptr) return std::nullopt;
  return caret_rect_;
}

std::string TextInput::display_text() const {
  if (!masked_) return text_;
  std::string out;
  // The bullet count follows the character count, not the byte count of text_.
  for (std::size_t n = utf8_length(text_); n > 0; --n) out += BULLET;
  return out;
}

// The caret offset nearest to `x` (logical units) from the last frame.
std::size_t TextInput::caret_at(double x) const {
  // Before any frame there are no widths to compare, so a click places the caret at the end.
  if (last_renderer_ == nullptr) return text_.size();
  const std::string shown = display_text();
  // The text is drawn shifted left by scroll_, so scroll_ is added to get the position within the
  // full text.
  const double rel = x - last_inner_.x0 + scroll_;
  // Character boundaries of the shown text, searched by their widths.
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0; i < shown.size();) {
    i = utf8::next_char(shown, i);
    bounds.push_back(i);
  }
  // Finds the first boundary whose prefix is at least rel wide. This relies on prefix widths
  // growing as the prefix gets longer.
  std::size_t lo = 0, hi = bounds.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (last_renderer_->measure(std::string_view(shown).substr(0, bounds[mid]), TEXT_SIZE) < rel) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::size_t best = lo;
  if (lo > 0) {
    const double right =
        last_renderer_->measure(std::string_view(shown).substr(0, bounds[lo]), TEXT_SIZE);
    const double left =
        last_renderer_->measure(std::string_view(shown).substr(0, bounds[lo - 1]), TEXT_SIZE);
    // Snaps to the nearer of the two neighbouring boundaries. With left 20, right 28 and rel 23, 3
    // is less than 5, so the caret goes before the character.
    if (rel - left < right - rel) best = lo - 1;
  }
  // best counts characters, so it is turned back into a byte offset of text_. That is what keeps
  // masked fields correct.
  return utf8::byte_of_char(text_, best);
}

void TextInput::replace_selection(std::string_view insert) {
  const std::size_t a = std::min(caret_, anchor_);
  const std::size_t b = std::max(caret_, anchor_);
  // With no selection, a equals b and this is a pure insert. With an empty insert, it only deletes
  // the selection.
  text_.replace(a, b - a, insert);
  caret_ = anchor_ = a + insert.size();
}

void TextInput::draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& inner) {
  // Kept for caret_at and handle_event, which hit-test pointer events against this frame.
  last_inner_ = inner;
  last_renderer_ = &renderer;
  std::string shown = display_text();
  // A composition in progress shows inside the text at the caret (never in
  // a masked field, whose characters must not be shown).
  const bool composing = focused_ && !masked_ && !composition_.empty();
  // Safe to use a byte offset of text_ here: composing excludes masked fields, so shown equals
  // text_.
  if (composing) shown.insert(caret_, composition_);
  const double lh = renderer.line_height(TEXT_SIZE);
  const double y = inner.y0 + (inner.height() - lh) / 2;
  // Converts a byte offset of text_ into a drawn width through its character index, so it also
  // works on bullets.
  const auto x_of = [&](std::size_t byte) {
    const std::size_t chars = utf8::char_index(text_, byte);
    return renderer.measure(utf8_prefix(shown, chars), TEXT_SIZE);
  };
  const double total = renderer.measure(shown, TEXT_SIZE);
  const double composition_x = x_of(caret_);
  // While composing, the caret is drawn after the pre-edit text. composition_x stays at its start,
  // for the underline.
  const double caret_x =
      composing ? renderer.measure(std::string_view(shown).substr(0, caret_ + composition_.size()),
                                   TEXT_SIZE)
                : composition_x;
  const double room = std::max(1.0, inner.width() - 2);
  if (focused_) {
    // Scrolls just enough to keep the caret inside room. With room 100, a caret at 130 and scroll
    // 0, scroll becomes 30.
    if (caret_x - scroll_ > room) scroll_ = caret_x - room;
    if (caret_x - scroll_ < 0) scroll_ = caret_x;
  }
  // Short text never scrolls: when total is at most room, scroll_ is forced to 0.
  scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, total - room));

  // The clip is 2 units wider on each side, so a caret at either edge stays visible.
  scene.push_clip({inner.x0 - 2, inner.y0, inner.x1 + 2, inner.y1}, 1.0);
  if (focused_ && has_selection()) {
    const double selection_left = x_of(std::min(caret_, anchor_));
    const double selection_right = x_of(std::max(caret_, anchor_));
    scene.fill_rect(
        {inner.x0 - scroll_ + selection_left, y, inner.x0 - scroll_ + selection_right, y + lh},
        theme.colors.accent.with_alpha_f(0.35));
  }
  renderer.draw_text(scene, shown, theme.colors.text, {inner.x0 - scroll_, y}, TEXT_SIZE);
  if (composing) {
    scene.line({inner.x0 - scroll_ + composition_x, y + lh}, {inner.x0 - scroll_ + caret_x, y + lh},
               theme.colors.text, 1);
  }
  const double x = inner.x0 - scroll_ + caret_x;
  // Recorded even when unfocused; ime_rect applies the focus check.
  caret_rect_ = {x, y, x + 1, y + lh};
  if (focused_) scene.line({x, y + 1}, {x, y + lh - 1}, theme.colors.text, 1.5);
  scene.pop_clip();
}

bool TextInput::handle_event(const Event& event) {
  if (const auto* press = std::get_if<PointerPress>(&event.kind)) {
    if (press->button != PointerButton::Left) return false;
    // Presses up to 10 units beside or 4 units above or below the inner box still count, so clicks
    // on the box padding land.
    const Rect box{last_inner_.x0 - 10, last_inner_.y0 - 4, last_inner_.x1 + 10,
                   last_inner_.y1 + 4};
    if (!box.contains(press->pos)) return false;
    caret_ = caret_at(press->pos.x);
    // A double click selects the whole text; there is no word selection.
    if (press->clicks >= 2) {
      anchor_ = 0;
      caret_ = text_.size();
    } else if (!event.shift()) {
      anchor_ = caret_;
    }
    selecting_ = true;
    return true;
  }
  if (const auto* move = std::get_if<PointerMove>(&event.kind)) {
    // A drag moves only the caret, leaving the anchor where the press put it.
    if (!selecting_ || !focused_) return false;
    caret_ = caret_at(move->pos.x);
    return true;
  }
  if (std::holds_alternative<PointerRelease>(event.kind)) {
    // Every release ends a drag. It reports true only when a drag was active.
    const bool was = selecting_;
    selecting_ = false;
    return was;
  }
  // Pointer events above are handled whether or not the field is focused; text and keys below need
  // focus.
  if (!focused_) return false;

  if (const auto* typed = std::get_if<TextInputEvent>(&event.kind)) {
    composition_.clear();
    const std::string clean = single_line(typed->text);
    // Text made only of line breaks cleans down to nothing and is consumed without an edit.
    if (clean.empty()) return true;
    replace_selection(clean);
    return true;
  }
  if (const auto* editing = std::get_if<TextEditing>(&event.kind)) {
    // The pre-edit only replaces what is drawn at the caret and never changes text_.
    composition_ = editing->text;
    return true;
  }
  const auto* key = std::get_if<KeyPress>(&event.kind);
  if (key == nullptr) return false;

  const bool shift = event.shift();
  const bool word = event.ctrl_or_super();
  const auto move_to = [&](std::size_t pos) {
    caret_ = pos;
    if (!shift) anchor_ = caret_;
  };
  switch (key->key) {
    case Key::Character:
      // Plain character keys are consumed without an edit, to avoid inserting the character twice.
      if (!event.ctrl_or_super()) return true;  // the text arrives as TextInput
      switch (key->character) {
        case U'a':
          anchor_ = 0;
          caret_ = text_.size();
          return true;
        case U'c':
          // Copying is refused while masked or when nothing is selected.
          if (!masked_ && has_selection()) {
            clipboard().set(std::string_view(text_).substr(
                std::min(caret_, anchor_), std::max(caret_, anchor_) - std::min(caret_, anchor_)));
          }
          return true;
        case U'x':
          if (!masked_ && has_selection()) {
            clipboard().set(std::string_view(text_).substr(
                std::min(caret_, anchor_), std::max(caret_, anchor_) - std::min(caret_, anchor_)));
            replace_selection({});
          }
          return true;
        case U'v':
          // Pasting also works in masked fields, and the text is flattened to one line. An empty
          // clipboard simply deletes the selection.
          replace_selection(single_line(clipboard().get()));
          return true;
        default:
          return false;
      }
    case Key::Backspace:
      if (!has_selection()) {
        // Turns the character or word before the caret into a selection that is then deleted. At
        // offset 0, prev_char returns 0 and nothing is removed. Masked fields ignore word
        // boundaries.
        anchor_ =
            (word && !masked_) ? utf8::prev_word(text_, caret_) : utf8::prev_char(text_, caret_);
      }
      replace_selection({});
      return true;
    case Key::Delete:
      if (!has_selection()) {
        anchor_ =
            (word && !masked_) ? utf8::next_word(text_, caret_) : utf8::next_char(text_, caret_);
      }
      replace_selection({});
      return true;
    case Key::Left:
      // A plain Left with a selection collapses it to its start instead of moving the caret.
      if (!shift && has_selection() && !word) {
        move_to(std::min(caret_, anchor_));
      } else if (word) {
        // In a masked field, word movement goes straight to the start, without looking at word
        // boundaries.
        move_to(masked_ ? 0 : utf8::prev_word(text_, caret_));
      } else {
        move_to(utf8::prev_char(text_, caret_));
      }
      return true;
    case Key::Right:
      if (!shift && has_selection() && !word) {
        move_to(std::max(caret_, anchor_));
      } else if (word) {
        move_to(masked_ ? text_.size() : utf8::next_word(text_, caret_));
      } else {
        move_to(utf8::next_char(text_, caret_));
      }
      return true;
    case Key::Home:
      move_to(0);
      return true;
    case Key::End:
      move_to(text_.size());
      return true;
    default:
      // Returning false leaves keys such as Enter, Tab and Escape to the owner.
      return false;
  }
}

}  // namespace vumo_ui
