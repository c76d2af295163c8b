// views/schema_tree.cpp

#include "views/schema_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "views/grid.h"
#include "views/type_glyphs.h"
#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// Base sizes at text scale 1; hit and draw multiply them by scale_.
constexpr double HEADER_HEIGHT = 26;
constexpr double ROW_HEIGHT = 24;
// Relation rows: a press left of this scaled x offset toggles the relation, where its triangle is
// drawn (x0 + 18·scale); a press to the right selects it.
constexpr double DISCLOSURE_EDGE = 30.8;
// Upper bound (2^40) for visible_rows, so a huge rectangle or a tiny scale never casts an
// out-of-range double to size_t.
constexpr std::size_t VISIBLE_ROWS_CAP = std::size_t{1} << 40;

// Converts to int64 and clamps at INT64_MAX, so the subtraction in scroll cannot wrap.
std::int64_t saturating_signed(std::size_t v) {
  constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, max));
}

}  // namespace

// Primary key wins over NOT NULL. Example: a primary key "id" of type integer gives "id  PK
// integer"; a NOT NULL "name" of type text gives "name ·  text".
std::string column_row_label(const ColumnInfo& column) {
  std::string label = column.name;
  if (column.primary_key) {
    label += "  PK";
  } else if (column.not_null) {
    label += " \u00B7";
  }
  label += "  ";
  label += column.data_type;
  return label;
}

// The expanded sets are keyed by name, so they outlive catalog reloads for as long as the names
// exist.
SchemaTree::SchemaTree() {
  expanded_schemas_.insert("main");
}

// Pre-order walk: each schema row, then under an expanded schema each relation row followed by its
// columns if that relation is expanded. A collapsed schema adds only its own row. It ends by
// clamping the scroll, because the list may have shrunk.
void SchemaTree::rebuild(const Catalog* catalog) {
  rows_.clear();
  if (catalog != nullptr) {
    for (const CatalogSchema& schema : catalog->schemas) {
      rows_.push_back({.kind = TreeRow::Kind::Schema, .schema = schema.name});
      if (!schema_expanded(schema.name)) continue;
      for (const Relation& relation : schema.relations) {
        rows_.push_back(
            {.kind = TreeRow::Kind::Relation, .schema = schema.name, .relation = relation.name});
        if (!relation_expanded(schema.name, relation.name)) continue;
        for (const ColumnInfo& column : relation.structure.columns) {
          rows_.push_back({.kind = TreeRow::Kind::Column,
                           .schema = schema.name,
                           .relation = relation.name,
                           .label = column_row_label(column),
                           .column = column.name,
                           .type_class = column.type_class});
        }
      }
    }
  }
  clamp_scroll();
}

std::optional<TreeHit> SchemaTree::hit(double x, double y) const {
  const double header = HEADER_HEIGHT * scale_;
  if (!rect_.contains({x, y}) || y < rect_.y0 + header) return std::nullopt;
  // Row offset below the header. Example at scale 1: y = y0 + 26 + 50 gives floor(50 / 24) = 2, so
  // the row is first_visible_row_ + 2.
  const double line = std::floor((y - rect_.y0 - header) / (ROW_HEIGHT * scale_));
  // The negated comparison also rejects NaN; this test runs before the cast to size_t.
  if (!(line >= 0) || line >= static_cast<double>(rows_.size())) return std::nullopt;
  const std::size_t index = first_visible_row_ + static_cast<std::size_t>(line);
  if (index >= rows_.size()) return std::nullopt;
  const TreeRow& row = rows_[index];
  switch (row.kind) {
    case TreeRow::Kind::Schema:
      return TreeHit{.kind = TreeHit::Kind::Schema, .schema = row.schema};
    case TreeRow::Kind::Relation:
      return TreeHit{.kind = x < rect_.x0 + DISCLOSURE_EDGE * scale_ ? TreeHit::Kind::Disclosure
                                                                     : TreeHit::Kind::Selection,
                     .schema = row.schema,
                     .relation = row.relation};
    case TreeRow::Kind::Column:
      break;
  }
  // A column row selects the relation it lies under.
  return TreeHit{.kind = TreeHit::Kind::Selection, .schema = row.schema, .relation = row.relation};
}

