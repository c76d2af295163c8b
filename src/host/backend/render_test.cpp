// Scene, text renderers, colours and accessibility identifiers.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/backend/cairo_scene.h"
#include "host/backend/pango_text.h"
#include "host/backend/render_backend.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"

namespace vumo_ui {
namespace {

// FNV-1a written out independently of the implementation.
std::uint64_t reference_fnv(const std::vector<unsigned char>& bytes) {
  // Starts from the offset basis and, for each byte, applies XOR before multiplying by the prime,
  // which is the 1a order.
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char b : bytes) {
    h = (h ^ b) * 1099511628211ULL;
  }
  return h;
}

TEST(AccessId, IsFnv1aOfTheIdAndATerminator) {
  // "" + 0xff: one round from the offset basis.
  EXPECT_EQ(access_id(""), 0xaf64724c8602eb6eULL);
  // An empty id still hashes one byte, the 0xff terminator, so its value differs from the bare
  // offset basis.
  EXPECT_EQ(access_id(""), reference_fnv({0xff}));
  const std::string id = "db.sidebar";
  std::vector<unsigned char> bytes(id.begin(), id.end());
  bytes.push_back(0xff);
  EXPECT_EQ(access_id(id), reference_fnv(bytes));
  // A NUL inside an id is part of it.
  const std::string table("db.table:main\0tracks", 20);
  std::vector<unsigned char> tb(table.begin(), table.end());
  tb.push_back(0xff);
  EXPECT_EQ(access_id(table), reference_fnv(tb));
  EXPECT_NE(access_id("db.tab:query"), access_id("db.tab:data"));
}

// find() walks the children depth first and compares hashed control ids.
TEST(AccessNode, FindsByControlIdDepthFirstAndReportsStates) {
  AccessNode root("window", "Database Client");
  AccessNode list("list", "Connections");
  list.with_id("db.connections")
      .add_child(AccessNode("button", "a").with_id("db.connection:a").with_state("selected"));
  root.add_child(std::move(list))
      .add_child(AccessNode("button", "New").with_id("db.new-connection"));
  const AccessNode* hit = root.find("db.connection:a");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->label, "a");
  EXPECT_TRUE(hit->has_state("selected"));
  EXPECT_FALSE(hit->has_state("busy"));
  EXPECT_EQ(root.find("db.missing"), nullptr);
  // The root was given no id with with_id, so it reports 0.
  EXPECT_EQ(root.id(), 0u);
  EXPECT_EQ(hit->id(), access_id("db.connection:a"));
}

TEST(Utf8, LengthAndPrefixCountCharacters) {
  EXPECT_EQ(utf8_length(""), 0u);
  // Lengths and prefixes count code points rather than bytes. The middle dot and the ellipsis are
  // multi-byte but count one each, and a prefix longer than the text returns all of it.
  EXPECT_EQ(utf8_length("a·b…"), 4u);
  EXPECT_EQ(utf8_prefix("a·b…", 2), "a·");
  EXPECT_EQ(utf8_prefix("a·b…", 0), "");
  EXPECT_EQ(utf8_prefix("a·b…", 9), "a·b…");
}

TEST(RecordingScene, StoresEveryCallInOrderWithMonoText) {
  RecordingScene scene;
  MonoTextRenderer mono;
  // Widths are the character count times a fixed advance: 4 characters at size 10 give 24 and 2
  // give 12, so the advance is 0.6 of the size whatever the byte length.
  EXPECT_DOUBLE_EQ(mono.measure("abcd", 10), 24.0);
  EXPECT_DOUBLE_EQ(mono.measure("··", 10), 12.0);
  scene.fill_rect({0, 0, 10, 10}, WHITE);
  scene.push_clip({1, 2, 3, 4}, 0.5);
  mono.draw_text(scene, "Ready", BLACK, {12, 8}, 12, 40.0);
  scene.pop_clip();
  scene.fill_circle({5, 5}, 2, BLACK);
  ASSERT_EQ(scene.ops().size(), 5u);
  EXPECT_EQ(scene.ops()[1].kind, SceneOp::Kind::PushClip);
  EXPECT_DOUBLE_EQ(scene.ops()[1].alpha, 0.5);
  // The circle is recorded as its bounding box, centre ± radius: 5 − 2 = 3 and 5 + 2 = 7.
  EXPECT_EQ(scene.ops()[4].rect, (Rect{3, 3, 7, 7}));
  const auto run = scene.find_text("Ready");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->top_left, (Point{12, 8}));
  EXPECT_EQ(run->max_width, 40.0);
  EXPECT_EQ(scene.texts().size(), 1u);
}

