// host/code_editor.h
//
// A multi-line code editor: caret and selection by keyboard and mouse, word
// and line movement, Home/End/PageUp/PageDown, clipboard, undo/redo, input
// methods, scrolling, a line-number gutter, and highlighting of SQL
// keywords, strings, comments and numbers. Its text is local until bound to
// a TextSource (the shared document's text), after which every edit goes to
// the source and pull() brings in changes made elsewhere. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/events.h"
#include "host/geometry.h"
#include "host/scene.h"
#include "host/text.h"
#include "host/text_source.h"
#include "host/colors.h"

namespace vumo_ui {

enum class Language { Plain, Sql };

enum class CursorShape { Default, Text, Pointer };

class CodeEditor {
 public:
  [[nodiscard]] static CodeEditor local();
  CodeEditor&& with_language(Language language) &&;
  CodeEditor&& with_id(std::string id) &&;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  // Replaces the whole text as one undoable edit (through the source when bound).
  void set_text(std::string_view text);

  // Binds the editor to `source` (not owned; may be rebound each frame to
  // the same object). Edits go to the source from now on.
  void bind_text(TextSource* source);
  // Replaces the local text by the source's when it changed, keeping the
  // caret where it can.
  void pull();
  // True when the text changed through this editor since the last call.
  [[nodiscard]] bool take_dirty();

  [[nodiscard]] bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }

  // Draws the editor into `rect` (background, gutter, text, selection, caret).
  void draw_embedded(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect);
  // Draws what floats above the editor (the input method's composition).
  void draw_overlay(Scene& scene, TextRenderer& renderer, const Theme& theme);
  // True when the event was used.
  bool handle_event(const Event& event);
  [[nodiscard]] CursorShape cursor(Point pointer) const;
  // Where the input method's candidate window should go.
  [[nodiscard]] std::optional<Rect> ime_rect() const;

 private:
  struct Edit {
    std::size_t pos;
    std::string removed;
    std::string inserted;
    std::size_t caret_before;
    std::size_t caret_after;
  };

  std::string id_;
  Language language_ = Language::Plain;
  std::string text_;
  TextSource* source_ = nullptr;
  std::uint64_t source_revision_ = 0;
  bool dirty_ = false;
  bool focused_ = false;
  std::size_t caret_ = 0;   // byte offset
  std::size_t anchor_ = 0;  // selection anchor
  std::vector<Edit> undo_, redo_;
  std::string composition_;
  Rect rect_;
  double scroll_y_ = 0;
  double scroll_x_ = 0;
  double line_height_ = 18;
  double gutter_width_ = 40;
  double char_width_hint_ = 7.8;
  bool dragging_ = false;
  TextRenderer* last_renderer_ = nullptr;
};

}  // namespace vumo_ui
