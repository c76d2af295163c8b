// views/workspace_palette.h
//
// The nine colours every view derives from the theme's tokens, afresh each
// frame, and the two colour helpers they are built with. Pure functions;
// any thread.
#pragma once

#include "host/gfx/colors.h"

namespace db_client {

// Per 8-bit channel (vumo_ui::Rgba8): a + (b - a) * t, rounded half
// away from zero and clamped to 0…255; the result is opaque.
[[nodiscard]] vumo_ui::Color mix(const vumo_ui::Color& a, const vumo_ui::Color& b, double t);
// `c` with alpha n/255 (n clamped to 0…255).
[[nodiscard]] vumo_ui::Color with_alpha(const vumo_ui::Color& c, int n);

struct WorkspacePalette {
  vumo_ui::Color header_fill;      // mix(header_base, black, 0.1)
  vumo_ui::Color stripe_fill;      // with_alpha(tint, 8)
  vumo_ui::Color separator;        // border
  vumo_ui::Color null_text;        // text_muted (faded, it fell below 4.5:1 contrast)
  vumo_ui::Color numeric_text;     // mix(text, info, 0.25)
  vumo_ui::Color sidebar_fill;     // mix(background, black, 0.08)
  vumo_ui::Color background_fill;  // background
  vumo_ui::Color accent_fill;      // with_alpha(accent, 60)
  vumo_ui::Color hover_fill;       // with_alpha(tint, 18)

  [[nodiscard]] static WorkspacePalette from(const vumo_ui::Colors& colors);
};

}  // namespace db_client
