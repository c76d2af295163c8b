// host/ui/code_editor_completion.cpp — the completion list, and the code
// editor's side of it: when to ask the source, keys, accepting.
#include "host/ui/code_editor_completion.h"

#include <algorithm>

#include "host/ui/code_editor.h"
#include "host/ui/utf8_edit.h"

namespace vumo_ui {

namespace {
constexpr double LIST_WIDTH = 360;
constexpr double TEXT_SIZE = 12.5;
constexpr double DETAIL_SIZE = 11;
}  // namespace

// ---- The list ------------------------------------------------------------------------

void CompletionPopup::show(EditorCompletions found, bool explicit_request) {
  // The label is captured before `items_` is replaced, because `current()` points into the old
  // list; it stays empty when nothing is selected, so an empty label never restores a selection.
  std::string keep = current() != nullptr ? current()->label : std::string();
  items_ = std::move(found.items);
  from_ = found.from;
  explicit_ = explicit_request;
  selected_ = 0;
  // Every entry whose label equals the kept one sets `selected_`, so with duplicate labels the
  // last of them wins; with no match the selection falls back to row 0.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!keep.empty() && items_[i].label == keep) selected_ = i;
  }
  // `first_` survives from the previous list. It is pulled back to the selection, then pushed
  // forward so the selection is within `VISIBLE_ROWS` rows: selected 10, first 0 gives first 10 +
  // 1 - 8 = 3.
  first_ = std::min(first_, selected_);
  if (selected_ >= first_ + VISIBLE_ROWS) first_ = selected_ + 1 - VISIBLE_ROWS;
}

// Emptying `items_` is what makes `is_open()` false; the zeroed box also keeps `contains` false
// until the next draw.
void CompletionPopup::close() {
  items_.clear();
  selected_ = first_ = 0;
  explicit_ = false;
  box_ = {};
}

// Out-of-range moves stop at the ends. With 10 items and 3 selected, Page Down (+8) gives 11,
// clamped to 9, and `first_` becomes 9 + 1 - 8 = 2.
void CompletionPopup::move(std::ptrdiff_t delta) {
  if (items_.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(items_.size()) - 1;
  selected_ = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(selected_) + delta, 0, last));
  if (selected_ < first_) first_ = selected_;
  if (selected_ >= first_ + VISIBLE_ROWS) first_ = selected_ + 1 - VISIBLE_ROWS;
}

void CompletionPopup::draw(Scene& scene, TextRenderer& renderer, const Theme& theme,
                           const Rect& caret, const Rect& bounds) {
  if (items_.empty()) return;
  const Colors& c = theme.colors;
  // The row height is measured here and kept, so `item_at` maps points using the height of the
  // last drawn list.
  row_height_ = std::ceil(renderer.line_height(TEXT_SIZE) + 6);
  const std::size_t rows = std::min(items_.size(), VISIBLE_ROWS);
  const double height = static_cast<double>(rows) * row_height_ + 4;
  const double width = std::min(LIST_WIDTH, bounds.width());
  // The list starts 8 to the left of the caret and is kept inside `bounds`; the inner `max` keeps
  // the clamp range valid when `bounds` is narrower than the list.
  double x0 = std::clamp(caret.x0 - 8, bounds.x0, std::max(bounds.x0, bounds.x1 - width));
  double y0 = caret.y1 + 2;
  // The list flips above the caret only when it would overflow the bottom and fits above;
  // otherwise it stays below even if clipped.
  if (y0 + height > bounds.y1 && caret.y0 - 2 - height >= bounds.y0) y0 = caret.y0 - 2 - height;
  box_ = {x0, y0, x0 + width, y0 + height};
  scene.fill_rounded_rect(box_, corner_radius(box_, 6), c.surface);
  scene.stroke_rounded_rect(box_, corner_radius(box_, 6), c.border_focus, 1);
  for (std::size_t k = 0; k < rows; ++k) {
    const std::size_t i = first_ + k;
    if (i >= items_.size()) break;
    const Rect row{x0 + 2, y0 + 2 + static_cast<double>(k) * row_height_, x0 + width - 2,
                   y0 + 2 + static_cast<double>(k + 1) * row_height_};
    if (i == selected_) scene.fill_rounded_rect(row, 4, c.accent.with_alpha_f(0.3));
    // The detail text gets at most 45% of the width, and the label gets what is left minus 24 of
    // padding.
    const double detail_w = std::min(renderer.measure(items_[i].detail, DETAIL_SIZE), width * 0.45);
    renderer.draw_text(scene, items_[i].label, c.text, {row.x0 + 8, row.y0 + 3}, TEXT_SIZE,
                       row.width() - detail_w - 24);
    renderer.draw_text(scene, items_[i].detail, c.text_muted, {row.x1 - 8 - detail_w, row.y0 + 4},
                       DETAIL_SIZE, detail_w);
  }
}

