// host/atspi/atspi_tree.cpp
//
// Flattening a published tree into bus objects, and the events between two
// snapshots. Texts on the bus must be valid UTF-8 without NUL: invalid bytes
// become U+FFFD and NUL becomes U+2400, one character for one, so text
// offsets stay those of the widget's text.
#include "host/atspi/atspi_tree.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "base/utf8.h"

namespace vumo_ui::atspi {

namespace {

constexpr char32_t NUL_SYMBOL = U'\u2400';

// Each decoded character is appended again as UTF-8, with NUL swapped for U+2400, so text offsets
// are unchanged. The reservation is only a hint: one NUL byte becomes three bytes, so the result
// can be longer than the input.
std::string bus_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [c, n] = base::utf8_decode_at(bytes, i);
    base::utf8_append(out, c == 0 ? NUL_SYMBOL : c);
    i += n;
  }
  return out;
}

// The number is zero-padded to exactly 16 lowercase hex digits, so 17 bytes hold every 64-bit
// value plus the terminator. For example, 255 gives "00000000000000ff", so all paths built from it
// have the same length.
std::string hex16(std::uint64_t v) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

struct RoleWord {
  std::string_view word;
  RoleInfo info;
};

// role_of compares these words whole against the node's role word, so "tab" never matches "tab
// list". All words are distinct, so the order of the table does not change which entry is chosen.
constexpr RoleWord ROLE_WORDS[] = {
    {"window", {role::FRAME, "frame"}},
    {"dialog", {role::DIALOG, "dialog"}},
    {"alert", {role::ALERT, "alert"}},
    {"group", {role::PANEL, "panel"}},
    {"region", {role::PANEL, "panel"}},
    {"toolbar", {role::TOOL_BAR, "tool bar"}},
    {"tab list", {role::PAGE_TAB_LIST, "page tab list"}},
    {"tab", {role::PAGE_TAB, "page tab"}},
    {"tab panel", {role::PANEL, "panel"}},
    {"list", {role::LIST, "list"}},
    {"list item", {role::LIST_ITEM, "list item"}},
    {"table", {role::TABLE, "table"}},
    {"grid", {role::TABLE, "table"}},
    {"row", {role::TABLE_ROW, "table row"}},
    {"table row", {role::TABLE_ROW, "table row"}},
    {"cell", {role::TABLE_CELL, "table cell"}},
    {"table cell", {role::TABLE_CELL, "table cell"}},
    {"column header", {role::COLUMN_HEADER, "column header"}},
    {"row header", {role::ROW_HEADER, "row header"}},
    {"tree", {role::TREE, "tree"}},
    {"tree item", {role::TREE_ITEM, "tree item"}},
    {"button", {role::PUSH_BUTTON, "push button"}},
    {"toggle button", {role::TOGGLE_BUTTON, "toggle button"}},
    {"radio button", {role::RADIO_BUTTON, "radio button"}},
    {"check box", {role::CHECK_BOX, "check box"}},
    {"multi-line text editor", {role::TEXT, "text"}},
    {"text field", {role::ENTRY, "entry"}},
    {"search field", {role::ENTRY, "entry"}},
    {"password field", {role::PASSWORD_TEXT, "password text"}},
    {"status", {role::STATUS_BAR, "status bar"}},
    {"heading", {role::HEADING, "heading"}},
    {"label", {role::LABEL, "label"}},
    {"menu", {role::MENU, "menu"}},
    {"popup menu", {role::POPUP_MENU, "popup menu"}},
    {"menu item", {role::MENU_ITEM, "menu item"}},
    {"link", {role::LINK, "link"}},
    {"notification", {role::NOTIFICATION, "notification"}},
    {"progress bar", {role::PROGRESS_BAR, "progress bar"}},
    {"separator", {role::SEPARATOR, "separator"}},
    {"scroll bar", {role::SCROLL_BAR, "scroll bar"}},
    {"combo box", {role::COMBO_BOX, "combo box"}},
    {"image", {role::IMAGE, "image"}},
    {"tooltip", {role::TOOL_TIP, "tool tip"}},
};

