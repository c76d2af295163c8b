// views/grid.cpp
//
// The row order is computed once per new result or sort change, never per
// frame: every cell of the sort column is turned into a sort key first
// (missing, NULL, number, lower-cased display text), so the comparison does
// no allocation. Drawing visits only the visible row lines and the columns
// that meet the rectangle.

#include "views/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "views/text_fold.h"
#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::Color;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// TEXT_SIZE serves both headers and cells. SORT_ARROW_ROOM is added to each header's width so the
// arrow fits beside the name, and CELL_PADDING is kept on both sides of every cell.
constexpr double TEXT_SIZE = 13;
constexpr double MESSAGE_SIZE = 14;
constexpr double SORT_ARROW_ROOM = 16;
constexpr double CELL_PADDING = 10;
// A cell whose text exceeds GRID_CELL_TEXT_CHARS is drawn as its first CELL_CUT_CHARS characters
// followed by "…".
constexpr std::size_t CELL_CUT_CHARS = 57;
// Upper bound for visible_rows, 2^40, so the count fits size_t and later int64 arithmetic.
constexpr std::size_t VISIBLE_ROWS_CAP = std::size_t{1} << 40;

// Truncates toward zero, e.g. 2.9 gives 2 and −2.9 gives −2, and NaN gives 0. Converting a double
// at or beyond ±2^63 to int64 is undefined in C++, which is why those limits are returned first.
std::int64_t saturating_truncate(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (v >= limit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Values above INT64_MAX become INT64_MAX, so row counts can take part in signed arithmetic.
std::int64_t saturating_signed(std::size_t v) {
  constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, max));
}

// The key one cell sorts by.
struct SortKey {
  // In ascending order the kinds come as Missing, then Null, then Value. numeric and number are
  // set only for Value cells holding an int64 or a double.
  enum class Kind { Missing, Null, Value };
  Kind kind = Kind::Missing;
  bool numeric = false;
  double number = 0;
  std::string folded;  // lower-cased display text, for Value
};

// The key of one cell (none: missing). The folded text of a number is only
// needed when the column also holds texts to compare it with.
SortKey sort_key(const std::optional<CellValue>& cell, bool fold_numbers) {
  SortKey key;
  if (!cell) return key;
  if (is_null(*cell)) {
    key.kind = SortKey::Kind::Null;
    return key;
  }
  key.kind = SortKey::Kind::Value;
  if (const auto* i = std::get_if<std::int64_t>(&*cell)) {
    key.numeric = true;
    key.number = static_cast<double>(*i);
  } else if (const auto* f = std::get_if<double>(&*cell)) {
    key.numeric = true;
    key.number = *f;
  }
  // A text cell always gets its folded text; a number gets one only when fold_numbers is set.
  if (!key.numeric || fold_numbers) key.folded = lower_text(display_text(*cell));
  return key;
}

// <0 when a comes first, 0 when equal, >0 when b comes first (ascending).
int compare_keys(const SortKey& a, const SortKey& b) {
  using Kind = SortKey::Kind;
  // Ascending order puts missing cells first, then NULLs, then values; e.g. a missing cell against
  // a NULL gives 0 − 1 = −1. Two numbers compare as numbers, and any other pair of values compares
  // folded texts.
  if (a.kind == Kind::Missing || b.kind == Kind::Missing) {
    return (a.kind == Kind::Missing ? 0 : 1) - (b.kind == Kind::Missing ? 0 : 1);
  }
  if (a.kind == Kind::Null || b.kind == Kind::Null) {
    return (a.kind == Kind::Null ? 0 : 1) - (b.kind == Kind::Null ? 0 : 1);
  }
  if (a.numeric && b.numeric) {
    if (a.number < b.number) return -1;
    if (b.number < a.number) return 1;
    return 0;  // equal or unordered (NaN)
  }
  // Taking each number's display text as its digits, 2, 10 and "1a" form a cycle: 2 < 10 as
  // numbers, but 10 < "1a" and "1a" < 2 as texts.
  const int c = a.folded.compare(b.folded);  // bytewise; a prefix comes first
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A stable bottom-up merge sort. Mixed columns (numbers compared as numbers,
// numbers against texts compared as texts) can make the comparison
// intransitive; this sort still only ever reads inside its ranges and always
// ends, which the standard sorts do not promise for such a comparison.
template <class Less>
void stable_merge_sort(std::vector<std::size_t>& items, Less less) {
  // Each pass merges neighbouring runs of `width` items into buffer, then doubles width. Trace for
  // n = 5: width 1 gives runs of 2, 2 and 1, width 2 gives runs of 4 and 1, and width 4 merges
  // those and stops. With n of 0 or 1, no pass runs.
  const std::size_t n = items.size();
  std::vector<std::size_t> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it is strictly first: stability.
        if (less(items[j], items[i])) {
          buffer[k++] = items[j++];
        } else {
          buffer[k++] = items[i++];
        }
      }
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    // Every pass writes all n slots of buffer, so after the swap items holds the complete output
    // of this pass.
    items.swap(buffer);
    // Once width exceeds n / 2, the pass just done has merged [0, width) with all the rest, so
    // items is fully sorted. Stopping here also keeps width from being doubled again.
    if (width > n / 2) break;
  }
}

