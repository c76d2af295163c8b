// views/grid_input.cpp — the grid's cursor, selection, pointer targets
// (cells, column borders, scroll bars) and keys.
//
// Positions are display positions: the cursor follows the rows on screen,
// not a row of the result. Every index that comes from outside (a press, a
// key, a stale cursor after a new result) is clamped into the result first.
#include <algorithm>
#include <cmath>

#include "views/grid.h"

namespace db_client {

using vumo_ui::Key;
using vumo_ui::Point;
using vumo_ui::PointerButton;
using vumo_ui::Rect;

namespace {

// fit_column measures at this text size and adds CELL_PADDING on each side. For the header it also
// adds room for the sort arrow. It samples at most FIT_SAMPLE_ROWS leading positions.
constexpr double TEXT_SIZE = 13;
constexpr double CELL_PADDING = 10;
constexpr double SORT_ARROW_ROOM = 16;
constexpr std::size_t FIT_SAMPLE_ROWS = 1000;

// Longer texts keep their first GRID_CELL_TEXT_CHARS - 3 UTF-8 characters plus an ellipsis. With
// 60, a 100-character text becomes 57 characters plus "…".
std::string cut_for_fit(std::string text) {
  if (vumo_ui::utf8_length(text) <= GRID_CELL_TEXT_CHARS) return text;
  std::string cut(vumo_ui::utf8_prefix(text, GRID_CELL_TEXT_CHARS - 3));
  cut += "\u2026";
  return cut;
}

}  // namespace

// Example: widths 100 and 80, x0 10 and scroll_x 30 put column 2 at 10 - 30 + 180 = 160. An index
// past the widths yields the right edge of the last column.
double GridState::column_left(std::size_t column) const {
  double left = rect_.x0 - scroll_x_;
  for (std::size_t c = 0; c < column && c < column_widths_.size(); ++c) left += column_widths_[c];
  return left;
}

// Out-of-range columns and non-finite widths are ignored. A width never drops below
// GRID_MIN_RESIZED_WIDTH.
void GridState::set_column_width(std::size_t column, double width) {
  if (column >= column_widths_.size() || !std::isfinite(width)) return;
  column_widths_[column] = std::max(width, GRID_MIN_RESIZED_WIDTH);
  scroll_x_by(0);  // the largest offset may have shrunk
}

// ---- Cursor and selection ---------------------------------------------------------

std::optional<GridSelection> GridState::selection() const {
  if (!cursor_) return std::nullopt;
  // The selection is the bounding box of the anchor and the cursor, whichever way the keys or the
  // drag moved.
  GridSelection s;
  s.first_row = std::min(anchor_.row, cursor_->row);
  s.last_row = std::max(anchor_.row, cursor_->row);
  s.first_column = std::min(anchor_.column, cursor_->column);
  s.last_column = std::max(anchor_.column, cursor_->column);
  return s;
}

void GridState::set_cursor(GridCell cell, bool extend) {
  // With no rows or no columns the cursor is dropped, so selection() then reports none.
  if (row_order_.empty() || column_count_ == 0) {
    cursor_.reset();
    return;
  }
  cell.row = std::min(cell.row, row_order_.size() - 1);
  cell.column = std::min(cell.column, column_count_ - 1);
  cursor_ = cell;
  if (!extend) anchor_ = cell;
  // The anchor is clamped too, because when extending it may still point outside the current order
  // or columns.
  anchor_.row = std::min(anchor_.row, row_order_.size() - 1);
  anchor_.column = std::min(anchor_.column, column_count_ - 1);
  scroll_into_view(cell);
}

// Unlike set_cursor, this neither scrolls nor clamps anything beyond the corners it sets.
void GridState::select_all() {
  if (row_order_.empty() || column_count_ == 0) return;
  anchor_ = {0, 0};
  cursor_ = GridCell{row_order_.size() - 1, column_count_ - 1};
}

void GridState::scroll_into_view(GridCell cell) {
  // At least one row counts as visible, so a grid too short for any row line still puts the cell
  // first.
  const std::size_t visible = std::max<std::size_t>(visible_rows(), 1);
  if (cell.row < first_visible_row_) {
    first_visible_row_ = cell.row;
  } else if (cell.row >= first_visible_row_ + visible) {
    // Scrolls as little as needed. With first 10, visible 20 and cell row 35, first becomes 16,
    // which puts row 35 on the last line.
    first_visible_row_ = cell.row + 1 - visible;
  }
  if (cell.column >= column_widths_.size()) return;
  // Undoes the rectangle offset and the scroll, giving the column's edges in content units.
  const double left = column_left(cell.column) + scroll_x_ - rect_.x0;  // in content units
  const double right = left + column_widths_[cell.column];
  // The visible width excludes the vertical scroll bar's band.
  const double view = rect_.width() - GRID_SCROLLBAR_BAND;
  if (left < scroll_x_) {
    scroll_x_ = left;
  } else if (right > scroll_x_ + view) {
    // A column wider than the view aligns by its left edge. With left 500, right 900 and view 300,
    // the offset becomes min(500, 600) = 500.
    scroll_x_ = std::min(left, right - view);
  }
  scroll_x_by(0);
}

bool GridState::handle_key(const vumo_ui::KeyPress& key, unsigned modifiers) {
  const bool shift = (modifiers & vumo_ui::mods::SHIFT) != 0;
  // Super counts as Control.
  const bool ctrl = (modifiers & (vumo_ui::mods::CTRL | vumo_ui::mods::SUPER)) != 0;
  // An empty grid consumes no keys, so returning false lets the owner handle the key.
  if (row_order_.empty() || column_count_ == 0) return false;
  if (ctrl && key.key == Key::Character && key.character == U'a') {
    select_all();
    return true;
  }
  // Without a cursor, movement starts from the top-left cell.
  GridCell at = cursor_.value_or(GridCell{});
  const std::size_t last_row = row_order_.size() - 1;
  const std::size_t last_column = column_count_ - 1;
  const std::size_t page = std::max<std::size_t>(visible_rows(), 1);
  switch (key.key) {
    case Key::Up:
      at.row = ctrl ? 0 : (at.row > 0 ? at.row - 1 : 0);
      break;
    case Key::Down:
      at.row = ctrl ? last_row : std::min(at.row + 1, last_row);
      break;
    case Key::Left:
      at.column = ctrl ? 0 : (at.column > 0 ? at.column - 1 : 0);
      break;
    case Key::Right:
      at.column = ctrl ? last_column : std::min(at.column + 1, last_column);
      break;
    case Key::Home:
      if (ctrl) {
        at.row = 0;
      } else {
        at.column = 0;
      }
      break;
    case Key::End:
      if (ctrl) {
        at.row = last_row;
      } else {
        at.column = last_column;
      }
      break;
    case Key::PageUp:
      // Page Up moves both the cursor and the view up one page, each stopping at 0. For example,
      // row 5 with a page of 20 goes to row 0.
      at.row = at.row > page ? at.row - page : 0;
      first_visible_row_ = first_visible_row_ > page ? first_visible_row_ - page : 0;
      break;
    case Key::PageDown:
      at.row = std::min(at.row + page, last_row);
      // Page Down scrolls through scroll_rows, which stops at the last full page.
      scroll_rows(static_cast<std::int64_t>(page), row_order_.size());
      break;
    default:
      return false;
  }
  // Shift keeps the anchor, so the selection grows. set_cursor also scrolls the new cell into
  // view.
  set_cursor(at, shift);
  return true;
}

std::optional<std::pair<std::string, CellValue>> GridState::cursor_value(
    const QueryResult& result) const {
  // Returns none for a stale cursor, for a column outside this result, or for an order entry past
  // its rows.
  if (!cursor_ || cursor_->row >= row_order_.size() || cursor_->column >= result.columns.size() ||
      row_order_[cursor_->row] >= result.rows.size()) {
    return std::nullopt;
  }
  const std::optional<CellValue> cell = result.rows.cell(row_order_[cursor_->row], cursor_->column);
  // A missing cell is reported as NULL.
  return std::pair{result.columns[cursor_->column], cell.value_or(CellValue(NullValue{}))};
}

std::string GridState::cursor_description(const QueryResult& result) const {
  const auto value = cursor_value(result);
  if (!value) return {};
  // Positions are shown 1-based, so position 2 of 1000 reads "Row 3 of 1000".
  std::string description = "Row " + std::to_string(cursor_->row + 1) + " of " +
                            std::to_string(row_order_.size()) + ", " + value->first + ": " +
                            cut_for_fit(display_text(value->second));
  // A selection summary is appended only when more than one cell is selected.
  if (const std::optional<GridSelection> s = selection();
      s && (s->rows() > 1 || s->first_column != s->last_column)) {
    description += "; " + std::to_string(s->rows()) + " rows by " +
                   std::to_string(s->last_column - s->first_column + 1) + " columns selected";
  }
  return description;
}

// ---- Pointer ------------------------------------------------------------------------

std::optional<GridCell> GridState::cell_hit(Point p) const {
  if (!rect_.contains(p)) return std::nullopt;
  const std::optional<std::size_t> row = row_hit(p.y);
  if (!row) return std::nullopt;
  // Column spans are half-open, so a point on a shared border belongs to the right column. A point
  // past the last column gives no cell.
  double left = rect_.x0 - scroll_x_;
  for (std::size_t c = 0; c < column_widths_.size() && c < column_count_; ++c) {
    const double right = left + column_widths_[c];
    if (left <= p.x && p.x < right) return GridCell{*row, c};
    left = right;
  }
  return std::nullopt;
}

std::optional<std::size_t> GridState::border_hit(Point p) const {
  // Borders are grabbed only in the header band and within the grid's width.
  if (!(rect_.y0 <= p.y && p.y <= rect_.y0 + header_height())) return std::nullopt;
  if (!(rect_.x0 <= p.x && p.x <= rect_.x1)) return std::nullopt;
  double right = rect_.x0 - scroll_x_;
  std::optional<std::size_t> nearest;
  // Starts above the grab distance, so the first border in range is accepted.
  double distance = GRID_BORDER_GRAB + 1;
  for (std::size_t c = 0; c < column_widths_.size(); ++c) {
    right += column_widths_[c];
    const double d = std::fabs(p.x - right);
    // The nearest border wins; between two equally near, the left column's.
    if (d <= GRID_BORDER_GRAB && d < distance) {
      nearest = c;
      distance = d;
    }
  }
  return nearest;
}

Rect GridState::vertical_track(std::size_t total_rows) const {
  const std::size_t visible = visible_rows();
  // No track when every row fits, when no row line fits, or when the track would be shorter than
  // the minimum thumb.
  if (total_rows <= visible || visible == 0) return {};
  const double top = rect_.y0 + header_height() + 2;
  const double bottom = rect_.y1 - 6;
  if (bottom - top < GRID_MIN_THUMB) return {};
  return {rect_.x1 - GRID_SCROLLBAR_WIDTH - 2, top, rect_.x1 - 2, bottom};
}

Rect GridState::vertical_thumb(std::size_t total_rows) const {
  const Rect track = vertical_track(total_rows);
  if (track.empty()) return {};
  const double visible = static_cast<double>(visible_rows());
  const double total = static_cast<double>(total_rows);
  // Thumb height is proportional to visible / total, at least GRID_MIN_THUMB. Example: a 400-unit
  // track with 20 of 1000 rows gives 8, raised to 24. With first row 490 the fraction is 490 / 980
  // = 0.5, so top = y0 + 188.
  const double height = std::max(track.height() * visible / total, GRID_MIN_THUMB);
  const double last_first = total - visible;
  const double fraction =
      last_first > 0 ? static_cast<double>(first_visible_row_) / last_first : 0.0;
  const double top = track.y0 + (track.height() - height) * std::clamp(fraction, 0.0, 1.0);
  return {track.x0, top, track.x1, top + height};
}

void GridState::scroll_to_thumb(double y) {
  const Rect track = vertical_track(drag_rows_);
  const Rect thumb = vertical_thumb(drag_rows_);
  if (track.empty() || !std::isfinite(y)) return;
  const double room = track.height() - thumb.height();
  // drag_origin_ holds the pointer's offset inside the thumb at the press, so the thumb does not
  // jump. drag_rows_ is the row count captured then.
  const double top = std::clamp(y - drag_origin_, track.y0, track.y0 + room);
  const double fraction = room > 0 ? (top - track.y0) / room : 0.0;
  const double last_first = static_cast<double>(drag_rows_ - visible_rows());
  // The thumb fraction maps to a first row over 0..total - visible, rounded to the nearest row.
  first_visible_row_ = static_cast<std::size_t>(std::llround(fraction * last_first));
}

GridPress GridState::press(Point p, PointerButton button, int clicks, bool shift,
                           const QueryResult& result, vumo_ui::TextRenderer& renderer) {
  // Precedence for the left button: vertical bar, horizontal bar, border, header, then cells.
  // Other buttons go straight to the cell test.
  if (!rect_.contains(p) || result.columns.empty()) return {};
  const std::size_t total = row_order_.size();
  if (button == PointerButton::Left) {
    // The vertical bar: its thumb drags, its track pages.
    const Rect track = vertical_track(total);
    const Rect thumb = vertical_thumb(total);
    if (!track.empty() && p.x >= rect_.x1 - GRID_SCROLLBAR_BAND && p.y >= track.y0 &&
        p.y < track.y1) {
      if (thumb.y0 <= p.y && p.y < thumb.y1) {
        drag_ = Drag::VerticalThumb;
        drag_origin_ = p.y - thumb.y0;
        drag_rows_ = total;
      } else {
        const auto page = static_cast<std::int64_t>(std::max<std::size_t>(visible_rows(), 1));
        // A press on the track above or below the thumb pages by the visible rows.
        scroll_rows(p.y < thumb.y0 ? -page : page, total);
      }
      return {GridPress::Kind::Scroll, 0};
    }
    // The horizontal bar, in the band above the bottom edge.
    const double max_x = max_scroll_x();
    // The horizontal bar exists only when scrolling is possible by more than half a unit. Its band
    // is the lower GRID_SCROLLBAR_BAND / 2. The thumb takes between 8% and 100% of the view.
    // Example: view 800 and content 3200 give a 200-wide thumb; at scroll 1200 of 2400 its left is
    // x0 + 300.
    if (max_x > 0.5 && p.y >= rect_.y1 - GRID_SCROLLBAR_BAND / 2) {
      const double view = rect_.width();
      const double thumb_width = view * std::clamp(view / content_width(), 0.08, 1.0);
      const double thumb_left = rect_.x0 + (view - thumb_width) * scroll_x_ / max_x;
      if (thumb_left <= p.x && p.x < thumb_left + thumb_width) {
        drag_ = Drag::HorizontalThumb;
        drag_origin_ = p.x;
        drag_start_ = scroll_x_;
      } else {
        // A press beside the thumb scrolls by a whole view width.
        scroll_x_by(p.x < thumb_left ? -view : view);
      }
      return {GridPress::Kind::Scroll, 0};
    }
    if (const auto border = border_hit(p)) {
      // A double click fits the column and ends any drag instead of starting a resize.
      if (clicks >= 2) {
        fit_column(*border, result, renderer);
        drag_ = Drag::None;
        return {GridPress::Kind::Fit, *border};
      }
      drag_ = Drag::Resize;
      drag_column_ = *border;
      drag_origin_ = p.x;
      drag_start_ = column_widths_[*border];
      return {GridPress::Kind::Resize, *border};
    }
    if (const auto column = header_hit(p.x, p.y)) {
      // With external sorting, only the column is reported; the rows stay as they are.
      if (!external_sort_) toggle_sort(*column, result);
      return {GridPress::Kind::Sort, *column};
    }
  }
  const std::optional<GridCell> cell = cell_hit(p);
  if (!cell) return {};
  if (button == PointerButton::Right) {
    const std::optional<GridSelection> selected = selection();
    // A right click inside the selection keeps it, so the menu acts on every selected cell.
    if (!selected || !selected->contains(*cell)) set_cursor(*cell, false);
    return {GridPress::Kind::ContextMenu, cell->column};
  }
  // Other buttons do nothing on cells.
  if (button != PointerButton::Left) return {};
  set_cursor(*cell, shift);
  // A double click moves the cursor and asks for the value without starting a selection drag.
  if (clicks >= 2) return {GridPress::Kind::OpenValue, cell->column};
  drag_ = Drag::Select;
  return {GridPress::Kind::Cell, cell->column};
}

bool GridState::drag_to(Point p) {
  switch (drag_) {
    case Drag::None:
      return false;
    case Drag::Resize:
      // The width is derived from the starting width and the total pointer travel, so repeated
      // calls do not accumulate.
      set_column_width(drag_column_, drag_start_ + (p.x - drag_origin_));
      return true;
    case Drag::HorizontalThumb: {
      const double view = rect_.width();
      const double thumb_width = view * std::clamp(view / content_width(), 0.08, 1.0);
      const double room = view - thumb_width;
      if (room > 0) {
        // Pointer travel is scaled by max_scroll_x / room. With room 600 and max 2400, 10 units of
        // travel scroll 40.
        scroll_x_ = drag_start_;
        scroll_x_by((p.x - drag_origin_) * max_scroll_x() / room);
      }
      return true;
    }
    case Drag::VerticalThumb:
      scroll_to_thumb(p.y);
      return true;
    case Drag::Select: {
      if (row_order_.empty() || column_count_ == 0) return true;
      // Past an edge the selection runs on and the rows scroll with it.
      GridCell at = cursor_.value_or(GridCell{});
      const double top = rect_.y0 + header_height();
      // Above the rows or below the grid, each drag_to call moves one row. The selection keeps
      // growing while set_cursor scrolls it into view.
      if (p.y < top) {
        at.row = at.row > 0 ? at.row - 1 : 0;
      } else if (p.y >= rect_.y1) {
        at.row = std::min(at.row + 1, row_order_.size() - 1);
      } else if (const auto row = row_hit(p.y)) {
        at.row = *row;
      }
      double left = rect_.x0 - scroll_x_;
      for (std::size_t c = 0; c < column_widths_.size() && c < column_count_; ++c) {
        const double right = left + column_widths_[c];
        // Left of the first column maps to column 0, and right of the last maps to the last
        // column. Otherwise the column changes only when a column span contains the pointer.
        if ((c == 0 && p.x < right) || (left <= p.x && p.x < right) ||
            (c + 1 == column_count_ && p.x >= left)) {
          at.column = c;
          break;
        }
        left = right;
      }
      set_cursor(at, true);
      return true;
    }
  }
  return false;
}

void GridState::release() {
  drag_ = Drag::None;
}

void GridState::fit_column(std::size_t column, const QueryResult& result,
                           vumo_ui::TextRenderer& renderer) {
  if (column >= column_widths_.size() || column >= result.columns.size()) return;
  // Only the header gets room for the sort arrow; cells get padding alone.
  double width =
      renderer.measure(result.columns[column], TEXT_SIZE) + 2 * CELL_PADDING + SORT_ARROW_ROOM;
  const auto measure_row = [&](std::size_t position) {
    if (position >= row_order_.size() || row_order_[position] >= result.rows.size()) return;
    const std::optional<CellValue> cell = result.rows.cell(row_order_[position], column);
    const std::string text = cut_for_fit(display_text(cell.value_or(CellValue(NullValue{}))));
    width = std::max(width, renderer.measure(text, TEXT_SIZE) + 2 * CELL_PADDING);
  };
  // Measures the first FIT_SAMPLE_ROWS positions and then the rows in view. This way a column
  // scrolled far down still fits what is on screen.
  for (std::size_t position = 0; position < std::min(row_order_.size(), FIT_SAMPLE_ROWS);
       ++position) {
    measure_row(position);
  }
  for (std::size_t k = 0; k < visible_rows(); ++k) measure_row(first_visible_row_ + k);
  // The result is at least GRID_MIN_COLUMN_WIDTH. set_column_width then clamps the horizontal
  // scroll to the new content width.
  set_column_width(column, std::max(width, GRID_MIN_COLUMN_WIDTH));
}

}  // namespace db_client