bool is_text_role(std::uint32_t r) {
  return r == role::TEXT || r == role::ENTRY || r == role::PASSWORD_TEXT;
}

bool is_checkable(std::uint32_t r) {
  return r == role::RADIO_BUTTON || r == role::CHECK_BOX || r == role::TOGGLE_BUTTON;
}

bool is_selectable(std::uint32_t r) {
  return r == role::PAGE_TAB || r == role::LIST_ITEM || r == role::TREE_ITEM ||
         r == role::TABLE_ROW || r == role::TABLE_CELL || r == role::MENU_ITEM;
}

// Each role gets at most one action, always of the Default kind; only the name the bus shows
// differs. Roles not listed here have no Action entries.
std::vector<ActionSlot> actions_of(std::uint32_t r) {
  switch (r) {
    case role::PUSH_BUTTON:
    case role::TOGGLE_BUTTON:
    case role::RADIO_BUTTON:
    case role::CHECK_BOX:
    case role::MENU_ITEM:
    case role::PAGE_TAB:
      return {{"click", ActionKind::Default}};
    case role::LINK:
      return {{"jump", ActionKind::Default}};
    case role::LIST_ITEM:
    case role::TREE_ITEM:
    case role::TABLE_ROW:
    case role::TABLE_CELL:
      return {{"activate", ActionKind::Default}};
    default:
      return {};
  }
}

// Only the role is judged here; add also requires a control id before an item counts as focusable.
bool is_focusable(std::uint32_t r) {
  return !actions_of(r).empty() || is_text_role(r) || r == role::COMBO_BOX;
}

// Every item is visible and showing. The widget's "selected" state becomes CHECKED for checkable
// roles, and CHECKED plus PRESSED for a toggle button; on other roles it becomes SELECTED. A
// "focused" node is made FOCUSABLE even when its role is not.
StateSet states_of(const AccessNode& node, std::uint32_t r, bool editable, bool focusable) {
  StateSet s = bit(state::VISIBLE) | bit(state::SHOWING);
  if (!node.has_state("unavailable")) s |= bit(state::ENABLED) | bit(state::SENSITIVE);
  if (focusable) s |= bit(state::FOCUSABLE);
  if (node.has_state("focused")) s |= bit(state::FOCUSED) | bit(state::FOCUSABLE);
  if (node.has_state("selected")) {
    if (is_checkable(r)) {
      s |= bit(state::CHECKED);
      if (r == role::TOGGLE_BUTTON) s |= bit(state::PRESSED);
    } else {
      s |= bit(state::SELECTED);
    }
  }
  if (is_selectable(r)) s |= bit(state::SELECTABLE);
  if (node.has_state("checked")) s |= bit(state::CHECKED);
  if (node.has_state("pressed")) s |= bit(state::PRESSED);
  if (node.has_state("expanded")) s |= bit(state::EXPANDED) | bit(state::EXPANDABLE);
  if (node.has_state("collapsed")) s |= bit(state::COLLAPSED) | bit(state::EXPANDABLE);
  if (node.has_state("busy")) s |= bit(state::BUSY);
  if (node.has_state("modal") || r == role::DIALOG) s |= bit(state::MODAL);
  if (node.has_state("required")) s |= bit(state::REQUIRED);
  if (node.has_state("invalid")) s |= bit(state::INVALID_ENTRY);
  // TEXT is the multi-line editor role; ENTRY and PASSWORD_TEXT are single-line. Any of them can
  // have its text selected.
  if (is_text_role(r)) {
    s |=
        bit(r == role::TEXT ? state::MULTI_LINE : state::SINGLE_LINE) | bit(state::SELECTABLE_TEXT);
    if (editable) s |= bit(state::EDITABLE);
  }
  if (node.has_state("read only")) s |= bit(state::READ_ONLY);
  return s;
}

// An empty or inverted rectangle is ignored, so it does not pull the union out to the origin. For
// example, unite({0,0,0,0}, {10,10,20,20}) gives {10,10,20,20}.
Rect unite(const Rect& a, const Rect& b) {
  if (a.x1 <= a.x0 || a.y1 <= a.y0) return b;
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return a;
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
              std::max(a.y1, b.y1)};
}

