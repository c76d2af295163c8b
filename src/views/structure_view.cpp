// views/structure_view.cpp

#include "views/structure_view.h"

#include <algorithm>
#include <cmath>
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
constexpr double HEADING_SIZE = 11.5;
constexpr double CELL_PADDING = 6;
// Room between one column's text and the next column.
constexpr double COLUMN_GAP = 18;

// A table's column: its heading and its narrowest width at text scale 1;
// it widens to its widest text and shortens nothing it can hold.
struct Heading {
  std::string_view label;
  double min_width;
};

constexpr Heading COLUMN_HEADINGS[] = {
    {"Name", 200}, {"Type", 160}, {"Null", 70}, {"Key", 80}, {"Default", 0}};
constexpr Heading KEY_HEADINGS[] = {{"Constraint", 220}, {"Column", 140}, {"References", 0}};
constexpr Heading INDEX_HEADINGS[] = {{"Index", 240}, {"Unique", 90}, {"Columns", 0}};

// A name column holds its type badge at its right end.
constexpr double BADGE_WIDTH = 16;
constexpr double BADGE_INSET = 22;  // the badge's left edge, from the column's right

class Painter {
 public:
  Painter(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
          const Rect& area)
      : scene_(scene),
        renderer_(renderer),
        colors_(theme.colors),
        palette_(WorkspacePalette::from(theme.colors)),
        f_(std::isfinite(theme.text_scale) && theme.text_scale > 0 ? theme.text_scale : 1.0),
        l_(area.x0),
        r_(area.x1) {}

  [[nodiscard]] double u(double v) const { return v * f_; }
  [[nodiscard]] double row_height() const { return u(STRUCTURE_ROW_HEIGHT); }

