// views/schema_tree.h
//
// The schema tree in the lower part of the sidebar: the active catalog's
// schemas, under an expanded schema its relations, under an expanded
// relation its columns. Rows are flattened from the catalog on every draw;
// the expanded sets and the selection persist while the program runs
// ("main" starts expanded so a SQLite database opens with its tables in
// view). Scrolls by whole rows. UI thread only.
//
// Geometry: header band 26 (rows start at y0 + 26), rows 24 high,
// visible rows = max(floor((y1 - y0 - 30) / 24), 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engines/value.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/events.h"
#include "views/scroller.h"

namespace db_client {

struct TreeRow {
  enum class Kind { Schema, Relation, Column };
  Kind kind = Kind::Schema;
  std::string schema;
  std::string relation;  // Relation and Column rows
  // Column rows: "{name}{pk}{nn}  {type}", pk = "  PK" for a primary-key
  // column, nn = " ·" for a NOT NULL column outside the primary key.
  std::string label;
  std::string column;  // Column rows: the column's name
  TypeClass type_class = TypeClass::Other;
  friend bool operator==(const TreeRow&, const TreeRow&) = default;
};

// What a press on the tree means.
struct TreeHit {
  enum class Kind { Schema, Disclosure, Selection };
  Kind kind = Kind::Schema;
  std::string schema;
  std::string relation;  // Disclosure and Selection
  friend bool operator==(const TreeHit&, const TreeHit&) = default;
};

// The label of a column row.
[[nodiscard]] std::string column_row_label(const ColumnInfo& column);

class SchemaTree {
 public:
  using RelationKey = std::pair<std::string, std::string>;  // (schema, name)

  SchemaTree();

  // Flattens the catalog (none: no rows) into rows and keeps the first
  // visible row in range.
  void rebuild(const Catalog* catalog);
  // Against the rows and rectangle of the last draw: none outside the
  // rectangle, in the header band and below the last row; a schema row
  // gives the schema; a relation row its disclosure when x < x0 + 30.8,
  // else its selection; a column row the selection of its relation.
  [[nodiscard]] std::optional<TreeHit> hit(double x, double y) const;

  void toggle_schema(const std::string& name);
  void expand_schema(const std::string& name);
  void toggle_relation(const std::string& schema, const std::string& name);
  void select(const std::string& schema, const std::string& name);
  // first visible row = clamp(first + delta, 0, max(rows - visible rows, 0)).
  void scroll(std::int64_t delta_rows);
  // The wheel inside the tree: the grid's row delta (wheel_row_delta).
  void handle_wheel(const vumo_ui::Wheel& wheel);
  // The scroll bar of the last draw: a press on it (false elsewhere), the
  // drag of its thumb and its end.
  bool press_scrollbar(vumo_ui::Point p);
  bool drag(vumo_ui::Point p);
  void release() { scroller_.release(); }
  [[nodiscard]] bool dragging() const { return scroller_.dragging(); }

  // ---- Keyboard ------------------------------------------------------------

  // A key while the tree has the keyboard, against the rows of `catalog`:
  // Up/Down, Home/End and Page Up/Down move the cursor row; Right expands a
  // collapsed row or steps onto the first row below an expanded one; Left
  // collapses an expanded row or steps onto its parent; Enter or Space on a
  // schema toggles it and on a relation or column selects the relation,
  // which comes back in `chosen`. The cursor is scrolled into view. False
  // for any other key (nothing changed).
  bool key(const vumo_ui::KeyPress& key, const Catalog* catalog, std::optional<TreeHit>& chosen);
  // The row the keyboard is on, by identity, so it survives rebuilds; a row
  // hidden by a collapse hands the cursor to its nearest shown parent.
  [[nodiscard]] std::optional<std::size_t> cursor_index() const;
  [[nodiscard]] const std::optional<TreeRow>& cursor() const { return cursor_; }
  // The cursor row's line in the last drawn area, while it is in view.
  [[nodiscard]] std::optional<vumo_ui::Rect> cursor_rect() const;

  // "SCHEMA", then the visible rows with glyphs, icons, counts and badges.
  // Rebuilds the rows from `catalog` first.
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const Catalog* catalog);

  [[nodiscard]] std::size_t visible_rows() const;
  [[nodiscard]] const std::vector<TreeRow>& rows() const { return rows_; }
  [[nodiscard]] const std::optional<RelationKey>& selected() const { return selected_; }
  [[nodiscard]] bool schema_expanded(const std::string& name) const;
  [[nodiscard]] bool relation_expanded(const std::string& schema, const std::string& name) const;
  [[nodiscard]] std::size_t first_visible_row() const { return first_visible_row_; }
  [[nodiscard]] const vumo_ui::Rect& rect() const { return rect_; }
  void set_rect(const vumo_ui::Rect& rect) { rect_ = rect; }
  // The last pointer position, for the hover fills.
  void set_pointer(vumo_ui::Point pointer) { pointer_ = pointer; }

 private:
  void clamp_scroll();
  void move_cursor_to(std::size_t index);

  std::optional<TreeRow> cursor_;
  std::vector<TreeRow> rows_;
  std::optional<RelationKey> selected_;
  std::set<std::string> expanded_schemas_;
  std::set<RelationKey> expanded_relations_;
  vumo_ui::Rect rect_;
  double scale_ = 1.0;  // the text scale of the last frame: rows grow with it
  vumo_ui::Point pointer_{-1e300, -1e300};
  std::size_t first_visible_row_ = 0;
  VerticalScroller scroller_;
};

}  // namespace db_client
