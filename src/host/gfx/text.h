// host/gfx/text.h
//
// Text measuring and drawing. Sizes are the sizes views pass (before the
// theme's text scale, which the renderer applies itself). The pango renderer
// caches shaped layouts; MonoTextRenderer is a deterministic stand-in for
// tests (every character is 0.6 × size wide).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"

namespace vumo_ui {

class TextRenderer {
 public:
  virtual ~TextRenderer() = default;
  // Width of `text` on one line, logical units.
  [[nodiscard]] virtual double measure(std::string_view text, double size) = 0;
  // Draws `text` with its top-left corner at `top_left`; with a width limit
  // the text is cut (faded out) at that width.
  virtual void draw_text(Scene& scene, std::string_view text, const Color& color, Point top_left,
                         double size, std::optional<double> max_width = std::nullopt) = 0;
  // The renderer's scale factor s the grid's geometry uses (1 normally).
  [[nodiscard]] virtual double scale() const { return 1.0; }
  // Height of one line of text at `size` (ascent + descent), logical units.
  [[nodiscard]] virtual double line_height(double size) { return size * 1.2; }
};

class MonoTextRenderer final : public TextRenderer {
 public:
  explicit MonoTextRenderer(double scale = 1.0) : scale_(scale) {}
  [[nodiscard]] double measure(std::string_view text, double size) override;
  void draw_text(Scene& scene, std::string_view text, const Color& color, Point top_left,
                 double size, std::optional<double> max_width = std::nullopt) override;
  [[nodiscard]] double scale() const override { return scale_; }

 private:
  double scale_;
};

// `text` when it fits in `max_width` at `size`; else its longest prefix
// that fits with "…" after it (just "…", or nothing, when even that is too
// wide). Measures with `renderer`, so the text scale is counted.
[[nodiscard]] std::string elide(TextRenderer& renderer, std::string_view text, double size,
                                double max_width);

// Breaks `text` into lines no wider than `width` at `size`: at its own line
// breaks, then between words, and inside a word only when it is wider than
// the line itself.
[[nodiscard]] std::vector<std::string> wrap_text(TextRenderer& renderer, std::string_view text,
                                                 double size, double width);

// Number of Unicode characters in UTF-8 text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);
// The first `n` characters of UTF-8 text.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t n);

}  // namespace vumo_ui
