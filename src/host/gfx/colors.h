// host/gfx/colors.h
//
// The theme: colour tokens of a dark and a light palette, the text scale,
// and the readable text colour for a fill. VUMO_THEME picks dark or light
// (dark by default; the shell then follows the desktop's preference, see
// EventLoop::follow_desktop_theme); VUMO_TEXT_SCALE sets the text scale (1
// by default).
#pragma once

#include "host/gfx/geometry.h"

namespace vumo_ui {

struct Colors {
  Color success;
  Color warning;
  Color danger;
  Color info;
  Color tint;
  Color background;
  Color header_base;
  Color scrim;
  Color surface_muted;
  Color surface;
  Color border;
  Color border_focus;
  Color text;
  Color text_muted;
  Color accent;
  Color accent_hover;

  // A readable text colour (near white or near black) on `fill`.
  [[nodiscard]] Color on_surface(const Color& fill) const;
};

// What a theme command asks for: a fixed palette, the other one, or the
// desktop's preference again.
enum class ThemeChoice { Dark, Light, Toggle, FollowDesktop };

struct Theme {
  Colors colors;
  double text_scale = 1.0;
  bool dark = true;

  [[nodiscard]] static Theme dark_theme();
  [[nodiscard]] static Theme light_theme();
  // From VUMO_THEME and VUMO_TEXT_SCALE; invalid values fall back to the defaults.
  [[nodiscard]] static Theme from_environment();
};

}  // namespace vumo_ui
