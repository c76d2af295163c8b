// host/ui/code_editor_completion.h
//
// The code editor's completion list: what a completion source offers at the
// caret, shown below it (above when there is no room), one entry selected.
// The editor asks its source after typing and on Ctrl+Space and keeps the
// list in step while the user types on; Up/Down/Page Up/Page Down choose,
// Enter or Tab accepts, Escape closes. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"

namespace vumo_ui {

struct EditorCompletion {
  std::string label;   // shown
  std::string insert;  // replaces the text from `from` to the caret
  std::string detail;  // shown muted on the right
};

struct EditorCompletions {
  std::size_t from = 0;  // byte offset where the replaced text starts
  std::vector<EditorCompletion> items;
};

// What may be typed at byte offset `caret` of `text`; `explicit_request`
// when the user asked (Ctrl+Space) rather than typed.
using CompletionSource = std::function<EditorCompletions(std::string_view text, std::size_t caret,
                                                         bool explicit_request)>;

class CompletionPopup {
 public:
  static constexpr std::size_t VISIBLE_ROWS = 8;

  [[nodiscard]] bool is_open() const { return !items_.empty(); }
  [[nodiscard]] bool explicit_request() const { return explicit_; }
  [[nodiscard]] std::size_t from() const { return from_; }
  [[nodiscard]] const std::vector<EditorCompletion>& items() const { return items_; }
  [[nodiscard]] std::size_t selected() const { return selected_; }
  [[nodiscard]] const EditorCompletion* current() const {
    return selected_ < items_.size() ? &items_[selected_] : nullptr;
  }

  // Shows `found` (closes on an empty list), keeping the selected label
  // when it is still offered.
  void show(EditorCompletions found, bool explicit_request);
  void close();
  // Moves the selection by `delta` rows, clamped (Page Up/Down: a page).
  void move(std::ptrdiff_t delta);
  void select(std::size_t index) {
    if (index < items_.size()) selected_ = index;
  }

  // Draws the list under (or above) the caret box `caret` inside `bounds`.
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& caret,
            const Rect& bounds);
  // The entry under `p` in the last drawn list.
  [[nodiscard]] std::optional<std::size_t> item_at(Point p) const;
  [[nodiscard]] bool contains(Point p) const { return is_open() && box_.contains(p); }
  // A list node (id `prefix` + ".completion") with one item per entry
  // (".completion:{i}"), or none while closed.
  [[nodiscard]] std::optional<AccessNode> accessibility(std::string_view prefix) const;

 private:
  std::vector<EditorCompletion> items_;
  std::size_t from_ = 0;
  std::size_t selected_ = 0;
  std::size_t first_ = 0;  // the first visible row
  bool explicit_ = false;
  Rect box_;
  double row_height_ = 22;
};

}  // namespace vumo_ui
