// host/render_backend.cpp
//
// The launcher's drawing pieces: the cairo scene and the pango renderer. The
// frame surface carries the display's device scale, so the scene itself
// works at scale 1.
#include "host/render_backend.h"

#include "host/cairo_scene.h"
#include "host/pango_text.h"

namespace vumo_ui {

std::unique_ptr<Scene> make_cairo_scene(cairo_t* cr, TextRenderer& text) {
  // Text runs are drawn by the pango renderer; any other renderer (a test's)
  // leaves them undrawn.
  return std::make_unique<CairoScene>(cr, 1.0, dynamic_cast<PangoTextRenderer*>(&text));
}

std::unique_ptr<TextRenderer> make_text_renderer(const Theme& theme) {
  return std::make_unique<PangoTextRenderer>(theme.text_scale);
}

}  // namespace vumo_ui
