#include "views/workspace_palette.h"

#include <gtest/gtest.h>

#include "views/type_glyphs.h"

namespace db_client {
namespace {

using vumo_ui::BLACK;
using vumo_ui::Color;

TEST(Palette, MixRoundsHalfAwayFromZeroClampsAndIsOpaque) {
  const struct {
    Color a, b;
    double t;
    Color expected;
  } cases[] = {
      {Color::rgb8(100, 100, 100), BLACK, 0.1, Color::rgb8(90, 90, 90)},
      {Color::rgb8(15, 25, 35), BLACK, 0.1, Color::rgb8(14, 23, 32)},  // 13.5 → 14
      {Color::rgb8(5, 0, 7), Color::rgb8(0, 5, 0), 0.5, Color::rgb8(3, 3, 4)},
      {Color::rgb8(0, 0, 0), Color::rgb8(255, 10, 200), 2.0, Color::rgb8(255, 20, 255)},
      {Color::rgb8(255, 0, 0), Color::rgb8(0, 0, 0), 2.0, Color::rgb8(0, 0, 0)},
      {Color::rgb8(10, 20, 30, 40), Color::rgb8(10, 20, 30, 0), 0.3, Color::rgb8(10, 20, 30)},
      {Color{0.5, 0.5, 0.5, 1}, BLACK, 0.0, Color::rgb8(128, 128, 128)},  // through 8 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mix(c.a, c.b, c.t), c.expected) << c.a.r << " " << c.t;
  }
  EXPECT_EQ(with_alpha(Color{0.2, 0.4, 0.6, 1}, 150), (Color{0.2, 0.4, 0.6, 150 / 255.0}));
}

TEST(Palette, EntriesFromTheTheme) {
  const auto colors = vumo_ui::Theme::dark_theme().colors;
  const WorkspacePalette p = WorkspacePalette::from(colors);
  EXPECT_EQ(p.header_fill, mix(colors.header_base, BLACK, 0.1));
  EXPECT_EQ(p.stripe_fill, with_alpha(colors.tint, 8));
  EXPECT_EQ(p.separator, colors.border);
  EXPECT_EQ(p.null_text, with_alpha(colors.text_muted, 150));
  EXPECT_EQ(p.numeric_text, mix(colors.text, colors.info, 0.25));
  EXPECT_EQ(p.sidebar_fill, mix(colors.background, BLACK, 0.08));
  EXPECT_EQ(p.background_fill, colors.background);
  EXPECT_EQ(p.accent_fill, with_alpha(colors.accent, 60));
  EXPECT_EQ(p.hover_fill, with_alpha(colors.tint, 18));
  EXPECT_EQ(type_badge_color(TypeClass::Temporal, colors), mix(colors.info, colors.success, 0.5));
}

}  // namespace
}  // namespace db_client
