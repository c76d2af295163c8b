// host/gfx/colors.cpp
//
// The two palettes. Dark is a cool charcoal with a clear blue accent; light
// mirrors it on near-white surfaces. `tint` is the colour views lay over
// surfaces at a low alpha (stripes, hover), so it is white on dark and
// near-black on light.
#include "host/gfx/colors.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vumo_ui {
namespace {

Color hex(std::uint32_t rgb) {
  return Color::rgb8(static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                     static_cast<int>(rgb & 0xff));
}

// WCAG relative luminance of a straight sRGB colour.
double luminance(const Color& c) {
  const auto lin = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

constexpr double MIN_TEXT_SCALE = 0.5;
constexpr double MAX_TEXT_SCALE = 3.0;

}  // namespace

Color Colors::on_surface(const Color& fill) const {
  // White reads well on saturated mid-tones (accent blue, danger red);
  // switch to near-black only on genuinely light fills.
  return luminance(fill) > 0.42 ? hex(0x15171b) : WHITE;
}

Theme Theme::dark_theme() {
  Theme t;
  t.dark = true;
  Colors& c = t.colors;
  c.success = hex(0x3fb950);
  c.warning = hex(0xe3a33b);
  c.danger = hex(0xef4f4f);
  c.info = hex(0x2bb8d1);
  c.tint = hex(0xffffff);
  c.background = hex(0x17191d);
  c.header_base = hex(0x1e2126);
  c.scrim = hex(0x000000);
  c.surface_muted = hex(0x2a2e35);
  c.surface = hex(0x202329);
  c.border = hex(0x363b44);
  c.border_focus = hex(0x4d8dff);
  c.text = hex(0xe6e8eb);
  c.text_muted = hex(0x9aa1ac);
  c.accent = hex(0x3b7ff0);
  c.accent_hover = hex(0x5793ff);
  return t;
}

Theme Theme::light_theme() {
  Theme t;
  t.dark = false;
  Colors& c = t.colors;
  c.success = hex(0x1f9d55);
  c.warning = hex(0xc27c0e);
  c.danger = hex(0xd93036);
  c.info = hex(0x0e97b0);
  c.tint = hex(0x0b0d10);
  c.background = hex(0xf6f7f9);
  c.header_base = hex(0xeceef2);
  c.scrim = hex(0x000000);
  c.surface_muted = hex(0xeef0f3);
  c.surface = hex(0xffffff);
  c.border = hex(0xd3d8df);
  c.border_focus = hex(0x2563eb);
  c.text = hex(0x1b1f24);
  c.text_muted = hex(0x5f6773);
  c.accent = hex(0x2563eb);
  c.accent_hover = hex(0x1d4fd7);
  return t;
}

Theme Theme::from_environment() {
  const char* theme_env = std::getenv("VUMO_THEME");
  Theme t = (theme_env != nullptr && std::string_view(theme_env) == "light") ? light_theme()
                                                                             : dark_theme();
  if (const char* scale_env = std::getenv("VUMO_TEXT_SCALE"); scale_env != nullptr) {
    const std::string text(scale_env);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool whole = !text.empty() && end == text.c_str() + text.size();
    if (whole && std::isfinite(v) && v >= MIN_TEXT_SCALE && v <= MAX_TEXT_SCALE) t.text_scale = v;
  }
  return t;
}

}  // namespace vumo_ui
