// host/ui/code_editor.h
//
// A multi-line code editor: caret and selection by keyboard and mouse, word
// and line movement, Home/End/PageUp/PageDown, clipboard, undo/redo, input
// methods, scrolling, a line-number gutter, and highlighting of SQL
// keywords, strings, comments and numbers. Find and replace (Ctrl+F,
// Ctrl+H, F3), line comments (Ctrl+/), indenting and outdenting lines (Tab,
// Shift+Tab), duplicating lines (Ctrl+D) and the highlight of the bracket
// matching the one at the caret. Its text is local until bound to a
// TextSource (the shared document's text), after which every edit goes to
// the source and pull() brings in changes made elsewhere. UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/code_editor_completion.h"
#include "host/ui/code_editor_find.h"
#include "host/ui/events.h"
#include "host/ui/sql_highlight.h"
#include "host/ui/text_source.h"

namespace vumo_ui {

enum class Language { Plain, Sql };

// A stretch of the text drawn with a background of its own (a statement
// being run, a statement that failed), below the selection.
struct TextMark {
  std::size_t begin = 0;  // byte offsets
  std::size_t end = 0;
  Color color;
  friend bool operator==(const TextMark&, const TextMark&) = default;
};

class CodeEditor {
 public:
  [[nodiscard]] static CodeEditor local();
  CodeEditor&& with_language(Language language) &&;
  CodeEditor&& with_id(std::string id) &&;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  // Replaces the whole text as one undoable edit (through the source when bound).
  void set_text(std::string_view text);
  // The caret as a character index, and the selected text (empty without a selection).
  [[nodiscard]] std::size_t caret() const;
  [[nodiscard]] std::string selected_text() const;
  // Selects from character `anchor` to character `caret` (clamped to the text).
  void set_selection(std::size_t anchor, std::size_t caret);
  // The selection's anchor as a character index (the caret without a selection).
  [[nodiscard]] std::size_t anchor() const;
  // The caret and the selection as byte offsets into text(); the selection
  // is [first, second), empty without one.
  [[nodiscard]] std::size_t caret_byte() const { return caret_; }
  [[nodiscard]] std::pair<std::size_t, std::size_t> selection_bytes() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
  }
  // Marks to draw from now on (replacing the previous ones); offsets past
  // the text are clipped to it.
  void set_marks(std::vector<TextMark> marks) { marks_ = std::move(marks); }
  [[nodiscard]] const std::vector<TextMark>& marks() const { return marks_; }

  // Binds the editor to `source` (not owned; may be rebound each frame to
  // the same object; it must outlive the binding or be replaced by another
  // source or nullptr first). The editor adopts the source's text; edits go
  // to the source from now on.
  void bind_text(TextSource* source);
  // Replaces the local text by the source's when it changed, keeping the
  // caret where it can.
  void pull();
  // True when the text changed through this editor since the last call.
  [[nodiscard]] bool take_dirty();
  // Why the bound source last refused an edit (the editor's text stayed as
  // it was), once; none when nothing was refused since the last call.
  [[nodiscard]] std::optional<std::string> take_refusal();