void SchemaTree::toggle_schema(const std::string& name) {
  // erase returns 0 when the name was absent; in that case it is inserted, so each call flips the
  // state.
  if (!expanded_schemas_.erase(name)) expanded_schemas_.insert(name);
}

void SchemaTree::expand_schema(const std::string& name) {
  expanded_schemas_.insert(name);
}

void SchemaTree::toggle_relation(const std::string& schema, const std::string& name) {
  RelationKey key{schema, name};
  // Toggles the same way as toggle_schema, keyed by the (schema, relation) pair.
  if (!expanded_relations_.erase(key)) expanded_relations_.insert(std::move(key));
}

void SchemaTree::select(const std::string& schema, const std::string& name) {
  selected_ = RelationKey{schema, name};
}

// Example: 50 rows and 20 visible give last = 30; a first row of 25 plus a delta of 10 gives 35,
// which is clamped to 30. With fewer rows than fit, last is 0.
void SchemaTree::scroll(std::int64_t delta_rows) {
  const std::int64_t last = std::max<std::int64_t>(
      saturating_signed(rows_.size()) - saturating_signed(visible_rows()), 0);
  std::int64_t next = 0;
  // On int64 overflow the sum saturates toward the end or the start, and the clamp then limits it
  // to 0..last.
  if (__builtin_add_overflow(saturating_signed(first_visible_row_), delta_rows, &next)) {
    next = delta_rows > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  first_visible_row_ = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, last));
}

void SchemaTree::handle_wheel(const vumo_ui::Wheel& wheel) {
  scroll(wheel_row_delta(wheel));
}

void SchemaTree::clamp_scroll() {
  scroll(0);
}

std::size_t SchemaTree::visible_rows() const {
  // Example: a height of 270 at scale 1 gives floor((270 − 30) / 24) = 10 rows. The check below
  // returns 0 for negative and NaN results.
  const double rows = std::floor((rect_.height() - 30 * scale_) / (ROW_HEIGHT * scale_));
  if (!(rows > 0)) return 0;
  if (rows >= static_cast<double>(VISIBLE_ROWS_CAP)) return VISIBLE_ROWS_CAP;
  return static_cast<std::size_t>(rows);
}

bool SchemaTree::schema_expanded(const std::string& name) const {
  return expanded_schemas_.contains(name);
}

bool SchemaTree::relation_expanded(const std::string& schema, const std::string& name) const {
  return expanded_relations_.contains(RelationKey{schema, name});
}

