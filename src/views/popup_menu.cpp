// views/popup_menu.cpp — the context menu's geometry, drawing and input.
#include "views/popup_menu.h"

#include <algorithm>

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::corner_radius;
using vumo_ui::Key;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {
// The separator gap and the padding are not multiplied by the text scale, unlike the entry height.
// The gap is added before an entry marked separator_before, except the first entry.
constexpr double SEPARATOR = 9;
constexpr double PADDING = 4;
}  // namespace

// Walks the entries up to `index`, adding each earlier entry's height and every separator gap on
// the way. Example at scale 1, with a separator before entry 2: its top is y0 + 4 + 26 + 26 + 9 =
// y0 + 65. An index past the end gives a rect just below the last entry. The rect spans the box's
// full width.
Rect PopupMenu::entry_rect(std::size_t index) const {
  double top = box_.y0 + PADDING;
  for (std::size_t i = 0; i <= index && i < entries_.size(); ++i) {
    if (entries_[i].separator_before && i > 0) top += SEPARATOR;
    if (i == index) break;
    top += entry_height();
  }
  return {box_.x0, top, box_.x1, top + entry_height()};
}

// Replaces the entries and drops any highlight. A scale of zero or below falls back to 1. The
// height sums the same gaps as entry_rect, so the box fits its entries exactly.
void PopupMenu::open(Point at, std::vector<MenuEntry> entries, const Rect& window,
                     double text_scale) {
  entries_ = std::move(entries);
  highlighted_.reset();
  scale_ = text_scale > 0 ? text_scale : 1.0;
  double height = 2 * PADDING;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    height += entry_height() + (entries_[i].separator_before && i > 0 ? SEPARATOR : 0);
  }
  const double width = WIDTH * scale_;
  // Clamps the box inside the window. Example: window 0..1280, pointer x 1200, width 250 gives x =
  // 1030. The max pins the box to the window's left or top edge when it is larger than the window.
  const double x = std::clamp(at.x, window.x0, std::max(window.x0, window.x1 - width));
  const double y = std::clamp(at.y, window.y0, std::max(window.y0, window.y1 - height));
  box_ = {x, y, x + width, y + height};
}

// Points in the padding or in a separator gap match no entry.
std::optional<std::size_t> PopupMenu::entry_at(Point p) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entry_rect(i).contains(p)) return i;
  }
  return std::nullopt;
}

void PopupMenu::draw(const Canvas& canvas) const {
  if (entries_.empty()) return;
  const auto& colors = canvas.colors();
  canvas.scene.fill_rounded_rect(box_, corner_radius(box_, 8), colors.surface);
  canvas.scene.stroke_rounded_rect(box_, corner_radius(box_, 8), colors.border, 1);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Rect entry = entry_rect(i);
    if (entries_[i].separator_before && i > 0) {
      const double y = entry.y0 - SEPARATOR / 2;
      canvas.scene.line({box_.x0 + 8, y}, {box_.x1 - 8, y}, colors.border, 1);
    }
    // The keyboard highlight and the pointer hover both fill; the two can show at once on
    // different entries.
    if (highlighted_ == i || entry.contains(canvas.pointer)) {
      canvas.scene.fill_rect(entry, canvas.palette.hover_fill);
    }
    const double shortcut_width =
        entries_[i].shortcut.empty() ? 0.0 : canvas.renderer.measure(entries_[i].shortcut, 11);
    // The label's width shrinks by the shortcut's width plus a 12-unit gap, so the label never
    // runs under the right-aligned shortcut.
    canvas.renderer.draw_text(
        canvas.scene, entries_[i].label, colors.text, {entry.x0 + 12, entry.y0 + 6 * scale_}, 12,
        std::max(entry.width() - 24 - (shortcut_width > 0 ? shortcut_width + 12 : 0.0), 0.0));
    if (shortcut_width > 0) {
      canvas.renderer.draw_text(canvas.scene, entries_[i].shortcut, colors.text_muted,
                                {entry.x1 - 12 - shortcut_width, entry.y0 + 7 * scale_}, 11);
    }
  }
}

// Copies the intent before close(), because close clears entries_ and would destroy the entry it
// comes from.
void PopupMenu::choose(std::size_t index, EventOutcome& out) {
  WorkspaceIntent chosen = entries_[index].intent;
  close();
  out.intents.push_back(std::move(chosen));
  out.handled();
}

EventOutcome PopupMenu::handle_event(const vumo_ui::Event& event) {
  EventOutcome out;
  if (entries_.empty()) return out;
  // Every event counts as consumed while the menu is open, so nothing reaches the view beneath.
  // Pointer moves are the one exception.
  out.consumed = true;
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    const std::size_t last = entries_.size() - 1;
    switch (key->key) {
      case Key::Escape:
        close();
        return out.handled();
      case Key::Up:
        // Up wraps: from the first entry, or with nothing highlighted, it goes to the last.
        // Example: 3 entries with 0 highlighted gives 2. Down wraps the same way back to 0.
        highlighted_ = highlighted_ && *highlighted_ > 0 ? *highlighted_ - 1 : last;
        return out;
      case Key::Down:
        highlighted_ = highlighted_ && *highlighted_ < last ? *highlighted_ + 1 : 0;
        return out;
      case Key::Home:
        highlighted_ = 0;
        return out;
      case Key::End:
        highlighted_ = last;
        return out;
      case Key::Enter:
        if (highlighted_) choose(*highlighted_, out);
        return out;
      default:
        return out;
    }
  }
  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    if (const auto at = entry_at(move->pos)) highlighted_ = at;
    out.consumed = false;  // the workspace keeps the pointer too
    return out;
  }
  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
    // A left press on an entry chooses it. Any other press inside the box, including in padding or
    // gaps, leaves the menu open but consumed. A press outside the box closes the menu.
    if (const auto at = entry_at(press->pos); at && press->button == vumo_ui::PointerButton::Left) {
      choose(*at, out);
      return out;
    }
    if (!box_.contains(press->pos)) {
      close();
      out.handled();
    }
    return out;
  }
  // Releases, wheels and text end here while the menu is open.
  return out;
}

AccessNode PopupMenu::accessibility() const {
  AccessNode menu("menu", "Cell actions");
  menu.with_id("db.menu").with_bounds(box_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    AccessNode item("menu item", entries_[i].label);
    // These ids have the form "db.menu:" + entry id, the same form action() matches.
    item.with_id("db.menu:" + entries_[i].id).with_bounds(entry_rect(i));
    if (!entries_[i].shortcut.empty()) item.with_description("Shortcut: " + entries_[i].shortcut);
    if (highlighted_ == i) item.with_state("selected");
    menu.add_child(std::move(item));
  }
  return menu;
}

// "db.menu" with Default closes the menu; any other kind is refused. An entry matches only with
// Default, and if ids repeat the first match wins. Ids that begin with "db.menu" but match nothing
// return false.
bool PopupMenu::action(std::string_view control_id, vumo_ui::ActionKind kind, EventOutcome& out) {
  if (entries_.empty() || !control_id.starts_with("db.menu")) return false;
  if (control_id == "db.menu") {
    if (kind != vumo_ui::ActionKind::Default) return false;
    close();
    out.handled();
    return true;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (control_id == "db.menu:" + entries_[i].id && kind == vumo_ui::ActionKind::Default) {
      choose(i, out);
      return true;
    }
  }
  return false;
}

}  // namespace db_client
