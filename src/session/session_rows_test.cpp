// Rows past the first page and exports, through the real worker and the
// three engines: a statement that inserts the rows it returns shows by its
// table that fetching never runs it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engines/test_servers.h"
#include "session/session.h"

namespace db_client {
namespace {

struct Engine {
  EngineKind kind;
  // A statement returning the integers 1..n in a column named i.
  std::string (*numbers)(int n);
};

std::string pg_numbers(int n) {
  return "SELECT i FROM generate_series(1, " + std::to_string(n) + ") AS g(i)";
}
std::string my_numbers(int n) {
  return "SELECT seq AS i FROM seq_1_to_" + std::to_string(n);
}
std::string lite_numbers(int n) {
  return "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
         std::to_string(n) + ") SELECT i FROM g";
}

const Engine ENGINES[] = {
    {EngineKind::SQLite, lite_numbers},
    {EngineKind::PostgreSQL, pg_numbers},
    {EngineKind::MySQL, my_numbers},
};

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/dbc_rows_" + std::to_string(::getpid()) + "_" + name;
}

// A session connected to `engine` (SQLite: a fresh file).
std::optional<Session> connected(EngineKind engine) {
  ConnectionConfig config;
  if (engine == EngineKind::SQLite) {
    config.engine = EngineKind::SQLite;
    config.name = "file";
    config.create_file = true;
    config.file_path = temp_path("db.sqlite");
    std::filesystem::remove(config.file_path);
  } else {
    std::optional<ConnectionConfig> server = test_server_config(engine);
    if (!server) return std::nullopt;
    config = *server;
  }
  config.id = Uuid::random();
  std::optional<Session> s(std::in_place);
  s->add_connection(config, config.password);
  s->settle();
  if (!s->connected()) return std::nullopt;
  return s;
}

// Runs `sql` and waits for its answer; the status, or "" when it finished.
std::string run(Session& s, const std::string& sql) {
  s.run(sql);
  s.settle();
  return s.status().kind == SessionStatus::Kind::Failed ? s.status().message : "";
}

std::string first_cell(Session& s, const std::string& sql) {
  const std::string error = run(s, sql);
  if (!error.empty()) return error;
  if (!s.query_result() || s.query_result()->rows.empty()) return "no rows";
  return display_text(s.query_result()->rows[0][0]);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SessionRows, FetchingContinuesTheSameStatementOnEveryEngine) {
  for (const Engine& e : ENGINES) {
    SCOPED_TRACE(std::string(engine_label(e.kind)));
    std::optional<Session> s = connected(e.kind);
    ASSERT_TRUE(s);
    const std::string table = "dbc_fetch_" + std::to_string(::getpid());
    ASSERT_EQ(run(*s, "DROP TABLE IF EXISTS " + table), "");
    ASSERT_EQ(run(*s, "CREATE TABLE " + table + " (i INTEGER)"), "");

    ASSERT_EQ(run(*s, "INSERT INTO " + table + " (i) " + e.numbers(2500) + " RETURNING i"), "");
    ASSERT_TRUE(s->query_result());
    EXPECT_EQ(s->query_result()->rows.size(), 1000u);
    EXPECT_TRUE(s->query_result()->truncated);
    EXPECT_EQ(s->rows_state(), RowsState::More);

    ASSERT_TRUE(s->fetch_more());
    s->settle();
    EXPECT_EQ(s->query_result()->rows.size(), 2000u);
    EXPECT_EQ(s->rows_state(), RowsState::More);
    ASSERT_TRUE(s->fetch_all());
    s->settle();
    EXPECT_EQ(s->query_result()->rows.size(), 2500u);
    EXPECT_FALSE(s->query_result()->truncated);
    EXPECT_EQ(s->rows_state(), RowsState::Complete);
    EXPECT_FALSE(s->fetch_more());
    std::vector<std::int64_t> seen;
    for (const Row& row : s->query_result()->rows) seen.push_back(std::get<std::int64_t>(row[0]));
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2500u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 2500);
    // Inserted once: fetching read on, it never ran the statement again.
    EXPECT_EQ(first_cell(*s, "SELECT COUNT(*) FROM " + table), "2500");

    // Any other request ends an open result; its rows stay.
    ASSERT_EQ(run(*s, "SELECT i FROM " + table), "");
    EXPECT_EQ(s->rows_state(), RowsState::More);
    s->select_relation(s->catalog().schemas.at(0).name, table);
    EXPECT_EQ(s->rows_state(), RowsState::Closed);
    EXPECT_FALSE(s->fetch_more());
    s->settle();
    EXPECT_EQ(s->query_result()->rows.size(), 1000u);
    ASSERT_EQ(run(*s, "DROP TABLE " + table), "");
  }
}

// A statement that may change data has ended when its first page shows: a
// failure past the page (a procedure's next statement) is the answer's, and
// Fetch more hands out the rows read meanwhile.
TEST(SessionRows, AFailurePastTheFirstPageIsReportedWithIt) {
  std::optional<Session> s = connected(EngineKind::MySQL);
  ASSERT_TRUE(s);
  const std::string proc = "dbc_late_" + std::to_string(::getpid());
  ASSERT_EQ(run(*s, "DROP PROCEDURE IF EXISTS " + proc), "");
  ASSERT_EQ(run(*s, "CREATE PROCEDURE " + proc + "() BEGIN " + my_numbers(1500) +
                        "; SELECT * FROM dbc_missing_table; END"),
            "");
  const std::string error = run(*s, "CALL " + proc + "()");
  EXPECT_NE(error.find("ERROR 1146 (42S02)"), std::string::npos) << error;
  ASSERT_TRUE(s->query_result());
  EXPECT_EQ(s->query_result()->rows.size(), 1000u);
  EXPECT_EQ(s->rows_state(), RowsState::More);
  ASSERT_TRUE(s->fetch_more());
  s->settle();
  EXPECT_EQ(s->query_result()->rows.size(), 1500u);
  EXPECT_EQ(s->rows_state(), RowsState::Complete);
  EXPECT_EQ(first_cell(*s, "SELECT 7"), "7");
  ASSERT_EQ(run(*s, "DROP PROCEDURE " + proc), "");
}

