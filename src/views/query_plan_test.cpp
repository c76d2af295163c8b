// Reading each engine's EXPLAIN answer into a plan tree.
#include "views/query_plan.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

// Wraps one text in a result set of one column and one row, the shape the PostgreSQL and MySQL
// tests feed to read_plan.
QueryResult one_text(std::string text) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"QUERY PLAN"};
  r.rows.push_back(Row{CellValue(std::move(text))});
  return r;
}

// "label [figures]" per node, indented by depth.
void outline(const PlanNode& node, std::size_t depth, std::vector<std::string>& out) {
  // Prints each node as "label [figures]", with two spaces of indent per level; a node with no
  // known figures gets no brackets, as "Ordering operation" shows below.
  const std::string figures = plan_figures(node);
  out.push_back(std::string(depth * 2, ' ') + node.label +
                (figures.empty() ? "" : " [" + figures + "]"));
  for (const PlanNode& child : node.children) outline(child, depth + 1, out);
}

// Starts at depth zero, so the root line has no indent.
std::vector<std::string> outline(const PlanNode& node) {
  std::vector<std::string> out;
  outline(node, 0, out);
  return out;
}

// The expected lines show how a PostgreSQL label is built: the join type comes before the node
// type ("Left Hash Join"), the relation follows "on", and the alias follows the relation only when
// it differs ("albums a", but "artists"). The index follows "using". Costs print with two decimals
// and rows as whole numbers.
TEST(QueryPlan, PostgresJson) {
  const auto plan = read_plan(EngineKind::PostgreSQL, one_text(R"json([{"Plan": {
      "Node Type": "Hash Join", "Join Type": "Left", "Total Cost": 41.5, "Plan Rows": 1270,
      "Hash Cond": "(a.artist_id = ar.artist_id)",
      "Plans": [
        {"Node Type": "Seq Scan", "Relation Name": "albums", "Alias": "a", "Total Cost": 22.7,
         "Plan Rows": 1270, "Filter": "(rating > 3)"},
        {"Node Type": "Hash", "Total Cost": 12.5, "Plan Rows": 250, "Plans": [
          {"Node Type": "Index Scan", "Relation Name": "artists", "Alias": "artists",
           "Index Name": "artists_pkey", "Total Cost": 12.5, "Plan Rows": 250,
           "Actual Rows": 248, "Actual Total Time": 0.125}]}]
}
}])json"));
  // ASSERT stops the test on failure, so the plan is never dereferenced when it holds an error;
  // the error text is printed with the failure.
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(outline(*plan), (std::vector<std::string>{
                                "Left Hash Join [cost 41.50 \u00b7 rows 1270]",
                                "  Seq Scan on albums a [cost 22.70 \u00b7 rows 1270]",
                                "  Hash [cost 12.50 \u00b7 rows 250]",
                                "    Index Scan on artists using artists_pkey [cost 12.50 \u00b7 "
                                "rows 250 \u00b7 actual 248 rows in 0.125 ms]",
                            }));
  // Conditions such as Hash Cond and Filter go to the node's detail as "Key: value", not to its
  // label.
  EXPECT_EQ(plan->detail, "Hash Cond: (a.artist_id = ar.artist_id)");
  EXPECT_EQ(plan->children[0].detail, "Filter: (rating > 3)");
}

