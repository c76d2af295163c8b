/*
 * Tests for GridState: measuring column widths, hit testing the header and rows, ordering rows by
 * a sort column, wheel scrolling with clamping, drawing into a RecordingScene, and surviving odd
 * names, cells and rectangles. Each test builds its own grid in the same order: set_rect,
 * apply_result with a FixedWidthRenderer so text widths are predictable, then sort, scroll or
 * hover, then query or draw. Rect values here read as x0, y0, x1, y1, so {10, 20, 500, 300} is 490
 * wide and 280 high. At scale 1 the header is 30 high and each row 26 below it.
 */
#include "views/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>

#include "views/testing_renderer.h"
#include "views/workspace_palette.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using testing::ops_of;
using vumo_ui::Color;
using vumo_ui::Point;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::SceneOp;
using vumo_ui::Theme;
using vumo_ui::Wheel;

// NaN and infinity act as bad coordinates, wheel deltas and cell values; hit tests must return
// nothing for them and scrolling must stay clamped.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Builds piece repeated n times; n = 0 gives an empty string. Widths count characters, so a
// repeated two-byte piece still measures 13 per repeat.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Rows may be shorter or longer than the column list; tests use this for missing cells and cells
// past the last column.
QueryResult result_of(std::vector<std::string> columns, std::vector<Row> rows) {
  QueryResult r;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  r.has_result_set = true;
  return r;
}

