// views/grid_copy.cpp — the selected cells as clipboard text.
#include "views/grid_copy.h"

#include <algorithm>

namespace db_client {

namespace {

// Without a selection (no cursor), the rectangle spans every position of the row order and every
// column. When there are no rows or no columns, the bounds fall back to 0, so callers must check
// for emptiness themselves.
GridSelection whole_or_selected(const GridState& grid, const QueryResult& result) {
  if (std::optional<GridSelection> s = grid.selection()) return *s;
  GridSelection all;
  all.last_row = grid.row_order().empty() ? 0 : grid.row_order().size() - 1;
  all.last_column = result.columns.empty() ? 0 : result.columns.size() - 1;
  return all;
}

}  // namespace

std::size_t grid_copy_rows(const GridState& grid, const QueryResult& result) {
  // Checked here because whole_or_selected still reports one row when the order or the column list
  // is empty.
  if (grid.row_order().empty() || result.columns.empty()) return 0;
  return whole_or_selected(grid, result).rows();
}

std::string grid_copy_text(const GridState& grid, const QueryResult& result, TextFormat format,
                           EncoderOptions options) {
  if (result.columns.empty()) return {};
  const GridSelection s = whole_or_selected(grid, result);
  // Keeps the column range inside this result even when the selection reaches past its last
  // column.
  const std::size_t last_column = std::min(s.last_column, result.columns.size() - 1);
  std::vector<std::string> names(
      result.columns.begin() + static_cast<std::ptrdiff_t>(s.first_column),
      result.columns.begin() + static_cast<std::ptrdiff_t>(last_column) + 1);
  // Tab-separated output never carries a header row, whatever the options asked for.
  if (format == TextFormat::Tsv) options.header = false;
  RowEncoder encoder(format, std::move(names), std::move(options));
  std::string out;
  encoder.begin(out);
  const std::vector<std::size_t>& order = grid.row_order();
  Row cells;
  // Walks by display position, so rows come out in the order shown. Positions past the order, and
  // order entries past the result's rows, are skipped.
  for (std::size_t position = s.first_row; position <= s.last_row && position < order.size();
       ++position) {
    if (order[position] >= result.rows.size()) continue;
    const Row row = result.rows.row(order[position]);
    cells.clear();
    for (std::size_t c = s.first_column; c <= last_column; ++c) {
      // Rows shorter than the column range are padded with NULL, so every record has the same
      // number of fields.
      cells.push_back(c < row.size() ? row[c] : CellValue(NullValue{}));
    }
    encoder.row(cells, out);
  }
  encoder.end(out);
  // A single copied value reads best without the record's line break.
  if (format == TextFormat::Tsv && s.rows() == 1 && !out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return out;
}

}  // namespace db_client
