// Data tab paging through the real worker: pages of every size, the total
// counted under the filter, the server's order with awkward column names,
// and a bad condition reported like any statement's error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engines/test_servers.h"
#include "session/session.h"
#include "session/session_test_support.h"

namespace db_client {
namespace {

struct Case {
  EngineKind engine;
  std::string numbers;  // a SELECT of 1..250 as i
};

std::optional<Session> connected(EngineKind engine) {
  return connected_session(
      engine, ::testing::TempDir() + "/dbc_pages_" + std::to_string(::getpid()) + ".sqlite");
}

std::vector<std::int64_t> first_column(const Session& s) {
  std::vector<std::int64_t> out;
  if (!s.data_page()) return out;
  for (const Row& row : s.data_page()->rows) out.push_back(std::get<std::int64_t>(row.at(0)));
  return out;
}

TEST(SessionPages, PagesSortAndFilterOnTheServer) {
  const Case cases[] = {
      {EngineKind::SQLite,
       "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 250) "
       "SELECT i FROM g"},
      {EngineKind::PostgreSQL, "SELECT i FROM generate_series(1, 250) AS g(i)"},
      {EngineKind::MySQL, "SELECT seq AS i FROM seq_1_to_250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(engine_label(c.engine)));
    std::optional<Session> s = connected(c.engine);
    ASSERT_TRUE(s);
    const std::string table = "dbc_pages_" + std::to_string(::getpid());
    const char q = identifier_quote(c.engine);
    // A column whose name holds the engine's quote character.
    const std::string odd = std::string("we") + q + q + "ird";
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + table,
          "CREATE TABLE " + table + " (i INTEGER PRIMARY KEY, " + q + odd + q + " INTEGER)",
          "INSERT INTO " + table + " (i, " + q + odd + q + ") SELECT i, i % 7 FROM (" + c.numbers +
              ") AS n"}) {
      s->run(sql);
      s->settle();
      ASSERT_NE(s->status().kind, SessionStatus::Kind::Failed)
          << sql << ": " << s->status().message;
    }
    std::string schema;
    for (const CatalogSchema& candidate : s->catalog().schemas) {
      if (s->catalog().find(candidate.name, table) != nullptr) schema = candidate.name;
    }
    ASSERT_FALSE(schema.empty());
    s->select_relation(schema, table);
    s->settle();
    EXPECT_EQ(s->data_total(), 250u);
    EXPECT_EQ(s->data_page()->rows.size(), 100u);

    s->go_to_offset(200);
    s->settle();
    EXPECT_EQ(s->page_offset(), 200u);
    EXPECT_EQ(s->data_page()->rows.size(), 50u);
    s->set_page_size(500);
    s->settle();
    EXPECT_EQ(s->page_offset(), 0u);
    EXPECT_EQ(s->data_page()->rows.size(), 250u);

    // The server orders by the odd column, descending, the key breaking ties.
    s->set_page_size(100);
    s->set_data_sort(std::string("we") + q + "ird", false);
    s->settle();
    ASSERT_TRUE(s->data_page()) << s->status().message;
    const std::vector<std::int64_t> ids = first_column(*s);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids[0], 6);  // 6 % 7 == 6, the smallest key with the largest value
    EXPECT_EQ(ids[1], 13);
    // 35 rows hold 6, 36 hold 5: the 100th row is the 29th of those with 4.
    EXPECT_EQ(ids[99], 4 + 7 * 28);
    s->go_to_offset(100);
    s->settle();
    ASSERT_FALSE(first_column(*s).empty());
    EXPECT_EQ(first_column(*s).front(), 4 + 7 * 29);

    // A condition narrows the rows and their count; a bad one is the
    // server's error, and the page stays.
    s->set_data_filter("i > 240 AND i <> 245");
    s->settle();
    EXPECT_EQ(s->data_total(), 9u);
    EXPECT_EQ(s->data_page()->rows.size(), 9u);
    s->set_data_filter("no_such_column = 1");
    s->settle();
    EXPECT_EQ(s->status().kind, SessionStatus::Kind::Failed);
    EXPECT_NE(s->status().message.find("no_such_column"), std::string::npos) << s->status().message;
    EXPECT_EQ(s->data_page()->rows.size(), 9u);
    // A comment in the condition ends at its line.
    s->set_data_filter("i = 1 -- the first");
    s->settle();
    EXPECT_EQ(s->data_total(), 1u);
    s->run("DROP TABLE " + table);
    s->settle();
  }
}

}  // namespace
}  // namespace db_client
