// views/access_nodes.h
//
// Accessibility nodes that several regions share: the rows and cells a
// results grid shows, the columns of a relation on the Structure tab, and
// the mark of the node that has the keyboard.
#pragma once

#include <string_view>
#include <vector>

#include "host/ui/access.h"
#include "session/session.h"
#include "views/grid.h"

namespace db_client {

// The grid's contents as a screen reader walks them: a header row
// ("column header" per column, position i of n columns), then one "row" per
// row line in view with its position among all the grid's rows (so its
// count is the row count) and one "cell" per column (label the cell's text
// as the grid shows it, description the column's name). The cursor cell is
// "focused" while the grid has the keyboard and selected cells "selected".
[[nodiscard]] std::vector<vumo_ui::AccessNode> grid_rows_access(const GridState& grid,
                                                                const QueryResult& result);

// The Structure tab's content: a table of the selected relation's columns
// (name, type, key and null markers), or the hint shown instead.
[[nodiscard]] vumo_ui::AccessNode structure_access(const Session& session);

// Adds the state "focused" to the first node with `control_id` (depth
// first); false when the tree has none.
bool mark_focused(vumo_ui::AccessNode& root, std::string_view control_id);

}  // namespace db_client
