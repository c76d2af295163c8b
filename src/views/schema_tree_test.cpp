/*
 * Tests the schema tree against one small fixed catalog: column row labels, which rows appear as
 * schemas and relations expand or collapse, hit testing by position, scroll clamping, the exact
 * layout of a drawn frame, and survival of malformed names and rectangles. Each test builds its
 * own SchemaTree, and rows exist only after rebuild or draw is given the catalog. Toggles change
 * expansion state only, and the next rebuild turns that state into rows. The positions asserted
 * here rest on a 26-unit header band followed by rows 24 high.
 */
#include "views/schema_tree.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "views/testing_renderer.h"
#include "views/type_glyphs.h"
#include "views/workspace_palette.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using testing::ops_of;
using vumo_ui::Point;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::SceneOp;
using vumo_ui::Theme;

// Derives type_class from data_type with classify_type, so the badges and glyphs in these tests
// follow the type text the same way real columns do.
ColumnInfo column(std::string name, std::string type, bool not_null, bool pk) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.not_null = not_null;
  c.primary_key = pk;
  c.type_class = classify_type(c.data_type);
  return c;
}

// main: albums (table, 10 rows; id, title, price), v.view (a view); other: t.
Catalog sample_catalog() {
  // albums has three columns of distinct types, INTEGER, TEXT and NUMERIC(10,2), so the three
  // badges drawn in Frame take three different colours.
  Relation albums;
  albums.name = "albums";
  albums.row_count = 10;
  albums.structure.columns = {column("id", "INTEGER", true, true),
                              column("title", "TEXT", true, false),
                              column("price", "NUMERIC(10,2)", false, false)};
  // The dot in the view's name checks that it stays part of the relation name, as the hit {"main",
  // "v.view"} shows; its one column has an empty type.
  Relation view;
  view.name = "v.view";
  view.is_view = true;
  view.structure.columns = {column("x", "", false, false)};
  // t has no columns and zero rows, so expanding it adds nothing below it.
  Relation t;
  t.name = "t";
  t.row_count = 0;
  Catalog catalog;
  // Rows follow this order: schemas as listed, each schema's relations as listed.
  catalog.schemas = {{"main", {albums, view}}, {"other", {t}}};
  return catalog;
}

TEST(SchemaTree, ColumnLabels) {
  // The label is the name, then "PK" for a key or a middle dot for a NOT NULL non-key column, then
  // the declared type with its case kept; a key shows PK whether or not it is NOT NULL.
  EXPECT_EQ(column_row_label(column("id", "INTEGER", true, true)), "id  PK  INTEGER");
  EXPECT_EQ(column_row_label(column("title", "TEXT", true, false)), "title \u00B7  TEXT");
  EXPECT_EQ(column_row_label(column("price", "NUMERIC", false, false)), "price  NUMERIC");
  EXPECT_EQ(column_row_label(column("k", "int", false, true)), "k  PK  int");
}

TEST(SchemaTree, RowsFollowExpansion) {
  const Catalog catalog = sample_catalog();
  SchemaTree tree;
  // A null catalog gives no rows at all.
  tree.rebuild(nullptr);
  EXPECT_TRUE(tree.rows().empty());
  tree.rebuild(&catalog);
  using K = TreeRow::Kind;
  const auto kinds = [&] {
    std::vector<K> out;
    for (const auto& row : tree.rows()) out.push_back(row.kind);
    return out;
  };
  // Only main starts expanded and no relation does, so main's two relations show and other's t
  // does not.
  EXPECT_EQ(kinds(), (std::vector<K>{K::Schema, K::Relation, K::Relation, K::Schema}))
      << "main starts expanded";
  // These calls only record expansion; the rows change at the next rebuild.
  tree.toggle_relation("main", "albums");
  tree.toggle_schema("other");
  tree.rebuild(&catalog);
  // albums now lists its three columns in declaration order, and the expanded other shows t.
  EXPECT_EQ(kinds(), (std::vector<K>{K::Schema, K::Relation, K::Column, K::Column, K::Column,
                                     K::Relation, K::Schema, K::Relation}));
  // Row 4 is price (main, albums, id, title, price); its label keeps the whole declared type and
  // the row carries the column's type class.
  EXPECT_EQ(tree.rows()[4].label, "price  NUMERIC(10,2)");
  EXPECT_EQ(tree.rows()[4].type_class, TypeClass::Decimal);
  // toggle collapses main, while expand_schema leaves the already expanded other expanded instead
  // of flipping it.
  tree.toggle_schema("main");
  tree.expand_schema("other");
  tree.rebuild(&catalog);
  EXPECT_EQ(kinds(), (std::vector<K>{K::Schema, K::Schema, K::Relation}));
  // albums stays expanded while its schema is collapsed, so reopening main would show its columns
  // again.
  EXPECT_TRUE(tree.relation_expanded("main", "albums")) << "expansion survives a collapsed schema";
}