  // Places the columns of a table from its headings and the texts of its
  // cells (`cells[i]` are column i's texts; `extra[i]` is room a column
  // needs beside its text, the name column's badge). The last column takes
  // what is left.
  template <std::size_t N>
  void columns(const Heading (&headings)[N], const std::vector<std::vector<std::string>>& cells,
               const std::vector<double>& extra = {}) {
    offsets_.assign(N + 1, 0);
    const double total = std::max(r_ - l_, 0.0);
    std::vector<double> wants(N);
    std::vector<double> needs(N);
    double want_sum = 0;
    double need_sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
      double widest = renderer_.measure(headings[i].label, HEADING_SIZE);
      if (i < cells.size()) {
        for (const std::string& text : cells[i]) {
          widest = std::max(widest, renderer_.measure(text, CELL_SIZE));
        }
      }
      if (i < extra.size()) widest += extra[i];
      needs[i] = widest + 2 * CELL_PADDING + 8;
      wants[i] = std::max(u(headings[i].min_width), widest + 2 * CELL_PADDING + u(COLUMN_GAP));
      want_sum += wants[i];
      need_sum += needs[i];
    }
    // Too wide for the area: the room beyond what the texts need goes
    // first; then every column gives up the same share and texts that no
    // longer fit end in "…".
    double x = 0;
    for (std::size_t i = 0; i < N; ++i) {
      offsets_[i] = x;
      if (want_sum <= total) {
        x += wants[i];
      } else if (need_sum <= total) {
        x += needs[i] + (wants[i] - needs[i]) * (total - need_sum) / (want_sum - need_sum);
      } else {
        x += needs[i] * (need_sum > 0 ? total / need_sum : 0.0);
      }
    }
    offsets_[N] = std::max(x, total);
  }
  [[nodiscard]] double left(std::size_t column) const { return offsets_[column]; }
  [[nodiscard]] double width(std::size_t column) const {
    return offsets_[column + 1] - offsets_[column];
  }

  // The section title, the heading band and its rule; returns the first
  // row's top.
  template <std::size_t N>
  double section(std::string_view title, double y, const Heading (&headings)[N]) {
    renderer_.draw_text(scene_, title, colors_.text_muted, {l_, y}, 11);
    scene_.fill_rect({l_, y + u(18), r_, y + u(46)}, palette_.header_fill);
    for (std::size_t i = 0; i < N; ++i) {
      renderer_.draw_text(scene_, headings[i].label, colors_.text,
                          {l_ + left(i) + CELL_PADDING, y + u(25)}, HEADING_SIZE);
    }
    scene_.line({l_, y + u(46)}, {r_, y + u(46)}, colors_.border, 1);
    return y + u(46);
  }
  void stripe(double top) {
    scene_.fill_rect({l_, top, r_, top + row_height()}, palette_.stripe_fill);
  }
  // A cell's text, shortened with "…" to what its column holds (`reserve`
  // is kept free at the column's right, for the badge).
  void cell(std::size_t column, double top, std::string_view text, const Color& color,
            double reserve = 0) {
    const double room = std::max(width(column) - 2 * CELL_PADDING - reserve, 0.0);
    renderer_.draw_text(scene_, vumo_ui::elide(renderer_, text, CELL_SIZE, room), color,
                        {l_ + left(column) + CELL_PADDING, top + u(6)}, CELL_SIZE);
  }
  // The type badge at the right end of column 0, after the name.
  void badge(double top, TypeClass type_class) {
    const std::string_view glyph = type_glyph(type_class);
    const double badge_width = std::max(u(BADGE_WIDTH), renderer_.measure(glyph, 10) + 6);
    const double x = l_ + left(1) - u(BADGE_INSET);
    const Rect box{x, top + u(5), x + badge_width, top + u(21)};
    scene_.fill_rounded_rect(box, vumo_ui::corner_radius(box, 4),
                             type_badge_color(type_class, colors_));
    renderer_.draw_text(scene_, glyph, badge_glyph_ink(type_class, colors_),
                        {box.x0 + (box.width() - renderer_.measure(glyph, 10)) / 2, top + u(6)},
                        10);
  }
  // What a name keeps free for the badge: the name ends 4 before it.
  [[nodiscard]] double badge_room() const { return u(BADGE_INSET) + 4 - CELL_PADDING; }
  const vumo_ui::Colors& colors() const { return colors_; }

 private:
  vumo_ui::Scene& scene_;
  vumo_ui::TextRenderer& renderer_;
  const vumo_ui::Colors& colors_;
  WorkspacePalette palette_;
  double f_;
  double l_;
  double r_;
  std::vector<double> offsets_;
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
             std::to_string(*relation.row_count);
    title += " rows";
  }
  title += ")";
  renderer.draw_text(scene, vumo_ui::elide(renderer, title, 16, std::max(area.width() - 8, 0.0)),
                     colors.text, {area.x0 + 4, area.y0}, 16);

  std::vector<std::vector<std::string>> texts(5);
  bool has_primary_key = false;
  for (const ColumnInfo& column : structure.columns) {
    has_primary_key = has_primary_key || column.primary_key;
    texts[0].push_back(column.name);
    texts[1].push_back(column.data_type);
    texts[2].push_back(column.not_null ? "NOT NULL" : "nullable");
    if (column.primary_key) texts[3].push_back("PK");
    if (column.default_value) texts[4].push_back(*column.default_value);
  }
  paint.columns(COLUMN_HEADINGS, texts, {paint.badge_room()});
  double y = paint.section("COLUMNS", area.y0 + paint.u(30), COLUMN_HEADINGS);
  for (std::size_t i = 0; i < structure.columns.size(); ++i) {
    const ColumnInfo& column = structure.columns[i];
    if (i % 2 == 1) paint.stripe(y);
    paint.badge(y, column.type_class);
    paint.cell(0, y, column.name, colors.text, paint.badge_room());
    paint.cell(1, y, column.data_type, colors.text_muted);
    if (column.not_null) {
      paint.cell(2, y, "NOT NULL", colors.danger);
    } else {
      paint.cell(2, y, "nullable", colors.text_muted);
    }
    if (column.primary_key) paint.cell(3, y, "PK", colors.warning);
    if (column.default_value) paint.cell(4, y, *column.default_value, colors.text_muted);
    y += paint.row_height();
  }
  y += paint.u(STRUCTURE_SECTION_GAP);
  if (has_primary_key || !structure.foreign_keys.empty()) {
    std::vector<std::vector<std::string>> keys(3);
    keys[0] = {"PRIMARY KEY", "FOREIGN KEY"};
    for (const ColumnInfo& column : structure.columns) {
      if (column.primary_key) keys[1].push_back(column.name);
    }
    for (const ForeignKey& key : structure.foreign_keys) {
      keys[1].push_back(key.column);
      keys[2].push_back(key.referenced_table + "." + key.referenced_column);
    }
    paint.columns(KEY_HEADINGS, keys);
    y = paint.section("KEYS", y, KEY_HEADINGS);
    for (const ColumnInfo& column : structure.columns) {
      if (!column.primary_key) continue;
      paint.stripe(y);
      paint.cell(0, y, "PRIMARY KEY", colors.warning);
      paint.cell(1, y, column.name, colors.text);
      paint.cell(2, y, "\u2014", colors.text_muted);
      y += paint.row_height();
    }
    for (const ForeignKey& key : structure.foreign_keys) {
      paint.cell(0, y, "FOREIGN KEY", colors.info);
      paint.cell(1, y, key.column, colors.text);
      paint.cell(2, y, key.referenced_table + "." + key.referenced_column, colors.text_muted);
      y += paint.row_height();
    }
  }
  y += paint.u(STRUCTURE_SECTION_GAP);
  if (!structure.indexes.empty()) {
    std::vector<std::vector<std::string>> indexes(3);
    indexes[1] = {"UNIQUE"};
    for (const IndexInfo& index : structure.indexes) {
      indexes[0].push_back(index.name);
      indexes[2].push_back(join(index.columns, ", "));
    }
    paint.columns(INDEX_HEADINGS, indexes);
    y = paint.section("INDEXES", y, INDEX_HEADINGS);
    for (std::size_t i = 0; i < structure.indexes.size(); ++i) {
      const IndexInfo& index = structure.indexes[i];
      if (i % 2 == 1) paint.stripe(y);
      paint.cell(0, y, index.name, colors.text);
      if (index.unique) {
        paint.cell(1, y, "UNIQUE", colors.success);
      } else {
        paint.cell(1, y, "\u2014", colors.text_muted);
      }
      paint.cell(2, y, join(index.columns, ", "), colors.text_muted);
      y += paint.row_height();
    }
  }
  return y;
}

}  // namespace db_client
