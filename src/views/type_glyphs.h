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
// The ink of a glyph on its badge: the readable colour on the badge fill.
[[nodiscard]] vumo_ui::Color badge_glyph_ink(TypeClass type_class, const vumo_ui::Colors& colors);

}  // namespace db_client