TEST(SchemaTree, Hits) {
  const Catalog catalog = sample_catalog();
  SchemaTree tree;
  // The tree spans x 100 to 368 and y 100 to 600, so rows start at 126: main, albums 150, id 174,
  // title 198, price 222, v.view 246, other 270.
  tree.set_rect({100, 100, 368, 600});
  tree.toggle_relation("main", "albums");
  tree.rebuild(&catalog);
  // Rows from y 126, 24 each: main, albums, id, title, price, v.view, other.
  using H = TreeHit::Kind;
  // Each case pairs a point with its expected hit. A relation's disclosure zone ends between x
  // 130.79 and 130.8. A column row hits its relation. The left edge 100 and a row's top are
  // inside, while the right edge 368 and the bottom 600 are outside. A NaN coordinate hits
  // nothing.
  const struct {
    double x, y;
    std::optional<TreeHit> hit;
  } cases[] = {
      {130, 150, TreeHit{H::Disclosure, "main", "albums"}},
      {130.79, 173.9, TreeHit{H::Disclosure, "main", "albums"}},
      {130.8, 150, TreeHit{H::Selection, "main", "albums"}},
      {131, 150, TreeHit{H::Selection, "main", "albums"}},
      {100, 126, TreeHit{H::Schema, "main", ""}},
      {110, 174, TreeHit{H::Selection, "main", "albums"}},  // a column row
      {300, 246, TreeHit{H::Selection, "main", "v.view"}},
      {120, 270, TreeHit{H::Schema, "other", ""}},
      {120, 294, std::nullopt},    // below the last row
      {120, 125.9, std::nullopt},  // header band
      {99.9, 150, std::nullopt},
      {368, 150, std::nullopt},
      {120, 600, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 150, std::nullopt},
  };
  // The point is streamed with each failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(tree.hit(c.x, c.y), c.hit) << c.x << "," << c.y;

  // A press on a column row selects without changing expansion.
  tree.select("main", "albums");
  EXPECT_EQ(tree.selected(), (SchemaTree::RelationKey{"main", "albums"}));
  // Selection and expansion are separate state.
  EXPECT_TRUE(tree.relation_expanded("main", "albums"));
}

