// The grid as a place to work: the cell cursor and selection by keys and
// pointer, column borders that resize and fit (and never sort), the
// scroll bar, and the selected cells copied in every format.
#include <gtest/gtest.h>

#include "views/grid.h"
#include "views/grid_copy.h"
#include "views/testing_renderer.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using vumo_ui::Key;
using vumo_ui::KeyPress;
using vumo_ui::Point;
using vumo_ui::PointerButton;

// Columns "id" (70 wide: x 0..70), "name" (88: 70..158), "note" (158..246);
// header 0..30, rows of 26 below; 10 rows fit in the 290-high grid.
QueryResult sample(int rows) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"id", "name", "note"};
  for (int i = 0; i < rows; ++i) {
    r.rows.push_back({std::int64_t{i}, std::string("n") + std::to_string(i % 10),
                      i % 3 == 0 ? CellValue(NullValue{}) : CellValue(std::string("x"))});
  }
  return r;
}

struct Fixture {
  explicit Fixture(int rows) : result(sample(rows)) {
    grid.set_rect({0, 0, 600, 290});
    grid.apply_result(result, renderer);
  }
  GridPress press(Point p, int clicks = 1, bool shift = false,
                  PointerButton button = PointerButton::Left) {
    return grid.press(p, button, clicks, shift, result, renderer);
  }
  bool key(Key k, unsigned mods = 0, char32_t c = 0) {
    return grid.handle_key(KeyPress{k, c}, mods);
  }
  QueryResult result;
  FixedWidthRenderer renderer{1.0};
  GridState grid;
};

TEST(GridInput, KeysMoveTheCursorAndShiftExtendsTheSelection) {
  Fixture f(100);
  ASSERT_EQ(f.grid.cursor(), (GridCell{0, 0}));
  using vumo_ui::mods::CTRL;
  using vumo_ui::mods::SHIFT;
  const struct {
    Key key;
    unsigned mods;
    GridCell cursor;
    GridSelection selection;
    std::size_t first_visible;
  } steps[] = {
      {Key::Down, 0, {1, 0}, {1, 1, 0, 0}, 0},
      {Key::Right, SHIFT, {1, 1}, {1, 1, 0, 1}, 0},
      {Key::Down, SHIFT, {2, 1}, {1, 2, 0, 1}, 0},
      {Key::End, 0, {2, 2}, {2, 2, 2, 2}, 0},
      {Key::Right, 0, {2, 2}, {2, 2, 2, 2}, 0},  // stays at the last column
      {Key::PageDown, 0, {12, 2}, {12, 12, 2, 2}, 10},
      {Key::End, CTRL, {99, 2}, {99, 99, 2, 2}, 90},
      {Key::Home, CTRL | SHIFT, {0, 2}, {0, 99, 2, 2}, 0},
      {Key::Home, 0, {0, 0}, {0, 0, 0, 0}, 0},
      {Key::Up, 0, {0, 0}, {0, 0, 0, 0}, 0},  // stays at the first row
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(f.key(s.key, s.mods));
    EXPECT_EQ(f.grid.cursor(), s.cursor);
    EXPECT_EQ(f.grid.selection(), s.selection);
    EXPECT_EQ(f.grid.first_visible_row(), s.first_visible);
  }
  EXPECT_TRUE(f.key(Key::Character, CTRL, U'a'));
  EXPECT_EQ(f.grid.selection(), (GridSelection{0, 99, 0, 2}));
  EXPECT_FALSE(f.key(Key::Character, 0, U'x'));
}