void SchemaTree::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                      const vumo_ui::Theme& theme, const Catalog* catalog) {
  const vumo_ui::Colors& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  const Rect& area = rect_;
  // Every length of a row grows with the text, so larger text keeps the
  // picture of scale 1.
  scale_ = std::isfinite(theme.text_scale) && theme.text_scale > 0 ? theme.text_scale : 1.0;
  const auto u = [this](double v) { return v * scale_; };
  const double row_height = u(ROW_HEIGHT);
  renderer.draw_text(scene, "SCHEMA", colors.text_muted, {area.x0 + 14, area.y0 + u(6)}, 10);
  // Rows are rebuilt every frame, so they follow catalog changes and expansion toggles without
  // other calls.
  rebuild(catalog);
  const std::size_t visible = visible_rows();
  for (std::size_t k = 0; k < visible && first_visible_row_ + k < rows_.size(); ++k) {
    const TreeRow& row = rows_[first_visible_row_ + k];
    const double top = area.y0 + u(HEADER_HEIGHT) + row_height * static_cast<double>(k);
    const Rect line{area.x0 + 4, top, area.x1 - 4, top + row_height};
    switch (row.kind) {
      case TreeRow::Kind::Schema: {
        const bool expanded = schema_expanded(row.schema);
        renderer.draw_text(scene, expanded ? "\u25BE" : "\u25B8", colors.text_muted,
                           {area.x0 + u(8), top + u(5)}, 11);
        const CatalogSchema* schema = catalog ? catalog->find_schema(row.schema) : nullptr;
        // The schema's relation count, shown as 0 when the schema is no longer in the catalog.
        const std::string count = std::to_string(schema ? schema->relations.size() : 0);
        // The count is right-aligned 12 from the edge; the name is elided to stop 8 before it.
        const double count_left = area.x1 - 12 - renderer.measure(count, 11);
        const double name_left = area.x0 + u(24);
        renderer.draw_text(
            scene,
            vumo_ui::elide(renderer, row.schema, 12.5, std::max(count_left - 8 - name_left, 0.0)),
            colors.text, {name_left, top + u(4)}, 12.5);
        renderer.draw_text(scene, count, colors.text_muted, {count_left, top + u(5)}, 11);
        break;
      }
      case TreeRow::Kind::Relation: {
        const Relation* relation = catalog ? catalog->find(row.schema, row.relation) : nullptr;
        const bool selected =
            selected_ && selected_->first == row.schema && selected_->second == row.relation;
        // The selection fill takes precedence over the hover fill.
        if (selected) {
          scene.fill_rounded_rect(line, vumo_ui::corner_radius(line, 5), palette.accent_fill);
        } else if (line.contains(pointer_)) {
          scene.fill_rounded_rect(line, vumo_ui::corner_radius(line, 5), palette.hover_fill);
        }
        const bool expanded = relation_expanded(row.schema, row.relation);
        renderer.draw_text(scene, expanded ? "\u25BE" : "\u25B8", colors.text_muted,
                           {area.x0 + u(18), top + u(6)}, 10);
        const bool is_view = relation && relation->is_view;
        renderer.draw_text(scene, is_view ? "\u25EB" : "\u25A6",
                           is_view ? colors.info : colors.accent, {area.x0 + u(32), top + u(4)},
                           12);
        std::string count;
        // Shown only when a row count is known; an estimated count is prefixed with "≈".
        if (relation && relation->row_count) {
          count = (relation->row_count_estimated ? "\u2248" : "") +
                  std::to_string(*relation->row_count);
        }
        const double count_left = area.x1 - 14 - renderer.measure(count, 10.5);
        // The name ends in "…" before the row count.
        const double name_left = area.x0 + u(50);
        // Without a count, the name may run to 14 from the right edge.
        const double name_right = count.empty() ? area.x1 - 14 : count_left - 8;
        renderer.draw_text(
            scene,
            vumo_ui::elide(renderer, row.relation, 12.5, std::max(name_right - name_left, 0.0)),
            colors.text, {name_left, top + u(4)}, 12.5);
        if (!count.empty()) {
          renderer.draw_text(scene, count, colors.text_muted, {count_left, top + u(5)}, 10.5);
        }
        break;
      }
      case TreeRow::Kind::Column: {
        if (line.contains(pointer_)) {
          scene.fill_rounded_rect(line, vumo_ui::corner_radius(line, 5), palette.hover_fill);
        }
        const std::string_view glyph = type_glyph(row.type_class);
        // A square badge, 16 across at scale 1, holding the type glyph.
        const Rect badge{area.x0 + u(34), top + u(4), area.x0 + u(50), top + u(20)};
        scene.fill_rounded_rect(badge, vumo_ui::corner_radius(badge, 4),
                                type_badge_color(row.type_class, colors));
        renderer.draw_text(scene, glyph, badge_glyph_ink(row.type_class, colors),
                           {area.x0 + u(38), top + u(5)}, 10);
        const double label_left = area.x0 + u(58);
        renderer.draw_text(
            scene,
            vumo_ui::elide(renderer, row.label, 11.5, std::max(area.x1 - 10 - label_left, 0.0)),
            colors.text_muted, {label_left, top + u(5)}, 11.5);
        break;
      }
    }
  }
  // The scroller covers the area below the header and measures in rows: the total, the visible
  // count and the current first row.
  scroller_.set({area.x0, area.y0 + u(HEADER_HEIGHT), area.x1, area.y1},
                static_cast<double>(rows_.size()), static_cast<double>(visible));
  scroller_.draw(scene, palette.stripe_fill, colors.text_muted,
                 static_cast<double>(first_visible_row_));
}