// Text within GRID_CELL_TEXT_CHARS, as measured by vumo_ui::utf8_length, is returned as it is.
// Longer text keeps the prefix vumo_ui::utf8_prefix gives for CELL_CUT_CHARS and gains "…".
std::string cut_cell_text(std::string text) {
  if (vumo_ui::utf8_length(text) <= GRID_CELL_TEXT_CHARS) return text;
  std::string cut(vumo_ui::utf8_prefix(text, CELL_CUT_CHARS));
  cut += "\u2026";
  return cut;
}

}  // namespace

// A pixel delta counts 24 pixels as one line, and each line is 3 rows with the sign flipped. For
// example, pixel y −48 gives −2 lines and +6 rows, and line y 1 gives −3 rows. Truncation means
// pixel y −7 moves nothing.
std::int64_t wheel_row_delta(const vumo_ui::Wheel& wheel) {
  double lines = 0;
  if (wheel.pixel_delta) {
    lines = wheel.pixel_delta->y / 24.0;
  } else if (wheel.line_delta) {
    lines = wheel.line_delta->y;
  }
  return saturating_truncate(lines * -3.0);
}

// Rebuilds everything derived from the result: column widths, scroll, drag, anchor, cursor and row
// order. A renderer scale that is not finite and positive falls back to 1.
void GridState::apply_result(const QueryResult& result, vumo_ui::TextRenderer& renderer) {
  const double renderer_scale = renderer.scale();
  scale_ = std::isfinite(renderer_scale) && renderer_scale > 0 ? renderer_scale : 1.0;

  // Each column starts at its name's width plus padding on both sides plus room for the sort
  // arrow, and never below GRID_MIN_COLUMN_WIDTH.
  column_widths_.assign(result.columns.size(), GRID_MIN_COLUMN_WIDTH);
  for (std::size_t c = 0; c < result.columns.size(); ++c) {
    const double measured = renderer.measure(result.columns[c], TEXT_SIZE);
    column_widths_[c] =
        std::max(measured + 2 * CELL_PADDING + SORT_ARROW_ROOM, GRID_MIN_COLUMN_WIDTH);
  }
  // Only the first GRID_WIDTH_SAMPLE_ROWS rows are measured, and of each cell only its first
  // GRID_WIDTH_SAMPLE_CHARS characters. A row shorter than the column list adds fewer cells.
  const std::size_t sample = std::min(result.rows.size(), GRID_WIDTH_SAMPLE_ROWS);
  for (std::size_t r = 0; r < sample; ++r) {
    const Row& row = result.rows[r];
    const std::size_t cells = std::min(row.size(), column_widths_.size());
    for (std::size_t c = 0; c < cells; ++c) {
      const std::string text = display_text(row[c]);
      const double measured =
          renderer.measure(vumo_ui::utf8_prefix(text, GRID_WIDTH_SAMPLE_CHARS), TEXT_SIZE);
      const double candidate = std::max(measured + 2 * CELL_PADDING, GRID_MIN_COLUMN_WIDTH);
      // Capped at 360, but never below what the name already needs: a cell
      // widens a column and never narrows it.
      if (candidate > column_widths_[c]) {
        // For example, a name needing 140 and a cell needing 500 give min(500, cap). A name that
        // needs more than the cap keeps its own width.
        column_widths_[c] =
            std::max(column_widths_[c], std::min(candidate, GRID_MAX_CELL_COLUMN_WIDTH));
      }
    }
  }
  first_visible_row_ = 0;
  scroll_x_ = 0;
  column_count_ = result.columns.size();
  drag_ = Drag::None;
  anchor_ = {};
  cursor_.reset();
  // The cursor starts on the first cell only when the result has at least one row and one column.
  if (!result.rows.empty() && !result.columns.empty()) cursor_ = GridCell{};
  rebuild_order(result);
}

