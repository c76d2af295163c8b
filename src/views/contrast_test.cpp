// Every text colour the views draw, on every background they draw it on, in
// both themes, reads at a contrast ratio of at least 4.5:1 (WCAG AA for body
// text). The figures are printed so a change of palette shows what it cost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/gfx/colors.h"
#include "views/type_glyphs.h"
#include "views/workspace_palette.h"

namespace db_client {
namespace {

using vumo_ui::Color;
using vumo_ui::composite;
using vumo_ui::contrast_ratio;
using vumo_ui::Theme;

struct Pair {
  std::string text;
  std::string background;
  Color ink;
  Color fill;
};

// The backgrounds text is drawn on, translucent fills laid over what they
// cover.
struct Backgrounds {
  Color background, surface, surface_muted, header, sidebar;
  Color selected_row, selected_cells, hover_sidebar, hover_background, hover_surface,
      hover_surface_muted, hover_header, stripe, gutter;

  static Backgrounds of(const vumo_ui::Colors& c, const WorkspacePalette& p) {
    return {
        .background = c.background,
        .surface = c.surface,
        .surface_muted = c.surface_muted,
        .header = p.header_fill,
        .sidebar = p.sidebar_fill,
        .selected_row = composite(p.accent_fill, p.sidebar_fill),
        .selected_cells = composite(p.accent_fill, c.background),
        .hover_sidebar = composite(p.hover_fill, p.sidebar_fill),
        .hover_background = composite(p.hover_fill, c.background),
        .hover_surface = composite(p.hover_fill, c.surface),
        .hover_surface_muted = composite(p.hover_fill, c.surface_muted),
        .hover_header = composite(p.hover_fill, p.header_fill),
        .stripe = composite(p.stripe_fill, c.background),
        // The editor's line-number gutter.
        .gutter = composite(c.surface_muted.with_alpha_f(0.55), c.surface),
    };
  }
};

std::vector<Pair> pairs_of(const Theme& theme) {
  const vumo_ui::Colors& c = theme.colors;
  const WorkspacePalette p = WorkspacePalette::from(c);
  const Backgrounds b = Backgrounds::of(c, p);
  std::vector<Pair> pairs;
  const auto add = [&](const std::string& text, const Color& ink, const std::string& where,
                       const Color& fill) {
    pairs.push_back({text, where, ink, fill});
  };

  // Body and secondary text go everywhere: labels, names, summaries, counts,
  // headings, hints, grid cells, tree rows, dialogs, menus, the bubble.
  const std::vector<std::pair<std::string, Color>> everywhere = {
      {"background", b.background},
      {"surface", b.surface},
      {"surface_muted", b.surface_muted},
      {"header_fill", b.header},
      {"sidebar_fill", b.sidebar},
      {"selected row", b.selected_row},
      {"selected cells", b.selected_cells},
      {"hover on sidebar", b.hover_sidebar},
      {"hover on background", b.hover_background},
      {"hover on surface", b.hover_surface},
      {"hover on surface_muted", b.hover_surface_muted},
      {"hover on header", b.hover_header},
      {"stripe", b.stripe},
      {"editor gutter", b.gutter},
  };
  for (const auto& [where, fill] : everywhere) {
    add("text", c.text, where, fill);
    add("text_muted", c.text_muted, where, fill);
  }
  // State colours as text: the status line, the grid's footer, script
  // messages, the structure view's NOT NULL / PK / UNIQUE / FOREIGN KEY, the
  // transaction note, dialog results, and the editor's tokens.
  const std::vector<std::pair<std::string, Color>> plain = {
      {"background", b.background},       {"stripe", b.stripe},        {"surface", b.surface},
      {"surface_muted", b.surface_muted}, {"sidebar_fill", b.sidebar},
  };
  for (const auto& [name, ink] : std::vector<std::pair<std::string, Color>>{
           {"success", c.success},
           {"danger", c.danger},
           {"warning", c.warning},
           {"info", c.info},
           {"accent", c.accent},
       }) {
    for (const auto& [where, fill] : plain) add(name, ink, where, fill);
  }
  add("keyword", theme.dark ? c.accent_hover : c.accent, "surface", b.surface);
  for (const auto& [where, fill] : std::vector<std::pair<std::string, Color>>{
           {"background", b.background},
           {"stripe", b.stripe},
           {"hover on background", b.hover_background},
           {"selected cells", b.selected_cells},
       }) {
    add("numeric_text", p.numeric_text, where, fill);
    add("null_text", composite(p.null_text, fill), where, fill);
  }
  // Labels on filled buttons and badges take on_surface of their fill.
  for (const auto& [name, fill] : std::vector<std::pair<std::string, Color>>{
           {"accent", c.accent},
           {"accent_hover", c.accent_hover},
           {"danger", c.danger},
           {"success", c.success},
           {"warning", c.warning},
           {"info", c.info},
       }) {
    add("on_surface", c.on_surface(fill), name, fill);
  }
  // The Run button's key hint, a little fainter than its label.
  add("run hint", composite(c.on_surface(c.accent).with_alpha_f(0.85), c.accent), "accent",
      c.accent);
  for (const TypeClass type :
       {TypeClass::Integer, TypeClass::Real, TypeClass::Textual, TypeClass::Binary,
        TypeClass::Boolean, TypeClass::Temporal, TypeClass::Decimal, TypeClass::Other}) {
    add("type glyph", badge_glyph_ink(type, c), "type badge " + std::string(type_glyph(type)),
        type_badge_color(type, c));
  }
  return pairs;
}

TEST(Contrast, EveryTextReadsAtLeastFourAndAHalfToOneInBothThemes) {
  for (const auto& [name, theme] :
       {std::pair{"dark", Theme::dark_theme()}, std::pair{"light", Theme::light_theme()}}) {
    double lowest = 21;
    for (const Pair& pair : pairs_of(theme)) {
      const double ratio = contrast_ratio(pair.ink, pair.fill);
      lowest = std::min(lowest, ratio);
      std::printf("%-5s  %-12s on %-24s %5.2f\n", name, pair.text.c_str(), pair.background.c_str(),
                  ratio);
      EXPECT_GE(ratio, 4.5) << name << ": " << pair.text << " on " << pair.background;
    }
    std::printf("%-5s  lowest %.2f\n", name, lowest);
  }
}

TEST(Contrast, OnSurfacePicksTheInkWithTheHigherRatio) {
  const vumo_ui::Colors colors = Theme::dark_theme().colors;
  const struct {
    Color fill;
    bool white;
  } cases[] = {
      {Color::rgb8(0, 0, 0), true},           {Color::rgb8(255, 255, 255), false},
      {Color::rgb8(0x25, 0x63, 0xeb), true},   // 5.2:1 with white, 3.5:1 with ink
      {Color::rgb8(0x3b, 0x7f, 0xf0), false},  // 3.8:1 with white, 4.7:1 with ink
      {Color::rgb8(0xe3, 0xa3, 0x3b), false},  // amber: white is only 2.2:1
  };
  for (const auto& c : cases) {
    const Color ink = colors.on_surface(c.fill);
    EXPECT_EQ(ink == vumo_ui::WHITE, c.white) << c.fill.r << " " << c.fill.g << " " << c.fill.b;
  }
  EXPECT_NEAR(contrast_ratio(vumo_ui::WHITE, vumo_ui::BLACK), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(Color::rgb8(0x77, 0x77, 0x77), vumo_ui::WHITE), 4.48, 0.01);
}

}  // namespace
}  // namespace db_client