// With FixedWidthRenderer(1.0) every character is 13 wide at size 13.
TEST(GridWidths, NamesCellsAndCaps) {
  // Worked widths at 13 per character: "abcd" is 52 + 36 = 88; a 10-character cell gives 130 + 20
  // = 150 and beats the name's 13 + 36 = 49. A 200-character cell is measured on a 40-character
  // sample, 540 + 20, then capped at 360. "-1234567890" is 11 characters, so 163. NULL counts as
  // its four-character text, so 72. Names get 16 more than cells and are never capped.
  const struct {
    const char* what;
    std::string name;
    std::vector<CellValue> cells;  // one per row, column 0
    double width;
  } cases[] = {
      {"floor", "id", {std::int64_t{1}}, 70},
      {"name + 20 + 16", "abcd", {std::string("x")}, 4 * 13 + 36},
      {"long name is not capped", repeat("n", 30), {}, 30 * 13 + 36},
      {"cell widens", "a", {std::string(repeat("c", 10))}, 10 * 13 + 20},
      {"cell sample is 40 characters, capped at 360", "a", {repeat("c", 200)}, 360},
      {"characters, not bytes", "a", {repeat("\u00e9", 8)}, 8 * 13 + 20},
      {"display text of numbers", "a", {std::int64_t{-1234567890}}, 11 * 13 + 20},
      {"NULL is measured as its text", "a", {NullValue{}}, 4 * 13 + 20},
      {"a long cell never narrows a long name", repeat("n", 30), {repeat("c", 200)}, 30 * 13 + 36},
  };
  // Each case gets a fresh one-column grid. An empty cells list means no rows, so only the name
  // and the 70 floor decide the width.
  for (const auto& c : cases) {
    std::vector<Row> rows;
    for (const auto& cell : c.cells) rows.push_back({cell});
    FixedWidthRenderer renderer(1.0);
    GridState grid;
    grid.apply_result(result_of({c.name}, rows), renderer);
    ASSERT_EQ(grid.column_widths().size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(grid.column_widths()[0], c.width) << c.what;
  }
}

// After the insert, the sampled first sixty rows are the empty row and 59 rows of "a". The wide
// row and the row with an extra cell fall past the sample, and the extra cell is past the only
// column anyway.
TEST(GridWidths, OnlyTheFirstSixtyRowsAndExistingColumnsCount) {
  std::vector<Row> rows(60, Row{std::string("a")});
  rows.push_back({repeat("w", 30)});                    // row 61: ignored
  rows.push_back({std::string("a"), repeat("w", 30)});  // cell past the columns
  rows.insert(rows.begin(), Row{});                     // short row: missing cell
  FixedWidthRenderer renderer(1.0);
  GridState grid;
  grid.apply_result(result_of({"a"}, rows), renderer);
  // 70 is the floor, because "a" needs only 49 as a name and 33 as a cell. Counting the 30 "w" row
  // would have given 410, capped at 360.
  EXPECT_EQ(grid.column_widths(), std::vector<double>{70});
}

// The second argument of FixedWidthRenderer is the scale that the grid reports back through
// scale().
TEST(GridWidths, ApplyResetsScrollButKeepsSortAndHover) {
  FixedWidthRenderer renderer(1.0, 2.0);
  GridState grid;
  // A 100-wide view with a 30-character column (426 wide) overflows, so scroll_x_by(50) has room
  // to stick.
  grid.set_rect({0, 0, 100, 400});
  QueryResult r = result_of({repeat("n", 30)}, std::vector<Row>(100, Row{std::int64_t{1}}));
  grid.apply_result(r, renderer);
  grid.toggle_sort(0, r);
  grid.toggle_sort(0, r);
  grid.set_hovered_row(3);
  grid.scroll_rows(10, r.rows.size());
  grid.scroll_x_by(50);
  ASSERT_EQ(grid.first_visible_row(), 10u);
  ASSERT_EQ(grid.scroll_x(), 50);
  // Applying the same result again must zero both scroll offsets but keep the descending sort on
  // column 0, the hovered row and the renderer's scale.
  grid.apply_result(r, renderer);
  EXPECT_EQ(grid.first_visible_row(), 0u);
  EXPECT_EQ(grid.scroll_x(), 0);
  EXPECT_EQ(grid.sort_column(), 0u);
  EXPECT_FALSE(grid.sort_ascending());
  EXPECT_EQ(grid.hovered_row(), 3u);
  EXPECT_EQ(grid.scale(), 2.0);
}

// Columns 70, 88 and 166 wide from x = 100: edges 100, 170, 258, 424.
GridState hit_grid(std::size_t rows, double scale = 1.0) {
  // Widths come out as 70 (the floor for "a"), 88 for "abcd" and 166 for the ten digits. The
  // integer cells are too narrow to widen any of them.
  FixedWidthRenderer renderer(1.0, scale);
  GridState grid;
  grid.set_rect({100, 50, 600, 350});
  grid.apply_result(
      result_of({"a", "abcd", "0123456789"}, std::vector<Row>(rows, Row{std::int64_t{1}})),
      renderer);
  return grid;
}

TEST(GridHits, HeaderHit) {
  // Only the header band, y 50 through 80 inclusive, hits. Columns are half-open on the left: 170
  // belongs to column 1. Anything at or past the content end of 424 misses, even inside the 600
  // right edge.
  const GridState grid = hit_grid(5);
  const struct {
    double x, y;
    std::optional<std::size_t> column;
  } cases[] = {
      {100, 50, 0},   {169.9, 65, 0},  {170, 65, 1},    {258, 80, 2},
      {423.9, 50, 2}, {258, 80.1, {}}, {150, 49.9, {}}, {99.9, 60, {}},
      {424, 60, {}},  {600, 60, {}},   {600.1, 60, {}}, {NaN, 60, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid.header_hit(c.x, c.y), c.column) << c.x << "," << c.y;
  }
}

TEST(GridHits, RowHit) {
  // Visible rows: floor((300 - 30) / 26) = 10.
  GridState grid = hit_grid(5);
  // The 300-high view fits floor(270 / 26) = 10 rows, more than the 5 rows held.
  EXPECT_EQ(grid.visible_rows(), 10u);
  const struct {
    double y;
    std::optional<std::size_t> position;
  } cases[] = {
      {79.9, {}}, {80, 0},   {105.9, 0}, {106, 1},   {184, 4},
      {209.9, 4}, {210, {}}, {NaN, {}},  {-Inf, {}}, {Inf, {}},
  };
  // Row 0 covers [80, 106). With 5 rows, 210 = 80 + 130 is past the last row, so it misses.
  for (const auto& c : cases) EXPECT_EQ(grid.row_hit(c.y), c.position) << c.y;

  // Scrolled by 2, the top line shows row 2, so 80 + 26 × 27 maps to 2 + 27 = 29. row_hit is
  // bounded by the row count, not by the rectangle's bottom edge, so 28 lines down is row 30,
  // which does not exist.
  GridState scrolled = hit_grid(30);
  scrolled.scroll_rows(2, 30);
  EXPECT_EQ(scrolled.row_hit(80), 2u);
  EXPECT_EQ(scrolled.row_hit(80 + 26 * 27), 29u);
  EXPECT_EQ(scrolled.row_hit(80 + 26 * 28), std::nullopt);

  // Scale 2: header 60, lines 52.
  const GridState big = hit_grid(5, 2.0);
  // At scale 2, rows start at 50 + 60 = 110 and are 52 high, so 162 is row 1. The header band
  // still includes its bottom edge at 110.
  EXPECT_EQ(big.row_hit(109.9), std::nullopt);
  EXPECT_EQ(big.row_hit(110), 0u);
  EXPECT_EQ(big.row_hit(162), 1u);
  EXPECT_EQ(big.header_hit(100, 110), 0u);
  EXPECT_EQ(big.visible_rows(), 4u);  // floor((300 - 60) / 52)
}

std::vector<std::size_t> sorted(std::vector<Row> rows, std::size_t column, bool ascending,
                                std::size_t columns = 1) {
  // All columns are named "c" so that names don't affect anything. One toggle sorts ascending and
  // a second toggle turns it descending. row_order maps each display position to a row index in
  // the result.
  std::vector<std::string> names(columns, "c");
  const QueryResult r = result_of(names, std::move(rows));
  FixedWidthRenderer renderer;
  GridState grid;
  grid.apply_result(r, renderer);
  grid.toggle_sort(column, r);
  if (!ascending) grid.toggle_sort(column, r);
  return grid.row_order();
}

TEST(GridSort, Orders) {
  using V = std::vector<Row>;
  // Key cases: missing cells sort before NULL, which sorts before values, and descending reverses
  // that. Equal keys keep result order in both directions. Texts compare case-folded and then by
  // bytes, so "Z" (folded to "z") precedes "éab". Б folds to б and Ω to ω, giving α < ω < а < б.
  // In the second-column case, row 2 has no second cell and so comes first.
  const CellValue null = NullValue{};
  const auto I = [](std::int64_t v) { return CellValue{v}; };
  const auto T = [](const char* s) { return CellValue{std::string(s)}; };
  const struct {
    const char* what;
    V rows;
    std::size_t column;
    bool ascending;
    std::vector<std::size_t> order;
  } cases[] = {
      {"ints numerically", {{I(10)}, {I(9)}, {I(100)}}, 0, true, {1, 0, 2}},
      {"ints descending", {{I(10)}, {I(9)}, {I(100)}}, 0, false, {2, 0, 1}},
      {"texts by bytes", {{T("10")}, {T("9")}, {T("100")}}, 0, true, {0, 2, 1}},
      {"int and float", {{I(3)}, {CellValue{2.5}}, {I(2)}}, 0, true, {2, 1, 0}},
      {"missing, then NULL first ascending",
       {{I(5)}, {}, {null}, {I(1)}, {null}, {}},
       0,
       true,
       {1, 5, 2, 4, 3, 0}},
      {"missing and NULL last descending",
       {{I(5)}, {}, {null}, {I(1)}, {null}, {}},
       0,
       false,
       {0, 3, 2, 4, 1, 5}},
      {"equal keys keep result order, ascending",
       {{T("b")}, {T("A")}, {T("a")}, {T("B")}},
       0,
       true,
       {1, 2, 0, 3}},
      {"equal keys keep result order, descending",
       {{T("b")}, {T("A")}, {T("a")}, {T("B")}},
       0,
       false,
       {0, 3, 1, 2}},
      {"Unicode lower-casing", {{T("\u00c9bc")}, {T("\u00e9ab")}, {T("Z")}}, 0, true, {2, 1, 0}},
      {"Cyrillic and Greek fold",
       {{T("\u0411")}, {T("\u0430")}, {T("\u03a9")}, {T("\u03b1")}},
       0,
       true,
       {3, 2, 1, 0}},
      {"a prefix comes first", {{T("abc")}, {T("ab")}, {T("")}}, 0, true, {2, 1, 0}},
      {"bytes by their display text",
       {{CellValue{BytesValue{16}}}, {T("\u00ab1")}},
       0,
       true,
       {1, 0}},
      {"sort column beyond the columns", {{I(3)}, {I(1)}, {I(2)}}, 5, true, {0, 1, 2}},
      {"second column", {{I(1), T("b")}, {I(2), T("a")}, {I(3)}}, 1, true, {2, 1, 0}},
  };
  // The helper always gets two columns, so the "second column" case has a column 1 to sort and
  // column 5 lies outside, which leaves result order.
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(c.rows, c.column, c.ascending, 2), c.order) << c.what;
  }
}