// Resets to arrival order and marks it current. That order is kept when there is no sort column or
// the sort is external.
void GridState::rebuild_order(const QueryResult& result) {
  row_order_.resize(result.rows.size());
  for (std::size_t i = 0; i < row_order_.size(); ++i) row_order_[i] = i;
  order_current_ = true;
  column_count_ = result.columns.size();
  if (!sort_column_ || external_sort_) return;
  const std::size_t column = *sort_column_;
  // Numbers compare as numbers; only a column that mixes them with texts
  // needs the texts of its numbers too.
  bool mixed = false;
  // The first pass finds whether any non-NULL cell is non-numeric. The second builds one key per
  // cell in the order for_each_cell visits them, and the comparisons look keys up by the row
  // indices held in row_order_.
  result.rows.for_each_cell(column, [&](std::size_t, const std::optional<CellValue>& cell) {
    if (cell && !is_null(*cell) && !is_numeric(*cell)) mixed = true;
  });
  std::vector<SortKey> keys;
  keys.reserve(result.rows.size());
  result.rows.for_each_cell(column, [&](std::size_t, const std::optional<CellValue>& cell) {
    keys.push_back(sort_key(cell, mixed));
  });
  if (sort_ascending_) {
    stable_merge_sort(row_order_, [&](std::size_t a, std::size_t b) {
      return compare_keys(keys[a], keys[b]) < 0;
    });
  } else {
    // Descending swaps the arguments rather than reversing the ascending result. Equal keys
    // therefore keep their arrival order in both directions, and missing and NULL cells come last.
    stable_merge_sort(row_order_, [&](std::size_t a, std::size_t b) {
      return compare_keys(keys[b], keys[a]) < 0;
    });
  }
}

// Handles only growth of the same result; a result no longer than the current order changes
// nothing.
void GridState::extend(const QueryResult& result, bool resort) {
  const std::size_t before = row_order_.size();
  if (result.rows.size() <= before) return;
  // With a local sort and resort requested, the whole order is rebuilt so the new rows are sorted
  // in.
  if (resort && sort_column_ && !external_sort_) {
    rebuild_order(result);
    return;
  }
  row_order_.reserve(result.rows.size());
  for (std::size_t i = before; i < result.rows.size(); ++i) row_order_.push_back(i);
  // Otherwise the new rows are appended in arrival order, and under a local sort the order is
  // marked as no longer fully sorted.
  if (sort_column_ && !external_sort_) order_current_ = false;
  // A result that first had no rows gets its cursor here once rows arrive, provided it has
  // columns.
  if (!cursor_ && column_count_ > 0) cursor_ = GridCell{};
}

// Pressing the same column flips the direction, and a different column starts ascending.
// rebuild_order still honours external_sort_, leaving the order untouched in that case.
void GridState::toggle_sort(std::size_t column, const QueryResult& result) {
  if (sort_column_ == column) {
    sort_ascending_ = !sort_ascending_;
  } else {
    sort_column_ = column;
    sort_ascending_ = true;
  }
  rebuild_order(result);
}

// Clamps the first visible row to the range 0 to total − visible. For example, 1000 rows with 30
// visible, first row 965 and delta +10 give min(975, 970) = 970. An overflowing sum saturates
// first: to the maximum when scrolling down, and to 0 when scrolling up.
void GridState::scroll_rows(std::int64_t delta, std::size_t total_rows) {
  const std::int64_t total = saturating_signed(total_rows);
  const std::int64_t visible = saturating_signed(visible_rows());
  const std::int64_t last = std::max<std::int64_t>(total - visible, 0);
  std::int64_t next = 0;
  if (__builtin_add_overflow(saturating_signed(first_visible_row_), delta, &next)) {
    next = delta > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  first_visible_row_ = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, last));
}