TEST(Theme, EnvironmentPicksPaletteAndSaneTextScale) {
  struct Case {
    const char* theme;
    const char* scale;
    bool dark;
    double text_scale;
  };
  // Each case sets or unsets both variables. Unparseable, too small, partly numeric or NaN scales
  // fall back to 1.0, and an unknown theme name falls back to dark.
  const Case cases[] = {
      {nullptr, nullptr, true, 1.0}, {"light", "1.3", false, 1.3}, {"dark", "2", true, 2.0},
      {"purple", "abc", true, 1.0},  {"light", "0.1", false, 1.0}, {"light", "1.5x", false, 1.0},
      {"dark", "nan", true, 1.0},
  };
  for (const Case& c : cases) {
    if (c.theme)
      setenv("VUMO_THEME", c.theme, 1);
    else
      unsetenv("VUMO_THEME");
    if (c.scale)
      setenv("VUMO_TEXT_SCALE", c.scale, 1);
    else
      unsetenv("VUMO_TEXT_SCALE");
    const Theme t = Theme::from_environment();
    EXPECT_EQ(t.dark, c.dark) << (c.theme ? c.theme : "-");
    EXPECT_DOUBLE_EQ(t.text_scale, c.text_scale) << (c.scale ? c.scale : "-");
  }
  // Both variables are cleared so that later tests see the default environment.
  unsetenv("VUMO_THEME");
  unsetenv("VUMO_TEXT_SCALE");
}

TEST(Theme, OnSurfaceIsReadable) {
  const Theme dark = Theme::dark_theme();
  const Theme light = Theme::light_theme();
  for (const Theme* theme : {&dark, &light}) {
    const Colors& c = theme->colors;
    for (const Color& fill : {c.accent, c.danger, c.success, c.warning, c.info}) {
      // For every status fill in both palettes, on_surface must pick a text colour that reaches at
      // least 4.5:1 contrast.
      EXPECT_GE(contrast_ratio(c.on_surface(fill), fill), 4.5);
    }
  }
  EXPECT_EQ(light.colors.on_surface(light.colors.danger), WHITE);
  EXPECT_NE(light.colors.on_surface(light.colors.surface), WHITE);
  EXPECT_NE(dark.colors.on_surface(dark.colors.text), WHITE);
  EXPECT_NE(dark.colors.background, light.colors.background);
}

class CairoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new ARGB32 image surface starts fully transparent, so any non-zero alpha is ink the test
    // drew.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    cr_ = cairo_create(surface_);
  }
  void TearDown() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // Alpha of the pixel at device coordinates.
  int alpha_at(int x, int y) {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte.
    const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return static_cast<int>(px >> 24);
  }
  // Scans the half-open box [x0, x1) × [y0, y1) and stops at the first inked pixel.
  bool any_ink(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (alpha_at(x, y) != 0) return true;
    return false;
  }
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

TEST_F(CairoFixture, EveryGlyphTheViewsUseHasInkAndRunsAreDrawn) {
  PangoTextRenderer text;
  for (const char* glyph :
       {"▶", "▾", "▸", "▦", "◫", "✕", "⌘", "↵", "«", "»", "·", "…", "—", "▲", "▼", "•", "␀"}) {
    // Every symbol the views use must be covered by the family list or by fontconfig's fallback.
    EXPECT_EQ(text.unknown_glyphs(glyph, 13), 0) << glyph;
    EXPECT_GT(text.measure(glyph, 13), 0) << glyph;
  }
  // The check can fail: a private-use code point has no glyph anywhere.
  EXPECT_GT(text.unknown_glyphs("\uE000", 13), 0);
  EXPECT_GT(text.line_height(13), 13);
  // Each glyph in a cell of its own, so every one must leave ink there.
  const std::vector<std::string> glyphs = {"▶", "▾", "▸", "▦", "◫", "✕", "⌘", "↵", "«",
                                           "»", "·", "…", "—", "▲", "▼", "•", "␀"};
  {
    // The scene lives in its own block, so it is closed before any pixel is read back.
    CairoScene scene(cr_, 1.0, &text);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // Glyphs sit in 11-unit cells starting at x = 2: glyph 3 starts at 35 and its ink is checked
      // in [35, 45) × [4, 18).
      text.draw_text(scene, glyphs[i], BLACK, {static_cast<double>(i) * 11 + 2, 4}, 9);
    }
    text.draw_text(scene, "▶  Run ⌘↵", BLACK, {10, 40}, 13);
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const int x = static_cast<int>(i) * 11 + 2;
    EXPECT_TRUE(any_ink(x, 4, x + 10, 18)) << glyphs[i];
  }
  EXPECT_TRUE(any_ink(10, 40, 10 + static_cast<int>(text.measure("▶  Run ⌘↵", 13)), 60));
  // No text was placed at y ≥ 70, so that band must stay transparent.
  EXPECT_FALSE(any_ink(0, 70, 200, 100));
}

