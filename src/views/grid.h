// views/grid.h
//
// The results grid: the view state of one grid showing one QueryResult as a
// header band and one line per row, with whole-row vertical scrolling,
// pixel-wise horizontal scrolling, a hovered-row highlight, a stable sort by
// one column, a cell cursor with a rectangular selection, columns resized by
// dragging their borders, and scroll bars that can be dragged. The grid
// reads the result but never owns or changes it. The workspace holds two
// (Query and Data tab) and writes their rectangles in its layout. UI thread
// only.
//
// Geometry, with s the renderer's scale captured by apply_result: header
// band 30·s, row lines 26·s; column i's left edge is
// x0 - scroll_x + the widths of the columns before it.
//
// Rows are addressed by display position (an index into the row order);
// the cursor and the selection stay on their positions when the order
// changes. Only the visible row lines are ever drawn or measured, so a
// result of millions of rows costs a frame what a page costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/value.h"
#include "engines/value_formats.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/events.h"

namespace db_client {

inline constexpr double GRID_HEADER_HEIGHT = 30;
inline constexpr double GRID_ROW_HEIGHT = 26;
inline constexpr double GRID_MIN_COLUMN_WIDTH = 70;
inline constexpr double GRID_MAX_CELL_COLUMN_WIDTH = 360;
inline constexpr std::size_t GRID_WIDTH_SAMPLE_ROWS = 60;
inline constexpr std::size_t GRID_WIDTH_SAMPLE_CHARS = 40;
inline constexpr std::size_t GRID_CELL_TEXT_CHARS = 60;
// How near a column's right edge (either side) a press in the header
// grabs the border rather than the column.
inline constexpr double GRID_BORDER_GRAB = 4;
inline constexpr double GRID_MIN_RESIZED_WIDTH = 24;
// The vertical scroll bar's band at the right edge (pointer target) and the
// width of its drawn track.
inline constexpr double GRID_SCROLLBAR_BAND = 12;
inline constexpr double GRID_SCROLLBAR_WIDTH = 6;
inline constexpr double GRID_MIN_THUMB = 24;

// The rows a wheel event asks for: truncate(lines × -3), where lines is a
// pixel delta's dy / 24 or a line delta's ly; a NaN gives 0 and values out
// of range saturate. The schema tree scrolls by the same amount.
[[nodiscard]] std::int64_t wheel_row_delta(const vumo_ui::Wheel& wheel);

// A cell by display position and column index.
struct GridCell {
  std::size_t row = 0;
  std::size_t column = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// A rectangle of cells, bounds included.
struct GridSelection {
  std::size_t first_row = 0, last_row = 0;
  std::size_t first_column = 0, last_column = 0;
  [[nodiscard]] bool contains(const GridCell& c) const {
    return c.row >= first_row && c.row <= last_row && c.column >= first_column &&
           c.column <= last_column;
  }
  [[nodiscard]] std::size_t rows() const { return last_row - first_row + 1; }
  friend bool operator==(const GridSelection&, const GridSelection&) = default;
};

// What a pointer press on the grid did, for its owner to follow up.
struct GridPress {
  enum class Kind {
    None,         // outside every target
    Sort,         // a header: `column` (sorted locally unless sorting is external)
    Resize,       // a column border: dragging resizes `column`
    Fit,          // a double click on a border fitted `column`
    Cell,         // the cursor moved to a cell (and a drag may select)
    OpenValue,    // a double click on a cell: show its value
    ContextMenu,  // a right click on a cell (the cursor is on it)
    Scroll,       // a scroll bar
  };
  Kind kind = Kind::None;
  std::size_t column = 0;
};

class GridState {
 public:
  // ---- Adopting and ordering -------------------------------------------------

