// engines/rows.h
//
// The one place where the result limits are enforced. Engines supply a
// RowCursor (engine.h); a RowBudget takes rows from it until a limit is
// reached, so nothing beyond the limits is ever held, and the row that did
// not fit waits in the OpenResult for the next read.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

struct RowLimits {
  std::uint64_t rows = MAX_RESULT_ROWS;
  std::uint64_t bytes = MAX_RESULT_BYTES;
  std::uint64_t cells = MAX_RESULT_CELLS;
};

// Keeps rows while their number, their cell costs and their cells stay
// within the limits.
class RowBudget final : public RowSink {
 public:
  explicit RowBudget(RowLimits limits = {}) : limits_(limits) {}

  // True once `limits.rows` rows are kept.
  [[nodiscard]] bool full() const override { return rows_.size() >= limits_.rows; }
  // Keeps the row when the byte and cell totals stay within their limits;
  // otherwise refuses it.
  [[nodiscard]] bool admit(Row& row) override {
    std::uint64_t cost = 0;
    for (const auto& cell : row) cost = saturating_add(cost, cell_cost(cell));
    const std::uint64_t new_bytes = saturating_add(bytes_, cost);
    const std::uint64_t new_cells = saturating_add(cells_, row.size());
    if (new_bytes > limits_.bytes || new_cells > limits_.cells) return false;
    bytes_ = new_bytes;
    cells_ = new_cells;
    rows_.push_back(row);
    return true;
  }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] RowStore take_rows() { return std::move(rows_); }

 private:
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
  }
  RowLimits limits_;
  RowStore rows_;
  std::uint64_t bytes_ = 0;
  std::uint64_t cells_ = 0;
};

// Reads the first page of `rows` under the shared limits. `truncated` is
// set when at least one more row exists; `error` when the statement failed
// after the rows of the page (they are kept). Any error while reading the
// rows discards the page.
[[nodiscard]] inline Result<QueryResult> read_first_page(std::vector<std::string> columns,
                                                         const Stopwatch& timer, OpenResult& rows) {
  RowBudget budget;
  Result<bool> ended = rows.read(budget);
  if (!ended) return std::unexpected(std::move(ended.error()));
  QueryResult result;
  result.columns = std::move(columns);
  result.rows = budget.take_rows();
  result.has_result_set = true;
  result.truncated = !*ended;
  if (*ended) result.error = rows.trailing_error();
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
