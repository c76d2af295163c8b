// views/structure_view.h
//
// The Structure tab: one relation as three tables, COLUMNS, KEYS (only with
// a primary key or a foreign key) and INDEXES (only with an index). No
// state, no input, no scrolling or clipping: it is redrawn from the catalog
// every frame and a long relation runs past the bottom of its area. UI
// thread only.
#pragma once

#include "engines/value.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"

namespace db_client {

inline constexpr double STRUCTURE_ROW_HEIGHT = 26;
inline constexpr double STRUCTURE_SECTION_GAP = 18;

// Draws `relation` from the area's left, top and right edges (its bottom is
// not used). Returns the vertical position below everything drawn, after
// the gaps that follow the COLUMNS and KEYS places.
double draw_structure(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                      const vumo_ui::Theme& theme, const Relation& relation,
                      const vumo_ui::Rect& area);

}  // namespace db_client
