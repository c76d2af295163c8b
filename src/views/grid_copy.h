// views/grid_copy.h
//
// The text the grid's Copy puts on the clipboard: the selected cells, rows
// in the order shown and columns left to right, in one of the exchange
// formats (tab-separated without names for Control+C; CSV, JSON, SQL INSERT
// statements and Markdown with them). UI thread only.
#pragma once

#include <string>

#include "engines/value_formats.h"
#include "views/grid.h"

namespace db_client {

// The selection of `grid` (the whole result when it has none) of `result`
// as `format`. Tab-separated text carries no column names.
[[nodiscard]] std::string grid_copy_text(const GridState& grid, const QueryResult& result,
                                         TextFormat format, EncoderOptions options = {});

// Rows of the selection, for the status ("Copied 3 rows as CSV").
[[nodiscard]] std::size_t grid_copy_rows(const GridState& grid, const QueryResult& result);

}  // namespace db_client