TEST(GridSort, ToggleAndArrow) {
  // Column a holds 2, 1 and column b holds 1, 2. Ascending on a gives order 1, 0, descending gives
  // 0, 1, and ascending on b gives 0, 1.
  const QueryResult r = result_of(
      {"a", "b"}, {{std::int64_t{2}, std::int64_t{1}}, {std::int64_t{1}, std::int64_t{2}}});
  FixedWidthRenderer renderer;
  GridState grid;
  grid.set_rect({0, 0, 400, 200});
  grid.apply_result(r, renderer);
  // Draws a fresh scene and keeps the texts at y 8, which in this rectangle are the header labels.
  // The labels show whether a ▲ or ▼ arrow is appended.
  const auto header_labels = [&] {
    RecordingScene scene;
    grid.draw(scene, renderer, Theme::dark_theme(), r);
    std::vector<std::string> labels;
    for (const auto& t : scene.texts()) {
      if (t.top_left.y == 8) labels.push_back(t.text);
    }
    return labels;
  };
  EXPECT_EQ(header_labels(), (std::vector<std::string>{"a", "b"}));
  grid.toggle_sort(0, r);
  EXPECT_TRUE(grid.sort_ascending());
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(header_labels(), (std::vector<std::string>{"a \u25B2", "b"}));
  grid.toggle_sort(0, r);
  EXPECT_FALSE(grid.sort_ascending());
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(header_labels(), (std::vector<std::string>{"a \u25BC", "b"}));
  // Switching to another column starts it ascending and removes the arrow from the old column.
  grid.toggle_sort(1, r);
  EXPECT_TRUE(grid.sort_ascending());
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(header_labels(), (std::vector<std::string>{"a", "b \u25B2"}));
}

