// host/ui/code_editor_find.cpp — matching, drawing, keys and accessibility
// of the find and replace bar.
#include "host/ui/code_editor_find.h"

#include <algorithm>

#include "host/ui/utf8_edit.h"

namespace vumo_ui {

namespace {

// `draw` scales the bar width, row height and button size by the text scale; the padding and the
// field text size stay fixed.
constexpr double BAR_WIDTH = 380;
constexpr double ROW_HEIGHT = 30;
constexpr double PAD = 6;
constexpr double FIELD_TEXT = 12;
constexpr double BUTTON = 24;

// Only ASCII letters are folded, so a case-insensitive search still compares other bytes,
// including multi-byte characters, exactly.
char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length check comes first, so the comparisons never read past the end of `text`.
bool same_at(std::string_view text, std::size_t at, std::string_view query, bool match_case) {
  if (at + query.size() > text.size()) return false;
  if (match_case) return text.compare(at, query.size(), query) == 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (fold_ascii(text[at + i]) != fold_ascii(query[i])) return false;
  }
  return true;
}

}  // namespace

// Matches are found left to right and never overlap: "aa" in "aaaa" gives (0,2) and (2,4), not
// also (1,3).
std::vector<std::pair<std::size_t, std::size_t>> find_matches(std::string_view text,
                                                              std::string_view query,
                                                              FindOptions options) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (query.empty()) return out;
  for (std::size_t at = 0; at + query.size() <= text.size();) {
    // Matches start on character boundaries only.
    if (utf8::continuation(text[at]) || !same_at(text, at, query, options.match_case)) {
      ++at;
      continue;
    }
    const std::size_t end = at + query.size();
    // A match is rejected only where a word byte on both sides meets the match edge. "cat" in
    // "concat" is rejected because 'n' and 'c' are word bytes, while a query starting with a space
    // never counts as starting inside a word.
    if (options.whole_word) {
      const bool starts_inside =
          at > 0 && utf8::word_byte(text[at - 1]) && utf8::word_byte(text[at]);
      const bool ends_inside =
          end < text.size() && utf8::word_byte(text[end - 1]) && utf8::word_byte(text[end]);
      if (starts_inside || ends_inside) {
        // A rejected candidate advances one byte only, so a later, overlapping one can still
        // match.
        ++at;
        continue;
      }
    }
    out.emplace_back(at, end);
    // Scanning resumes at the match end, which keeps matches from overlapping.
    at = end;
  }
  return out;
}

FindBar::FindBar()
    : find_(TextInput::local().with_id("find")), replace_(TextInput::local().with_id("replace")) {}

// The replace field gets focus only when the bar is already open, replace is asked for, there is a
// query and no seed text; any other call focuses the find field.
void FindBar::open(bool replace, std::optional<std::string> seed) {
  const bool to_replace = replace && open_ && !find_.text().empty() && !seed;
  open_ = true;
  // Once the replace row is shown it stays shown until `close`, even when the bar is opened again
  // for find only.
  replace_shown_ = replace_shown_ || replace;
  if (seed) find_.set_text(std::move(*seed));
  find_.set_focused(!to_replace);
  replace_.set_focused(to_replace);
  // When the find field gets focus, it is sent a Ctrl+A key press, just as if the user had typed
  // it.
  if (!to_replace) find_.handle_event(Event{KeyPress{Key::Character, U'a'}, mods::CTRL});
}

void FindBar::close() {
  open_ = false;
  replace_shown_ = false;
  find_.set_focused(false);
  replace_.set_focused(false);
}

void FindBar::focus_find() {
  if (!open_) return;
  find_.set_focused(true);
  replace_.set_focused(false);
}

// ---- Drawing ---------------------------------------------------------------------