TEST(SessionRows, FetchAllStopsOnRequestAndAtTheCap) {
  std::optional<Session> s = connected(EngineKind::SQLite);
  ASSERT_TRUE(s);
  ASSERT_EQ(run(*s, lite_numbers(3000000)), "");
  ASSERT_TRUE(s->fetch_all());
  ASSERT_TRUE(s->stop_fetch());
  s->settle();
  EXPECT_EQ(s->rows_state(), RowsState::More);
  EXPECT_LT(s->query_result()->rows.size(), MAX_FETCHED_ROWS);
  EXPECT_EQ(s->status().message.rfind("Fetching stopped: ", 0), 0u) << s->status().message;

  ASSERT_TRUE(s->fetch_all());
  s->settle();
  EXPECT_EQ(s->rows_state(), RowsState::Capped);
  EXPECT_EQ(s->query_result()->rows.size(), MAX_FETCHED_ROWS);
  EXPECT_TRUE(s->query_result()->truncated);
  EXPECT_EQ(s->status().message,
            "Stopped at the memory cap (2000000 rows or 512 MiB): 2000000 rows loaded");
  EXPECT_FALSE(s->fetch_more());
  // The rows are whole and in order up to the cap.
  EXPECT_EQ(s->query_result()->rows.cell(MAX_FETCHED_ROWS - 1, 0),
            CellValue(static_cast<std::int64_t>(MAX_FETCHED_ROWS)));
}

TEST(SessionExport, AReadRunsAgainWholeAndAChangeExportsTheRowsHeld) {
  std::optional<Session> s = connected(EngineKind::SQLite);
  ASSERT_TRUE(s);
  ASSERT_EQ(run(*s, "CREATE TABLE t (i INTEGER, txt TEXT, bin BLOB)"), "");
  ASSERT_EQ(run(*s,
                "INSERT INTO t (i, txt, bin) WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT "
                "i + 1 FROM g WHERE i < 2500) SELECT i, CASE WHEN i = 1 THEN "
                "replace(hex(zeroblob(100000)), '00', 'ab') END, CASE WHEN i = 2 THEN x'00ff' "
                "END FROM g"),
            "");
  const std::string path = temp_path("export.csv");
  {
    std::ofstream old(path);
    old << "old content";
  }

  // A read: every row and the 200000-character text whole, over the old file.
  ASSERT_EQ(run(*s, "SELECT i, txt, bin FROM t ORDER BY i"), "");
  ASSERT_EQ(s->query_result()->rows.size(), 1000u);
  ASSERT_TRUE(s->start_export(path, TextFormat::Csv, *s->query_result(), s->result_sql()));
  s->settle();
  EXPECT_EQ(s->status(), SessionStatus::finished("Exported 2500 rows to " + path));
  const std::string csv = read_file(path);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2501);
  std::string whole_text;
  for (int k = 0; k < 100000; ++k) whole_text += "ab";
  EXPECT_NE(csv.find("\"1\",\"" + std::string(whole_text) + "\",\n"), std::string::npos);
  EXPECT_NE(csv.find("\n\"2\",,\"\\x00ff\"\n"), std::string::npos);

  // A change: its rows held are written and it does not run again.
  ASSERT_EQ(run(*s, "INSERT INTO t (i) " + lite_numbers(1500) + " RETURNING i"), "");
  ASSERT_TRUE(s->start_export(path, TextFormat::Json, *s->query_result(), s->result_sql()));
  s->settle();
  EXPECT_EQ(s->status().message.rfind("Exported 1000 rows to " + path + " (the rows held", 0), 0u)
      << s->status().message;
  EXPECT_EQ(read_file(path).rfind("[\n{\"i\":", 0), 0u);
  EXPECT_EQ(first_cell(*s, "SELECT COUNT(*) FROM t"), "4000");

  // Stopped: the destination keeps what it had, and nothing is left beside it.
  ASSERT_EQ(run(*s, lite_numbers(500000)), "");
  ASSERT_TRUE(s->start_export(path, TextFormat::Csv, *s->query_result(), s->result_sql()));
  ASSERT_TRUE(s->stop_export());
  s->settle();
  EXPECT_EQ(s->status(), SessionStatus::finished("Export stopped; " + path + " was not changed"));
  EXPECT_EQ(read_file(path).rfind("[\n{\"i\":", 0), 0u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
    if (entry.path().filename().string().find(".part") != std::string::npos &&
        entry.path().filename().string().find("export.csv") != std::string::npos) {
      ++files;
    }
  }
  EXPECT_EQ(files, 0u);

  // A folder that does not exist: the error, and nothing written.
  ASSERT_TRUE(s->start_export(temp_path("missing/x.csv"), TextFormat::Csv, *s->query_result(),
                              s->result_sql()));
  s->settle();
  EXPECT_EQ(s->status(), SessionStatus::failed("CSV export failed: No such file or directory"));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace db_client
