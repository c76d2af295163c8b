// host/atspi/atspi_tree.h
//
// The accessibility tree as the desktop's accessibility bus (AT-SPI2) sees
// it, without any D-Bus: a published AccessNode tree flattened into objects
// with stable object paths, AT-SPI roles, state sets, names, text and
// actions; and the events that lead from one snapshot to the next (focus,
// states, names, text, children). Plain values: built and read on the
// bridge's own thread, tested without a bus.
//
// Object paths: the application's root is ROOT_PATH; a node with a control
// id is /org/a11y/atspi/accessible/<16 hex digits of its access_id>, so it
// keeps its path across snapshots; a node without one takes a path derived
// from its nearest ancestor with an id, its role and its index path below
// it. A control id that appears twice gets a suffix on the later copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gfx/geometry.h"
#include "host/ui/access.h"

namespace vumo_ui::atspi {

inline constexpr char ROOT_PATH[] = "/org/a11y/atspi/accessible/root";
inline constexpr char NULL_PATH[] = "/org/a11y/atspi/null";
inline constexpr char PATH_PREFIX[] = "/org/a11y/atspi/accessible/";

// The protocol's role numbers (AtspiRole) that our role words map to.
namespace role {
inline constexpr std::uint32_t ALERT = 2, CHECK_BOX = 7, COLUMN_HEADER = 10, COMBO_BOX = 11,
                               DIALOG = 16, FRAME = 23, IMAGE = 27, LABEL = 29, LIST = 31,
                               LIST_ITEM = 32, MENU = 33, MENU_ITEM = 35, PAGE_TAB = 37,
                               PAGE_TAB_LIST = 38, PANEL = 39, PASSWORD_TEXT = 40, POPUP_MENU = 41,
                               PROGRESS_BAR = 42, PUSH_BUTTON = 43, RADIO_BUTTON = 44,
                               ROW_HEADER = 47, SCROLL_BAR = 48, SEPARATOR = 50, STATUS_BAR = 54,
                               TABLE = 55, TABLE_CELL = 56, TEXT = 61, TOGGLE_BUTTON = 62,
                               TOOL_BAR = 63, TOOL_TIP = 64, TREE = 65, APPLICATION = 75,
                               ENTRY = 79, HEADING = 83, LINK = 88, TABLE_ROW = 90, TREE_ITEM = 91,
                               NOTIFICATION = 101;
}  // namespace role

// The protocol's state numbers (AtspiStateType); a state set is a bit mask.
namespace state {
inline constexpr unsigned ACTIVE = 1, BUSY = 3, CHECKED = 4, COLLAPSED = 5, DEFUNCT = 6,
                          EDITABLE = 7, ENABLED = 8, EXPANDABLE = 9, EXPANDED = 10, FOCUSABLE = 11,
                          FOCUSED = 12, MODAL = 16, MULTI_LINE = 17, PRESSED = 20, SELECTABLE = 22,
                          SELECTED = 23, SENSITIVE = 24, SHOWING = 25, SINGLE_LINE = 26,
                          VISIBLE = 30, REQUIRED = 33, INVALID_ENTRY = 36, SELECTABLE_TEXT = 38,
                          READ_ONLY = 43;
}  // namespace state
using StateSet = std::uint64_t;
[[nodiscard]] constexpr StateSet bit(unsigned s) {
  return StateSet{1} << s;
}
// The protocol's name of a state ("focused", "multi-line"), as events carry it.
[[nodiscard]] std::string_view state_name(unsigned s);

struct RoleInfo {
  std::uint32_t role;
  std::string_view name;  // the protocol's role name ("push button")
};
// The AT-SPI role of a node: its role word, refined by its states
// ("text field" with "password" is a password text). Unknown words are panels.
[[nodiscard]] RoleInfo role_of(const AccessNode& node);

// What an action of the Action interface sends back to the widget.
struct ActionSlot {
  std::string_view name;  // "click", "activate"
  ActionKind kind;
};

// Text as AT-SPI counts it: offsets in characters (code points).
class CharText {
 public:
  CharText() = default;
  explicit CharText(std::string utf8);
  [[nodiscard]] int length() const { return static_cast<int>(starts_.size()) - 1; }
  [[nodiscard]] const std::string& utf8() const { return text_; }
  // Characters [start, end); end < 0 or past the end means to the end.
  [[nodiscard]] std::string slice(int start, int end) const;
  [[nodiscard]] char32_t at(int offset) const;
  // The protocol's two ways of asking for a piece of text around `offset`:
  // GetStringAtOffset's granularity (0 char, 1 word, 2 sentence, 3 line,
  // 4 paragraph) and Get…Offset's boundary type (0 char, 1 word start,
  // 2 word end, 3 sentence start, 4 sentence end, 5 line start, 6 line
  // end) with `which` -1 before, 0 at, 1 after. Give [start, end).
  [[nodiscard]] std::pair<int, int> at_granularity(int offset, unsigned granularity) const;
  [[nodiscard]] std::pair<int, int> at_boundary(int offset, unsigned boundary, int which) const;