  [[nodiscard]] bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }

  // A span of the text marked as faulty (byte offsets [first, second)),
  // drawn over any marks with a wavy underline in the danger colour; an
  // empty span marks a place (the end of the text where more was
  // expected). None: no mark. The owner sets it each frame; offsets past the
  // text are ignored.
  void set_marked(std::optional<std::pair<std::size_t, std::size_t>> span) { marked_ = span; }
  [[nodiscard]] const std::optional<std::pair<std::size_t, std::size_t>>& marked() const {
    return marked_;
  }
  // Puts the caret at byte `offset` (the start of the character there; the
  // end of the text at most) without a selection, and scrolls it into view.
  void place_caret(std::size_t offset);

  // Draws the editor into `rect` (background, gutter, text, selection, caret).
  void draw_embedded(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect);
  // Draws what floats above the editor (the input method's composition).
  void draw_overlay(Scene& scene, TextRenderer& renderer, const Theme& theme);
  // True when the event was used.
  bool handle_event(const Event& event);
  [[nodiscard]] CursorShape cursor(Point pointer) const;
  // Where the input method's candidate window should go.
  [[nodiscard]] std::optional<Rect> ime_rect() const;

  // ---- Find and replace -------------------------------------------------------
  // Opens the find bar (with the replace field when `replace`); a selection
  // within one line becomes the query. The bar takes the keyboard.
  void open_find(bool replace);
  [[nodiscard]] const FindBar& find_bar() const { return find_; }
  [[nodiscard]] FindBar& find_bar() { return find_; }
  // The matches of the bar's query and options in the text (byte ranges),
  // none while the bar is closed.
  [[nodiscard]] const std::vector<std::pair<std::size_t, std::size_t>>& matches() const;
  // Selects the first match after the selection (before it when
  // `backwards`), wrapping around the text; false when there is none.
  bool find_next(bool backwards = false);
  // Replaces the selection when it is a match and selects the next match;
  // without a selected match it only finds the next. False when nothing
  // was replaced.
  bool replace_next();
  // Replaces every match as one undoable edit; the number replaced.
  std::size_t replace_all();

  // ---- Line commands ------------------------------------------------------------
  // The selected lines (the caret's without a selection; a selection ending
  // at the start of a line leaves that line out) are "the lines" below.
  // Comments the lines out with "-- " at their smallest indentation, or
  // uncomments them when every non-blank one is commented already.
  void toggle_comment();
  // Adds one indentation step to every non-blank line, or removes one (up to
  // two spaces or a tab) when `outdent`.
  void indent_lines(bool outdent);
  // Inserts a copy of the lines below them and moves the selection onto it.
  void duplicate_lines();
  // The bracket just after the caret (else just before it) and its partner,
  // as byte offsets, when the caret is next to a bracket outside strings and
  // comments and the partner exists.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> matching_brackets() const;

  // ---- Completion ---------------------------------------------------------------
  // The source is asked after each typed character and each deletion while
  // the list is open (it decides whether anything is offered), and on
  // Ctrl+Space. Without a source nothing is completed.
  void set_completion_source(CompletionSource source) { completion_source_ = std::move(source); }
  [[nodiscard]] const CompletionPopup& completion() const { return completion_; }
  [[nodiscard]] bool completion_open() const;
  // Asks the source now, as Ctrl+Space does.
  void request_completion() { refresh_completion(true); }
  // Replaces the typed prefix with the selected entry, as one edit.
  void accept_completion();
  // Where the completion list may be drawn (it may leave the editor's rectangle).
  void set_overlay_bounds(const Rect& bounds) { overlay_bounds_ = bounds; }

  // ---- Overlays -----------------------------------------------------------------
  // Escape: closes the completion list, else the find bar; false when
  // neither was open.
  bool dismiss_overlay();
  // The accessibility nodes of the find bar (ids `prefix` + ".find", …) and
  // of the completion list (`prefix` + ".completion:{i}"), those open;
  // actions on them (`suffix` without the prefix).
  [[nodiscard]] std::vector<AccessNode> overlay_accessibility(std::string_view prefix) const;
  bool overlay_action(std::string_view suffix, ActionKind kind,
                      const std::optional<std::string>& value);

 private:
  // One undoable change: `removed` at `pos` became `inserted`.
  struct Edit {
    std::size_t pos;
    std::string removed;
    std::string inserted;
    std::size_t caret_before;
    std::size_t anchor_before;
    std::size_t caret_after;
  };
  enum class EditKind { Typing, Deleting, Other };
  enum class DragMode { Chars, Words, Lines };

  static constexpr std::size_t MAX_UNDO = 1000;

  // Replaces bytes [a, b) with `insert` as one edit; the caret ends after it.
  void replace(std::size_t a, std::size_t b, std::string_view insert, EditKind kind);
  // Changes the text without touching the history (through the source when bound).
  // False (and nothing changed) when the bound source refuses the edit.
  bool apply_raw(std::size_t pos, std::size_t remove, std::string_view insert);
  // Replaces the text by `fresh` (from the source), keeping the caret's
  // character index and the history that lies outside the changed region.
  void adopt(std::string fresh);
  void undo();
  void redo();
  void text_changed();
  bool handle_key(const KeyPress& key, const Event& event);
  void move_caret(std::size_t pos, bool extend);
  void copy_selection();
  void paste();
  void insert_typed(std::string_view typed);

  [[nodiscard]] bool has_selection() const { return caret_ != anchor_; }
  [[nodiscard]] std::size_t line_count() const;
  [[nodiscard]] std::size_t line_of(std::size_t byte) const;
  [[nodiscard]] std::size_t line_start(std::size_t line) const;
  [[nodiscard]] std::size_t line_end(std::size_t line) const;  // before its '\n'
  [[nodiscard]] double x_in_line(std::size_t line, std::size_t byte) const;
  [[nodiscard]] std::size_t byte_at_x(std::size_t line, double x) const;
  [[nodiscard]] std::size_t byte_at(Point p) const;
  [[nodiscard]] double text_left() const;
  [[nodiscard]] double line_top(std::size_t line) const;
  [[nodiscard]] std::size_t page_lines() const;
  [[nodiscard]] std::pair<std::size_t, std::size_t> word_around(std::size_t byte) const;
  void clamp_scroll();
  void reveal_caret();
  // Lines [first, last] that the line commands act on.
  [[nodiscard]] std::pair<std::size_t, std::size_t> selected_lines() const;
  // One line after a line command, and where and by how much it changed.
  struct LineChange {
    std::string text;
    std::size_t column = 0;  // bytes before the change
    std::ptrdiff_t delta = 0;
  };
  // Replaces lines [first, last] (without the final line break) by `lines`
  // as one edit and selects them when `select`, else keeps the caret in its
  // line, moved by a change made before it.
  void replace_lines(std::size_t first, std::size_t last, const std::vector<LineChange>& lines,
                     bool select);
  // Carries out what the find bar asked for.
  void run_find_request(FindRequest request);
  void select_range(std::size_t a, std::size_t b);
  // 1-based number of the match the selection covers exactly, or 0.
  [[nodiscard]] std::size_t current_match() const;
  void draw_matches(Scene& scene, const Theme& theme, std::size_t first, std::size_t last);
  void draw_brackets(Scene& scene, const Theme& theme);
  void ensure_spans() const;
  void refresh_completion(bool explicit_request);
  // Up, Down, Page Up, Page Down, Enter and Tab while the list is open.
  bool completion_key(const KeyPress& key, const Event& event);

  std::string id_;
  Language language_ = Language::Plain;
  std::string text_;
  TextSource* source_ = nullptr;
  std::uint64_t source_revision_ = 0;
  bool dirty_ = false;
  std::optional<std::string> refusal_;  // why the source last refused an edit
  bool focused_ = false;
  std::size_t caret_ = 0;         // byte offset
  std::size_t anchor_ = 0;        // selection anchor
  std::optional<double> goal_x_;  // remembered x for vertical movement
  std::vector<Edit> undo_, redo_;
  EditKind last_kind_ = EditKind::Other;
  bool can_merge_ = false;
  std::string composition_;
  Rect rect_;
  double scroll_y_ = 0;
  double scroll_x_ = 0;
  double line_height_ = 18;
  double gutter_width_ = 40;
  double char_width_hint_ = 7.8;
  double content_width_ = 0;
  bool reveal_pending_ = false;
  bool dragging_ = false;
  DragMode drag_mode_ = DragMode::Chars;
  std::pair<std::size_t, std::size_t> drag_origin_{0, 0};
  TextRenderer* last_renderer_ = nullptr;
  std::vector<std::size_t> line_starts_{0};
  mutable bool spans_valid_ = false;
  mutable std::vector<SqlSpan> spans_;
  std::vector<TextMark> marks_;
  FindBar find_;
  CompletionSource completion_source_;
  CompletionPopup completion_;
  std::optional<Rect> overlay_bounds_;
  std::size_t find_origin_ = 0;  // where a changed query starts searching
  mutable bool matches_valid_ = false;
  mutable std::vector<std::pair<std::size_t, std::size_t>> matches_;
  std::optional<std::pair<std::size_t, std::size_t>> marked_;
};

}  // namespace vumo_ui
