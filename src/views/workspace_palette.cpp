// views/workspace_palette.cpp
//
// Mixing works on the 8-bit channels so that every view derives exactly the
// same colours as the host's own tokens, whatever their double form.

#include "views/workspace_palette.h"

#include <algorithm>
#include <cmath>

namespace db_client {

using vumo_ui::Color;
using vumo_ui::Rgba8;

Color mix(const Color& a, const Color& b, double t) {
  const Rgba8 from_channels = Rgba8::of(a);
  const Rgba8 to_channels = Rgba8::of(b);
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    const double value = from + (static_cast<double>(to) - from) * t;
    // std::round rounds half away from zero; a NaN t yields channel 0.
    const double rounded = std::isnan(value) ? 0.0 : std::round(value);
    return static_cast<int>(std::clamp(rounded, 0.0, 255.0));
  };
  return Color::rgb8(channel(from_channels.r, to_channels.r),
                     channel(from_channels.g, to_channels.g),
                     channel(from_channels.b, to_channels.b), 255);
}

Color with_alpha(const Color& c, int n) {
  return c.with_alpha_f(std::clamp(n, 0, 255) / 255.0);
}

WorkspacePalette WorkspacePalette::from(const vumo_ui::Colors& colors) {
  return WorkspacePalette{
      .header_fill = mix(colors.header_base, vumo_ui::BLACK, 0.1),
      .stripe_fill = with_alpha(colors.tint, 8),
      .separator = colors.border,
      .null_text = colors.text_muted,
      .numeric_text = mix(colors.text, colors.info, 0.25),
      .sidebar_fill = mix(colors.background, vumo_ui::BLACK, 0.08),
      .background_fill = colors.background,
      .accent_fill = with_alpha(colors.accent, 60),
      .hover_fill = with_alpha(colors.tint, 18),
  };
}

}  // namespace db_client
