// views/access_nodes.cpp — grid rows, structure columns and the focus mark
// in the accessibility tree.
#include "views/access_nodes.h"

#include <algorithm>
#include <string>

#include "host/gfx/text.h"
#include "views/schema_tree.h"

namespace db_client {

using vumo_ui::AccessNode;

namespace {

// The text of a cell as the grid draws it: cut to the grid's length.
std::string shown_text(const CellValue& value) {
  // A cell longer than GRID_CELL_TEXT_CHARS keeps its first limit-1 characters plus an ellipsis,
  // so it is exactly limit characters long, as utf8_length counts them. With a limit of 10, a
  // 15-character text becomes 9 characters and "…".
  std::string text = display_text(value);
  if (vumo_ui::utf8_length(text) <= GRID_CELL_TEXT_CHARS) return text;
  std::string cut(vumo_ui::utf8_prefix(text, GRID_CELL_TEXT_CHARS - 1));
  return cut + "\u2026";
}

}  // namespace

std::vector<AccessNode> grid_rows_access(const GridState& grid, const QueryResult& result) {
  std::vector<AccessNode> rows;
  const std::size_t columns = result.columns.size();
  // order maps each display position to an index in result.rows, so sorting changes row positions
  // without touching the result.
  const std::vector<std::size_t>& order = grid.row_order();
  // The header node always comes first and reports the total row count, not just the visible rows.
  AccessNode header("row", "Columns");
  header.with_description(std::to_string(order.size()) + " rows, " + std::to_string(columns) +
                          " columns");
  for (std::size_t c = 0; c < columns; ++c) {
    AccessNode name("column header", result.columns[c]);
    name.with_position(c + 1, columns);
    if (grid.sort_column() == c) {
      name.with_description(grid.sort_ascending() ? "Sorted ascending" : "Sorted descending");
    }
    header.add_child(std::move(name));
  }
  rows.push_back(std::move(header));

  const std::optional<GridSelection> selection = grid.selection();
  const std::size_t first = grid.first_visible_row();
  // Only the visible window gets nodes. With 100 rows, first 90 and 20 visible rows, last is
  // clamped to 100.
  const std::size_t last = std::min(order.size(), first + grid.visible_rows());
  for (std::size_t position = first; position < last; ++position) {
    const std::size_t index = order[position];
    // An order entry past the result's end is skipped instead of indexing out of range.
    if (index >= result.rows.size()) continue;
    const auto& cells = result.rows[index];
    AccessNode row("row", "Row " + std::to_string(position + 1));
    row.with_position(position + 1, order.size());
    for (std::size_t c = 0; c < columns; ++c) {
      // A row shorter than the column list gets empty cells, so each row still has one node per
      // column.
      AccessNode cell("cell", c < cells.size() ? shown_text(cells[c]) : std::string());
      cell.with_description(result.columns[c]).with_position(c + 1, columns);
      // The cursor and the selection are compared in display positions, not in result indexes.
      const GridCell at{position, c};
      if (grid.focused() && grid.cursor() == at) cell.with_state("focused");
      if (selection && selection->contains(at)) cell.with_state("selected");
      row.add_child(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

AccessNode structure_access(const Session& session) {
  const auto& selected = session.selected_relation();
  // There is no selection, or the selected name is not in the catalog; either way a placeholder
  // label is returned.
  const Relation* relation =
      selected ? session.catalog().find(selected->schema, selected->name) : nullptr;
  if (relation == nullptr) {
    return AccessNode("label", "Select a table to inspect its structure.");
  }
  const auto& columns = relation->structure.columns;
  AccessNode table("table", "Columns of " + selected->schema + "." + selected->name);
  table.with_id("db.structure")
      .with_value(std::to_string(columns.size()) + " columns, " +
                  std::to_string(relation->structure.indexes.size()) + " indexes, " +
                  std::to_string(relation->structure.foreign_keys.size()) + " foreign keys");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    AccessNode row("row", column_row_label(columns[i]));
    row.with_position(i + 1, columns.size());
    table.add_child(std::move(row));
  }
  return table;
}

bool mark_focused(AccessNode& root, std::string_view control_id) {
  // Depth-first search that stops at the first node with a matching id. It adds "focused" only
  // once and reports whether any node matched.
  if (root.control_id && *root.control_id == control_id) {
    if (!root.has_state("focused")) root.with_state("focused");
    return true;
  }
  for (AccessNode& child : root.children) {
    if (mark_focused(child, control_id)) return true;
  }
  return false;
}

}  // namespace db_client