std::optional<std::size_t> CompletionPopup::item_at(Point p) const {
  if (!contains(p)) return std::nullopt;
  // The 2 of top padding would give a negative row, which `max` turns into row 0.
  const auto row = static_cast<std::size_t>(std::max(0.0, (p.y - box_.y0 - 2) / row_height_));
  const std::size_t index = first_ + row;
  // Points in the bottom padding give row 8 or more, and rows past a short list give indexes past
  // the end; both find no entry.
  if (row >= VISIBLE_ROWS || index >= items_.size()) return std::nullopt;
  return index;
}

// Every entry is exposed, not only the visible rows, with one-based positions such as 3 of 12.
std::optional<AccessNode> CompletionPopup::accessibility(std::string_view prefix) const {
  if (items_.empty()) return std::nullopt;
  const std::string p(prefix);
  AccessNode list("list", "Completions");
  list.with_id(p + ".completion").with_bounds(box_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    AccessNode item("list item", items_[i].label);
    item.with_id(p + ".completion:" + std::to_string(i))
        .with_description(items_[i].detail)
        .with_position(i + 1, items_.size());
    if (i == selected_) item.with_state("selected");
    list.add_child(std::move(item));
  }
  return list;
}

// ---- The editor's side ----------------------------------------------------------------

void CodeEditor::refresh_completion(bool explicit_request) {
  // Without a source the popup is left as it was.
  if (!completion_source_) return;
  EditorCompletions found = completion_source_(text_, caret_, explicit_request);
  // A `from` past the caret would make an inverted replace range, so that answer closes the list
  // like an empty one.
  if (found.from > caret_ || found.items.empty()) {
    completion_.close();
    return;
  }
  completion_.show(std::move(found), explicit_request);
}

void CodeEditor::accept_completion() {
  const EditorCompletion* item = completion_.current();
  if (item == nullptr) return;
  // `min` keeps the range ordered when the caret sits before `from`.
  const std::size_t from = std::min(completion_.from(), caret_);
  // A copy is needed because `close()` clears `items_`, which `item` points into.
  const std::string insert = item->insert;
  completion_.close();
  // `can_merge_` is cleared on both sides of `replace`, so the accepted text is not merged with
  // the edit before it or the one after it.
  can_merge_ = false;
  replace(from, caret_, insert, EditKind::Other);
  can_merge_ = false;
}

bool CodeEditor::completion_key(const KeyPress& key, const Event& event) {
  if (!completion_.is_open()) return false;
  // Keys with Ctrl, Super or Alt are left to the editor even while the list is open.
  if (event.ctrl_or_super() || (event.modifiers & mods::ALT) != 0) return false;
  switch (key.key) {
    case Key::Up:
      completion_.move(-1);
      return true;
    case Key::Down:
      completion_.move(1);
      return true;
    case Key::PageUp:
      completion_.move(-static_cast<std::ptrdiff_t>(CompletionPopup::VISIBLE_ROWS));
      return true;
    case Key::PageDown:
      completion_.move(static_cast<std::ptrdiff_t>(CompletionPopup::VISIBLE_ROWS));
      return true;
    case Key::Enter:
    case Key::Tab:
      // Shift+Enter and Shift+Tab are not taken, so the editor handles them as usual.
      if (event.shift()) return false;
      accept_completion();
      return true;
    default:
      return false;
  }
}

bool CodeEditor::completion_open() const {
  return completion_.is_open();
}

}  // namespace vumo_ui
