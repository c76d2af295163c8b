// views/grid.h
//
// The results grid: the view state of one grid showing one QueryResult as a
// header band and one line per row, with whole-row vertical scrolling,
// pixel-wise horizontal scrolling, a hovered-row highlight and a stable
// sort by one column. The grid reads the result but never owns or changes
// it. The workspace holds two (Query and Data tab) and writes their
// rectangles in its layout. UI thread only.
//
// Geometry, with s the renderer's scale captured by apply_result: header
// band 30·s, row lines 26·s; column i's left edge is
// x0 - scroll_x + the widths of the columns before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engines/value.h"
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

// The rows a wheel event asks for: truncate(lines × -3), where lines is a
// pixel delta's dy / 24 or a line delta's ly; a NaN gives 0 and values out
// of range saturate. The schema tree scrolls by the same amount.
[[nodiscard]] std::int64_t wheel_row_delta(const vumo_ui::Wheel& wheel);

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
  // (stripes, hover, cut texts, right-aligned numbers), the horizontal
  // scrollbar and the outline.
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
  [[nodiscard]] const std::vector<std::size_t>& row_order() const { return row_order_; }
  [[nodiscard]] std::size_t first_visible_row() const { return first_visible_row_; }
  [[nodiscard]] double scroll_x() const { return scroll_x_; }

 private:
  [[nodiscard]] double header_height() const { return GRID_HEADER_HEIGHT * scale_; }
  [[nodiscard]] double row_height() const { return GRID_ROW_HEIGHT * scale_; }

  std::optional<std::size_t> sort_column_;
  bool sort_ascending_ = true;
  std::optional<std::size_t> hovered_row_;
  std::vector<double> column_widths_;
  std::vector<std::size_t> row_order_;
  std::size_t first_visible_row_ = 0;
  double scroll_x_ = 0;
  vumo_ui::Rect rect_;
  double scale_ = 1.0;
};

}  // namespace db_client