TEST(SchemaTree, ScrollClamps) {
  const Catalog catalog = sample_catalog();
  SchemaTree tree;
  tree.set_rect({0, 0, 268, 30 + 24 * 3 + 23});  // 3 visible rows
  tree.toggle_relation("main", "albums");
  tree.rebuild(&catalog);  // 7 rows
  ASSERT_EQ(tree.visible_rows(), 3u);
  // Seven rows with three visible clamp the start to 7 − 3 = 4, so the last row sits at the
  // bottom.
  tree.scroll(10);
  EXPECT_EQ(tree.first_visible_row(), 4u) << "the last row is the last whole visible row";
  tree.scroll(-1);
  EXPECT_EQ(tree.first_visible_row(), 3u);
  // With rows 3 to 5 showing, the first row band from y 26 is row 3, title, which hits albums.
  EXPECT_EQ(tree.hit(50, 26), (TreeHit{TreeHit::Kind::Selection, "main", "albums"}));
  // The extreme deltas check that clamping holds at both ends without overflow.
  tree.scroll(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(tree.first_visible_row(), 0u);
  tree.scroll(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(tree.first_visible_row(), 4u);
  // One wheel line with positive y moves three rows towards the top: 4 becomes 1.
  tree.handle_wheel(vumo_ui::Wheel{.line_delta = Point{0, 1}});
  EXPECT_EQ(tree.first_visible_row(), 1u);
  tree.toggle_relation("main", "albums");
  tree.rebuild(&catalog);  // 4 rows: at most 1
  // Collapsing albums leaves 4 rows, and the start 1 is still within range, so it is kept.
  EXPECT_EQ(tree.first_visible_row(), 1u);
  tree.toggle_schema("main");
  tree.rebuild(&catalog);  // 2 rows
  // Two rows fit entirely, so the start falls back to 0.
  EXPECT_EQ(tree.first_visible_row(), 0u);
}

TEST(SchemaTree, Frame) {
  const Catalog catalog = sample_catalog();
  const Theme theme = Theme::dark_theme();
  const auto& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  FixedWidthRenderer renderer(1.0);
  SchemaTree tree;
  // The tree spans x 10 to 278 and y 100 to 700, so rows start at 126 as in Hits.
  const double x0 = 10, y0 = 100, x1 = 278;
  tree.set_rect({x0, y0, x1, 700});
  tree.toggle_relation("main", "albums");
  tree.select("main", "albums");
  // The pointer's y of 249 lies in the sixth row band, 246 to 270, which is v.view.
  tree.set_pointer({200, 126 + 24 * 5 + 3});  // over v.view
  RecordingScene scene;
  // draw builds the rows from the catalog it is given, with no separate rebuild call.
  tree.draw(scene, renderer, theme, &catalog);

  // Texts come in draw order: the header, then each row's parts from left to right.
  const auto texts = scene.texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0].text, "SCHEMA");
  EXPECT_EQ(texts[0].top_left, (Point{x0 + 14, y0 + 6}));
  EXPECT_EQ(texts[0].size, 10);
  EXPECT_EQ(texts[0].color, colors.text_muted);
  // Schema row: glyph, name, relation count right-aligned 12 before x1.
  EXPECT_EQ(texts[1].text, "\u25BE");
  // The schema row's glyph and count sit at y 131, while its name sits one unit higher at 130.
  EXPECT_EQ(texts[1].top_left, (Point{x0 + 8, 131}));
  EXPECT_EQ(texts[1].size, 11);
  EXPECT_EQ(texts[2].text, "main");
  EXPECT_EQ(texts[2].top_left, (Point{x0 + 24, 130}));
  EXPECT_EQ(texts[2].size, 12.5);
  EXPECT_EQ(texts[2].color, colors.text);
  EXPECT_EQ(texts[3].text, "2");
  // Counts end a fixed margin before x1, 12 on a schema row and 14 on a relation row, minus the
  // width measured for the text.
  EXPECT_EQ(texts[3].top_left, (Point{x1 - 12 - 11, 131}));
  // Relation row: selected fill, expanded glyph, table icon, name, count.
  EXPECT_EQ(texts[4].text, "\u25BE");
  // A relation row indents its parts beyond the schema row: glyph at x0+18, icon at x0+32, name at
  // x0+50.
  EXPECT_EQ(texts[4].top_left, (Point{x0 + 18, 156}));
  EXPECT_EQ(texts[5].text, "\u25A6");
  EXPECT_EQ(texts[5].color, colors.accent);
  EXPECT_EQ(texts[5].top_left, (Point{x0 + 32, 154}));
  EXPECT_EQ(texts[6].text, "albums");
  EXPECT_EQ(texts[6].top_left, (Point{x0 + 50, 154}));
  EXPECT_EQ(texts[6].max_width, std::nullopt);  // shortened with "…" before the count
  EXPECT_EQ(texts[7].text, "10");
  EXPECT_EQ(texts[7].top_left, (Point{x1 - 14 - 21, 155}));
  EXPECT_EQ(texts[7].size, 10.5);

  const auto rounded = ops_of(scene, SceneOp::Kind::FillRoundedRect);
  ASSERT_EQ(rounded.size(), 5u);  // selection, 3 badges, hover on the view
  // The selection fill spans the albums row band, 150 to 174, inset 4 from each side.
  EXPECT_EQ(rounded[0].rect, (Rect{x0 + 4, 150, x1 - 4, 174}));
  EXPECT_EQ(rounded[0].radius, 5);
  EXPECT_EQ(rounded[0].color, palette.accent_fill);
  // The first badge is a 16 by 16 square at x0+34, from 178 to 194, inside the id row band 174 to
  // 198; the badge colours follow the columns' type classes in order.
  EXPECT_EQ(rounded[1].rect, (Rect{x0 + 34, 178, x0 + 50, 194}));
  EXPECT_EQ(rounded[1].radius, 4);
  EXPECT_EQ(rounded[1].color, colors.info);
  EXPECT_EQ(rounded[2].color, colors.warning);
  EXPECT_EQ(rounded[3].color, colors.accent);
  // The hover fill covers the v.view row band, 246 to 270, where the pointer is.
  EXPECT_EQ(rounded[4].rect, (Rect{x0 + 4, 246, x1 - 4, 270}));
  EXPECT_EQ(rounded[4].color, palette.hover_fill);

  const auto pk = scene.find_text("id  PK  INTEGER");
  ASSERT_TRUE(pk);
  // The column label follows its badge at x0+58 and has no width limit.
  EXPECT_EQ(pk->top_left, (Point{x0 + 58, 179}));
  EXPECT_EQ(pk->size, 11.5);
  EXPECT_EQ(pk->color, colors.text_muted);
  EXPECT_EQ(pk->max_width, std::nullopt);
  // The glyph sits inside the badge at x0+38, in the colour badge_glyph_ink gives for the integer
  // class.
  const auto glyph = scene.find_text("#");
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->top_left, (Point{x0 + 38, 179}));
  EXPECT_EQ(glyph->color, badge_glyph_ink(TypeClass::Integer, colors));
  EXPECT_TRUE(scene.find_text("title \u00B7  TEXT"));
  EXPECT_TRUE(scene.find_text("$"));

  // The view: collapsed glyph, view icon in info, no row count.
  const auto view_icon = scene.find_text("\u25EB");
  ASSERT_TRUE(view_icon);
  EXPECT_EQ(view_icon->color, colors.info);
  const auto view_name = scene.find_text("v.view");
  ASSERT_TRUE(view_name);
  // A count would be drawn one unit below its name's y, as "10" is for albums (155 against 154),
  // so any text at that y fails the test.
  for (const auto& t : texts) {
    if (t.top_left.y == view_name->top_left.y + 1) ADD_FAILURE() << "count drawn: " << t.text;
  }
}