// Numbers compare as numbers but against texts as texts, so a mixed column
// (SQLite allows one) has no consistent order; sorting it must still be safe.
TEST(GridSort, MixedColumnSortsSafely) {
  // The fixed seed makes the mix of integers, number-like texts, fractions, NaN and NULL the same
  // on every run.
  std::mt19937 random(7);
  std::vector<Row> rows;
  for (int i = 0; i < 1000; ++i) {
    switch (random() % 5) {
      case 0:
        rows.push_back({std::int64_t(random() % 200)});
        break;
      case 1:
        rows.push_back({std::to_string(random() % 200) + "x"});
        break;
      case 2:
        rows.push_back({static_cast<double>(random() % 100) / 3});
        break;
      case 3:
        rows.push_back({NaN});
        break;
      default:
        rows.push_back({NullValue{}});
        break;
    }
  }
  // No consistent order exists here, so the test checks only that row_order is a permutation:
  // every row appears exactly once.
  for (bool ascending : {true, false}) {
    auto order = sorted(rows, 0, ascending);
    std::sort(order.begin(), order.end());
    std::vector<std::size_t> all(rows.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(order, all);
  }
}

TEST(GridWheel, Deltas) {
  // 100 rows, 10 visible; ten columns of 166 = 1660 wide in 500: max x 1160.
  const auto make = [] {
    FixedWidthRenderer renderer(1.0);
    GridState grid;
    grid.set_rect({0, 0, 500, 290});
    grid.apply_result(result_of(std::vector<std::string>(10, "0123456789"),
                                std::vector<Row>(100, Row{std::int64_t{1}})),
                      renderer);
    grid.scroll_rows(20, 100);
    grid.scroll_x_by(100);
    return grid;
  };
  // Designated initializers leave the other Wheel delta at its default, so each case sets only one
  // kind of delta.
  const auto px = [](double x, double y) { return Wheel{.pixel_delta = Point{x, y}}; };
  const auto ln = [](double x, double y) { return Wheel{.line_delta = Point{x, y}}; };
  // Worked cases: 24 pixels are one line and one line is 3 rows, so -10 pixels is 1.25 rows and
  // truncates to 1. Negative y moves down, or right when shift is held, and positive y moves up.
  // Sideways lines move 40 each, so ln(1, 1) lands at row 17 and x 140.
  const struct {
    const char* what;
    Wheel wheel;
    bool shift;
    std::size_t row;
    double x;
  } cases[] = {
      {"pixels: 24 per line, 3 rows per line", px(0, -24), false, 23, 100},
      {"pixels up with sideways", px(30, 48), false, 14, 130},
      {"pixel fractions truncate", px(0, -10), false, 21, 100},
      {"lines", ln(0, -1), false, 23, 100},
      {"lines sideways are 40 each", ln(1, 1), false, 17, 140},
      {"shift: lines sideways only", ln(0, 1), true, 20, 60},
      {"shift with pixels", px(0, -48), true, 20, 180},
      {"shift ignores the horizontal delta", ln(3, 0), true, 20, 100},
      {"NaN moves nothing", px(NaN, NaN), false, 20, 100},
      {"NaN with shift", ln(0, NaN), true, 20, 100},
      {"huge saturates to the last row", ln(0, -1e300), false, 90, 100},
      {"infinity up to the first row", ln(0, Inf), false, 0, 100},
      {"infinite sideways clamps", ln(Inf, 0), false, 20, 1160},
      {"far left clamps", px(-1e9, 0), false, 20, 0},
  };
  for (const auto& c : cases) {
    GridState grid = make();
    grid.handle_wheel(c.wheel, c.shift, 100);
    EXPECT_EQ(grid.first_visible_row(), c.row) << c.what;
    EXPECT_DOUBLE_EQ(grid.scroll_x(), c.x) << c.what;
  }

  // With only 5 rows, all rows fit and wheel scrolling leaves the top row at 0. Two maximal int64
  // scrolls must saturate at 90 instead of overflowing, and the minimal value returns to 0.
  GridState few = make();
  few.scroll_rows(-100, 5);
  few.handle_wheel(ln(0, -5), false, 5);
  EXPECT_EQ(few.first_visible_row(), 0u) << "fewer rows than visible rows";
  few.scroll_rows(std::numeric_limits<std::int64_t>::max(), 100);
  few.scroll_rows(std::numeric_limits<std::int64_t>::max(), 100);
  EXPECT_EQ(few.first_visible_row(), 90u);
  few.scroll_rows(std::numeric_limits<std::int64_t>::min(), 100);
  EXPECT_EQ(few.first_visible_row(), 0u);
}

TEST(GridDraw, Messages) {
  // With no columns, draw emits only a background fill and one muted message. The message sits 16
  // in from the rectangle's corner (10 + 16, 20 + 16) at size 14, has no width limit, and its text
  // depends on has_result_set.
  for (bool has_result_set : {true, false}) {
    QueryResult r;
    r.has_result_set = has_result_set;
    FixedWidthRenderer renderer;
    GridState grid;
    grid.set_rect({10, 20, 300, 200});
    grid.apply_result(r, renderer);
    RecordingScene scene;
    const Theme theme = Theme::dark_theme();
    grid.draw(scene, renderer, theme, r);
    ASSERT_EQ(scene.ops().size(), 2u);
    EXPECT_EQ(scene.ops()[0].kind, SceneOp::Kind::FillRect);
    EXPECT_EQ(scene.ops()[0].rect, (Rect{10, 20, 300, 200}));
    EXPECT_EQ(scene.ops()[0].color, theme.colors.background);
    const auto text = scene.ops()[1].run;
    EXPECT_EQ(text.text, has_result_set ? "Query returned no columns." : "Statement executed.");
    EXPECT_EQ(text.top_left, (Point{26, 36}));
    EXPECT_EQ(text.size, 14);
    EXPECT_EQ(text.color, theme.colors.text_muted);
    EXPECT_EQ(text.max_width, std::nullopt);
  }
}

TEST(GridDraw, Frame) {
  // Columns: "id" 70 wide (x 10..80), "name" 360 (80..440), "score" 101 (440..541).
  const std::string long_text = repeat("\u00e9", 200);
  // Widths: "id" takes the 70 floor, "name" caps at 360 from its 200-character cell, and "score"
  // is 5 × 13 + 36 = 101. The view shows floor((280 - 30) / 26) = 9 rows.
  QueryResult r =
      result_of({"id", "name", "score"}, {{std::int64_t{3}, std::string("c"), 1.5},
                                          {std::int64_t{1}, long_text},
                                          {std::int64_t{2}, NullValue{}, std::int64_t{-7}}});
  FixedWidthRenderer renderer(1.0);
  Theme theme = Theme::dark_theme();
  theme.text_scale = 1.5;
  const WorkspacePalette palette = WorkspacePalette::from(theme.colors);
  GridState grid;
  const Rect rect{10, 20, 500, 300};  // 9 visible rows
  grid.set_rect(rect);
  grid.apply_result(r, renderer);
  ASSERT_EQ(grid.column_widths(), (std::vector<double>{70, 360, 101}));
  grid.toggle_sort(0, r);   // order: rows 1, 2, 0
  grid.set_hovered_row(2);  // display position 2 (even)

  RecordingScene scene;
  grid.draw(scene, renderer, theme, r);
  const auto& ops = scene.ops();
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, SceneOp::Kind::FillRect);
  EXPECT_EQ(ops[0].color, palette.background_fill);
  EXPECT_EQ(ops[1].kind, SceneOp::Kind::PushClip);
  EXPECT_EQ(ops[1].rect, rect);
  EXPECT_EQ(ops[2].rect, (Rect{10, 20, 500, 50}));
  EXPECT_EQ(ops[2].color, palette.header_fill);
  EXPECT_EQ(ops.back().kind, SceneOp::Kind::StrokeRect);
  EXPECT_EQ(ops.back().rect, rect);
  EXPECT_EQ(ops.back().color, theme.colors.border);
  EXPECT_EQ(ops.back().width, 1);
  // Content 531 wide in 490: the scrollbar follows the clip, before the outline.
  EXPECT_EQ(ops[ops.size() - 4].kind, SceneOp::Kind::PopClip);
  EXPECT_EQ(ops[ops.size() - 3].kind, SceneOp::Kind::FillRoundedRect);
  EXPECT_EQ(ops[ops.size() - 2].kind, SceneOp::Kind::FillRoundedRect);

  // "id ▲" is 52 wide in 50: the name ends in "…" before the sort arrow;
  // a name that fits shows whole.
  const auto header = scene.find_text("\u2026 \u25B2");
  ASSERT_TRUE(header);
  EXPECT_TRUE(scene.find_text("name"));
  EXPECT_EQ(header->top_left, (Point{20, 28}));
  EXPECT_EQ(header->size, 13);
  EXPECT_EQ(header->color, theme.colors.text);
  EXPECT_EQ(header->max_width, 50);

  // Separators at the right edges down to y0 + 30 + 26 × 9 (284 < 300),
  // then the header rule to the content's end.
  const auto lines = ops_of(scene, SceneOp::Kind::Line);
  // Three column separators at the right edges 80, 440 and 541 run from the top to 20 + 30 + 26 ×
  // 9 = 284. The header rule at y 50 stops at 500, the rectangle's right edge.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].from, (Point{80, 20}));
  EXPECT_EQ(lines[0].to, (Point{80, 284}));
  EXPECT_EQ(lines[2].from, (Point{541, 20}));
  EXPECT_EQ(lines[0].color, palette.separator);
  EXPECT_EQ(lines[3].from, (Point{10, 50}));
  EXPECT_EQ(lines[3].to, (Point{500, 50}));
  EXPECT_EQ(lines[3].width, 1.5);
  EXPECT_EQ(lines[3].color, theme.colors.border);

  // Row fills: position 1 striped, position 2 hovered, position 0 plain.
  const auto fills = ops_of(scene, SceneOp::Kind::FillRect);
  // The fills are background, header, the stripe at odd position 1 (76..102) and the hover at
  // position 2 (102..128). Position 0 gets no fill.
  ASSERT_EQ(fills.size(), 4u);
  EXPECT_EQ(fills[2].rect, (Rect{10, 76, 500, 102}));
  EXPECT_EQ(fills[2].color, palette.stripe_fill);
  EXPECT_EQ(fills[3].rect, (Rect{10, 102, 500, 128}));
  EXPECT_EQ(fills[3].color, palette.hover_fill);

  // The 200-character text is cut to 57 characters and an ellipsis.
  const auto cut = scene.find_text(repeat("\u00e9", 57) + "\u2026");
  ASSERT_TRUE(cut);
  // The cell starts 10 past the column edge at 80, and its text sits 6 × 1.5 below the row top.
  // max_width 340 is the column's 360 less 20.
  EXPECT_EQ(cut->top_left, (Point{90, 50 + 6 * 1.5}));
  EXPECT_EQ(cut->max_width, 340);
  EXPECT_EQ(cut->color, theme.colors.text);

  // Numbers right-aligned in numeric_text; missing and NULL cells as "NULL".
  const auto one = scene.find_text("1");
  ASSERT_TRUE(one);
  // Numbers are right-aligned: edge 80, less 10 padding, less 13 for "1", at row 0's text y 59.
  // The -7 is in result row 2, display position 1, so it sits at 76 + 9.
  EXPECT_EQ(one->top_left, (Point{80 - 10 - 13, 59}));
  EXPECT_EQ(one->color, palette.numeric_text);
  EXPECT_EQ(one->max_width, std::nullopt);
  const auto minus_seven = scene.find_text("-7");
  ASSERT_TRUE(minus_seven);
  EXPECT_EQ(minus_seven->top_left, (Point{541 - 10 - 26, 76 + 9}));
  int nulls = 0;
  for (const auto& t : scene.texts()) {
    if (t.text == "NULL") {
      ++nulls;
      EXPECT_EQ(t.color, palette.null_text);
      // NULL text is limited to its column width less 20: 340 in the name column (x 90) and 81 in
      // the score column.
      EXPECT_EQ(t.max_width, t.top_left.x == 90 ? 340 : 81);
    }
  }
  EXPECT_EQ(nulls, 2) << "the missing score of row 1 and the NULL name of row 2";

  // Hovering the odd row replaces its stripe.
  grid.set_hovered_row(1);
  RecordingScene hovered;
  grid.draw(hovered, renderer, theme, r);
  const auto hovered_fills = ops_of(hovered, SceneOp::Kind::FillRect);
  // Hovering odd position 1 draws the hover fill in place of the stripe, so there is one fill
  // fewer.
  ASSERT_EQ(hovered_fills.size(), 3u);
  EXPECT_EQ(hovered_fills[2].color, palette.hover_fill);
  EXPECT_EQ(hovered_fills[2].rect, (Rect{10, 76, 500, 102}));
}

