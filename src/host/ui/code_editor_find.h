// host/ui/code_editor_find.h
//
// The code editor's find and replace bar: a find field, an optional replace
// field, the match-case and whole-word options, the match count and the
// buttons, drawn over the editor's top right corner. The bar only holds its
// fields and reports what the user asked for (FindRequest); the editor does
// the searching, selecting and replacing. UI thread only.
#pragma once

#include <cstddef>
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
#include "host/ui/events.h"
#include "host/ui/widgets.h"

namespace vumo_ui {

struct FindOptions {
  bool match_case = false;  // off: ASCII letters match either case
  bool whole_word = false;  // the match neither starts nor ends inside a word
  friend bool operator==(const FindOptions&, const FindOptions&) = default;
};

// Byte ranges [first, second) of the matches of `query` in `text`, left to
// right and not overlapping; none for an empty query. Words are those of
// utf8::word_byte.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> find_matches(std::string_view text,
                                                                            std::string_view query,
                                                                            FindOptions options);

// What an input on the bar asks of the editor.
enum class FindRequest {
  None,        // nothing for the editor (the event may still have been used)
  Search,      // the query or an option changed: select the first match from the start point
  Next,        // the next match after the selection
  Previous,    // the match before the selection
  Replace,     // replace the selected match, then select the next
  ReplaceAll,  // replace every match as one edit
  Close,       // the bar closed; the text has the keyboard again
};

class FindBar {
 public:
  FindBar();

  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] bool replace_shown() const { return replace_shown_; }
  // Opens the bar (with the replace row when `replace`) with the keyboard in
  // the find field, or in the replace field when the bar already showed the
  // find field with a query and `replace` asks for it. `seed` (a one-line
  // selection) becomes the query.
  void open(bool replace, std::optional<std::string> seed);
  void close();
  // True while one of the bar's fields has the keyboard.
  [[nodiscard]] bool has_keyboard() const {
    return open_ && (find_.focused() || replace_.focused());
  }
  // Gives the keyboard to the bar's find field.
  void focus_find();
  // The text below takes the keyboard (a press in it); the bar stays open.
  void release_keyboard() {
    find_.set_focused(false);
    replace_.set_focused(false);
  }

  [[nodiscard]] const std::string& query() const { return find_.text(); }
  [[nodiscard]] const std::string& replacement() const { return replace_.text(); }
  [[nodiscard]] FindOptions options() const { return options_; }
  void set_query(std::string query) { find_.set_text(std::move(query)); }
  void set_replacement(std::string text) { replace_.set_text(std::move(text)); }
  void set_options(FindOptions options) { options_ = options; }

  // Draws the bar inside `editor` (top right); `current` is the 1-based
  // number of the selected match (0: none selected) of `total`.
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& editor,
            std::size_t current, std::size_t total);
  // A key or text event while the bar has the keyboard, or a press inside
  // the bar. `used` tells whether the event was the bar's.
  FindRequest handle_event(const Event& event, bool& used);
  [[nodiscard]] bool contains(Point p) const { return open_ && box_.contains(p); }

  // The bar's nodes (ids `prefix` + ".find", ".replace", ".find-case",
  // ".find-word", ".find-next", ".find-previous", ".replace-one",
  // ".replace-all", ".find-close"), or none while closed.
  [[nodiscard]] std::optional<AccessNode> accessibility(std::string_view prefix,
                                                        std::size_t current,
                                                        std::size_t total) const;
  // An action on one of those ids (without the prefix); `used` tells
  // whether the id was the bar's.
  FindRequest action(std::string_view suffix, ActionKind kind,
                     const std::optional<std::string>& value, bool& used);

 private:
  struct Rects {
    Rect find, replace, match_case, whole_word, previous, next, close, replace_one, replace_all;
  };
  FindRequest press(Point p);
  FindRequest key(const KeyPress& key, const Event& event, bool& used);

  bool open_ = false;
  bool replace_shown_ = false;
  FindOptions options_;
  TextInput find_;
  TextInput replace_;
  Rect box_;
  Rects rects_;
};

}  // namespace vumo_ui