  // Adopts a new result: captures the renderer's scale, recomputes the
  // column widths from the names and the first 60 rows, resets both scroll
  // positions and rebuilds the row order. Sort column, direction and hovered
  // row stay.
  void apply_result(const QueryResult& result, vumo_ui::TextRenderer& renderer);
  // Row order = result order, stably sorted by the sort column when one is
  // set (missing cells, then NULLs, first when ascending; numbers
  // numerically; everything else by lower-cased display text).
  void rebuild_order(const QueryResult& result);
  // Same column: flips the direction; another: sorts it ascending.
  void toggle_sort(std::size_t column, const QueryResult& result);
  // Rows were appended to the adopted result: their positions follow the
  // others (sorted again with `resort`, otherwise unsorted at the end until
  // the next rebuild_order). Scroll, cursor and widths stay.
  void extend(const QueryResult& result, bool resort);
  // Rows of the result the order covers, and whether they are in the
  // order of the sort (false after an extend without resort).
  [[nodiscard]] std::size_t adopted_rows() const { return row_order_.size(); }
  [[nodiscard]] bool order_current() const { return order_current_; }
  // External sorting (the Data tab sorts on the server): a header press
  // only reports the column, the rows keep the result's order, and the
  // arrow shows what set_sort_indicator says.
  void set_external_sort(bool external) { external_sort_ = external; }
  void set_sort_indicator(std::optional<std::size_t> column, bool ascending) {
    sort_column_ = column;
    sort_ascending_ = ascending;
  }

  // ---- Cursor and selection ----------------------------------------------------

  [[nodiscard]] const std::optional<GridCell>& cursor() const { return cursor_; }
  // Where the keyboard opens the cell menu: below the cursor cell's left
  // edge, or below the header's left end without a cursor; inside the grid.
  [[nodiscard]] vumo_ui::Point menu_anchor() const;
  // The cells between the anchor and the cursor; none before a result.
  [[nodiscard]] std::optional<GridSelection> selection() const;
  // Moves the cursor to `cell` (clamped into the result); with `extend` the
  // anchor stays, so the selection grows, otherwise it collapses onto the
  // cursor. The cursor is scrolled into view.
  void set_cursor(GridCell cell, bool extend);
  void select_all();
  // Arrows, Home/End (columns; with Control: rows), Page Up/Down, Control+A.
  // True when the key moved the cursor or the selection.
  bool handle_key(const vumo_ui::KeyPress& key, unsigned modifiers);
  // Brings a cell into view by scrolling rows and columns.
  void scroll_into_view(GridCell cell);
  // "Row 3 of 1000, column name: value" for the cursor cell (the value cut
  // as the grid draws it); empty without a cursor.
  [[nodiscard]] std::string cursor_description(const QueryResult& result) const;
  // The value under the cursor and its column name; none without a cursor.
  [[nodiscard]] std::optional<std::pair<std::string, CellValue>> cursor_value(
      const QueryResult& result) const;
  // Whether the grid has the keyboard (drawn with a stronger cursor).
  [[nodiscard]] bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }

  // ---- Pointer ------------------------------------------------------------------

  // A press at `p` (`clicks` 2 for a double click). Left: scroll bars,
  // column borders (resize; double click fits), headers (sort), cells
  // (cursor; Shift extends; double click opens the value). Right: a cell
  // (the cursor moves there unless the cell is selected) asks for the
  // context menu. Borders never sort.
  GridPress press(vumo_ui::Point p, vumo_ui::PointerButton button, int clicks, bool shift,
                  const QueryResult& result, vumo_ui::TextRenderer& renderer);
  // While a press drags: resizes, selects or scrolls. False when nothing drags.
  bool drag_to(vumo_ui::Point p);
  void release();
  [[nodiscard]] bool dragging() const { return drag_ != Drag::None; }
  // The cell under `p`, when it is a row line of a row and a column.
  [[nodiscard]] std::optional<GridCell> cell_hit(vumo_ui::Point p) const;
  // The column whose right border is within GRID_BORDER_GRAB of `p` in the
  // header band.
  [[nodiscard]] std::optional<std::size_t> border_hit(vumo_ui::Point p) const;
  // Widens or narrows `column` to its name and the texts of the rows in
  // view and the first rows of the order (each cut as drawn).
  void fit_column(std::size_t column, const QueryResult& result, vumo_ui::TextRenderer& renderer);
  // The vertical scroll bar's track and thumb; empty when every row fits.
  [[nodiscard]] vumo_ui::Rect vertical_track(std::size_t total_rows) const;
  [[nodiscard]] vumo_ui::Rect vertical_thumb(std::size_t total_rows) const;