// A NaN result leaves the scroll unchanged; any other result is clamped between 0 and
// max_scroll_x.
void GridState::scroll_x_by(double delta) {
  const double next = scroll_x_ + delta;
  if (std::isnan(next)) return;
  scroll_x_ = std::clamp(next, 0.0, max_scroll_x());
}

// With shift, the vertical amount scrolls sideways at 40 per line with its sign flipped. Without
// shift, rows move as wheel_row_delta gives, and any horizontal amount also scrolls sideways:
// pixel deltas as given, line deltas at 40 per line.
void GridState::handle_wheel(const vumo_ui::Wheel& wheel, bool shift, std::size_t total_rows) {
  double lines = 0;
  double sideways = 0;
  if (wheel.pixel_delta) {
    lines = wheel.pixel_delta->y / 24.0;
    sideways = wheel.pixel_delta->x;
  } else if (wheel.line_delta) {
    lines = wheel.line_delta->y;
    sideways = wheel.line_delta->x * 40.0;
  }
  if (shift) {
    scroll_x_by(lines * -40.0);
    return;
  }
  scroll_rows(wheel_row_delta(wheel), total_rows);
  if (sideways != 0) scroll_x_by(sideways);
}

// Both bands include their edges. Within the columns each range is half-open, so an x on a
// boundary belongs to the right-hand column, and a point past the last column gives none.
std::optional<std::size_t> GridState::header_hit(double x, double y) const {
  if (!(rect_.y0 <= y && y <= rect_.y0 + header_height())) return std::nullopt;
  if (!(rect_.x0 <= x && x <= rect_.x1)) return std::nullopt;
  double left = rect_.x0 - scroll_x_;
  for (std::size_t c = 0; c < column_widths_.size(); ++c) {
    const double right = left + column_widths_[c];
    if (left <= x && x < right) return c;
    left = right;
  }
  return std::nullopt;
}

// Returns a position in row_order_, counted from the top of the whole order, not the row's index
// in the result.
std::optional<std::size_t> GridState::row_hit(double y) const {
  const double top = rect_.y0 + header_height();
  if (!std::isfinite(y) || y < top) return std::nullopt;
  const double line = std::floor((y - top) / row_height());
  // Comparing the line with the order size before the cast keeps a huge double from being
  // converted to size_t.
  if (!(line >= 0) || line >= static_cast<double>(row_order_.size())) return std::nullopt;
  const std::size_t position = first_visible_row_ + static_cast<std::size_t>(line);
  if (position >= row_order_.size()) return std::nullopt;
  return position;
}

// Counts the whole rows that fit below the header; e.g. height 400, header 30 and row height 24
// give floor(370 / 24) = 15. A negative or NaN quotient gives 0.
std::size_t GridState::visible_rows() const {
  const double rows = std::floor((rect_.height() - header_height()) / row_height());
  if (!(rows > 0)) return 0;
  if (rows >= static_cast<double>(VISIBLE_ROWS_CAP)) return VISIBLE_ROWS_CAP;
  return static_cast<std::size_t>(rows);
}

double GridState::content_width() const {
  double total = 0;
  for (double w : column_widths_) total += w;
  return total;
}

// How far the columns reach past the rectangle. For example, widths summing to 900 in a 600-wide
// grid give 300, and narrower content gives 0.
double GridState::max_scroll_x() const {
  const double overflow = content_width() - rect_.width();
  return overflow > 0 ? overflow : 0.0;
}