// The test is half-open: a point on the right or bottom edge lies outside.
bool holds(const Rect& r, Point p) {
  return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1;
}

// Only ASCII letters, digits and underscore are word characters below 0x80. Every code point from
// 0x80 up counts as one, including U+2400 and U+FFFD.
bool is_word_char(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         c == U'_' || c >= 0x80;
}

}  // namespace

// A state number missing from the list gives an empty name. diff only asks for NOTIFIED_STATES and
// FOCUSED, and all of these are listed.
std::string_view state_name(unsigned s) {
  switch (s) {
    case state::ACTIVE:
      return "active";
    case state::BUSY:
      return "busy";
    case state::CHECKED:
      return "checked";
    case state::COLLAPSED:
      return "collapsed";
    case state::DEFUNCT:
      return "defunct";
    case state::EDITABLE:
      return "editable";
    case state::ENABLED:
      return "enabled";
    case state::EXPANDABLE:
      return "expandable";
    case state::EXPANDED:
      return "expanded";
    case state::FOCUSABLE:
      return "focusable";
    case state::FOCUSED:
      return "focused";
    case state::MODAL:
      return "modal";
    case state::MULTI_LINE:
      return "multi-line";
    case state::PRESSED:
      return "pressed";
    case state::SELECTABLE:
      return "selectable";
    case state::SELECTED:
      return "selected";
    case state::SENSITIVE:
      return "sensitive";
    case state::SHOWING:
      return "showing";
    case state::SINGLE_LINE:
      return "single-line";
    case state::VISIBLE:
      return "visible";
    case state::REQUIRED:
      return "required";
    case state::INVALID_ENTRY:
      return "invalid-entry";
    case state::SELECTABLE_TEXT:
      return "selectable-text";
    case state::READ_ONLY:
      return "read-only";
    default:
      return {};
  }
}

// A role word missing from the table keeps the panel default. A password state only changes a text
// field, because the check is made after the lookup.
RoleInfo role_of(const AccessNode& node) {
  RoleInfo info{role::PANEL, "panel"};
  for (const RoleWord& w : ROLE_WORDS) {
    if (w.word == node.role) {
      info = w.info;
      break;
    }
  }
  if (info.role == role::ENTRY && node.has_state("password")) {
    info = {role::PASSWORD_TEXT, "password text"};
  }
  return info;
}

// --- text -------------------------------------------------------------------

CharText::CharText(std::string utf8) : text_(bus_text(utf8)) {
  // The member initializer already holds {0}; without the clear, the first start would appear
  // twice and length would be one too many.
  starts_.clear();
  for (std::size_t i = 0; i < text_.size();) {
    starts_.push_back(i);
    i += base::utf8_decode_at(text_, i).second;
  }
  // The closing entry is the byte size, so length() is size()-1 and starts_[length()] ends the
  // last character. Empty text leaves {0}, which has length 0.
  starts_.push_back(text_.size());
}

// Character offsets are turned into byte offsets through starts_. For example, in "héllo",
// slice(1, 3) takes bytes 1 to 4, giving "él". An end before start is clamped up to start, which
// gives an empty string.
std::string CharText::slice(int start, int end) const {
  const int n = length();
  start = std::clamp(start, 0, n);
  end = end < 0 ? n : std::clamp(end, start, n);
  return text_.substr(starts_[start], starts_[end] - starts_[start]);
}

// Because bus_text replaced every NUL, a stored character is never 0, so 0 means only that the
// offset is out of range.
char32_t CharText::at(int offset) const {
  if (offset < 0 || offset >= length()) return 0;
  return base::utf8_decode_at(text_, starts_[offset]).first;
}

bool CharText::is_word(int offset) const {
  return offset >= 0 && offset < length() && is_word_char(at(offset));
}

