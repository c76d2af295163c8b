// host/gfx/colors.h
//
// The theme: colour tokens of a dark and a light palette, the text scale,
// and the readable text colour for a fill. Every text colour of a palette
// reads at a contrast ratio of at least 4.5:1 on the backgrounds the views
// put it on (views/contrast_test.cpp keeps the list). VUMO_THEME picks dark or light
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

  // The readable text colour on `fill`: white or near-black, whichever has
  // the higher contrast ratio against it (an opaque fill is assumed).
  [[nodiscard]] Color on_surface(const Color& fill) const;
};

// WCAG 2 relative luminance of the colour's red, green and blue (alpha is
// not looked at).
[[nodiscard]] double relative_luminance(const Color& c);
// WCAG 2 contrast ratio of two opaque colours, 1…21, in either order. Body
// text needs at least 4.5.
[[nodiscard]] double contrast_ratio(const Color& a, const Color& b);
// `over` drawn on the opaque `under` at over's alpha; the result is opaque.
[[nodiscard]] Color composite(const Color& over, const Color& under);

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
