// host/ui/events.h
//
// Input events as the application widget receives them: positions in
// logical units (already divided by the display scale), keys with their
// modifiers, typed text and input-method compositions, wheel deltas in
// pixels or lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/gfx/geometry.h"

namespace vumo_ui {

namespace mods {
inline constexpr unsigned SHIFT = 1;
inline constexpr unsigned CTRL = 2;
inline constexpr unsigned ALT = 4;
inline constexpr unsigned SUPER = 8;
}  // namespace mods

enum class PointerButton { Left, Middle, Right };

// The pointer shape a widget asks for over its area.
enum class CursorShape { Default, Text, Pointer };

enum class Key {
  Character,  // a key that types a character; see KeyPress::character
  Enter,
  Escape,
  Tab,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Other
};

struct PointerMove {
  Point pos;
};
struct PointerPress {
  Point pos;
  PointerButton button = PointerButton::Left;
  int clicks = 1;
};
struct PointerRelease {
  Point pos;
  PointerButton button = PointerButton::Left;
};
// Exactly one of the two deltas is set. Positive y scrolls content up
// (the wheel turned away from the user), as SDL reports it.
struct Wheel {
  Point pos;
  std::optional<Point> pixel_delta;
  std::optional<Point> line_delta;
};
struct KeyPress {
  Key key = Key::Other;
  // For Key::Character: the key's character, lower case for letters.
  char32_t character = 0;
  bool repeat = false;
};
struct KeyRelease {
  Key key = Key::Other;
  char32_t character = 0;
};
// Committed text, as typed. (Named apart from the TextInput widget of
// widgets.h, which shares the namespace.)
struct TextInputEvent {
  std::string text;
};
// An input method's composition in progress (pre-edit); empty text ends it.
struct TextEditing {
  std::string text;
  int cursor = 0;
};

using EventKind = std::variant<PointerMove, PointerPress, PointerRelease, Wheel, KeyPress,
                               KeyRelease, TextInputEvent, TextEditing>;

struct Event {
  EventKind kind;
  unsigned modifiers = 0;  // mods::SHIFT | mods::CTRL | …

  [[nodiscard]] bool ctrl_or_super() const { return (modifiers & (mods::CTRL | mods::SUPER)) != 0; }
  [[nodiscard]] bool shift() const { return (modifiers & mods::SHIFT) != 0; }
};

}  // namespace vumo_ui