void FindBar::draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& editor,
                   std::size_t current, std::size_t total) {
  // Zeroing the box and the field rects leaves no stale layout for accessibility bounds while the
  // bar is closed.
  if (!open_) {
    box_ = rects_.find = rects_.replace = {};
    return;
  }
  const Colors& c = theme.colors;
  // Lengths that hold text grow with the text scale.
  const double scale = theme.text_scale > 0 ? theme.text_scale : 1.0;
  const auto em = [scale](double v) { return v * scale; };
  const double row_height = em(ROW_HEIGHT);
  const double button_size = em(BUTTON);
  // The bar is the scaled width, narrowed to fit the editor with 8 of margin on each side, and
  // never negative.
  const double width = std::max(std::min(em(BAR_WIDTH), editor.width() - 16), 0.0);
  const double rows = replace_shown_ ? 2 : 1;
  // The bar is anchored to the editor's top-right corner, 8 in from the right and 6 down, one row
  // tall, or two with replace.
  box_ = {editor.x1 - 8 - width, editor.y0 + 6, editor.x1 - 8,
          editor.y0 + 6 + rows * row_height + PAD};
  scene.fill_rounded_rect(box_, corner_radius(box_, 6), c.surface_muted);
  scene.stroke_rounded_rect(box_, corner_radius(box_, 6), c.border, 1);

  const auto field = [&](TextInput& input, const Rect& r, std::string_view placeholder) {
    scene.fill_rounded_rect(r, corner_radius(r, 4), c.surface);
    scene.stroke_rounded_rect(r, corner_radius(r, 4), input.focused() ? c.border_focus : c.border,
                              1);
    const Rect inner{r.x0 + 6, r.y0 + em(4), r.x1 - 6, r.y1 - em(4)};
    // The placeholder is drawn only for an empty field, and before the input, so the caret draws
    // over it.
    if (input.text().empty()) {
      renderer.draw_text(scene, elide(renderer, placeholder, FIELD_TEXT, inner.width()),
                         c.text_muted, {inner.x0, inner.y0}, FIELD_TEXT, inner.width());
    }
    input.draw(scene, renderer, theme, inner);
  };
  const auto button = [&](const Rect& r, std::string_view label, bool on) {
    if (on) scene.fill_rounded_rect(r, corner_radius(r, 4), c.accent.with_alpha_f(0.35));
    const double w = renderer.measure(label, FIELD_TEXT);
    renderer.draw_text(
        scene, label, c.text,
        {r.x0 + (r.width() - w) / 2, r.y0 + (r.height() - renderer.line_height(FIELD_TEXT)) / 2},
        FIELD_TEXT);
  };

  const double y0 = box_.y0 + PAD;
  const double right = box_.x1 - PAD;
  const double b = button_size;
  // The buttons are laid out from the right edge leftward, starting with close, with 2 between
  // them and 6 between the toggles and the arrows.
  rects_.close = {right - b, y0, right, y0 + b};
  rects_.next = {rects_.close.x0 - 2 - b, y0, rects_.close.x0 - 2, y0 + b};
  rects_.previous = {rects_.next.x0 - 2 - b, y0, rects_.next.x0 - 2, y0 + b};
  rects_.whole_word = {rects_.previous.x0 - 6 - b, y0, rects_.previous.x0 - 6, y0 + b};
  rects_.match_case = {rects_.whole_word.x0 - 2 - b, y0, rects_.whole_word.x0 - 2, y0 + b};
  // An empty query shows no count, no matches shows "No results", `current` 0 shows "7 found", and
  // otherwise it shows "3 of 7".
  const std::string count = find_.text().empty() ? std::string()
                            : total == 0         ? "No results"
                            : current == 0
                                ? std::to_string(total) + " found"
                                : std::to_string(current) + " of " + std::to_string(total);
  // The count space has a minimum width, so for short counts the find field keeps the same width
  // as the count text changes.
  const double count_w = std::max(renderer.measure(count, 11), em(48.0));
  // The find field takes what is left of the row; `max` keeps its right edge from crossing its
  // left when the bar is narrow.
  rects_.find = {box_.x0 + PAD, y0, std::max(rects_.match_case.x0 - 10 - count_w, box_.x0 + PAD),
                 y0 + b};
  field(find_, rects_.find, "Find");
  // The danger colour is used only when there is a query and nothing matched; the empty count
  // falls to the muted colour.
  renderer.draw_text(scene, count, total == 0 && !count.empty() ? c.danger : c.text_muted,
                     {rects_.find.x1 + 6, y0 + (b - renderer.line_height(11)) / 2}, 11);
  button(rects_.match_case, "Aa", options_.match_case);
  button(rects_.whole_word, "\u2423", options_.whole_word);
  button(rects_.previous, "\u2191", false);
  button(rects_.next, "\u2193", false);
  button(rects_.close, "\u2715", false);

  if (replace_shown_) {
    const double y1 = y0 + row_height;
    // Each replace button is at least 40 or 64 wide, and wider when its label needs it.
    const double all_width = std::max(40.0, renderer.measure("All", 12) + 20);
    const double one_width = std::max(64.0, renderer.measure("Replace", 12) + 20);
    rects_.replace_all = {right - all_width, y1, right, y1 + b};
    rects_.replace_one = {rects_.replace_all.x0 - 4 - one_width, y1, rects_.replace_all.x0 - 4,
                          y1 + b};
    rects_.replace = {box_.x0 + PAD, y1, std::max(rects_.replace_one.x0 - 8, box_.x0 + PAD),
                      y1 + b};
    field(replace_, rects_.replace, "Replace");
    Button::paint(scene, renderer, theme, rects_.replace_one, "Replace", ButtonStyle::Secondary,
                  false);
    Button::paint(scene, renderer, theme, rects_.replace_all, "All", ButtonStyle::Secondary, false);
  } else {
    // The hidden row's rects are zeroed, so `press` cannot hit invisible replace buttons.
    rects_.replace = rects_.replace_one = rects_.replace_all = {};
  }
}