TEST_F(CairoFixture, WidthLimitCutsTheRun) {
  PangoTextRenderer text;
  const std::string long_text = "a very long label that does not fit";
  // Asserted first so that the limit of 60 really cuts this run.
  ASSERT_GT(text.measure(long_text, 13), 60);
  {
    CairoScene scene(cr_, 1.0, &text);
    text.draw_text(scene, long_text, BLACK, {0, 0}, 13, 60.0);
  }
  EXPECT_TRUE(any_ink(0, 0, 40, 20));
  // No ink may pass the clip; the check covers every pixel from 61 to the right edge.
  EXPECT_FALSE(any_ink(61, 0, 200, 20));
}

TEST_F(CairoFixture, DeviceScaleAndClipLayerAlpha) {
  PangoTextRenderer text;
  {
    // At device scale 2, logical 20×20 covers 40×40 pixels painted at half alpha through the clip
    // layer. So pixel (39, 39) has alpha near 128 and (41, 41) has none.
    CairoScene scene(cr_, 2.0, &text);
    scene.push_clip({0, 0, 20, 20}, 0.5);
    scene.fill_rect({0, 0, 50, 50}, BLACK);  // clipped to 20×20 logical = 40×40 pixels
    scene.pop_clip();
    // A 2-unit line from (60, 10) to (80, 10) spans pixels 120–160 across and 18–22 down at scale
    // 2. So (140, 20) is opaque and (100, 10) is empty.
    scene.line({60, 10}, {80, 10}, BLACK, 2);
  }
  EXPECT_NEAR(alpha_at(39, 39), 128, 1);
  EXPECT_EQ(alpha_at(41, 41), 0);
  EXPECT_EQ(alpha_at(100, 10), 0);
  EXPECT_EQ(alpha_at(140, 20), 255);
  // Round caps reach past the end points by half the width.
  EXPECT_GT(alpha_at(118, 20), 0);
}

TEST_F(CairoFixture, BackendFactoriesDrawTextWithTheThemeScale) {
  Theme theme = Theme::dark_theme();
  theme.text_scale = 2.0;
  const auto text = make_text_renderer(theme);
  // The factory passes the theme's text scale straight into the renderer.
  EXPECT_EQ(text->scale(), 2.0);
  {
    const auto scene = make_cairo_scene(cr_, *text);
    text->draw_text(*scene, "Run", BLACK, {0, 0}, 13);
  }
  EXPECT_TRUE(any_ink(0, 0, 40, 30));
  // Text from another renderer still draws.
  MonoTextRenderer mono;
  {
    // Here the dynamic_cast in make_cairo_scene yields a null PangoTextRenderer pointer.
    const auto scene = make_cairo_scene(cr_, mono);
    mono.draw_text(*scene, "Run", BLACK, {100, 50}, 13);
  }
  EXPECT_TRUE(any_ink(100, 50, 140, 70));
}

TEST(PangoTextRenderer, CacheIsBoundedAndTextScaleApplies) {
  // Capacity 8 against 50 distinct labels forces repeated evictions.
  PangoTextRenderer text(1.0, 8);
  for (int i = 0; i < 50; ++i) (void)text.measure("label " + std::to_string(i), 13);
  EXPECT_LE(text.cached_layouts(), 8u);
  const double w1 = text.measure("Snippets", 13);
  EXPECT_EQ(text.scale(), 1.0);
  text.set_text_scale(2.0);
  EXPECT_EQ(text.scale(), 2.0);
  // The scale change empties the cache, and "Snippets" reshapes at twice the pixel size, so its
  // width roughly doubles.
  EXPECT_NEAR(text.measure("Snippets", 13), 2 * w1, 0.5);
  // Two measurements of the same key are served from the cache and must agree exactly.
  EXPECT_NEAR(text.measure("Snippets", 13), text.measure("Snippets", 13), 0);
  // Invalid UTF-8 and NUL do not break shaping.
  EXPECT_GT(text.measure(std::string("a\xff\0b", 4), 13), 0);
}

}  // namespace
}  // namespace vumo_ui
