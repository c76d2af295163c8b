#include "session/run_plan.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

TEST(RunPlan, SelectionElseTheStatementAtTheCaret) {
  const std::string text = "SELECT 1;\nDELETE FROM t;\nSELECT 2";
  const std::size_t del = text.find("DELETE");
  const std::size_t two = text.find("SELECT 2");

  // Two SELECTs never ask; the caret picks one statement.
  RunPlan at_caret = plan_statement_run(text, 3, 3, 3, EngineKind::SQLite);
  EXPECT_EQ(at_caret.statements, std::vector<std::string>{"SELECT 1"});
  EXPECT_FALSE(at_caret.script);
  EXPECT_FALSE(at_caret.needs_confirmation());
  EXPECT_EQ(at_caret.spans[0].begin, 0u);

  RunPlan destructive = plan_statement_run(text, 0, 0, del + 2, EngineKind::SQLite);
  EXPECT_EQ(destructive.statements, std::vector<std::string>{"DELETE FROM t"});
  EXPECT_EQ(destructive.destructive, std::vector<std::size_t>{0});

  // A selection of two statements is a script; its spans are in editor bytes.
  RunPlan selected = plan_statement_run(text, text.size(), del, 0, EngineKind::SQLite);
  EXPECT_TRUE(selected.script);
  EXPECT_EQ(selected.statements, (std::vector<std::string>{"DELETE FROM t", "SELECT 2"}));
  EXPECT_EQ(selected.spans[1].begin, two);
  EXPECT_EQ(selected.destructive, std::vector<std::size_t>{0});

  // A selection of only white space falls back to the caret.
  RunPlan blank = plan_statement_run(text, 9, 10, two, EngineKind::SQLite);
  EXPECT_EQ(blank.statements, std::vector<std::string>{"SELECT 2"});

  RunPlan script = plan_script_run(text, EngineKind::SQLite);
  EXPECT_TRUE(script.script);
  EXPECT_EQ(script.statements.size(), 3u);
  EXPECT_EQ(script.destructive, std::vector<std::size_t>{1});

  EXPECT_TRUE(plan_script_run("-- nothing", EngineKind::MySQL).empty());
}

}  // namespace
}  // namespace db_client
