// views/type_glyphs.h
//
// The glyph and badge colour of each column type class, shared by the
// schema tree and the structure view. Pure functions; any thread.
#pragma once

#include <string_view>

#include "engines/value.h"
#include "host/gfx/colors.h"

namespace db_client {

// "#", "~", "T", "B", "?", "@", "$" or "•".
[[nodiscard]] std::string_view type_glyph(TypeClass type_class);
// The badge fill: info, success, warning, text_muted, danger, the even mix
// of info and success, accent, text_muted.
[[nodiscard]] vumo_ui::Color type_badge_color(TypeClass type_class, const vumo_ui::Colors& colors);
// The ink of a glyph on its badge.
inline constexpr vumo_ui::Color BADGE_GLYPH_INK{20 / 255.0, 20 / 255.0, 20 / 255.0, 1.0};

}  // namespace db_client
