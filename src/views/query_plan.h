// views/query_plan.h
//
// A statement's plan as a tree: read from what each engine's EXPLAIN
// answers (PostgreSQL's and MySQL's JSON, SQLite's EXPLAIN QUERY PLAN rows)
// and drawn in the Query tab in place of the results, each node with the
// cost and rows the engine estimated (and, after ANALYZE, the actual rows
// and time). UI thread only; read_plan is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/result.h"
#include "engines/value.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "session/session.h"
#include "views/workspace_region.h"

namespace db_client {

struct PlanNode {
  std::string label;           // "Seq Scan on albums", "SCAN tracks", "table artists (ALL)"
  std::string detail;          // further facts: index, filter, join condition, …
  std::optional<double> cost;  // the engine's estimated total cost
  std::optional<double> rows;  // estimated rows
  std::optional<double> actual_rows;
  std::optional<double> actual_ms;  // actual total time (ANALYZE)
  std::vector<PlanNode> children;
  friend bool operator==(const PlanNode&, const PlanNode&) = default;
};

// The plan in `result` as `engine` answers EXPLAIN; the root stands for the
// whole statement. Fails on an answer of another shape, and on a JSON text
// cut at the cell limit.
[[nodiscard]] Result<PlanNode> read_plan(EngineKind engine, const QueryResult& result);

// "cost 22.7 · rows 1270 · actual 1270 rows in 0.12 ms", the parts known.
[[nodiscard]] std::string plan_figures(const PlanNode& node);

class PlanView {
 public:
  // Takes the Session's plan when it is newer than the one shown; true when
  // one arrived (the Query tab then shows it).
  bool adopt(const Session& session);
  [[nodiscard]] bool has_plan() const { return root_ || error_; }
  void draw(const Canvas& canvas, const vumo_ui::Rect& rect);
  // Scrolls by whole lines; false when the wheel is not over the view.
  bool wheel(const vumo_ui::Wheel& wheel);
  // A tree node per plan node (labels with their figures).
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility() const;

  [[nodiscard]] const std::optional<PlanNode>& root() const { return root_; }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  std::uint64_t adopted_ = 0;
  std::optional<PlanNode> root_;
  std::optional<std::string> error_;
  std::string title_;  // the statement's first line
  vumo_ui::Rect rect_;
  std::size_t first_line_ = 0;
  double line_ = 22;  // the row pitch of the last draw
};

}  // namespace db_client