bool SchemaTree::press_scrollbar(Point p) {
  double first = static_cast<double>(first_visible_row_);
  if (!scroller_.press(p, first)) return false;
  // The scroller reports the new first row as a double; it is rounded to a whole row and put back
  // in range by clamp_scroll.
  first_visible_row_ = static_cast<std::size_t>(std::llround(first));
  clamp_scroll();
  return true;
}

bool SchemaTree::drag(Point p) {
  double first = static_cast<double>(first_visible_row_);
  if (!scroller_.drag(p, first)) return false;
  first_visible_row_ = static_cast<std::size_t>(std::llround(first));
  clamp_scroll();
  return true;
}

// ---- Keyboard ------------------------------------------------------------------

namespace {
// Compares identity fields only, ignoring label and type_class, so a column whose type or flags
// changed still matches the cursor.
bool same_row(const TreeRow& a, const TreeRow& b) {
  return a.kind == b.kind && a.schema == b.schema && a.relation == b.relation &&
         a.column == b.column;
}
}  // namespace

// Fallbacks in order: the exact row, then its relation row (a column hidden by a collapsed
// relation), then its schema row, then row 0 when the schema itself is gone.
std::optional<std::size_t> SchemaTree::cursor_index() const {
  if (!cursor_ || rows_.empty()) return std::nullopt;
  // The row itself, else the relation or schema it lies under.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (same_row(rows_[i], *cursor_)) return i;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind == TreeRow::Kind::Relation && rows_[i].schema == cursor_->schema &&
        rows_[i].relation == cursor_->relation) {
      return i;
    }
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind == TreeRow::Kind::Schema && rows_[i].schema == cursor_->schema) return i;
  }
  return 0;
}

void SchemaTree::move_cursor_to(std::size_t index) {
  if (rows_.empty()) {
    cursor_.reset();
    return;
  }
  // Indices past the end land on the last row. The scroll then moves the least amount that shows
  // the cursor. Example: 10 visible rows, a first row of 5 and an index of 17 give a first row of
  // 8, with row 17 at the bottom.
  index = std::min(index, rows_.size() - 1);
  cursor_ = rows_[index];
  // At least 1, so a tree too short to show any row still scrolls to the cursor.
  const std::size_t visible = std::max<std::size_t>(visible_rows(), 1);
  if (index < first_visible_row_) {
    first_visible_row_ = index;
  } else if (index >= first_visible_row_ + visible) {
    first_visible_row_ = index + 1 - visible;
  }
  clamp_scroll();
}

