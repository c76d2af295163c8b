// host/gfx/colors.cpp
//
// The two palettes. Dark is a cool charcoal with a clear blue accent; light
// mirrors it on near-white surfaces. The state colours (success, warning,
// danger, info) and the accent double as text colours, so each is as light
// (dark theme) or as dark (light theme) as 4.5:1 contrast on every surface
// asks; filled badges and buttons take their label from on_surface. `tint` is the colour views lay
// over surfaces at a low alpha (stripes, hover), so it is white on dark and near-black on light.
#include "host/gfx/colors.h"

#include <algorithm>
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

constexpr double MIN_TEXT_SCALE = 0.5;
constexpr double MAX_TEXT_SCALE = 3.0;

}  // namespace

double relative_luminance(const Color& c) {
  const auto lin = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast_ratio(const Color& a, const Color& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color composite(const Color& over, const Color& under) {
  const double a = std::clamp(over.a, 0.0, 1.0);
  return {under.r + (over.r - under.r) * a, under.g + (over.g - under.g) * a,
          under.b + (over.b - under.b) * a, 1.0};
}

Color Colors::on_surface(const Color& fill) const {
  const Color ink = hex(0x15171b);
  return contrast_ratio(WHITE, fill) >= contrast_ratio(ink, fill) ? WHITE : ink;
}

Theme Theme::dark_theme() {
  Theme t;
  t.dark = true;
  Colors& c = t.colors;
  c.success = hex(0x3fb950);
  c.warning = hex(0xe3a33b);
  c.danger = hex(0xff6b6b);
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
  c.text_muted = hex(0xa3aab5);
  c.accent = hex(0x62a0ff);
  c.accent_hover = hex(0x80b2ff);
  return t;
}

Theme Theme::light_theme() {
  Theme t;
  t.dark = false;
  Colors& c = t.colors;
  c.success = hex(0x12703a);
  c.warning = hex(0x925600);
  c.danger = hex(0xbb1d27);
  c.info = hex(0x086d80);
  c.tint = hex(0x0b0d10);
  c.background = hex(0xf6f7f9);
  c.header_base = hex(0xeceef2);
  c.scrim = hex(0x000000);
  c.surface_muted = hex(0xeef0f3);
  c.surface = hex(0xffffff);
  c.border = hex(0xd3d8df);
  c.border_focus = hex(0x1d55d6);
  c.text = hex(0x1b1f24);
  c.text_muted = hex(0x474e59);
  c.accent = hex(0x1d55d6);
  c.accent_hover = hex(0x1946b4);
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