 private:
  [[nodiscard]] bool is_word(int offset) const;
  [[nodiscard]] std::pair<int, int> line_around(int offset) const;
  [[nodiscard]] std::pair<int, int> word_around(int offset) const;

  std::string text_;
  std::vector<std::size_t> starts_{0};  // byte offset of each character, then the size
};

// One object on the bus.
struct Item {
  std::string path;
  const AccessNode* node = nullptr;  // into the snapshot's tree
  int parent = -1;                   // index of the parent item; -1: the application root
  int index_in_parent = 0;
  std::vector<int> children;
  RoleInfo role{};
  StateSet states = 0;
  std::string name;              // valid UTF-8 without NUL
  std::string description;       // valid UTF-8 without NUL
  std::string accessible_id;     // the control id, NUL shown as U+2400
  std::optional<CharText> text;  // the Text interface, for nodes with a value or text roles
  bool editable = false;         // EditableText
  std::vector<ActionSlot> actions;
  bool focusable = false;  // GrabFocus reaches the widget
  Rect extents{};          // window coordinates, logical units; empty when unknown
  int level = 0;           // depth among tree items, from 1
};

// A published tree, flattened. The application root itself is not an item.
class Snapshot {
 public:
  Snapshot() = default;
  // `window_active`: the window has the keyboard focus; `origin`: where the
  // window's top-left corner is on the screen.
  Snapshot(AccessNode tree, bool window_active, Point origin);
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Snapshot(Snapshot&&) = default;
  Snapshot& operator=(Snapshot&&) = default;

  [[nodiscard]] const std::vector<Item>& items() const { return items_; }
  // The item at `path`, or null.
  [[nodiscard]] const Item* find(std::string_view path) const;
  // Top-level items (children of the application root).
  [[nodiscard]] const std::vector<int>& top() const { return top_; }
  [[nodiscard]] bool window_active() const { return window_active_; }
  [[nodiscard]] Point origin() const { return origin_; }
  // The deepest item whose extents hold `p` (window coordinates) below
  // `from` (-1: the whole tree), or -1.
  [[nodiscard]] int at_point(int from, Point p) const;

 private:
  void add(const AccessNode& node, int parent, int index, const std::string& anchor,
           const std::string& rel, int level);

  std::unique_ptr<AccessNode> tree_;  // stable address for the items' node pointers
  std::vector<Item> items_;
  std::vector<int> top_;
  std::map<std::string, int, std::less<>> by_path_;
  bool window_active_ = false;
  Point origin_{};
};

// A signal to emit. `any` is the event's variant data: a number, a text or
// an object reference (a path on our connection).
struct Event {
  enum class Any { Int, Text, Ref };
  std::string path;
  std::string interface;  // "org.a11y.atspi.Event.Object", "…Event.Focus", "…Event.Window"
  std::string member;     // "StateChanged", "ChildrenChanged", …
  std::string detail;     // "focused", "add", "insert", …
  int detail1 = 0;
  int detail2 = 0;
  Any any = Any::Int;
  std::string any_text;  // the text, or the referenced path
  friend bool operator==(const Event&, const Event&) = default;
};

// What changed from `before` (none: nothing was published yet) to `after`,
// in the order a screen reader should hear it: structure first (children
// removed, added), then names, texts and states, focus last.
[[nodiscard]] std::vector<Event> diff(const Snapshot* before, const Snapshot& after);

}  // namespace vumo_ui::atspi
