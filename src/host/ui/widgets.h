// host/ui/widgets.h
//
// The small widgets the program composes: single-line text input, painted
// buttons, the empty state, the status bubble and the sidebar flap state.
// All are used on the UI thread only. The code editor is in code_editor.h.
#pragma once

#include <chrono>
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

namespace vumo_ui {

using Instant = std::chrono::steady_clock::time_point;

// The clipboard: the desktop's once a window installed it, a fake in tests,
// else a string of this process.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  [[nodiscard]] virtual std::string get() = 0;
  virtual void set(std::string_view text) = 0;
};
// The process-wide clipboard the widgets use; tests may install their own.
Clipboard& clipboard();
void set_clipboard(Clipboard* clipboard);  // nullptr restores the default

// A single-line text field. The owner draws its box and sets the focused
// flag; the input draws its text, caret and selection inside the box and
// edits on key, text and pointer events while focused.
class TextInput {
 public:
  [[nodiscard]] static TextInput local();
  TextInput&& with_id(std::string id) &&;
  TextInput&& with_initial_value(std::string text) &&;
  // Masked (password) mode: every character is drawn as a bullet and the
  // text is never copied to the clipboard.
  TextInput&& masked(bool on = true) &&;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  void set_text(std::string text);  // caret to the end, selection cleared
  // Selects the whole text, so that typing replaces it.
  void select_all() {
    anchor_ = 0;
    caret_ = text_.size();
  }
  [[nodiscard]] bool is_masked() const { return masked_; }
  [[nodiscard]] bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }

  // Draws inside `inner` (the box less its padding), text size 13.
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& inner);
  // True when the event was used (always false while not focused, except a
  // press inside the box, which places the caret).
  bool handle_event(const Event& event);
  // Where the input method's candidate window should go (the caret of the
  // last frame), while focused.
  [[nodiscard]] std::optional<Rect> ime_rect() const;

 private:
  std::string id_;
  std::string text_;
  bool masked_ = false;
  bool focused_ = false;
  std::size_t caret_ = 0;   // byte offset, on a character boundary
  std::size_t anchor_ = 0;  // selection anchor, == caret_ when none
  Rect last_inner_;
  double scroll_ = 0;
  TextRenderer* last_renderer_ = nullptr;
  bool selecting_ = false;   // left button held after a press in the box
  std::string composition_;  // input method pre-edit, shown at the caret
  Rect caret_rect_;          // of the last frame

  [[nodiscard]] std::string display_text() const;
  [[nodiscard]] std::size_t caret_at(double x) const;
  void replace_selection(std::string_view insert);
  [[nodiscard]] bool has_selection() const { return caret_ != anchor_; }
};

enum class ButtonStyle { Primary, Secondary };

struct Button {
  // Paints a button with its label centred, size 12.
  static void paint(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect,
                    std::string_view label, ButtonStyle style, bool hovered);
};

// Title, text and one action button, centred in its area.
class EmptyState {
 public:
  EmptyState(std::string title, std::string text, std::string action_label, std::string action_id);
  void layout(const Rect& area);
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme);
  // True when the event was used; a left press on the button sets the
  // pressed flag.
  bool handle_event(const Event& event);
  // The pressed flag, cleared by reading.
  [[nodiscard]] bool take_pressed();
  [[nodiscard]] AccessNode accessibility() const;
  [[nodiscard]] const std::string& action_id() const { return action_id_; }
  // An accessibility action: the default or focus action on the button's
  // id presses it. True when handled.
  bool action(std::string_view control_id, ActionKind kind);
  // The button's rectangle of the last layout or frame.
  [[nodiscard]] const Rect& button_rect() const { return button_; }

 private:
  void place(TextRenderer* renderer);

  std::string title_, text_, action_label_, action_id_;
  Rect area_, button_;
  bool hovered_ = false;
  bool pressed_ = false;
  TextRenderer* renderer_ = nullptr;  // of the last frame, for measuring
  std::vector<std::string> lines_;    // the text wrapped to the area
  double title_top_ = 0;
  double text_top_ = 0;
};

// A pill in the corner that fades in when poked and out after a while
// unless hovered.
class StatusBubble {
 public:
  static constexpr std::chrono::milliseconds FADE_IN{150};
  static constexpr std::chrono::milliseconds HOLD{2500};
  static constexpr std::chrono::milliseconds FADE_OUT{400};

  void poke(Instant now);
  // Hovering keeps the bubble at full opacity; leaving starts the hold
  // again. The one-argument form takes the clock's current time.
  void set_hover(bool hovered);
  void set_hover(bool hovered, Instant now);
  // Opacity 0…1 at `now`.
  [[nodiscard]] double alpha(Instant now) const;
  // True while the fade is still moving.
  [[nodiscard]] bool needs_frame(Instant now) const;
  // When the opacity next starts to change without input (the end of the
  // hold), so an idle loop can sleep until then; none when it never will.
  [[nodiscard]] std::optional<Instant> next_change(Instant now) const;
  // Width and height of the pill for `text` at `size`.
  [[nodiscard]] static std::pair<double, double> pill_size(TextRenderer& renderer,
                                                           std::string_view text, double size);
  static void draw_pill(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& rect,
                        std::string_view text, double size, double alpha);

 private:
  std::optional<Instant> poked_;
  bool hovered_ = false;
};

// Sidebar flap: the program stores the revealed amount and the flags; the
// host eases the amount for drawing.
struct FlapState {
  enum class Open { Closed, Open, Automatic };
  enum class Decision { Narrow, Wide };

  double revealed = 1.0;
  Open open = Open::Automatic;
  std::optional<Decision> last_decision;
  bool wide_preference_open = true;

  // The revealed amount eased, 0…1.
  [[nodiscard]] double reveal() const;
  // The sliding position, 0 (hidden) … 1 (in place).
  [[nodiscard]] double slide() const;
};

}  // namespace vumo_ui
