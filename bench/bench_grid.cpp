// Drawing one frame of the results grid with a 1000-row × 20-column result,
// on the window's cairo scene with pango text (image surface, no display).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <string>

#include "host/backend/cairo_scene.h"
#include "host/backend/pango_text.h"
#include "host/gfx/colors.h"
#include "views/grid.h"

namespace {

// Builds a 20-column result whose columns cycle by c % 4 through integer, double, text and NULL,
// five of each. For example, row 2 holds 78 in column 4 and 5.5 in column 5.
db_client::QueryResult big_result() {
  db_client::QueryResult r;
  r.has_result_set = true;
  for (int c = 0; c < 20; ++c) r.columns.push_back("column_" + std::to_string(c));
  for (int i = 0; i < 1000; ++i) {
    db_client::Row row;
    for (int c = 0; c < 20; ++c) {
      switch (c % 4) {
        case 0:
          row.emplace_back(std::int64_t{i * 37 + c});
          break;
        case 1:
          row.emplace_back(i * 0.25 + c);
          break;
        case 2:
          row.emplace_back("text value " + std::to_string(i) + " in column " + std::to_string(c));
          break;
        default:
          row.emplace_back(db_client::NullValue{});
          break;
      }
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

// Everything except drawing happens before the loop: adopting the result, sorting by column 2 (a
// text column, since 2 % 4 == 2) and scrolling 500 rows down. The timed body is one draw per
// iteration.
void BM_GridFrame(benchmark::State& state) {
  const auto result = big_result();
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  // Built with the theme's text scale, as the window would be, so cell measurements match what the
  // grid draws.
  vumo_ui::PangoTextRenderer text(theme.text_scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  db_client::GridState grid;
  // Places the grid in the lower right of the 1280×800 surface, leaving room that other panels
  // would use.
  grid.set_rect({276, 300, 1272, 792});
  grid.apply_result(result, text);
  grid.toggle_sort(2, result);
  grid.scroll_rows(500, result.rows.size());
  for (auto _ : state) {
    // A fresh scene per iteration, over the same cairo context and renderer.
    vumo_ui::CairoScene scene(cr, 1.0, &text);
    grid.draw(scene, text, theme, result);
  }
  cairo_surface_flush(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_GridFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Each iteration adopts the whole result again and then sorts column 2, so the two steps are timed
// together. Nothing is drawn, so the rectangle only gives the grid its size.
void BM_GridAdoptAndSort(benchmark::State& state) {
  const auto result = big_result();
  vumo_ui::PangoTextRenderer text(1.0);
  db_client::GridState grid;
  grid.set_rect({0, 0, 1000, 500});
  for (auto _ : state) {
    grid.apply_result(result, text);
    grid.toggle_sort(2, result);
  }
}
BENCHMARK(BM_GridAdoptAndSort)->Unit(benchmark::kMillisecond);

// One million rows of ten columns (integers, floats, short texts, NULLs).
db_client::QueryResult million_rows() {
  db_client::QueryResult r;
  r.has_result_set = true;
  for (int c = 0; c < 10; ++c) r.columns.push_back("column_" + std::to_string(c));
  // One row of ten cells is reused: every cell is overwritten on each pass, and push_back stores a
  // copy of it.
  db_client::Row row(10);
  for (int i = 0; i < 1000000; ++i) {
    for (int c = 0; c < 10; ++c) {
      switch (c % 4) {
        case 0:
          row[c] = std::int64_t{(i * 7919 + c) % 1000003};
          break;
        case 1:
          row[c] = i * 0.25 + c;
          break;
        case 2:
          row[c] = "name " + std::to_string((i * 31) % 99991);
          break;
        default:
          row[c] = db_client::NullValue{};
          break;
      }
    }
    r.rows.push_back(row);
  }
  r.rows.seal();
  return r;
}

// A frame of the grid with a million rows loaded, scrolled to the middle
// and sorted (goal: ≤ 8 ms).
void BM_GridFrameMillionRows(benchmark::State& state) {
  // A function-local static, so the million rows are built on the first call and reused by the
  // later repetitions of this benchmark. BM_SortMillionRows has its own static and builds them
  // again.
  static const auto result = million_rows();
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  vumo_ui::PangoTextRenderer text(theme.text_scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  db_client::GridState grid;
  grid.set_rect({276, 300, 1272, 792});
  grid.apply_result(result, text);
  // Sorts by column 0 (integer) and scrolls to row 500000, so the frame draws from the middle of a
  // sorted million rows. The two cursor calls point at rows 10 and 20 below that position, the
  // second with true, so cursor state is drawn as well.
  grid.toggle_sort(0, result);
  grid.scroll_rows(500000, result.rows.size());
  grid.set_cursor({500010, 2}, false);
  grid.set_cursor({500020, 5}, true);
  for (auto _ : state) {
    vumo_ui::CairoScene scene(cr, 1.0, &text);
    grid.draw(scene, text, theme, result);
  }
  cairo_surface_flush(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_GridFrameMillionRows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Sorting a complete result of a million rows by an integer column and by
// a text column (goal: ≤ 1 s each).
void BM_SortMillionRows(benchmark::State& state) {
  static const auto result = million_rows();
  // No drawing happens here; the renderer is passed only to apply_result.
  vumo_ui::MonoTextRenderer text;
  db_client::GridState grid;
  grid.set_rect({0, 0, 1000, 500});
  grid.apply_result(result, text);
  // Arg 0 sorts the integer column and Arg 2 the text column (2 % 4 == 2). Three iterations each,
  // since one sort of a million rows takes on the order of a second.
  const std::size_t column = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    grid.toggle_sort(column, result);
  }
}
BENCHMARK(BM_SortMillionRows)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