bool SchemaTree::key(const vumo_ui::KeyPress& key, const Catalog* catalog,
                     std::optional<TreeHit>& chosen) {
  using vumo_ui::Key;
  // Rebuilt first so that every index below refers to this catalog's rows.
  rebuild(catalog);
  if (rows_.empty()) return false;
  const std::optional<std::size_t> at = cursor_index();
  // The first key on a tree without a cursor lands on the selected
  // relation, else on the first row.
  if (!at) {
    std::size_t start = 0;
    // There is no break, so the last matching relation row wins; start stays 0 without a
    // selection.
    for (std::size_t i = 0; selected_ && i < rows_.size(); ++i) {
      if (rows_[i].kind == TreeRow::Kind::Relation && rows_[i].schema == selected_->first &&
          rows_[i].relation == selected_->second) {
        start = i;
      }
    }
    // Without a cursor, a navigation key only places the cursor and does not move it.
    switch (key.key) {
      case Key::Up:
      case Key::Down:
      case Key::Home:
      case Key::End:
      case Key::PageUp:
      case Key::PageDown:
      case Key::Left:
      case Key::Right:
        move_cursor_to(start);
        return true;
      default:
        break;
    }
  }
  // Without a cursor, Enter and Space act on the first row.
  const std::size_t index = at.value_or(0);
  const TreeRow row = rows_[index];
  const std::size_t page = std::max<std::size_t>(visible_rows(), 1);
  switch (key.key) {
    case Key::Up:
      move_cursor_to(index > 0 ? index - 1 : 0);
      return true;
    case Key::Down:
      move_cursor_to(index + 1);
      return true;
    case Key::Home:
      move_cursor_to(0);
      return true;
    case Key::End:
      move_cursor_to(rows_.size() - 1);
      return true;
    case Key::PageUp:
      // Example: index 25 with a page of 10 goes to 15; index 7 goes to 0.
      move_cursor_to(index > page ? index - page : 0);
      return true;
    case Key::PageDown:
      move_cursor_to(index + page);
      return true;
    case Key::Right: {
      const bool expanded = row.kind == TreeRow::Kind::Schema ? schema_expanded(row.schema)
                            : row.kind == TreeRow::Kind::Relation
                                ? relation_expanded(row.schema, row.relation)
                                : true;
      // A column row has nothing to expand and nothing below it.
      if (row.kind == TreeRow::Kind::Column) return true;
      if (!expanded) {
        if (row.kind == TreeRow::Kind::Schema) {
          expand_schema(row.schema);
        } else {
          // Inserted directly rather than toggled, because the row is known to be collapsed.
          expanded_relations_.insert({row.schema, row.relation});
        }
        rebuild(catalog);
        // Re-finds the cursor row among the new rows, since the rows below it have shifted.
        move_cursor_to(*cursor_index());
        return true;
      }
      // Onto the first row below, when the expanded row has any.
      if (index + 1 < rows_.size() && rows_[index + 1].kind > row.kind) move_cursor_to(index + 1);
      return true;
    }
    case Key::Left: {
      if (row.kind == TreeRow::Kind::Schema && schema_expanded(row.schema)) {
        expanded_schemas_.erase(row.schema);
      } else if (row.kind == TreeRow::Kind::Relation &&
                 relation_expanded(row.schema, row.relation)) {
        expanded_relations_.erase({row.schema, row.relation});
      } else if (row.kind != TreeRow::Kind::Schema) {
        // Onto the parent: the nearest row above of a lower kind.
        std::size_t parent = index;
        while (parent > 0 && rows_[parent].kind >= row.kind) --parent;
        move_cursor_to(parent);
        return true;
      }
      rebuild(catalog);
      move_cursor_to(*cursor_index());
      return true;
    }
    case Key::Enter:
      if (row.kind == TreeRow::Kind::Schema) {
        toggle_schema(row.schema);
        rebuild(catalog);
        move_cursor_to(*cursor_index());
        return true;
      }
      // The tree does not change its own selection here; the chosen relation is handed back for
      // the caller to act on.
      chosen =
          TreeHit{.kind = TreeHit::Kind::Selection, .schema = row.schema, .relation = row.relation};
      return true;
    case Key::Character:
      // Only Space is handled; other characters return false with nothing changed.
      if (key.character != U' ') return false;
      if (row.kind == TreeRow::Kind::Schema) {
        toggle_schema(row.schema);
        rebuild(catalog);
        move_cursor_to(*cursor_index());
      } else {
        chosen = TreeHit{
            .kind = TreeHit::Kind::Selection, .schema = row.schema, .relation = row.relation};
      }
      return true;
    default:
      return false;
  }
}

std::optional<Rect> SchemaTree::cursor_rect() const {
  const std::optional<std::size_t> at = cursor_index();
  if (!at || *at < first_visible_row_ || *at >= first_visible_row_ + visible_rows()) {
    return std::nullopt;
  }
  // Example: cursor at row 12 with a first row of 10 gives top = y0 + 26 + 48.
  const double top =
      rect_.y0 + HEADER_HEIGHT + ROW_HEIGHT * static_cast<double>(*at - first_visible_row_);
  return Rect{rect_.x0 + 4, top, rect_.x1 - 4, top + ROW_HEIGHT};
}

}  // namespace db_client
