/*
 * Pins the Structure tab's layout against a fixed-width renderer on which each character is as
 * wide as its text size, so every expected position below can be worked out by hand from text
 * lengths. One relation with all three sections checks positions, colours, stripes and type
 * badges. A view checks which sections appear and that the gaps still add up. A relation with odd
 * names, drawn into empty areas, checks that no cell text spills.
 */
#include "views/structure_view.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "views/testing_renderer.h"
#include "views/type_glyphs.h"
#include "views/workspace_palette.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using testing::ops_of;
using vumo_ui::Color;
using vumo_ui::Point;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::SceneOp;
using vumo_ui::TextRun;
using vumo_ui::Theme;

// type_class comes from classify_type on the type text, so the badges checked below follow the
// same classification as real columns.
ColumnInfo column(std::string name, std::string type, bool not_null, bool pk,
                  std::optional<std::string> def = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.not_null = not_null;
  c.primary_key = pk;
  c.default_value = std::move(def);
  c.type_class = classify_type(c.data_type);
  return c;
}

// The area passed by draw uses these as left, top and right; its bottom of 400 is not used by the
// view, so content may run past it.
constexpr double L = 20, T = 100, R = 820;

struct Drawn {
  RecordingScene scene;
  double bottom = 0;
  TextRun text(std::string_view s) const {
    // A missing text records a failure and returns an empty run, so the checks that follow fail
    // instead of reading an empty optional.
    const auto run = scene.find_text(s);
    EXPECT_TRUE(run) << s;
    return run.value_or(TextRun{});
  }
};

Drawn draw(const Relation& relation, const Theme& theme) {
  Drawn d;
  FixedWidthRenderer renderer;
  d.bottom = draw_structure(d.scene, renderer, theme, relation, {L, T, R, 400});
  return d;
}

void expect_text(const TextRun& run, Point at, double size, const Color& color) {
  EXPECT_EQ(run.top_left, at) << run.text;
  EXPECT_EQ(run.size, size) << run.text;
  EXPECT_EQ(run.color, color) << run.text;
  // The view shortens texts itself with elide and passes no width limit, so every run must have
  // none.
  EXPECT_EQ(run.max_width, std::nullopt) << run.text;
}