TEST(GridDraw, ScrollbarOnlyAboveHalfAUnit) {
  // One column of 166.
  const QueryResult r = result_of({"0123456789"}, {});
  FixedWidthRenderer renderer(1.0);
  const Theme theme = Theme::dark_theme();
  const WorkspacePalette palette = WorkspacePalette::from(theme.colors);
  // The column is 166 wide. At 165.5 the overflow is only 0.5, which does not count, so no bar is
  // drawn; at 166 and 200 nothing overflows.
  for (double width : {165.5, 166.0, 200.0}) {
    GridState grid;
    grid.set_rect({0, 0, width, 100});
    grid.apply_result(r, renderer);
    RecordingScene scene;
    grid.draw(scene, renderer, theme, r);
    EXPECT_TRUE(ops_of(scene, SceneOp::Kind::FillRoundedRect).empty()) << width;
  }
  GridState grid;
  grid.set_rect({0, 0, 100, 100});
  grid.apply_result(r, renderer);
  // In a 100-wide view the maximum offset is 166 - 100 = 66, so 33 is halfway. The thumb is 100 ×
  // 100 / 166 long and starts half of the free track in.
  grid.scroll_x_by(33);  // max 66
  RecordingScene scene;
  grid.draw(scene, renderer, theme, r);
  const auto bars = ops_of(scene, SceneOp::Kind::FillRoundedRect);
  ASSERT_EQ(bars.size(), 2u);
  // The track is 3 high and ends 1 above the bottom, and its radius of 1.5 is half its height.
  EXPECT_EQ(bars[0].rect, (Rect{0, 96, 100, 99}));
  EXPECT_EQ(bars[0].radius, 1.5);
  EXPECT_EQ(bars[0].color, palette.stripe_fill);
  const double thumb = 100 * (100.0 / 166);
  EXPECT_DOUBLE_EQ(bars[1].rect.x0, (100 - thumb) * 0.5);
  EXPECT_DOUBLE_EQ(bars[1].rect.x1, (100 - thumb) * 0.5 + thumb);
  EXPECT_EQ(bars[1].color, theme.colors.text_muted);
  // Columns are drawn shifted by the offset; a column entirely left of x0 is skipped.
  const auto shifted = scene.find_text("0123456789");
  ASSERT_TRUE(shifted);
  // The column starts at 0, moves to -33 with the offset, and its label starts 10 in, at -23.
  EXPECT_EQ(shifted->top_left.x, -23);
}