// Draws inside a clip in this order: the header band with names and separators, the row fills and
// selection, the cell text, then the cursor outline. The scrollbars and the border follow once the
// clip is removed. A result without columns shows only a message.
void GridState::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                     const vumo_ui::Theme& theme, const QueryResult& result) const {
  const vumo_ui::Colors& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  const Rect& area = rect_;
  const double text_scale = theme.text_scale;

  scene.fill_rect(area, palette.background_fill);
  if (result.columns.empty()) {
    const char* message =
        result.has_result_set ? "Query returned no columns." : "Statement executed.";
    renderer.draw_text(scene, message, colors.text_muted, {area.x0 + 16, area.y0 + 16},
                       MESSAGE_SIZE);
    return;
  }

  scene.push_clip(area, 1.0);
  const std::size_t visible = visible_rows();
  const double header_bottom = area.y0 + header_height();
  // Row fills and the header rule end at the last column's right edge when the columns finish
  // before the grid does.
  const double content_right = std::min(area.x0 - scroll_x_ + content_width(), area.x1);
  const std::size_t columns = std::min(result.columns.size(), column_widths_.size());

  // Header band.
  scene.fill_rect({area.x0, area.y0, area.x1, header_bottom}, palette.header_fill);
  // Column separators run through the header and the visible row lines only, not through empty
  // space below them.
  const double separator_bottom =
      std::min(header_bottom + row_height() * static_cast<double>(visible), area.y1);
  {
    double left = area.x0 - scroll_x_;
    for (std::size_t c = 0; c < columns; ++c) {
      const double width = column_widths_[c];
      const double right = left + width;
      // Columns lying wholly left of the grid are skipped, and the loop stops at the first column
      // starting past its right edge.
      if (right < area.x0) {
        left = right;
        continue;
      }
      if (left > area.x1) break;
      // A name too long for its column ends in "…", before the sort arrow.
      const char* arrow = sort_column_ != c ? "" : sort_ascending_ ? " \u25B2" : " \u25BC";
      const double room = std::max(width - 2 * CELL_PADDING, 0.0);
      // The arrow's width is subtracted before eliding, so the arrow always stays visible after
      // the name.
      std::string label = vumo_ui::elide(
          renderer, result.columns[c], TEXT_SIZE,
          std::max(room - (*arrow != 0 ? renderer.measure(arrow, TEXT_SIZE) : 0.0), 0.0));
      label += arrow;
      renderer.draw_text(scene, label, colors.text, {left + CELL_PADDING, area.y0 + 8 * scale_},
                         TEXT_SIZE, room);
      scene.line({right, area.y0}, {right, separator_bottom}, palette.separator, 1);
      left = right;
    }
  }
  scene.line({area.x0, header_bottom}, {content_right, header_bottom}, colors.border, 1.5);

  // A selection of more than the cursor's cell is filled; the cursor is
  // outlined after the rows.
  const std::optional<GridSelection> selected = selection();
  const bool shows_selection =
      selected && (selected->rows() > 1 || selected->first_column != selected->last_column);
  const double selection_left =
      shows_selection ? std::max(column_left(selected->first_column), area.x0) : 0;
  // The last column index is capped at columns − 1 before it indexes column_widths_.
  const double selection_right =
      shows_selection ? std::min(column_left(selected->last_column) +
                                     column_widths_[std::min(selected->last_column, columns - 1)],
                                 area.x1)
                      : 0;

  // Row lines.
  for (std::size_t k = 0; k < visible; ++k) {
    const std::size_t position = first_visible_row_ + k;
    // Stops when the order points past the result's rows, so an order built for a longer result is
    // never read beyond this one.
    if (position >= row_order_.size() || row_order_[position] >= result.rows.size()) break;
    const Row row = result.rows.row(row_order_[position]);
    const double top = header_bottom + row_height() * static_cast<double>(k);
    const Rect line{area.x0, top, content_right, top + row_height()};
    // Hover takes precedence over the odd-position stripe, and the selection fill is laid on top
    // of both.
    if (hovered_row_ == position) {
      scene.fill_rect(line, palette.hover_fill);
    } else if (position % 2 == 1) {
      scene.fill_rect(line, palette.stripe_fill);
    }
    if (shows_selection && position >= selected->first_row && position <= selected->last_row) {
      scene.fill_rect({selection_left, top, selection_right, top + row_height()},
                      palette.accent_fill);
    }
    double left = area.x0 - scroll_x_;
    for (std::size_t c = 0; c < columns; ++c) {
      const double width = column_widths_[c];
      const double right = left + width;
      if (right < area.x0) {
        left = right;
        continue;
      }
      if (left > area.x1) break;
      // A cell missing from a short row is drawn as NULL.
      static const CellValue missing = NullValue{};
      const CellValue& value = c < row.size() ? row[c] : missing;
      const std::string text = cut_cell_text(display_text(value));
      const double text_top = top + 6 * text_scale;
      if (is_null(value)) {
        renderer.draw_text(scene, text, palette.null_text, {left + CELL_PADDING, text_top},
                           TEXT_SIZE, std::max(width - 2 * CELL_PADDING, 0.0));
      } else if (is_numeric(value)) {
        // Numbers are right-aligned but never start left of the padding, so a number wider than
        // its column overflows to the right.
        const double x =
            std::max(right - CELL_PADDING - renderer.measure(text, TEXT_SIZE), left + CELL_PADDING);
        renderer.draw_text(scene, text, palette.numeric_text, {x, text_top}, TEXT_SIZE);
      } else {
        renderer.draw_text(scene, text, colors.text, {left + CELL_PADDING, text_top}, TEXT_SIZE,
                           std::max(width - 2 * CELL_PADDING, 0.0));
      }
      left = right;
    }
  }
  // cursor_->row is a display position, so the outline is drawn only while that position is among
  // the visible lines.
  if (cursor_ && cursor_->column < columns && cursor_->row >= first_visible_row_ &&
      cursor_->row < first_visible_row_ + visible && cursor_->row < row_order_.size()) {
    const double top =
        header_bottom + row_height() * static_cast<double>(cursor_->row - first_visible_row_);
    const double left = column_left(cursor_->column);
    const Rect cell{left + 1, top + 1, left + column_widths_[cursor_->column] - 1,
                    top + row_height() - 1};
    scene.stroke_rect(cell, focused_ ? colors.accent : colors.text_muted, focused_ ? 2 : 1);
  }
  scene.pop_clip();

  // Horizontal scrollbar.
  const double max_x = max_scroll_x();
  // The horizontal bar appears only when there is more than half a pixel to scroll. Its thumb is
  // the visible share of the track, at least 8 %; e.g. 600 of 1200 gives 300, and the thumb sits
  // at the right end when scroll_x_ equals max_x.
  if (max_x > 0.5) {
    const Rect track{area.x0, area.y1 - 4, area.x1, area.y1 - 1};
    scene.fill_rounded_rect(track, vumo_ui::corner_radius(track, 1.5), palette.stripe_fill);
    const double view = area.width();
    const double thumb_width = view * std::clamp(view / content_width(), 0.08, 1.0);
    const double thumb_left = area.x0 + (view - thumb_width) * scroll_x_ / max_x;
    const Rect thumb{thumb_left, track.y0, thumb_left + thumb_width, track.y1};
    scene.fill_rounded_rect(thumb, vumo_ui::corner_radius(thumb, 1.5), colors.text_muted);
  }
  // Vertical scrollbar, while rows are out of view.
  const Rect track = vertical_track(row_order_.size());
  if (!track.empty()) {
    scene.fill_rounded_rect(track, vumo_ui::corner_radius(track, 3), palette.stripe_fill);
    const Rect thumb = vertical_thumb(row_order_.size());
    const bool grabbed = drag_ == Drag::VerticalThumb;
    scene.fill_rounded_rect(thumb, vumo_ui::corner_radius(thumb, 3),
                            grabbed ? colors.text : colors.text_muted);
  }
  scene.stroke_rect(area, colors.border, 1);
}

// The anchor is just below the cursor's cell and 8 in from its left; e.g. first visible row 10 and
// cursor row 12 give three row heights below the header. With no cursor, or one above the view, it
// is the body's top left. The point is always clamped into the grid.
vumo_ui::Point GridState::menu_anchor() const {
  vumo_ui::Point at{rect_.x0 + 8, rect_.y0 + header_height()};
  if (cursor_ && cursor_->row >= first_visible_row_) {
    const auto rows_down = static_cast<double>(cursor_->row - first_visible_row_ + 1);
    at = {column_left(cursor_->column) + 8, at.y + rows_down * row_height()};
  }
  return {std::max(std::min(at.x, rect_.x1), rect_.x0),
          std::max(std::min(at.y, rect_.y1), rect_.y0)};
}

}  // namespace db_client
