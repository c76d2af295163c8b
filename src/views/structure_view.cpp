// views/structure_view.cpp

#include "views/structure_view.h"

#include <string>
#include <string_view>
#include <vector>

#include "views/type_glyphs.h"
#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::Color;
using vumo_ui::Rect;

namespace {

constexpr double CELL_SIZE = 12.5;

struct Heading {
  std::string_view label;
  double offset;  // from the area's left edge
};

constexpr Heading COLUMN_HEADINGS[] = {
    {"Name", 0}, {"Type", 200}, {"Null", 360}, {"Key", 430}, {"Default", 510}};
constexpr Heading KEY_HEADINGS[] = {{"Constraint", 0}, {"Column", 220}, {"References", 360}};
constexpr Heading INDEX_HEADINGS[] = {{"Index", 0}, {"Unique", 240}, {"Columns", 330}};

class Painter {
 public:
  Painter(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
          const Rect& area)
      : scene_(scene),
        renderer_(renderer),
        colors_(theme.colors),
        palette_(WorkspacePalette::from(theme.colors)),
        l_(area.x0),
        r_(area.x1) {}

  // The section title, the heading band and its rule; returns the first
  // row's top.
  template <std::size_t N>
  double section(std::string_view title, double y, const Heading (&headings)[N]) {
    renderer_.draw_text(scene_, title, colors_.text_muted, {l_, y}, 11);
    scene_.fill_rect({l_, y + 18, r_, y + 46}, palette_.header_fill);
    for (const Heading& h : headings) {
      renderer_.draw_text(scene_, h.label, colors_.text, {l_ + h.offset + 6, y + 25}, 11.5);
    }
    scene_.line({l_, y + 46}, {r_, y + 46}, colors_.border, 1);
    return y + 46;
  }

  void stripe(double top) {
    scene_.fill_rect({l_, top, r_, top + STRUCTURE_ROW_HEIGHT}, palette_.stripe_fill);
  }

  void cell(double offset, double top, std::string_view text, const Color& color) {
    renderer_.draw_text(scene_, text, color, {l_ + offset + 6, top + 6}, CELL_SIZE);
  }

  void badge(double top, TypeClass type_class) {
    const Rect box{l_ + 178, top + 5, l_ + 194, top + 21};
    scene_.fill_rounded_rect(box, vumo_ui::corner_radius(box, 4),
                             type_badge_color(type_class, colors_));
    renderer_.draw_text(scene_, type_glyph(type_class), BADGE_GLYPH_INK, {l_ + 182, top + 6}, 10);
  }

  const vumo_ui::Colors& colors() const { return colors_; }

 private:
  vumo_ui::Scene& scene_;
  vumo_ui::TextRenderer& renderer_;
  const vumo_ui::Colors& colors_;
  WorkspacePalette palette_;
  double l_;
  double r_;
};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

double draw_structure(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                      const vumo_ui::Theme& theme, const Relation& relation, const Rect& area) {
  Painter paint(scene, renderer, theme, area);
  const vumo_ui::Colors& colors = paint.colors();
  const auto& structure = relation.structure;

  std::string title =
      relation.name + "   (" + std::to_string(structure.columns.size()) + " columns";
  if (relation.row_count) {
    title += std::string(", ") + (relation.row_count_estimated ? "\u2248" : "") +
             std::to_string(*relation.row_count) + " rows";
  }
  title += ")";
  renderer.draw_text(scene, title, colors.text, {area.x0 + 4, area.y0}, 16);

  double y = paint.section("COLUMNS", area.y0 + 30, COLUMN_HEADINGS);
  bool has_primary_key = false;
  for (std::size_t i = 0; i < structure.columns.size(); ++i) {
    const ColumnInfo& column = structure.columns[i];
    has_primary_key = has_primary_key || column.primary_key;
    if (i % 2 == 1) paint.stripe(y);
    paint.badge(y, column.type_class);
    paint.cell(0, y, column.name, colors.text);
    paint.cell(200, y, column.data_type, colors.text_muted);
    if (column.not_null) {
      paint.cell(360, y, "NOT NULL", colors.danger);
    } else {
      paint.cell(360, y, "nullable", colors.text_muted);
    }
    if (column.primary_key) paint.cell(430, y, "PK", colors.warning);
    if (column.default_value) paint.cell(510, y, *column.default_value, colors.text_muted);
    y += STRUCTURE_ROW_HEIGHT;
  }
  y += STRUCTURE_SECTION_GAP;

  if (has_primary_key || !structure.foreign_keys.empty()) {
    y = paint.section("KEYS", y, KEY_HEADINGS);
    for (const ColumnInfo& column : structure.columns) {
      if (!column.primary_key) continue;
      paint.stripe(y);
      paint.cell(0, y, "PRIMARY KEY", colors.warning);
      paint.cell(220, y, column.name, colors.text);
      paint.cell(360, y, "\u2014", colors.text_muted);
      y += STRUCTURE_ROW_HEIGHT;
    }
    for (const ForeignKey& key : structure.foreign_keys) {
      paint.cell(0, y, "FOREIGN KEY", colors.info);
      paint.cell(220, y, key.column, colors.text);
      paint.cell(360, y, key.referenced_table + "." + key.referenced_column, colors.text_muted);
      y += STRUCTURE_ROW_HEIGHT;
    }
  }
  y += STRUCTURE_SECTION_GAP;

  if (!structure.indexes.empty()) {
    y = paint.section("INDEXES", y, INDEX_HEADINGS);
    for (std::size_t i = 0; i < structure.indexes.size(); ++i) {
      const IndexInfo& index = structure.indexes[i];
      if (i % 2 == 1) paint.stripe(y);
      paint.cell(0, y, index.name, colors.text);
      if (index.unique) {
        paint.cell(240, y, "UNIQUE", colors.success);
      } else {
        paint.cell(240, y, "\u2014", colors.text_muted);
      }
      paint.cell(330, y, join(index.columns, ", "), colors.text_muted);
      y += STRUCTURE_ROW_HEIGHT;
    }
  }
  return y;
}

}  // namespace db_client
