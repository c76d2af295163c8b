// host/backend/pango_text.h
//
// The text renderer of the window: pango shaping over fontconfig, drawn by
// the cairo scene. Shaped layouts are cached by (text, size) in a bounded
// least-recently-used cache, so a steady frame reshapes nothing. Sizes are
// multiplied by the theme's text scale; every result is in logical units.
// The family list is "DejaVu Sans" then "Noto Sans", with fontconfig's own
// fallback behind them. UI thread only.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "host/gfx/scene.h"
#include "host/gfx/text.h"

namespace vumo_ui {

class PangoTextRenderer final : public TextRenderer {
 public:
  static constexpr std::size_t DEFAULT_CACHE_CAPACITY = 4096;

  explicit PangoTextRenderer(double text_scale = 1.0,
                             std::size_t cache_capacity = DEFAULT_CACHE_CAPACITY);
  ~PangoTextRenderer() override;
  PangoTextRenderer(const PangoTextRenderer&) = delete;
  PangoTextRenderer& operator=(const PangoTextRenderer&) = delete;

  [[nodiscard]] double measure(std::string_view text, double size) override;
  // Emits a TextRun into `scene`; the cairo scene renders it through
  // render(), a recording scene stores it.
  void draw_text(Scene& scene, std::string_view text, const Color& color, Point top_left,
                 double size, std::optional<double> max_width = std::nullopt) override;
  [[nodiscard]] double line_height(double size) override;
  // The text scale: geometry sized for text (row heights) grows with it,
  // while the display's device scale stays inside the cairo scene.
  [[nodiscard]] double scale() const override;

  // Draws `run` on `cr`, whose user space is logical units. A run wider
  // than its width limit is clipped there and fades out over its last 16
  // units.
  void render(cairo_t* cr, const TextRun& run);

  // Changing the text scale drops the cache.
  void set_text_scale(double text_scale);
  [[nodiscard]] double text_scale() const;

  // Glyphs of `text` no installed font could render (0 when all have ink).
  [[nodiscard]] int unknown_glyphs(std::string_view text, double size);
  [[nodiscard]] std::size_t cached_layouts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vumo_ui