namespace {

// Sorted boundary positions of one kind, always holding 0 and the length.
std::vector<int> boundaries(const CharText& t, unsigned boundary,
                            const std::function<bool(int)>& word) {
  // Only the inner positions 1..n-1 are tested; 0 is added first and n after the loop. For
  // example, "ab cd" gives {0,3,5} for word starts and {0,2,5} for word ends. "a\nb" gives {0,2,3}
  // for line starts, so a line keeps its trailing newline.
  const int n = t.length();
  std::vector<int> out{0};
  for (int p = 1; p < n; ++p) {
    bool is = false;
    switch (boundary) {
      case 0:  // char
        is = true;
        break;
      case 1:  // word start
        is = word(p) && !word(p - 1);
        break;
      case 2:  // word end
        is = word(p - 1) && !word(p);
        break;
      case 3:  // sentence start: lines stand in for sentences in code
      case 5:  // line start
        is = t.at(p - 1) == U'\n';
        break;
      case 4:  // sentence end
      case 6:  // line end
        is = t.at(p) == U'\n';
        break;
      default:
        break;
    }
    if (is) out.push_back(p);
  }
  // For empty text only {0} is returned, which at_boundary treats as having no segments.
  if (n > 0) out.push_back(n);
  return out;
}

}  // namespace

// Example: with word starts {0,3,5} and offset 4, upper_bound points at index 2, so k is 1 and the
// segment is [3,5). With which -1 the result is [0,3); with which 1 the target lies past the last
// segment, so {4,4} is returned.
std::pair<int, int> CharText::at_boundary(int offset, unsigned boundary, int which) const {
  const int n = length();
  offset = std::clamp(offset, 0, n);
  const std::vector<int> b = boundaries(*this, boundary, [this](int p) { return is_word(p); });
  // Fewer than two boundaries happens only for empty text.
  if (b.size() < 2) return {0, 0};
  // The segment [b[k], b[k+1]) holding offset (the last one at the end).
  std::size_t k =
      static_cast<std::size_t>(std::upper_bound(b.begin(), b.end(), offset) - b.begin());
  // An offset equal to the length finds no boundary above it. The min then folds it into the last
  // segment rather than one past the end.
  k = k == 0 ? 0 : std::min(k - 1, b.size() - 2);
  const long target = static_cast<long>(k) + which;
  if (target < 0 || target > static_cast<long>(b.size()) - 2) return {offset, offset};
  return {b[static_cast<std::size_t>(target)], b[static_cast<std::size_t>(target) + 1]};
}

std::pair<int, int> CharText::at_granularity(int offset, unsigned granularity) const {
  const int n = length();
  offset = std::clamp(offset, 0, n);
  switch (granularity) {
    case 0:  // char
      // At the end of the text there is no character, so an empty range at n is returned.
      return offset < n ? std::pair{offset, offset + 1} : std::pair{n, n};
    case 1: {  // word: the word at offset, or the gap between words
      // Example: in "ab  cd" at offset 2, the character is not a word character, so the scan
      // widens over the spaces to {2,4}. Runs of gap characters stop at a newline, so a gap never
      // spans lines.
      int a = offset, z = offset;
      const bool word = is_word(offset);
      while (a > 0 && is_word(a - 1) == word && (word || at(a - 1) != U'\n')) --a;
      while (z < n && is_word(z) == word && (word || at(z) != U'\n')) ++z;
      return {a, z};
    }
    default:  // sentence, line, paragraph: the line with its newline
      // Line-start boundaries with which 0 give the whole line that holds offset, including its
      // newline.
      return at_boundary(offset, 5, 0);
  }
}

// --- snapshots ----------------------------------------------------------------

Snapshot::Snapshot(AccessNode tree, bool window_active, Point origin)
    : tree_(std::make_unique<AccessNode>(std::move(tree))),
      window_active_(window_active),
      origin_(origin) {
  // The root item has parent -1, no anchor and relative index "0", so root paths without a control
  // id still differ by role.
  add(*tree_, -1, 0, "", "0", 0);
}