// MySQL gives costs as strings ("3.20"), and they are read as numbers. The query block becomes
// "Query block #<select_id>" with query_cost as its cost. An ordering operation and a nested loop
// each become a node of their own. Each table shows as "name (access_type)", with prefix_cost as
// its cost and rows_examined_per_scan as its rows.
TEST(QueryPlan, MysqlAndMariadbJson) {
  // MySQL 8: costs as texts, a nested loop of tables under an ordering.
  auto plan = read_plan(EngineKind::MySQL, one_text(R"json({"query_block": {"select_id": 1,
      "cost_info": {"query_cost": "3.20"},
      "ordering_operation": {"using_filesort": true, "nested_loop": [
        {"table": {"table_name": "al", "access_type": "ALL", "rows_examined_per_scan": 8,
                   "cost_info": {"prefix_cost": "1.05"}, "used_columns": ["title"]}},
        {"table": {"table_name": "ar", "access_type": "eq_ref", "key": "PRIMARY",
                   "rows_examined_per_scan": 1, "cost_info": {"prefix_cost": "3.20"}}}]}}})json"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(outline(*plan), (std::vector<std::string>{
                                "Query block #1 [cost 3.20]",
                                "  Ordering operation",
                                "    Nested loop",
                                "      al (ALL) [cost 1.05 \u00b7 rows 8]",
                                "      ar (eq_ref) [cost 3.20 \u00b7 rows 1]",
                            }));
  // This path runs root → ordering → nested loop → second table; its "key" lands in the detail.
  EXPECT_EQ(plan->children[0].children[0].children[1].detail, "key: PRIMARY");

  // MariaDB: rows as numbers, and ANALYZE's r_rows.
  plan = read_plan(EngineKind::MySQL, one_text(R"json({"query_block": {"select_id": 1,
      "table": {"table_name": "t", "access_type": "ALL", "rows": 2, "r_rows": 2,
                "attached_condition": "t.v > 5"}}})json"));
  // MariaDB gives "rows" and ANALYZE's "r_rows" as numbers, and r_rows fills the actual rows. With
  // no actual time, the figures stop at "actual 2 rows". A block with no cost_info shows its bare
  // label.
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(outline(*plan), (std::vector<std::string>{
                                "Query block #1",
                                "  t (ALL) [rows 2 \u00b7 actual 2 rows]",
                            }));
}

// SQLite gives id, parent, notused and detail columns. Each row hangs under the row whose id
// equals its parent, and parent 0 means the root "Query plan". The ids need not be consecutive (2,
// 5, 7, 10, 20). Siblings keep the order of the rows.
TEST(QueryPlan, SqliteRowsBuildTheTreeByParent) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"id", "parent", "notused", "detail"};
  const auto row = [](std::int64_t id, std::int64_t parent, std::string detail) {
    return Row{CellValue(id), CellValue(parent), CellValue(std::int64_t{0}),
               CellValue(std::move(detail))};
  };
  r.rows = {row(2, 0, "SCAN al"), row(5, 0, "SEARCH ar USING INTEGER PRIMARY KEY (rowid=?)"),
            row(7, 0, "CORRELATED SCALAR SUBQUERY 1"), row(10, 7, "SCAN t"),
            row(20, 0, "USE TEMP B-TREE FOR ORDER BY")};
  const auto plan = read_plan(EngineKind::SQLite, r);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(outline(*plan), (std::vector<std::string>{
                                "Query plan",
                                "  SCAN al",
                                "  SEARCH ar USING INTEGER PRIMARY KEY (rowid=?)",
                                "  CORRELATED SCALAR SUBQUERY 1",
                                "    SCAN t",
                                "  USE TEMP B-TREE FOR ORDER BY",
                            }));
}

// Each wrong shape has its own message. A text ending in TRUNCATION_MARKER reports the cell limit,
// not invalid JSON, even though the text cannot parse either. An empty QueryResult reports that no
// plan came back at all.
TEST(QueryPlan, AnswersOfAnotherShapeAreErrors) {
  struct Case {
    EngineKind engine;
    QueryResult result;
    const char* error;
  };
  const std::vector<Case> cases = {
      {EngineKind::PostgreSQL, one_text("[{\"Plan\": {\"Node Type\": \"Seq"),
       "the engine's plan is not valid JSON"},
      {EngineKind::PostgreSQL, one_text(std::string(20, 'x') + std::string(TRUNCATION_MARKER)),
       "the plan is longer than a result cell keeps (16 KiB) and cannot be shown"},
      {EngineKind::PostgreSQL, one_text("[{\"Nope\": 1}]"), "the engine's plan has no \"Plan\""},
      {EngineKind::MySQL, one_text("{\"x\": 1}"), "the engine's plan has no query block"},
      {EngineKind::SQLite, one_text("SCAN t"), "the engine's plan has no id, parent and detail"},
      {EngineKind::MySQL, QueryResult{}, "the engine returned no plan"},
  };
  // SCOPED_TRACE labels any failure with the case's expected message, so the failing case can be
  // told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto plan = read_plan(c.engine, c.result);
    // ASSERT_FALSE ends the test before error() is read if a case parses by mistake.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
}

}  // namespace
}  // namespace db_client