TEST(SchemaTree, BadInputNeverBreaksIt) {
  Relation odd;
  // The name holds an embedded NUL, a quote and a dot, plus a 100000-character tail.
  odd.name = std::string("a.b\"c\0d", 7) + std::string(100000, 'n');
  odd.structure.columns = {column(std::string("x\0y", 3), "weird type", false, false),
                           column("first name", "TEXT", false, false)};
  Catalog catalog;
  // The catalog also has a schema with an empty name and no relations, and a 5000-character schema
  // holding the same relation.
  catalog.schemas = {{"main", {odd}}, {"", {}}, {std::string(5000, 's'), {odd}}};
  const Theme theme = Theme::dark_theme();
  FixedWidthRenderer renderer;
  // The rectangles are empty, tiny, inverted (x1 below x0) and enormously tall.
  for (const Rect rect : {Rect{}, Rect{0, 0, 3, 3}, Rect{50, 50, 10, 10}, Rect{0, 0, 268, 1e308}}) {
    SchemaTree tree;
    tree.set_rect(rect);
    tree.toggle_relation("main", odd.name);
    tree.set_pointer({1, 30});
    RecordingScene scene;
    tree.draw(scene, renderer, theme, &catalog);
    tree.scroll(5);
    EXPECT_LE(tree.first_visible_row(), tree.rows().size());
    (void)tree.hit(rect.x0 + 1, rect.y0 + 27);
  }
  SchemaTree tree;
  tree.set_rect({0, 0, 268, 400});
  tree.toggle_relation("main", odd.name);
  RecordingScene scene;
  tree.draw(scene, renderer, theme, &catalog);
  // The six rows are main, odd, odd's two columns, the empty schema and the collapsed long schema,
  // so expansion matched the full name including its NUL.
  EXPECT_EQ(tree.rows().size(), 6u);
  // A column whose name holds a space keeps its own type's badge.
  const auto text_badge = ops_of(scene, SceneOp::Kind::FillRoundedRect);
  // Nothing is selected or hovered here, so the rounded fills are only the two column badges; the
  // second is TEXT and takes the warning colour, as title's badge did in Frame.
  ASSERT_EQ(text_badge.size(), 2u);
  EXPECT_EQ(text_badge[1].color, theme.colors.warning);
}

}  // namespace
}  // namespace db_client
