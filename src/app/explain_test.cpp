// EXPLAIN of the editor's statement at the caret on the three engines (the
// servers of scripts/with-servers): the plan reads as a tree that names the
// table, and without ANALYZE the statement never runs.
#include <gtest/gtest.h>

#include "app/db_client_app.h"
#include "engines/engine.h"
#include "engines/test_servers.h"
#include "host/doc/crdt.h"
#include "views/query_plan.h"

namespace db_client {
namespace {

// Searches depth first, the node's own label before its children, and is true when `word` appears
// as a substring of any label in the subtree, so a table name nested deep in the plan still
// counts.
bool mentions(const PlanNode& node, const std::string& word) {
  if (node.label.find(word) != std::string::npos) return true;
  for (const PlanNode& child : node.children) {
    if (mentions(child, word)) return true;
  }
  return false;
}

// With `actual` set it looks for measured row counts, which only ANALYZE output carries; otherwise
// it accepts any estimate, either a cost or a row guess, anywhere in the tree.
bool any_figure(const PlanNode& node, bool actual) {
  if (actual ? node.actual_rows.has_value() : (node.cost || node.rows)) return true;
  for (const PlanNode& child : node.children) {
    if (any_figure(child, actual)) return true;
  }
  return false;
}

// Gives -1 when the count query fails or returns no row; when the cell is not an int64
// alternative, its display text goes through stoll, which throws on non-numeric text.
std::int64_t count_rows(LiveConnection& live, const std::string& table) {
  auto counted = live.run_statement("SELECT COUNT(*) FROM " + table);
  if (!counted || counted->rows.empty()) return -1;
  const auto* n = std::get_if<std::int64_t>(&counted->rows[0][0]);
  return n != nullptr ? *n : std::stoll(display_text(counted->rows[0][0]));
}

// SQLite gets a fresh, randomly named file in the test temp folder, so runs never share a
// database; the server engines take their settings from the test servers and the test fails
// without them.
void explain_at_caret(EngineKind engine) {
  ConnectionConfig config;
  if (engine == EngineKind::SQLite) {
    config.engine = EngineKind::SQLite;
    config.file_path = ::testing::TempDir() + "explain-" + Uuid::random().to_string() + ".sqlite";
    config.create_file = true;  // a missing file is made only when asked
  } else {
    auto server = test_server_config(engine);
    ASSERT_TRUE(server) << "needs the test servers";
    config = *server;
  }
  config.id = Uuid::random();
  config.name = "explain";
  // A table of our own, filled through a connection of the test's.
  const std::string table = "plan_" + Uuid::random().to_string().substr(0, 8);
  // This connection is separate from the app's session, so the table is created and later counted
  // outside anything the EXPLAIN path could touch.
  auto live = connect(config);
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(
      (*live)->run_statement("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v INTEGER)"));
  ASSERT_TRUE((*live)->run_statement("INSERT INTO " + table + " VALUES (1, 10), (2, 20)"));

  vumo_ui::doc::Document doc;
  Session session;
  session.add_connection(config, config.password);
  session.settle();
  ASSERT_TRUE(session.connected()) << session.status().message;
  DbClientApp app(std::move(session), true);
  app.synchronise(doc);

  // The caret in the second statement, a DELETE: planned, never run.
  const std::string first = "SELECT 1;\n";
  app.workspace().editor().set_text(first + "DELETE FROM " + table + " WHERE v > 5;\nSELECT 2;");
  // `first` is 10 characters long, so the caret at 13 sits inside "DELETE", in the second
  // statement; the expected statement text below has no trailing semicolon.
  app.workspace().editor().set_selection(first.size() + 3, first.size() + 3);
  const auto command =
      encode_command(command::EditorCommand{command::EditorCommand::Kind::Explain});
  vumo_ui::OperationId id;
  // In Immediate mode the command must finish starting at once; the settle after it waits for the
  // session to produce the plan.
  ASSERT_EQ(
      app.start_operation(id, vumo_ui::OperationMode::Immediate, command.kind, command.payload)
          .kind,
      vumo_ui::OperationStart::Kind::Completed);
  app.session().settle();
  ASSERT_TRUE(app.session().plan()) << app.session().status().message;
  EXPECT_EQ(app.session().plan()->statement, "DELETE FROM " + table + " WHERE v > 5");
  auto plan = read_plan(engine, app.session().plan()->result);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(mentions(*plan, table)) << plan->label;
  // Only the server engines are checked for cost or row figures; SQLite's plan is checked just for
  // naming the table.
  if (engine != EngineKind::SQLite) {
    EXPECT_TRUE(any_figure(*plan, false)) << plan->label;
  }
  // Two rows left means the DELETE was planned, not executed.
  EXPECT_EQ(count_rows(**live, table), 2) << "EXPLAIN without ANALYZE ran the statement";
  // The check passes with an empty history, and otherwise only when the newest history entry does
  // not contain the word EXPLAIN.
  EXPECT_TRUE(app.session().history().empty() ||
              app.session().history().back().sql.find("EXPLAIN") == std::string::npos);

  if (engine == EngineKind::PostgreSQL) {
    // Asked for, ANALYZE runs the statement and reports actual rows.
    app.workspace().editor().set_text("SELECT * FROM " + table);
    const auto analyze =
        encode_command(command::EditorCommand{command::EditorCommand::Kind::ExplainAnalyze});
    ASSERT_EQ(
        app.start_operation(id, vumo_ui::OperationMode::Immediate, analyze.kind, analyze.payload)
            .kind,
        vumo_ui::OperationStart::Kind::Completed);
    app.session().settle();
    auto analyzed = read_plan(engine, app.session().plan()->result);
    ASSERT_TRUE(analyzed) << analyzed.error();
    EXPECT_TRUE(any_figure(*analyzed, true)) << analyzed->label;
  }
  (void)(*live)->run_statement("DROP TABLE " + table);
}

TEST(Explain, StatementAtTheCaretOnSqlite) {
  explain_at_caret(EngineKind::SQLite);
}

TEST(Explain, StatementAtTheCaretOnPostgres) {
  explain_at_caret(EngineKind::PostgreSQL);
}

TEST(Explain, StatementAtTheCaretOnMysql) {
  explain_at_caret(EngineKind::MySQL);
}

}  // namespace
}  // namespace db_client