  // ---- Scrolling -------------------------------------------------------------

  // first visible row = clamp(first + delta, 0, max(total_rows - visible_rows, 0)).
  void scroll_rows(std::int64_t delta, std::size_t total_rows);
  // scroll_x = clamp(scroll_x + delta, 0, max_scroll_x()); a NaN leaves it.
  void scroll_x_by(double delta);
  // A wheel event over the grid: with Shift, sideways by lines × -40 only;
  // otherwise rows by wheel_row_delta, then sideways by the horizontal delta
  // (pixels as given, lines × 40) when it is not 0.
  void handle_wheel(const vumo_ui::Wheel& wheel, bool shift, std::size_t total_rows);

  // ---- Hit-testing (rectangles of the last layout) ---------------------------

  // The column under (x, y) when y0 <= y <= y0 + 30·s and x0 <= x <= x1.
  // Borders count as their columns here; press() tells them apart.
  [[nodiscard]] std::optional<std::size_t> header_hit(double x, double y) const;
  // The display position under the vertical position y, when it is below
  // the header band and there is such a row.
  [[nodiscard]] std::optional<std::size_t> row_hit(double y) const;

  [[nodiscard]] std::size_t visible_rows() const;
  [[nodiscard]] double content_width() const;
  [[nodiscard]] double max_scroll_x() const;

  // ---- Drawing ---------------------------------------------------------------

  // Draws the grid into its rectangle: background, the "no columns"
  // messages, header band with the sort arrow, separators, visible rows
  // (stripes, hover, selection, cut texts, right-aligned numbers), the
  // cursor, both scroll bars and the outline.
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const QueryResult& result) const;

  // ---- State -------------------------------------------------------------------

  [[nodiscard]] const vumo_ui::Rect& rect() const { return rect_; }
  void set_rect(const vumo_ui::Rect& rect) { rect_ = rect; }
  [[nodiscard]] double scale() const { return scale_; }
  [[nodiscard]] std::optional<std::size_t> sort_column() const { return sort_column_; }
  [[nodiscard]] bool sort_ascending() const { return sort_ascending_; }
  [[nodiscard]] std::optional<std::size_t> hovered_row() const { return hovered_row_; }
  void set_hovered_row(std::optional<std::size_t> row) { hovered_row_ = row; }
  [[nodiscard]] const std::vector<double>& column_widths() const { return column_widths_; }
  void set_column_width(std::size_t column, double width);
  [[nodiscard]] const std::vector<std::size_t>& row_order() const { return row_order_; }
  [[nodiscard]] std::size_t first_visible_row() const { return first_visible_row_; }
  [[nodiscard]] double scroll_x() const { return scroll_x_; }

 private:
  [[nodiscard]] double header_height() const { return GRID_HEADER_HEIGHT * scale_; }
  [[nodiscard]] double row_height() const { return GRID_ROW_HEIGHT * scale_; }
  [[nodiscard]] double column_left(std::size_t column) const;
  void scroll_to_thumb(double y);

  enum class Drag { None, Resize, Select, VerticalThumb, HorizontalThumb };

  std::optional<std::size_t> sort_column_;
  bool sort_ascending_ = true;
  std::optional<std::size_t> hovered_row_;
  std::vector<double> column_widths_;
  std::vector<std::size_t> row_order_;
  std::size_t first_visible_row_ = 0;
  double scroll_x_ = 0;
  vumo_ui::Rect rect_;
  double scale_ = 1.0;
  bool order_current_ = true;
  bool external_sort_ = false;
  std::size_t column_count_ = 0;
  // Cursor and anchor of the selection, by display position.
  std::optional<GridCell> cursor_;
  GridCell anchor_;
  bool focused_ = false;
  // The drag under way and where it started.
  Drag drag_ = Drag::None;
  std::size_t drag_column_ = 0;
  double drag_origin_ = 0;     // pointer x (resize, horizontal thumb) or y (vertical thumb)
  double drag_start_ = 0;      // width, scroll_x or first row at the start
  std::size_t drag_rows_ = 0;  // rows of the result during a thumb drag
};

}  // namespace db_client