TEST(StructureView, ColumnsKeysAndIndexes) {
  const Theme theme = Theme::dark_theme();
  const auto& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  Relation tracks;
  tracks.name = "tracks";
  tracks.row_count = 3503;
  // Worked widths: Name is 8 chars × 12.5 = 100 plus badge room 20, wanting max(200, 150) = 200;
  // Type is "NUMERIC(10,2)" at 162.5, wanting 192.5; Null 130, Key 80, Default 155. The sum of
  // 757.5 fits 800, so offsets are 0, 200, 392.5, 522.5, 602.5 and the last column stretches to
  // 800.
  tracks.structure.columns = {column("album_id", "INTEGER", true, true),
                              column("track_no", "INTEGER", true, true),
                              column("name", "TEXT", true, false, "'untitled'"),
                              column("price", "NUMERIC(10,2)", false, false)};
  tracks.structure.foreign_keys = {{"album_id", "albums", "album_id"}};
  tracks.structure.indexes = {{"tracks_name", {"name"}, false},
                              {"tracks_pk", {"album_id", "track_no"}, true}};
  const Drawn d = draw(tracks, theme);

  expect_text(d.text("tracks   (4 columns, 3503 rows)"), {L + 4, T}, 16, colors.text);

  // COLUMNS header at T + 30, rows from T + 76.
  expect_text(d.text("COLUMNS"), {L, T + 30}, 11, colors.text_muted);
  // Columns are as wide as their widest text (never narrower than at
  // first); each cell starts where its heading does, and no text runs into
  // the next column.
  FixedWidthRenderer measure;
  const char* headings[] = {"Name", "Type", "Null", "Key", "Default"};
  double previous_right = L;
  for (const char* h : headings) {
    const TextRun heading = d.text(h);
    // 55 is the section title at T + 30 plus the heading's offset of 25.
    EXPECT_EQ(heading.top_left.y, T + 55);
    EXPECT_EQ(heading.size, 11.5);
    EXPECT_GE(heading.top_left.x, previous_right) << h;
    previous_right = heading.top_left.x;
  }
  const auto x_of = [&](const char* heading) { return d.text(heading).top_left.x; };
  EXPECT_EQ(x_of("Name"), L + 6);
  // The Name column's width of 200 plus the cell padding of 6.
  EXPECT_EQ(x_of("Type"), L + 206);
  for (const auto& [cell, column, next] :
       {std::tuple{"NUMERIC(10,2)", "Type", "Null"}, std::tuple{"NOT NULL", "Null", "Key"},
        std::tuple{"nullable", "Null", "Key"}, std::tuple{"PK", "Key", "Default"}}) {
    EXPECT_EQ(d.text(cell).top_left.x, x_of(column)) << cell;
    // For example, "NUMERIC(10,2)" ends at 206 + 162.5 = 368.5, before Null at 398.5.
    EXPECT_LT(x_of(column) + measure.measure(cell, 12.5), x_of(next)) << cell;
  }
  const auto fills = ops_of(d.scene, SceneOp::Kind::FillRect);
  ASSERT_GE(fills.size(), 2u);
  // The band runs from y + 18 to y + 46 with y = T + 30. Only odd rows are striped, so fills[2] is
  // row 3's stripe and fills[3] is the KEYS band.
  EXPECT_EQ(fills[0].rect, (Rect{L, T + 48, R, T + 76}));
  EXPECT_EQ(fills[0].color, palette.header_fill);
  EXPECT_EQ(fills[1].rect, (Rect{L, T + 102, R, T + 128})) << "the odd row is striped";
  EXPECT_EQ(fills[1].color, palette.stripe_fill);
  const auto lines = ops_of(d.scene, SceneOp::Kind::Line);
  // One rule under each section's heading band.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].from, (Point{L, T + 76}));
  EXPECT_EQ(lines[0].to, (Point{R, T + 76}));
  EXPECT_EQ(lines[0].width, 1);
  EXPECT_EQ(lines[0].color, colors.border);

  expect_text(d.text("album_id"), {L + 6, T + 82}, 12.5, colors.text);
  expect_text(d.text("NUMERIC(10,2)"), {L + 206, T + 76 + 78 + 6}, 12.5, colors.text_muted);
  expect_text(d.text("NOT NULL"), {x_of("Null"), T + 82}, 12.5, colors.danger);
  expect_text(d.text("PK"), {x_of("Key"), T + 82}, 12.5, colors.warning);
  expect_text(d.text("nullable"), {x_of("Null"), T + 160}, 12.5, colors.text_muted);
  expect_text(d.text("'untitled'"), {x_of("Default"), T + 134}, 12.5, colors.text_muted);
  const auto badges = ops_of(d.scene, SceneOp::Kind::FillRoundedRect);
  ASSERT_EQ(badges.size(), 4u);
  // The badge's left edge is the Type column's left, 200, less the inset of 22. Its width is
  // max(16, one glyph at size 10 + 6 = 16), and row 0's top at T + 76 gives T + 81 to T + 97.
  EXPECT_EQ(badges[0].rect, (Rect{L + 178, T + 81, L + 194, T + 97}));
  EXPECT_EQ(badges[0].radius, 4);
  EXPECT_EQ(badges[0].color, colors.info);
  // By row: INTEGER gives info, TEXT warning and NUMERIC accent, as the test expects classify_type
  // to classify them.
  EXPECT_EQ(badges[2].color, colors.warning);
  EXPECT_EQ(badges[3].color, colors.accent);
  const auto glyph = d.text("$");
  // The glyph is centred in the badge: (16 − 10) / 2 = 3.
  EXPECT_EQ(glyph.top_left, (Point{L + 178 + (16 - 10) / 2.0, T + 76 + 78 + 6}));
  EXPECT_EQ(glyph.size, 10);
  EXPECT_EQ(glyph.color, badge_glyph_ink(TypeClass::Decimal, colors));

  // KEYS after 4 rows and 18: one striped row per key column, then the FK.
  const double keys = T + 76 + 4 * 26 + 18;
  expect_text(d.text("KEYS"), {L, keys}, 11, colors.text_muted);
  expect_text(d.text("Constraint"), {L + 6, keys + 25}, 11.5, colors.text);
  // Constraint keeps its minimum of 220 over 137.5 + 30, and Column keeps 140 over 130, so
  // References starts at 360 + 6.
  expect_text(d.text("References"), {L + 366, keys + 25}, 11.5, colors.text);
  std::vector<TextRun> primary;
  for (const auto& t : d.scene.texts()) {
    if (t.text == "PRIMARY KEY") primary.push_back(t);
  }
  // album_id and track_no are both primary key columns, giving two rows.
  ASSERT_EQ(primary.size(), 2u) << "a composite key shows one row per column";
  EXPECT_EQ(primary[0].top_left, (Point{L + 6, keys + 52}));
  EXPECT_EQ(primary[1].top_left, (Point{L + 6, keys + 78}));
  EXPECT_EQ(primary[0].color, colors.warning);
  // Every primary key row is striped, unlike the alternating COLUMNS rows. The foreign key row is
  // not, so fills[6] is the INDEXES band.
  EXPECT_EQ(fills[4].rect, (Rect{L, keys + 46, R, keys + 72}));
  EXPECT_EQ(fills[5].rect, (Rect{L, keys + 72, R, keys + 98}));
  expect_text(d.text("FOREIGN KEY"), {L + 6, keys + 104}, 12.5, colors.info);
  expect_text(d.text("albums.album_id"), {L + 366, keys + 104}, 12.5, colors.text_muted);

  // INDEXES after 3 key rows and 18.
  const double indexes = keys + 46 + 3 * 26 + 18;
  expect_text(d.text("INDEXES"), {L, indexes}, 11, colors.text_muted);
  // Index keeps its minimum of 240 over "tracks_name" at 137.5 + 30.
  expect_text(d.text("Unique"), {L + 246, indexes + 25}, 11.5, colors.text);
  expect_text(d.text("tracks_name"), {L + 6, indexes + 52}, 12.5, colors.text);
  expect_text(d.text("UNIQUE"), {L + 246, indexes + 78}, 12.5, colors.success);
  expect_text(d.text("album_id, track_no"), {d.text("Columns").top_left.x, indexes + 78}, 12.5,
              colors.text_muted);
  // The second index row is the odd one, so it is the last stripe drawn.
  EXPECT_EQ(fills.back().rect, (Rect{L, indexes + 72, R, indexes + 98}));
  // No section gap is added after INDEXES.
  EXPECT_EQ(d.bottom, indexes + 46 + 2 * 26);
}