TEST(GridInput, PointerSelectsCellsAndDragsSelectionsAndScrollBars) {
  Fixture f(100);
  EXPECT_EQ(f.press({100, 30 + 26 * 2 + 5}).kind, GridPress::Kind::Cell);
  EXPECT_EQ(f.grid.cursor(), (GridCell{2, 1}));
  EXPECT_TRUE(f.grid.dragging());
  EXPECT_TRUE(f.grid.drag_to({200, 30 + 26 * 4 + 5}));
  f.grid.release();
  EXPECT_EQ(f.grid.selection(), (GridSelection{2, 4, 1, 2}));
  // Shift extends from the anchor; a double click asks for the value.
  f.press({10, 30 + 26 * 6 + 1}, 1, true);
  f.grid.release();
  EXPECT_EQ(f.grid.selection(), (GridSelection{2, 6, 0, 1}));
  EXPECT_EQ(f.press({10, 30 + 5}, 2).kind, GridPress::Kind::OpenValue);
  f.grid.release();
  // A right press inside the selection keeps it; outside, it moves there.
  f.press({10, 35});
  f.grid.release();
  f.press({100, 30 + 26 * 2 + 1}, 1, true);
  f.grid.release();
  EXPECT_EQ(f.press({20, 50}, 1, false, PointerButton::Right).kind, GridPress::Kind::ContextMenu);
  EXPECT_EQ(f.grid.selection(), (GridSelection{0, 2, 0, 1}));
  f.press({160, 30 + 26 * 8 + 1}, 1, false, PointerButton::Right);
  EXPECT_EQ(f.grid.selection(), (GridSelection{8, 8, 2, 2}));

  // The vertical bar: the thumb drags to the end, the track pages.
  const vumo_ui::Rect thumb = f.grid.vertical_thumb(100);
  ASSERT_FALSE(thumb.empty());
  EXPECT_EQ(f.press({597, thumb.y0 + 2}).kind, GridPress::Kind::Scroll);
  f.grid.drag_to({597, 10000});
  f.grid.release();
  EXPECT_EQ(f.grid.first_visible_row(), 90u);
  f.press({597, f.grid.vertical_track(100).y0 + 1});
  EXPECT_EQ(f.grid.first_visible_row(), 80u);
  // Everything in view: no bar.
  Fixture few(3);
  EXPECT_TRUE(few.grid.vertical_track(3).empty());
}

TEST(GridInput, ColumnBordersResizeAndFitAndNeverSort) {
  Fixture f(20);
  // The border of "id" at x 70: a press 3 left of it grabs it.
  const GridPress grabbed = f.press({67, 10});
  EXPECT_EQ(grabbed.kind, GridPress::Kind::Resize);
  EXPECT_EQ(grabbed.column, 0u);
  f.grid.drag_to({167, 12});
  f.grid.release();
  EXPECT_EQ(f.grid.column_widths()[0], 170);
  f.press({167, 10});
  f.grid.drag_to({-500, 10});  // never below the smallest width
  f.grid.release();
  EXPECT_EQ(f.grid.column_widths()[0], GRID_MIN_RESIZED_WIDTH);
  EXPECT_EQ(f.grid.sort_column(), std::nullopt);

  // A double click on a border fits the column to its name and its texts.
  f.result.rows.push_back({std::int64_t{1}, std::string(30, 'w'), NullValue{}});
  f.grid.extend(f.result, true);
  const double name_border = GRID_MIN_RESIZED_WIDTH + 88;
  EXPECT_EQ(f.press({name_border + 2, 10}, 2).kind, GridPress::Kind::Fit);
  EXPECT_EQ(f.grid.column_widths()[1], 30 * 13 + 20);
  EXPECT_EQ(f.grid.sort_column(), std::nullopt);

  // Inside a header, away from the borders, a press sorts.
  EXPECT_EQ(f.press({name_border + 40, 10}).kind, GridPress::Kind::Sort);
  EXPECT_EQ(f.grid.sort_column(), 1u);
}

TEST(GridCopy, SelectionInEveryFormat) {
  Fixture f(5);
  f.grid.toggle_sort(0, f.result);
  f.grid.toggle_sort(0, f.result);  // descending: display rows 4, 3, 2, 1, 0
  f.grid.set_cursor({0, 1}, false);
  f.grid.set_cursor({1, 2}, true);  // rows 4 and 3, columns name and note
  const struct {
    TextFormat format;
    std::string text;
  } cases[] = {
      {TextFormat::Tsv, "n4\tx\nn3\t\n"},
      {TextFormat::Csv, "\"name\",\"note\"\n\"n4\",\"x\"\n\"n3\",\n"},
      {TextFormat::Json,
       "[\n{\"name\":\"n4\",\"note\":\"x\"},\n{\"name\":\"n3\",\"note\":null}\n]\n"},
      {TextFormat::SqlInsert,
       "INSERT INTO \"query_result\" (\"name\", \"note\") VALUES ('n4', 'x');\n"
       "INSERT INTO \"query_result\" (\"name\", \"note\") VALUES ('n3', NULL);\n"},
      {TextFormat::Markdown, "| name | note |\n| --- | --- |\n| n4 | x |\n| n3 |  |\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid_copy_text(f.grid, f.result, c.format), c.text) << text_format_label(c.format);
  }
  EXPECT_EQ(grid_copy_rows(f.grid, f.result), 2u);
  // One cell copies as its bare value.
  f.grid.set_cursor({4, 0}, false);
  EXPECT_EQ(grid_copy_text(f.grid, f.result, TextFormat::Tsv), "0");
}

}  // namespace
}  // namespace db_client
