// host/backend/render_backend.h
//
// The two pieces of drawing the launcher takes from the scene and text
// layers: a Scene that paints on a cairo context, and the text renderer of
// the window. The cairo context's target already carries the device scale,
// so both work in logical units.
#pragma once

#include <memory>

#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"

typedef struct _cairo cairo_t;

namespace vumo_ui {

// A scene drawing on `cr` (not owned) until it is destroyed; its text runs
// are drawn by `text`, which make_text_renderer made.
[[nodiscard]] std::unique_ptr<Scene> make_cairo_scene(cairo_t* cr, TextRenderer& text);
// The text renderer frames are drawn with; it applies `theme`'s text scale.
[[nodiscard]] std::unique_ptr<TextRenderer> make_text_renderer(const Theme& theme);

}  // namespace vumo_ui
