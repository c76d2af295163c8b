// engines/rows.h
//
// The one place where the result limits are enforced. An engine supplies two
// steps — advance to the next row, convert the current row — and
// read_result keeps rows until the source ends or a limit is reached, so
// nothing beyond the limits is ever held.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// Running totals of the kept rows.
class RowBudget {
 public:
  // True once MAX_RESULT_ROWS rows are kept.
  [[nodiscard]] bool rows_full() const { return rows_.size() >= MAX_RESULT_ROWS; }
  // Keeps the row when the byte and cell totals stay within their limits;
  // otherwise drops it and returns false.
  [[nodiscard]] bool admit(Row&& row) {
    std::uint64_t cost = 0;
    for (const auto& cell : row) cost = saturating_add(cost, cell_cost(cell));
    const std::uint64_t new_bytes = saturating_add(bytes_, cost);
    const std::uint64_t new_cells = saturating_add(cells_, row.size());
    if (new_bytes > MAX_RESULT_BYTES || new_cells > MAX_RESULT_CELLS) return false;
    bytes_ = new_bytes;
    cells_ = new_cells;
    rows_.push_back(row);
    return true;
  }
  [[nodiscard]] RowStore take_rows() { return std::move(rows_); }

 private:
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
  }
  RowStore rows_;
  std::uint64_t bytes_ = 0;
  std::uint64_t cells_ = 0;
};

// Reads a row set. `advance()` returns Result<bool>: true when a row is
// ready, false at the end. `convert(Row&)` fills the cells of the current
// row (Status). Any error discards the rows read so far.
template <class Advance, class Convert>
[[nodiscard]] Result<QueryResult> read_result(std::vector<std::string> columns,
                                              const Stopwatch& timer, Advance&& advance,
                                              Convert&& convert) {
  RowBudget budget;
  bool truncated = false;
  for (;;) {
    Result<bool> more = advance();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (budget.rows_full()) {
      truncated = true;
      break;
    }
    Row row;
    row.reserve(columns.size());
    Status converted = convert(row);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (!budget.admit(std::move(row))) {
      truncated = true;
      break;
    }
  }
  QueryResult result;
  result.columns = std::move(columns);
  result.rows = budget.take_rows();
  result.has_result_set = true;
  result.truncated = truncated;
  result.elapsed_ms = timer.elapsed_ms();
  return result;
}

// Keeps freed result memory in the process (once per process; every
// connect calls it). A result of up to MAX_RESULT_BYTES is built and freed per
// statement; handing that memory back to the system after each one makes the
// next statement fault it in again page by page, which on a small machine
// costs as much as reading the rows.
void keep_result_memory();

// The result of an SQL text that is empty after trimming: no round trip.
[[nodiscard]] inline QueryResult empty_statement_result() {
  return QueryResult{};
}

}  // namespace db_client