TEST(GridBadInput, OddNamesAndRectanglesNeverBreakIt) {
  const std::string nul_name("a\0b", 3);
  // Names include a dot path, quotes, an embedded NUL, 100000 two-byte characters and an empty
  // name. Rows include a 20000-character text, odd bytes, an empty row, extreme numbers and an
  // extra cell past the five columns.
  const QueryResult r =
      result_of({"schema.table.col", "\"quoted\"", nul_name, repeat("\u00e9", 100000), ""},
                {{std::string(repeat("x", 20000)), std::string("\xff\xfe"), NullValue{}},
                 {},
                 {std::int64_t{std::numeric_limits<std::int64_t>::min()}, NaN, Inf, -Inf,
                  BytesValue{std::numeric_limits<std::uint64_t>::max()}, std::string("extra")}});
  FixedWidthRenderer renderer;
  const Theme theme = Theme::dark_theme();
  // The rectangles are empty, 1 by 1, inverted (x1 below x0), enormous and all NaN.
  for (const Rect rect : {Rect{}, Rect{5, 5, 6, 6}, Rect{100, 100, 50, 20},
                          Rect{0, 0, 1e308, 1e308}, Rect{NaN, NaN, NaN, NaN}}) {
    GridState grid;
    grid.set_rect(rect);
    grid.apply_result(r, renderer);
    // Toggles columns 0 through 6, two of which are past the five columns.
    for (std::size_t c = 0; c < 7; ++c) grid.toggle_sort(c, r);
    // Huge line deltas with and without shift must leave scroll_x within 0..max_scroll_x and the
    // top row no later than the row count.
    grid.handle_wheel(Wheel{.line_delta = Point{1e9, -1e9}}, false, r.rows.size());
    grid.handle_wheel(Wheel{.line_delta = Point{0, -1e9}}, true, r.rows.size());
    EXPECT_GE(grid.scroll_x(), 0);
    EXPECT_LE(grid.scroll_x(), grid.max_scroll_x());
    EXPECT_LE(grid.first_visible_row(), r.rows.size());
    (void)grid.header_hit(rect.x0, rect.y0);
    (void)grid.row_hit(rect.y1);
    RecordingScene scene;
    grid.draw(scene, renderer, theme, r);
    // A draw must always emit something, even for an empty or NaN rectangle.
    EXPECT_FALSE(scene.ops().empty());
  }
}

}  // namespace
}  // namespace db_client
