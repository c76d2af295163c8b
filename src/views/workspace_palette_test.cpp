/*
 * Checks mix, with_alpha and WorkspacePalette::from against channel values that can be worked out
 * by hand. The first test covers rounding, clamping of out-of-range t and forced opacity; the
 * second feeds round theme tokens and compares every entry.
 */
#include "views/workspace_palette.h"

#include <gtest/gtest.h>

#include "views/type_glyphs.h"

namespace db_client {
namespace {

using vumo_ui::BLACK;
using vumo_ui::Color;

TEST(Palette, MixRoundsHalfAwayFromZeroClampsAndIsOpaque) {
  // Per channel a + (b - a) * t: (5,0,7) to (0,5,0) at 0.5 gives 2.5, 2.5, 3.5, rounding to 3, 3,
  // 4; at t = 2.0, 400 clamps to 255 and 255 - 510 to 0.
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
  // Only alpha changes, to 150/255; the double channels are not passed through 8 bits.
  EXPECT_EQ(with_alpha(Color{0.2, 0.4, 0.6, 1}, 150), (Color{0.2, 0.4, 0.6, 150 / 255.0}));
}

TEST(Palette, EntriesOfAKnownTheme) {
  // Tokens with round channel values, so every entry is a number to read off.
  vumo_ui::Colors colors{};
  colors.header_base = Color::rgb8(100, 120, 140);
  colors.tint = Color::rgb8(255, 255, 255);
  colors.border = Color::rgb8(60, 60, 60);
  colors.text_muted = Color::rgb8(150, 150, 150);
  colors.text = Color::rgb8(200, 200, 200);
  colors.info = Color::rgb8(0, 100, 240);
  colors.background = Color::rgb8(50, 100, 30);
  colors.accent = Color::rgb8(40, 80, 200);
  // Success feeds only the type badge check below; WorkspacePalette::from does not read it.
  colors.success = Color::rgb8(40, 200, 80);

  const WorkspacePalette p = WorkspacePalette::from(colors);
  // Ten percent toward black: 100, 120, 140 become 90, 108, 126.
  EXPECT_EQ(p.header_fill, Color::rgb8(90, 108, 126));
  EXPECT_EQ(p.stripe_fill, Color::rgb8(255, 255, 255, 8));
  EXPECT_EQ(p.separator, Color::rgb8(60, 60, 60));
  EXPECT_EQ(p.null_text, Color::rgb8(150, 150, 150));
  EXPECT_EQ(p.numeric_text, Color::rgb8(150, 175, 210));  // a quarter of the way to info
  EXPECT_EQ(p.sidebar_fill, Color::rgb8(46, 92, 28));     // 8 % darker; 27.6 rounds to 28
  EXPECT_EQ(p.background_fill, Color::rgb8(50, 100, 30));
  EXPECT_EQ(p.accent_fill, Color::rgb8(40, 80, 200, 60));
  EXPECT_EQ(p.hover_fill, Color::rgb8(255, 255, 255, 18));
  // The temporal type badge sits half-way between info and success.
  EXPECT_EQ(type_badge_color(TypeClass::Temporal, colors), Color::rgb8(20, 150, 160));
}

}  // namespace
}  // namespace db_client