// Items are added in preorder, so a parent's index is always lower than its children's. Children
// are appended after the recursion, so later siblings come later in items_.
void Snapshot::add(const AccessNode& node, int parent, int index, const std::string& anchor,
                   const std::string& rel, int level) {
  const int self = static_cast<int>(items_.size());
  items_.emplace_back();
  {
    // The reference is scoped to this block because the recursive calls below grow items_ and can
    // move its elements; after the recursion the item is looked up again.
    Item& item = items_.back();
    item.node = &node;
    item.parent = parent;
    item.index_in_parent = index;
    // Example: an id-less node that is child 1 of child 2 of an ancestor at path P hashes
    // "P/2.1:role". Here rel is "2", extended to "2.1" because the middle node has no id.
    std::string base = node.control_id ? PATH_PREFIX + hex16(node.id())
                                       : PATH_PREFIX + std::string("n") +
                                             hex16(access_id(anchor + "/" + rel + ":" + node.role));
    std::string path = base;
    // The first copy in preorder keeps the bare path; later copies get _2, _3 and so on, in
    // traversal order.
    for (int n = 2; by_path_.contains(path); ++n) path = base + "_" + std::to_string(n);
    item.path = path;
    by_path_.emplace(path, self);
    item.role = role_of(node);
    item.name = bus_text(node.label);
    item.description = bus_text(node.description.value_or(""));
    if (node.control_id) item.accessible_id = bus_text(*node.control_id);
    const bool text_role = is_text_role(item.role.role);
    // A node with a text role gets a Text interface even without a value, with empty text.
    if (node.value || text_role) item.text = CharText(node.value.value_or(""));
    item.editable = text_role && node.control_id && !node.has_state("read only") &&
                    !node.has_state("unavailable");
    // Text roles get no actions even when they are controls. Id-less nodes get none either, since
    // a request needs a control id.
    if (node.control_id && !text_role) item.actions = actions_of(item.role.role);
    item.focusable = node.control_id && is_focusable(item.role.role);
    item.states = states_of(node, item.role.role, item.editable, item.focusable);
    // ACTIVE goes only on top-level items, and only when the window has the keyboard focus.
    if (parent < 0 && window_active_) item.states |= bit(state::ACTIVE);
    // The level is one more than the number of tree-item ancestors. For example, tree > tree item
    // > group > tree item gives levels 1 and 2, because group does not count.
    if (item.role.role == role::TREE_ITEM) item.level = level + 1;
    if (node.bounds) item.extents = *node.bounds;
  }
  if (parent < 0) {
    top_.push_back(self);
  } else {
    items_[static_cast<std::size_t>(parent)].children.push_back(self);
  }
  const bool tree_item = items_[static_cast<std::size_t>(self)].role.role == role::TREE_ITEM;
  const int child_level = tree_item ? level + 1 : level;
  // Children are anchored at this item's final path, suffix included, so children of duplicated
  // ids also get distinct paths.
  const std::string child_anchor =
      node.control_id ? items_[static_cast<std::size_t>(self)].path : anchor;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const std::string child_rel = (node.control_id ? std::string() : rel + ".") + std::to_string(i);
    add(node.children[i], self, static_cast<int>(i), child_anchor, child_rel, child_level);
  }
  Item& item = items_[static_cast<std::size_t>(self)];
  // Without bounds of its own, an item takes the union of its children's extents. Those are final
  // by now because the children were added first.
  if (!node.bounds) {
    for (const int child : item.children) {
      item.extents = unite(item.extents, items_[static_cast<std::size_t>(child)].extents);
    }
  }
}

const Item* Snapshot::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : &items_[static_cast<std::size_t>(it->second)];
}

// The first candidate, from the back, that holds p is searched further down. If none of its
// children holds p, the candidate itself is the answer. A child lying outside its parent's extents
// is not reached through that parent.
int Snapshot::at_point(int from, Point p) const {
  const std::vector<int>& candidates =
      from < 0 ? top_ : items_[static_cast<std::size_t>(from)].children;
  // Later children are drawn above earlier ones.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (!holds(items_[static_cast<std::size_t>(*it)].extents, p)) continue;
    const int deeper = at_point(*it, p);
    return deeper >= 0 ? deeper : *it;
  }
  return -1;
}

// --- events -------------------------------------------------------------------

