// A workspace-sized frame on the cairo scene: 200 rectangles and 300 text
// runs at 1280×800, with the pango renderer's layout cache warm. The
// comparison shapes every run afresh with plain pango, as a renderer
// without a cache would, on the same surface.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "host/backend/cairo_scene.h"
#include "host/backend/pango_text.h"
#include "host/gfx/colors.h"

namespace {

using vumo_ui::Color;
using vumo_ui::Rect;

// Holds one frame's draw list: the rectangles on their own, and text runs kept as two parallel
// vectors, where texts[i] is drawn at places[i], so both must have the same length (300 each).
struct Frame {
  std::vector<Rect> rects;
  std::vector<std::string> texts;
  std::vector<vumo_ui::Point> places;
};

// Places 200 rectangles on a 20-column grid with a 64 px horizontal and 80 px vertical pitch; for
// example, i = 25 lands in column 5, row 1, giving the values 322, 82, 380, 106. Texts sit in 6
// columns 210 px apart and rows 16 px apart, so i = 13 is placed at (218, 32).
Frame make_frame() {
  Frame f;
  for (int i = 0; i < 200; ++i) {
    const double x = (i % 20) * 64.0;
    const double y = (i / 20) * 80.0;
    f.rects.push_back({x + 2, y + 2, x + 60, y + 26});
  }
  for (int i = 0; i < 300; ++i) {
    f.texts.push_back("row " + std::to_string(i) + " · value " + std::to_string(i * 37 % 1000));
    f.places.push_back({(i % 6) * 210.0 + 8, (i / 6) * 16.0});
  }
  return f;
}

// Both benchmarks call this, so their timings differ only in how text is drawn. It paints the
// 1280×800 background, then alternates plain fills for even indices with rounded fills of radius 6
// for odd ones.
void draw_shapes(vumo_ui::Scene& scene, const Frame& f, const vumo_ui::Theme& theme) {
  scene.fill_rect({0, 0, 1280, 800}, theme.colors.background);
  for (std::size_t i = 0; i < f.rects.size(); ++i) {
    if (i % 2 == 0) {
      scene.fill_rect(f.rects[i], theme.colors.surface);
    } else {
      scene.fill_rounded_rect(f.rects[i], 6, theme.colors.accent);
    }
  }
}

void BM_FrameCachedLayouts(benchmark::State& state) {
  // The argument is 1 or 2, from the Arg calls below. The surface is sized in device pixels, so 2
  // gives 2560×1600, while the frame's coordinates stay at 1280×800 and the scene receives the
  // scale.
  const double device_scale = static_cast<double>(state.range(0));
  const int w = static_cast<int>(1280 * device_scale);
  const int h = static_cast<int>(800 * device_scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // Created outside the timed loop, so its layout cache carries over from one iteration to the
  // next.
  vumo_ui::PangoTextRenderer text;
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  const Frame frame = make_frame();
  for (auto _ : state) {
    {
      vumo_ui::CairoScene scene(cr, device_scale, &text);
      draw_shapes(scene, frame, theme);
      for (std::size_t i = 0; i < frame.texts.size(); ++i) {
        // Every third run (i % 3 == 0, 100 of the 300) is given 120.0 as its optional last
        // argument; the rest get nullopt.
        text.draw_text(scene, frame.texts[i], theme.colors.text, frame.places[i], 13,
                       i % 3 == 0 ? std::optional<double>(120.0) : std::nullopt);
      }
    }
    cairo_surface_flush(surface);
    // Passing the pixel pointer to DoNotOptimize keeps the drawing work from being treated as
    // unused.
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  // Read once after all iterations, it reports how many layouts the renderer holds at the end.
  state.counters["cached_layouts"] = static_cast<double>(text.cached_layouts());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_FrameCachedLayouts)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The same frame with every text run shaped by a new pango layout.
void BM_FrameFreshLayoutsRawPango(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  // This renderer only satisfies the scene constructor; every text run below goes through raw
  // pango.
  vumo_ui::PangoTextRenderer unused;
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  const Frame frame = make_frame();
  // The font description is built once, outside the loop, so each timed run pays only for creating
  // a layout, shaping and drawing; 13 * PANGO_SCALE matches the size 13 passed in the cached
  // variant.
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans, Noto Sans");
  pango_font_description_set_absolute_size(desc, 13 * PANGO_SCALE);
  for (auto _ : state) {
    {
      // Runs at scale 1.0 only, so its counterpart is the Arg(1) case above.
      vumo_ui::CairoScene scene(cr, 1.0, &unused);
      draw_shapes(scene, frame, theme);
    }
    const Color& c = theme.colors.text;
    for (std::size_t i = 0; i < frame.texts.size(); ++i) {
      // A new layout for every run, released at the end of the same pass.
      PangoLayout* layout = pango_cairo_create_layout(cr);
      pango_layout_set_font_description(layout, desc);
      pango_layout_set_text(layout, frame.texts[i].data(), static_cast<int>(frame.texts[i].size()));
      cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
      cairo_move_to(cr, frame.places[i].x, frame.places[i].y);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  pango_font_description_free(desc);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_FrameFreshLayoutsRawPango)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