// ---- Input -------------------------------------------------------------------------

FindRequest FindBar::press(Point p) {
  // The toggles flip an option and ask for a new search with it; the checks run in order, so the
  // first rect that holds the point decides.
  if (rects_.match_case.contains(p)) {
    options_.match_case = !options_.match_case;
    return FindRequest::Search;
  }
  if (rects_.whole_word.contains(p)) {
    options_.whole_word = !options_.whole_word;
    return FindRequest::Search;
  }
  if (rects_.previous.contains(p)) return FindRequest::Previous;
  if (rects_.next.contains(p)) return FindRequest::Next;
  if (rects_.close.contains(p)) {
    close();
    return FindRequest::Close;
  }
  if (rects_.replace_one.contains(p)) return FindRequest::Replace;
  if (rects_.replace_all.contains(p)) return FindRequest::ReplaceAll;
  if (rects_.replace.contains(p)) {
    replace_.set_focused(true);
    find_.set_focused(false);
    return FindRequest::None;
  }
  // Any other point inside the bar, including the find field itself, focuses the find field.
  focus_find();
  return FindRequest::None;
}

// `used` starts true, and only keys that fall through the switch reset it, so every case that
// returns has used the key.
FindRequest FindBar::key(const KeyPress& key, const Event& event, bool& used) {
  const bool alt = (event.modifiers & mods::ALT) != 0;
  used = true;
  switch (key.key) {
    case Key::Escape:
      close();
      return FindRequest::Close;
    case Key::Enter:
      if (replace_.focused()) {
        // Ctrl/Super+Alt+Enter in the replace field replaces all; plain Enter there replaces one.
        return event.ctrl_or_super() && alt ? FindRequest::ReplaceAll : FindRequest::Replace;
      }
      // In the find field, Enter goes to the next match and Shift+Enter to the previous one.
      return event.shift() ? FindRequest::Previous : FindRequest::Next;
    case Key::Tab:
      // Tab swaps focus between the two fields only while replace is shown, but it is used either
      // way, so it never leaves the bar.
      if (replace_shown_) {
        const bool to_replace = find_.focused();
        find_.set_focused(!to_replace);
        replace_.set_focused(to_replace);
      }
      return FindRequest::None;
    case Key::Up:
      return FindRequest::Previous;
    case Key::Down:
      return FindRequest::Next;
    case Key::Character:
      // Alt+C toggles match case and Alt+W toggles whole word; with Ctrl or Super held they go on
      // to the focused field.
      if (alt && !event.ctrl_or_super() && (key.character == U'c' || key.character == U'w')) {
        if (key.character == U'c') {
          options_.match_case = !options_.match_case;
        } else {
          options_.whole_word = !options_.whole_word;
        }
        return FindRequest::Search;
      }
      break;
    default:
      break;
  }
  used = false;
  return FindRequest::None;
}

FindRequest FindBar::handle_event(const Event& event, bool& used) {
  used = false;
  if (!open_) return FindRequest::None;
  if (const auto* p = std::get_if<PointerPress>(&event.kind)) {
    // Presses outside the bar are not used, so the editor can handle them.
    if (!box_.contains(p->pos)) return FindRequest::None;
    used = true;
    const FindRequest request = press(p->pos);
    // After the bar's own handling, the press also goes to the focused field, so clicking in a
    // field reaches that field's own handling.
    if (find_.focused()) find_.handle_event(event);
    if (replace_.focused()) replace_.handle_event(event);
    return request;
  }
  if (!has_keyboard()) return FindRequest::None;
  if (const auto* k = std::get_if<KeyPress>(&event.kind)) {
    const FindRequest request = key(*k, event, used);
    if (used) return request;
  }
  // Events the bar did not use go to the find field when it has focus, otherwise to the replace
  // field. Only a change in the find text asks for a search; editing the replace text does not.
  TextInput& input = find_.focused() ? find_ : replace_;
  const std::string before = find_.text();
  used = input.handle_event(event);
  return find_.text() != before ? FindRequest::Search : FindRequest::None;
}