namespace {

constexpr char OBJECT[] = "org.a11y.atspi.Event.Object";

// Int is the default for `any` because most object events carry only their two detail numbers.
Event object_event(const std::string& path, std::string member, std::string detail, int d1 = 0,
                   int d2 = 0, Event::Any any = Event::Any::Int, std::string any_text = {}) {
  return Event{path, OBJECT, std::move(member),  std::move(detail), d1,
               d2,   any,    std::move(any_text)};
}

// The states whose changes are announced.
constexpr unsigned NOTIFIED_STATES[] = {
    state::ACTIVE,   state::BUSY,       state::CHECKED,  state::COLLAPSED,     state::EDITABLE,
    state::ENABLED,  state::EXPANDABLE, state::EXPANDED, state::MODAL,         state::PRESSED,
    state::SELECTED, state::SENSITIVE,  state::REQUIRED, state::INVALID_ENTRY, state::READ_ONLY};

// Only the stretch between the common prefix and the common suffix is reported. For example,
// [A,B,C] to [A,D,C] gives prefix 1 and suffix 1: B is removed at index 1, then D is added at
// index 1.
void children_events(const std::vector<std::string>& old_paths,
                     const std::vector<std::string>& new_paths, const std::string& parent,
                     std::vector<Event>& out) {
  std::size_t prefix = 0;
  while (prefix < old_paths.size() && prefix < new_paths.size() &&
         old_paths[prefix] == new_paths[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The suffix is bounded by what the prefix left over, so the two never overlap. For example,
  // [A,A] to [A] gives prefix 1 and suffix 0, so index 1 is removed.
  while (suffix < old_paths.size() - prefix && suffix < new_paths.size() - prefix &&
         old_paths[old_paths.size() - 1 - suffix] == new_paths[new_paths.size() - 1 - suffix])
    ++suffix;
  // Removed from the last, so each index is right when it is applied.
  for (std::size_t i = old_paths.size() - suffix; i-- > prefix;) {
    out.push_back(object_event(parent, "ChildrenChanged", "remove", static_cast<int>(i), 0,
                               Event::Any::Ref, old_paths[i]));
  }
  for (std::size_t i = prefix; i < new_paths.size() - suffix; ++i) {
    out.push_back(object_event(parent, "ChildrenChanged", "add", static_cast<int>(i), 0,
                               Event::Any::Ref, new_paths[i]));
  }
}

std::vector<std::string> paths_of(const Snapshot& s, const std::vector<int>& indices) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (const int i : indices) out.push_back(s.items()[static_cast<std::size_t>(i)].path);
  return out;
}

// Both texts are compared in characters, so the offsets the events carry are character offsets.
// For example, "hello" to "help" gives prefix 3 and suffix 0: "lo" is deleted at 3 with length 2,
// then "p" is inserted at 3 with length 1.
void text_events(const Item& before, const Item& after, std::vector<Event>& out) {
  const CharText& a = *before.text;
  const CharText& b = *after.text;
  if (a.utf8() == b.utf8()) return;
  int prefix = 0;
  while (prefix < a.length() && prefix < b.length() && a.at(prefix) == b.at(prefix)) ++prefix;
  int suffix = 0;
  while (suffix < a.length() - prefix && suffix < b.length() - prefix &&
         a.at(a.length() - 1 - suffix) == b.at(b.length() - 1 - suffix))
    ++suffix;
  const int removed = a.length() - prefix - suffix;
  const int inserted = b.length() - prefix - suffix;
  if (removed > 0) {
    out.push_back(object_event(after.path, "TextChanged", "delete", prefix, removed,
                               Event::Any::Text, a.slice(prefix, prefix + removed)));
  }
  if (inserted > 0) {
    out.push_back(object_event(after.path, "TextChanged", "insert", prefix, inserted,
                               Event::Any::Text, b.slice(prefix, prefix + inserted)));
  }
}

}  // namespace

// With no earlier snapshot, a static empty one stands in. Every top-level item is then reported as
// added, and a focused item is reported as gaining focus.
std::vector<Event> diff(const Snapshot* before, const Snapshot& after) {
  std::vector<Event> out;
  static const Snapshot empty;
  const Snapshot& old = before != nullptr ? *before : empty;

  // Structure: the root's windows, then every object present in both.
  children_events(paths_of(old, old.top()), paths_of(after, after.top()), ROOT_PATH, out);
  // Children changes are reported only for objects present in both snapshots; a new object's own
  // children raise no events of their own.
  for (const Item& item : after.items()) {
    if (const Item* was = old.find(item.path)) {
      children_events(paths_of(old, was->children), paths_of(after, item.children), item.path, out);
    }
  }

  // Only one loss and one gain are kept; a later item in preorder overwrites an earlier one.
  std::optional<std::string> focus_lost, focus_gained;
  for (const Item& item : after.items()) {
    const Item* was = old.find(item.path);
    if (was == nullptr) {
      if (item.states & bit(state::FOCUSED)) focus_gained = item.path;
      continue;
    }
    if (was->name != item.name) {
      out.push_back(object_event(item.path, "PropertyChange", "accessible-name", 0, 0,
                                 Event::Any::Text, item.name));
      // A status line is a live region: its new text is announced.
      if (item.role.role == role::STATUS_BAR && !item.name.empty()) {
        out.push_back(
            object_event(item.path, "Announcement", "", 0, 0, Event::Any::Text, item.name));
      }
    }
    if (was->description != item.description) {
      out.push_back(object_event(item.path, "PropertyChange", "accessible-description", 0, 0,
                                 Event::Any::Text, item.description));
    }
    if (was->role.role != item.role.role) {
      out.push_back(object_event(item.path, "PropertyChange", "accessible-role", 0, 0,
                                 Event::Any::Int, std::to_string(item.role.role)));
    }
    // Text events need a Text interface on both sides; a text that appears or disappears raises
    // none.
    if (was->text && item.text) text_events(*was, item, out);
    // A caret is reported when it is new or has moved, with the offset taken straight from the
    // node.
    if (item.text && item.node->caret &&
        (!was->node->caret || *was->node->caret != *item.node->caret)) {
      out.push_back(
          object_event(item.path, "TextCaretMoved", "", static_cast<int>(*item.node->caret)));
    }
    // XOR leaves exactly the states that flipped. FOCUSED is not among NOTIFIED_STATES; it is
    // handled by the focus events at the end.
    const StateSet changed = was->states ^ item.states;
    for (const unsigned s : NOTIFIED_STATES) {
      if (!(changed & bit(s))) continue;
      out.push_back(object_event(item.path, "StateChanged", std::string(state_name(s)),
                                 (item.states & bit(s)) ? 1 : 0));
    }
    if (changed & bit(state::FOCUSED)) {
      if (item.states & bit(state::FOCUSED)) {
        focus_gained = item.path;
      } else {
        focus_lost = item.path;
      }
    }
  }
  // A focused object that went away lost the focus too.
  for (const Item& item : old.items()) {
    if ((item.states & bit(state::FOCUSED)) && after.find(item.path) == nullptr) {
      focus_lost = item.path;
    }
  }
  // The window: created, activated or deactivated.
  for (const int top : after.top()) {
    const Item& window = after.items()[static_cast<std::size_t>(top)];
    const Item* was = old.find(window.path);
    const bool active = (window.states & bit(state::ACTIVE)) != 0;
    const bool was_active = was != nullptr && (was->states & bit(state::ACTIVE)) != 0;
    // A new window that is active gets both Create and Activate, because a window that did not
    // exist counts as inactive.
    if (was == nullptr) {
      out.push_back(Event{window.path, "org.a11y.atspi.Event.Window", "Create", "", 0, 0,
                          Event::Any::Text, window.name});
    }
    if (active != was_active) {
      out.push_back(Event{window.path, "org.a11y.atspi.Event.Window",
                          active ? "Activate" : "Deactivate", "", 0, 0, Event::Any::Text,
                          window.name});
    }
  }
  // A loss is sent only for an object that still exists and is not the one gaining focus.
  if (focus_lost && focus_lost != focus_gained && after.find(*focus_lost) != nullptr) {
    out.push_back(object_event(*focus_lost, "StateChanged", "focused", 0));
  }
  // The gain is sent last: the focused state first, then the Focus event.
  if (focus_gained) {
    out.push_back(object_event(*focus_gained, "StateChanged", "focused", 1));
    out.push_back(Event{*focus_gained, "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0,
                        Event::Any::Int, "0"});
  }
  return out;
}

}  // namespace vumo_ui::atspi
