// host/backend/render_backend.cpp
//
// The window's drawing pieces: the cairo scene and the pango text renderer.
#include "host/backend/render_backend.h"

#include "host/backend/cairo_scene.h"
#include "host/backend/pango_text.h"

namespace vumo_ui {

std::unique_ptr<Scene> make_cairo_scene(cairo_t* cr, TextRenderer& text) {
  // The target surface carries the device scale already.
  return std::make_unique<CairoScene>(cr, 1.0, dynamic_cast<PangoTextRenderer*>(&text));
}

std::unique_ptr<TextRenderer> make_text_renderer(const Theme& theme) {
  return std::make_unique<PangoTextRenderer>(theme.text_scale);
}

}  // namespace vumo_ui