TEST(StructureView, ViewWithoutKeys) {
  const Theme theme = Theme::dark_theme();
  Relation view;
  view.name = "track_catalog";
  view.is_view = true;
  view.structure.columns = {column("track", "TEXT", false, false),
                            column("artist", "TEXT", false, false)};
  Drawn d = draw(view, theme);
  // With no row count the title has no rows part.
  EXPECT_TRUE(d.scene.find_text("track_catalog   (2 columns)"));
  EXPECT_FALSE(d.scene.find_text("KEYS"));
  EXPECT_FALSE(d.scene.find_text("INDEXES"));
  EXPECT_FALSE(d.scene.find_text("PK"));
  // Both section gaps, 2 × 18 = 36, are added even when KEYS and INDEXES are left out.
  EXPECT_EQ(d.bottom, T + 76 + 2 * 26 + 36);

  // An index with no columns joins to an empty Columns cell; a non-unique index shows a muted
  // dash.
  view.structure.indexes = {{"i", {}, false}};
  d = draw(view, theme);
  EXPECT_FALSE(d.scene.find_text("KEYS"));
  EXPECT_EQ(d.text("INDEXES").top_left, (Point{L, T + 76 + 2 * 26 + 18 + 18}));
  EXPECT_EQ(d.text("\u2014").color, theme.colors.text_muted);

  // A foreign key alone opens KEYS.
  view.structure.foreign_keys = {{"artist", "artists", "name"}};
  d = draw(view, theme);
  EXPECT_EQ(d.text("KEYS").top_left, (Point{L, T + 76 + 2 * 26 + 18}));
  // "PRIMARY KEY" only seeds the Constraint column's width; it is drawn only for primary key
  // columns.
  EXPECT_FALSE(d.scene.find_text("PRIMARY KEY"));
}

TEST(StructureView, OddNamesAndTinyAreas) {
  Relation odd;
  // The explicit length keeps the NUL inside the string.
  odd.name = std::string("x.\"y\0", 5) + std::string(50000, 'z');
  odd.row_count = -1;
  odd.structure.columns = {column("", "", false, true),
                           column(std::string(9000, 'c'), "?", true, false, std::string("\0", 1))};
  odd.structure.foreign_keys = {{"", "", ""}};
  odd.structure.indexes = {{"", {"", ""}, true}};
  const Theme theme = Theme::dark_theme();
  FixedWidthRenderer renderer;
  // Both an empty area and an inverted one clamp the total width to 0. Each column then gets needs
  // × 0, so every offset is 0 and every cell has no room.
  for (const Rect area : {Rect{}, Rect{10, 10, 5, 5}}) {
    RecordingScene scene;
    const double bottom = draw_structure(scene, renderer, theme, odd, area);
    // The first section starts 30 below the top, so the bottom passes y0 even with no width.
    EXPECT_GT(bottom, area.y0);
    // Nothing fits an empty area: texts shorten to nothing rather than spill.
    for (const auto& t : scene.texts()) {
      // Only cell (12.5) and title (16) runs are elided; section titles, headings and badge glyphs
      // keep their full text.
      if (t.size == 12.5 || t.size == 16) {
        EXPECT_LE(t.text.size(), std::string("\u2026").size()) << t.text;
      }
    }
  }
}

}  // namespace
}  // namespace db_client