// ---- Accessibility ---------------------------------------------------------------

std::optional<AccessNode> FindBar::accessibility(std::string_view prefix, std::size_t current,
                                                 std::size_t total) const {
  if (!open_) return std::nullopt;
  const std::string p(prefix);
  AccessNode bar("toolbar", replace_shown_ ? "Find and replace" : "Find");
  bar.with_id(p + ".find-bar").with_bounds(box_);
  // A description is added only when there is a query, giving "No results" or the current
  // position, such as "3 of 7".
  if (!find_.text().empty()) {
    bar.with_description(total == 0 ? "No results"
                                    : std::to_string(current) + " of " + std::to_string(total));
  }
  AccessNode find("text field", "Find");
  find.with_id(p + ".find").with_value(find_.text()).with_bounds(rects_.find);
  if (find_.focused()) find.with_state("focused");
  bar.add_child(std::move(find));
  // Toggles report a "checked" state only while their option is on.
  const auto toggle = [&](const char* id, const char* label, bool on, const Rect& r) {
    AccessNode node("toggle button", label);
    node.with_id(p + id).with_bounds(r);
    if (on) node.with_state("checked");
    bar.add_child(std::move(node));
  };
  toggle(".find-case", "Match case", options_.match_case, rects_.match_case);
  toggle(".find-word", "Whole word", options_.whole_word, rects_.whole_word);
  const auto button = [&](const char* id, const char* label, const Rect& r) {
    AccessNode node("button", label);
    node.with_id(p + id).with_bounds(r);
    bar.add_child(std::move(node));
  };
  button(".find-previous", "Previous match", rects_.previous);
  button(".find-next", "Next match", rects_.next);
  button(".find-close", "Close find", rects_.close);
  if (replace_shown_) {
    AccessNode replace("text field", "Replace with");
    replace.with_id(p + ".replace").with_value(replace_.text()).with_bounds(rects_.replace);
    if (replace_.focused()) replace.with_state("focused");
    bar.add_child(std::move(replace));
    button(".replace-one", "Replace", rects_.replace_one);
    button(".replace-all", "Replace all", rects_.replace_all);
  }
  return bar;
}

// `used` is set to whether the bar is open; `refuse` turns it false for any action the bar does
// not take.
FindRequest FindBar::action(std::string_view suffix, ActionKind kind,
                            const std::optional<std::string>& value, bool& used) {
  const auto refuse = [&used] {
    used = false;
    return FindRequest::None;
  };
  used = open_;
  if (!open_) return FindRequest::None;
  // The replace field refuses actions while hidden. Setting a value searches only for the find
  // field, and any other action on a field just moves focus to it.
  if (suffix == ".find" || suffix == ".replace") {
    TextInput& input = suffix == ".find" ? find_ : replace_;
    if (suffix == ".replace" && !replace_shown_) return refuse();
    if (kind == ActionKind::SetValue && value) {
      input.set_text(*value);
      return suffix == ".find" ? FindRequest::Search : FindRequest::None;
    }
    find_.set_focused(&input == &find_);
    replace_.set_focused(&input == &replace_);
    return FindRequest::None;
  }
  // The option toggles accept Default or Toggle actions, while the plain buttons below accept only
  // Default.
  if (kind != ActionKind::Default && kind != ActionKind::Toggle) return refuse();
  if (suffix == ".find-case") {
    options_.match_case = !options_.match_case;
    return FindRequest::Search;
  }
  if (suffix == ".find-word") {
    options_.whole_word = !options_.whole_word;
    return FindRequest::Search;
  }
  if (kind != ActionKind::Default) return refuse();
  if (suffix == ".find-next") return FindRequest::Next;
  if (suffix == ".find-previous") return FindRequest::Previous;
  if (suffix == ".find-close") {
    close();
    return FindRequest::Close;
  }
  // The replace buttons act only while their row is shown; other suffixes are refused.
  if (replace_shown_ && suffix == ".replace-one") return FindRequest::Replace;
  if (replace_shown_ && suffix == ".replace-all") return FindRequest::ReplaceAll;
  return refuse();
}

}  // namespace vumo_ui
