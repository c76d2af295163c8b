/*
 * Tests for Session, which turns user actions into worker requests and keeps only the answers that
 * still belong to what is shown. The first group applies hand-built responses through apply() and
 * checks matching on connection id, statement generation, relation and offset, so each case knows
 * exactly which answer arrived. The others drive the real worker with in-memory SQLite, the demo
 * session, the test keyring or the test servers, and use settle() or the polling wait_idle() to
 * let the answers land. A hand-fed answer only counts when it carries the generation that run()
 * just handed out, so helpers always call run() first and then read query_generation().
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "engines/sample_db.h"
#include "engines/test_servers.h"
#include "host/keyring/keyring_test_support.h"
#include "session/saved_passwords.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using Kind = SessionStatus::Kind;

// A distinct entry each call: the random id is what answers are matched on, so two entries with
// the same name stay apart. ":memory:" lets the real worker connect without a file.
ConnectionConfig entry(const char* name, EngineKind engine = EngineKind::SQLite) {
  ConnectionConfig c;
  c.id = Uuid::random();
  c.name = name;
  c.engine = engine;
  c.file_path = ":memory:";
  return c;
}

// Schema "main" holding "v" and the named table. Passing "u" gives a catalog that still has "v",
// which lets a refresh replace the tables while a selection of "v" stays valid.
Catalog one_table_catalog(const char* table = "t") {
  Catalog catalog;
  catalog.schemas.push_back({"main", {Relation{"v", true, {}, {}}, Relation{table, false, 1, {}}}});
  return catalog;
}

// Every row is the single integer 1 in column x. `truncated` is what adds the "+" after the count
// in the status, as in "1000 rows+ · 12.2 ms".
QueryResult rows_result(std::size_t rows, bool truncated = false, double ms = 1.0) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"x"};
  r.rows = std::vector<Row>(rows, Row{CellValue(std::int64_t{1})});
  r.truncated = truncated;
  r.elapsed_ms = ms;
  return r;
}

// A result without a result set. A missing count is shown as "0 rows affected", as the cases below
// expect.
QueryResult affected_result(std::optional<std::uint64_t> affected, double ms) {
  QueryResult r;
  r.affected_rows = affected;
  r.elapsed_ms = ms;
  return r;
}

// A session with the given entries whose entry `active` is connected, with a
// one-table catalog and a query result, as the worker would have left it.
Session connected_session(const std::vector<ConnectionConfig>& list, std::size_t active) {
  // Order matters: the entry must be active before ConnectedResponse names its id, and run() must
  // come before the hand-made answer so that query_generation() is the generation that answer has
  // to carry.
  Session s;
  s.replace_connections(list);
  s.set_active_index(active);
  s.apply(ConnectedResponse{"x", one_table_catalog(), list[active].id});
  s.run("SELECT 1");
  s.apply(QueryFinishedResponse{rows_result(1), list[active].id, s.query_generation(), {}});
  return s;
}

// With no active entry, run() fails before using a generation or sending a request, so both
// counters stay at 0.
TEST(Session, StartsEmpty) {
  Session s;
  EXPECT_EQ(s.active(), nullptr);
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(s.page_size(), 100u);
  EXPECT_EQ(s.status(), SessionStatus::idle());
  EXPECT_EQ(s.query_generation(), 0u);
  s.run("SELECT 1");
  EXPECT_EQ(s.status(), SessionStatus::failed("No live connection"));
  EXPECT_EQ(s.query_generation(), 0u);
  EXPECT_EQ(s.worker().outstanding(), 0u);
}

// demo() returns with its query already answered: the history's only entry has generation 1,
// nothing is pending and nothing is running.
TEST(Session, DemoSessionAnswersBeforeReturning) {
  EXPECT_EQ(DEMO_QUERY.size(), 158u);
  Session s = Session::demo();
  ASSERT_EQ(s.connections().size(), 3u);
  EXPECT_EQ(s.active_index(), 0u);
  EXPECT_TRUE(s.active()->is_sample);
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.selected_relation(), (RelationRef{"main", "albums"}));
  ASSERT_TRUE(s.query_result());
  EXPECT_EQ(s.query_result()->rows.size(), 8u);
  EXPECT_EQ(s.query_result()->columns,
            (std::vector<std::string>{"album", "artist", "rating", "release_date"}));
  EXPECT_EQ(s.status().kind, Kind::Finished);
  EXPECT_TRUE(s.status().message.starts_with("8 rows \u00b7 ")) << s.status().message;
  ASSERT_EQ(s.history().size(), 1u);
  EXPECT_EQ(s.history()[0].sql, DEMO_QUERY);
  EXPECT_EQ(s.history()[0].generation, 1u);
  EXPECT_TRUE(s.pending_sql().empty());
  EXPECT_FALSE(s.running());
  const ConnectionConfig& pg = s.connections()[1];
  EXPECT_EQ(pg.name, "Analytics \u00b7 prod");
  EXPECT_EQ(pg.port, 5432);
  EXPECT_EQ(pg.host, "db.internal");
  const ConnectionConfig& my = s.connections()[2];
  EXPECT_EQ(my.name, "Shop \u00b7 staging");
  EXPECT_EQ(my.engine, EngineKind::MySQL);
  EXPECT_EQ(my.port, 3306);
  EXPECT_FALSE(my.connected || my.is_sample);
}

// A is connected first, then B becomes active and is connected. From then on only answers carrying
// B's id may change the session.
TEST(Session, ConnectAnswersOnlyCountForTheActiveEntry) {
  const ConnectionConfig a = entry("A"), b = entry("B");
  Session s;
  s.replace_connections({a, b});
  s.connect_active();
  EXPECT_EQ(s.status(), SessionStatus::running("Connecting to A\u2026"));
  s.set_active_index(1);
  s.connect_active();
  // A's success arrives after B became active and is dropped: not connected, catalog still empty.
  s.apply(ConnectedResponse{"A", one_table_catalog(), a.id});
  EXPECT_FALSE(s.connected());
  EXPECT_TRUE(s.catalog().empty());
  // A's failure is dropped too. The status still reports the connect to B.
  s.apply(ConnectFailedResponse{"boom", a.id});
  EXPECT_EQ(s.status(), SessionStatus::running("Connecting to B\u2026"));
  s.apply(ConnectedResponse{"B", one_table_catalog(), b.id});
  EXPECT_TRUE(s.connected());
  EXPECT_TRUE(s.connections()[1].connected);
  EXPECT_EQ(s.status(), SessionStatus::finished("Connected to B"));
  EXPECT_EQ(s.selected_relation(), (RelationRef{"main", "t"}));
  // A failure for the active entry clears the connected flag in the list, the catalog and the
  // selection.
  s.apply(ConnectFailedResponse{"refused", b.id});
  EXPECT_FALSE(s.connected());
  EXPECT_FALSE(s.connections()[1].connected);
  EXPECT_TRUE(s.catalog().empty());
  EXPECT_FALSE(s.selected_relation());
  EXPECT_EQ(s.status(), SessionStatus::failed("refused"));
  s.settle();  // the real answers for A and B (in-memory SQLite) arrive in order
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.status(), SessionStatus::finished("Connected to B"));
}

TEST(Session, StatementAnswers) {
  const ConnectionConfig a = entry("A"), other = entry("O");
  Session s = connected_session({a, other}, 0);
  // result_generation counts stored results only, so it starts from what connected_session left.
  const Generation results_before = s.result_generation();

  // Successes and failures of the statement sent are remembered with their
  // outcome, time and duration; an answer for another connection is not.
  const struct {
    const char* name;
    Result<QueryResult> outcome;
    bool for_active;
    bool stored;
    bool remembered;
    SessionStatus status;
  } cases[] = {
      {"truncated rows", rows_result(1000, true, 12.25), true, true, true,
       SessionStatus::finished("1000 rows+ \u00b7 12.2 ms")},
      {"update", affected_result(3, 2.5), true, true, true,
       SessionStatus::finished("3 rows affected \u00b7 2.5 ms")},
      {"no count", affected_result(std::nullopt, 0.04), true, true, true,
       SessionStatus::finished("0 rows affected \u00b7 0.0 ms")},
      {"error", fail("no such table: x"), true, false, true,
       SessionStatus::failed("no such table: x")},
      {"another connection", rows_result(5), false, false, false,
       SessionStatus::running("Running\u2026")},
  };
  Generation expected_results = results_before;
  // The case naming another connection has to stay last. Its statement is never answered, so it
  // stays running, and any later run() would be refused with "A query is already running".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t history_before = s.history().size();
    const std::optional<QueryResult> result_before = s.query_result();
    const auto sent_at = std::chrono::system_clock::now();
    // The case name doubles as the statement text, so the history entry's sql can be compared with
    // it.
    s.run(c.name);
    ASSERT_TRUE(s.running());
    const Generation g = s.query_generation();
    s.apply(QueryFinishedResponse{c.outcome, c.for_active ? a.id : other.id, g, {}});
    // Only the answer for the statement sent clears the marker.
    EXPECT_EQ(s.running().has_value(), !c.for_active);
    EXPECT_EQ(s.status(), c.status);
    // Errors and foreign answers store nothing. Each stored result adds exactly 1.
    if (c.stored) ++expected_results;
    if (c.remembered) {
      ASSERT_EQ(s.history().size(), history_before + 1);
      const HistoryEntry& h = s.history().back();
      EXPECT_EQ(h.sql, c.name);
      EXPECT_EQ(h.summary, c.status.message);
      EXPECT_EQ(h.generation, g);
      EXPECT_EQ(h.connection_id, a.id);
      EXPECT_EQ(h.failed, !c.stored);
      EXPECT_GE(h.started_at, sent_at);
      EXPECT_LE(h.started_at, std::chrono::system_clock::now());
      if (c.stored) {
        EXPECT_EQ(h.elapsed_ms, c.outcome->elapsed_ms);
      }
    } else {
      EXPECT_EQ(s.history().size(), history_before);
    }
    // A failed statement leaves the previous result in the grid unchanged.
    if (!c.stored) {
      EXPECT_EQ(s.query_result()->rows.size(), result_before->rows.size());
    }
    EXPECT_EQ(s.result_generation(), expected_results);
  }
}

// A failure keeps where the engine located it in the statement sent, and a
// failure after rows (the rest of a result cut at a limit) keeps those rows
// as the result while the status says what failed.
TEST(Session, FailuresKeepTheirPlaceAndTheRowsBeforeThem) {
  const ConnectionConfig a = entry("A");
  Session s = connected_session({a}, 0);

  s.run("SELECT nme FROM t");
  QueryFinishedResponse failed{fail("no such column: nme"), a.id, s.query_generation(), {}};
  // "SELECT " is 7 characters long, so offset 7 points at "nme". The status pairs this offset with
  // the statement that was sent.
  failed.error_offset = 7;
  s.apply(std::move(failed));
  EXPECT_EQ(s.status().kind, Kind::Failed);
  EXPECT_EQ(s.status().spot, (ErrorSpot{"SELECT nme FROM t", 7}));
  EXPECT_FALSE(s.status().after_rows);

  const Generation results_before = s.result_generation();
  QueryResult cut = rows_result(1000, true);
  // A result that carries an error: the rows are stored and the generation advances, but the
  // status is Failed. It is flagged after_rows and has no spot.
  cut.error = "ERROR: division by zero (22012)";
  s.run("SELECT 1 / (1500 - i) FROM generate_series(1, 2000) i");
  s.apply(QueryFinishedResponse{cut, a.id, s.query_generation(), {}});
  EXPECT_EQ(s.status().kind, Kind::Failed);
  EXPECT_EQ(s.status().message, "ERROR: division by zero (22012)");
  EXPECT_TRUE(s.status().after_rows);
  EXPECT_FALSE(s.status().spot);
  ASSERT_TRUE(s.query_result());
  EXPECT_EQ(s.query_result()->rows.size(), 1000u);
  EXPECT_EQ(s.result_generation(), results_before + 1);
}

TEST(Session, CatalogOfAStatementReplacesTheCatalogAndKeepsTheSelection) {
  const ConnectionConfig a = entry("A");
  Session s = connected_session({a}, 0);
  // "v" is selected before the refresh. The new catalog ("v" and "u") still contains it, so the
  // selection can be kept.
  s.select_relation("main", "v");
  s.run("CREATE TABLE u (x)");
  QueryFinishedResponse created{affected_result(0, 1), a.id, s.query_generation()};
  // Marks that a CatalogRefreshedResponse follows, which is applied next.
  created.catalog_follows = true;
  s.apply(std::move(created));
  s.apply(CatalogRefreshedResponse{one_table_catalog("u"), a.id});
  EXPECT_NE(s.catalog().find("main", "u"), nullptr);
  EXPECT_EQ(s.selected_relation(), (RelationRef{"main", "v"}));
}

TEST(Session, HistoryKeepsTheLatestTwenty) {
  const ConnectionConfig a = entry("A");
  // Runs 2 through 21 add 20 entries to the one already there, 21 in all. The oldest ("SELECT 1")
  // is dropped, and the last entry's generation is 21.
  Session s = connected_session({a}, 0);  // one entry already
  for (int i = 2; i <= 21; ++i) {
    s.run("SELECT " + std::to_string(i));
    s.apply(QueryFinishedResponse{rows_result(1), a.id, s.query_generation(), {}});
  }
  ASSERT_EQ(s.history().size(), 20u);
  EXPECT_EQ(s.history().front().sql, "SELECT 2");
  EXPECT_EQ(s.history().back().sql, "SELECT 21");
  EXPECT_EQ(s.history().back().generation, 21u);
}

TEST(Session, RunGuards) {
  const ConnectionConfig a = entry("A");
  Session s = connected_session({a}, 0);
  // The first run() below sends one request. The refused second one must send nothing, which gives
  // sent + 1.
  const std::uint64_t sent = s.worker().outstanding();
  s.run("SELECT 2");
  const StatementMark mark = *s.running();
  EXPECT_EQ(s.status(), SessionStatus::running("Running\u2026"));
  EXPECT_EQ(s.pending_sql(), "SELECT 2");
  s.run("SELECT 3");
  EXPECT_EQ(s.status(), SessionStatus::failed("A query is already running"));
  EXPECT_EQ(s.running(), mark);
  EXPECT_EQ(s.pending_sql(), "SELECT 2");
  EXPECT_EQ(s.worker().outstanding(), sent + 1);

  Session fresh = connected_session({a}, 0);
  const Generation last = std::numeric_limits<Generation>::max();
  // One below the maximum, so the next run() takes the last generation there is.
  fresh.set_query_generation_for_test(last - 1);
  fresh.run("SELECT 1");
  EXPECT_EQ(fresh.running()->generation, last);
  fresh.apply(QueryFinishedResponse{rows_result(1), a.id, last, {}});
  const std::uint64_t outstanding = fresh.worker().outstanding();
  // Two tries show that exhaustion lasts: the generation never wraps to 0, nothing runs and
  // nothing is sent.
  for (int i = 0; i < 2; ++i) {
    fresh.run("SELECT 1");
    EXPECT_EQ(fresh.status(),
              SessionStatus::failed("Query identity space exhausted; restart Database Client"));
    EXPECT_FALSE(fresh.running());
    EXPECT_EQ(fresh.query_generation(), last);
    EXPECT_EQ(fresh.worker().outstanding(), outstanding);
  }
}

TEST(Session, TablePagesMatchConnectionRelationAndOffset) {
  const ConnectionConfig a = entry("A"), other = entry("O");
  Session s = connected_session({a, other}, 0);
  // A page is kept only when its connection, schema, relation and offset all match. The offset of
  // the selection here is 0.
  s.select_relation("main", "t");
  const struct {
    const char* name;
    TablePageResponse page;
    bool kept;
  } cases[] = {
      {"other connection", {rows_result(2), "main", "t", other.id, 0}, false},
      {"other relation", {rows_result(2), "main", "v", a.id, 0}, false},
      {"other schema", {rows_result(2), "temp", "t", a.id, 0}, false},
      {"other offset", {rows_result(2), "main", "t", a.id, 100}, false},
      {"matching", {rows_result(3), "main", "t", a.id, 0}, true},
      {"failed page keeps the previous one", {fail("gone"), "main", "t", a.id, 0}, false},
  };
  // The matching case comes before the failed one, so a page exists that the failure must leave
  // alone. A kept page adds 1 to page_generation and leaves the status alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Generation before = s.page_generation();
    const SessionStatus status_before = s.status();
    s.apply(c.page);
    EXPECT_EQ(s.page_generation(), before + (c.kept ? 1 : 0));
    if (c.kept) {
      EXPECT_EQ(s.data_page()->rows.size(), 3u);
      EXPECT_EQ(s.status(), status_before);
    }
  }
  // After all cases the 3-row page from the matching case remains, and the failure's message is
  // the status.
  EXPECT_EQ(s.data_page()->rows.size(), 3u);
  EXPECT_EQ(s.status(), SessionStatus::failed("gone"));
}

TEST(Session, ReplacingTheList) {
  const ConnectionConfig a = entry("A"), b = entry("B"), c = entry("C");
  {
    Session s = connected_session({a, b}, 1);
    s.set_password(b.id, "secret");
    // Active b moves from index 1 to 2. Matched by id, it keeps its connection, catalog, result,
    // password and connected flag.
    s.replace_connections({c, a, b});
    EXPECT_EQ(s.active_index(), 2u);
    EXPECT_TRUE(s.connected());
    EXPECT_FALSE(s.catalog().empty());
    EXPECT_TRUE(s.query_result());
    EXPECT_EQ(s.connections()[2].password, "secret");
    EXPECT_TRUE(s.connections()[2].connected) << "the list shows the open session";
  }
  {
    Session s = connected_session({a, b}, 1);
    // The active entry b is gone: index 0 becomes active but nothing is connected, and everything
    // shown is cleared.
    s.replace_connections({c, a});
    EXPECT_EQ(s.active_index(), 0u);
    EXPECT_FALSE(s.connected());
    EXPECT_TRUE(s.catalog().empty());
    EXPECT_FALSE(s.selected_relation());
    EXPECT_FALSE(s.query_result());
    EXPECT_FALSE(s.data_page());
  }
}

TEST(Session, RemovingAConnection) {
  const ConnectionConfig s0 = entry("Sample"), a = entry("A"), b = entry("B"), c = entry("C");
  const struct {
    const char* name;
    std::vector<ConnectionConfig> list;
    std::size_t active;
    std::size_t removed;
    const char* active_after;  // nullptr: no active entry
    bool connected;
  } cases[] = {
      {"before the active one", {s0, a, b, c}, 2, 1, "B", true},
      {"after the active one", {s0, a, b, c}, 2, 3, "B", true},
      {"the active one in the middle", {s0, a, b, c}, 2, 2, "C", false},
      {"the active last one", {s0, a, b, c}, 3, 3, "B", false},
      {"the only one", {s0}, 0, 0, nullptr, false},
      {"out of range", {s0, a}, 1, 5, "A", true},
  };
  // Removing an entry before the active one shifts the active index and keeps the connection.
  // Removing the active one makes the entry now at its index active, or the previous entry when it
  // was last, and disconnects. An index past the end changes nothing.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Session s = connected_session(t.list, t.active);
    s.remove_connection(t.removed);
    if (t.active_after == nullptr) {
      EXPECT_EQ(s.active(), nullptr);
      EXPECT_EQ(s.active_index(), 0u);
    } else {
      ASSERT_NE(s.active(), nullptr);
      EXPECT_EQ(s.active()->name, t.active_after);
    }
    EXPECT_EQ(s.connected(), t.connected);
    EXPECT_EQ(s.catalog().empty(), !t.connected);
    EXPECT_EQ(s.query_result().has_value(), t.connected);
  }
}

TEST(Session, PasswordsReachTheConnectRequest) {
  const std::string path = ::testing::TempDir() + "/dbc_session_pw.db";
  ConnectionConfig file = entry("File");
  file.file_path = path;
  file.create_file = true;
  Session s;
  // add_connection makes the new entry active and starts connecting without waiting for the
  // answer.
  s.add_connection(file, "pw");
  EXPECT_EQ(s.status(), SessionStatus::running("Connecting to File\u2026"))
      << "adding never waits for the connect";
  EXPECT_TRUE(s.connecting());
  s.settle();
  EXPECT_EQ(s.passwords().at(file.id), "pw");
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.status(), SessionStatus::finished("Connected to File"));
  EXPECT_EQ(s.worker().outstanding(), 0u);
  // An empty password removes the held one instead of storing "".
  s.set_password(file.id, "");
  EXPECT_TRUE(s.passwords().empty());

  ConnectionConfig broken = entry("Broken");
  // An empty file path is refused with a message, yet the entry is still added and made active
  // (index 1).
  broken.file_path = "";
  s.add_connection(broken, "");
  s.settle();
  EXPECT_EQ(s.active_index(), 1u);
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(s.status(), SessionStatus::failed("Choose a SQLite database file."));
  std::remove(path.c_str());
}

TEST(Session, BrowsingThroughTheWorker) {
  Session s = Session::demo();
  s.select_relation("main", "tracks");
  s.settle();
  ASSERT_TRUE(s.data_page());
  EXPECT_EQ(s.data_page()->rows.size(), 15u);
  EXPECT_EQ(s.page_generation(), 1u);
  // A page for a relation no longer selected is dropped.
  s.select_relation("main", "genres");
  s.select_relation("main", "artists");
  s.settle();
  EXPECT_EQ(s.data_page()->rows.size(), 7u);
  EXPECT_EQ(s.page_generation(), 2u);
}

TEST(Session, DeleteReloadsTheCatalog) {
  Session s = Session::demo();
  // The demo table starts with 6 rows (see the script test below). After the DELETE the reloaded
  // catalog counts 5.
  s.run("DELETE FROM genres WHERE genre_id = 6");
  s.settle();
  EXPECT_EQ(s.status().kind, Kind::Finished);
  EXPECT_EQ(s.catalog().find("main", "genres")->row_count, 5);
  s.run("SELECT 1; SELECT 2");
  s.settle();
  EXPECT_EQ(s.status(), SessionStatus::failed("Multiple statements provided"));
}

TEST(Session, CancellingALongStatement) {
  Session s = Session::demo();
  const Generation results = s.result_generation();
  // Nothing runs yet, so there is nothing to cancel.
  EXPECT_FALSE(s.cancel_running());
  // A recursive query without an end never finishes on its own. The loop waits up to about 5 s for
  // the worker to start it.
  s.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  for (int i = 0; i < 5000 && !s.worker().statement_running(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(s.cancel_running());
  EXPECT_EQ(s.status(), SessionStatus::running("Cancelling query\u2026"));
  EXPECT_EQ(s.cancelling(), s.running());
  s.settle();
  // A cancel ends idle rather than failed, and it stores no result.
  EXPECT_EQ(s.status(), SessionStatus::idle());
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.cancelling());
  EXPECT_EQ(s.result_generation(), results);
  // The cancelled statement is remembered as such; the result stays.
  ASSERT_EQ(s.history().size(), 2u);
  EXPECT_TRUE(s.history().back().failed);
  EXPECT_EQ(s.history().back().summary, "Cancelled");
  EXPECT_GT(s.history().back().elapsed_ms, 0);
  EXPECT_EQ(s.query_result()->rows.size(), 8u);
  EXPECT_FALSE(s.cancel_running());
}

TEST(Session, DroppingWhileAStatementRunsReturnsPromptly) {
  std::chrono::steady_clock::duration took{};
  {
    // The demo session is moved into a unique_ptr so that reset() can time its destruction alone
    // while the endless query runs.
    auto s = std::make_unique<Session>(Session::demo());
    s->run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    for (int i = 0; i < 5000 && !s->worker().statement_running(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(s->worker().statement_running());
    const auto start = std::chrono::steady_clock::now();
    s.reset();
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

// Editing an entry in place: the active one is connected again under its
// new settings, another one only changes in the list.
TEST(Session, UpdateConnectionReconnectsOnlyTheActiveEntry) {
  Session s;
  ConnectionConfig first = entry("First");
  ConnectionConfig second = entry("Second");
  // Each add makes the new entry active, so "Second" ends up active at index 1.
  s.add_connection(first, "");
  s.add_connection(second, "");
  s.settle();
  ASSERT_EQ(s.active_index(), 1u);
  ASSERT_TRUE(s.connected());

  first.name = "First, renamed";
  ASSERT_TRUE(s.update_connection(first, "typed"));
  EXPECT_EQ(s.connections()[0].name, "First, renamed");
  EXPECT_EQ(s.passwords().at(first.id), "typed");
  EXPECT_EQ(s.worker().outstanding(), 0u) << "not the active entry: nothing to reconnect";
  EXPECT_TRUE(s.connected());

  second.name = "Second, renamed";
  // An empty path makes the reconnect fail, which shows the new settings were used.
  second.file_path = "";
  ASSERT_TRUE(s.update_connection(second, ""));
  EXPECT_EQ(s.status(), SessionStatus::running("Connecting to Second, renamed\u2026"));
  s.settle();
  EXPECT_FALSE(s.connected()) << "the new settings are the ones connected";
  EXPECT_EQ(s.status(), SessionStatus::failed("Choose a SQLite database file."));
  EXPECT_EQ(s.passwords().count(second.id), 0u) << "an empty password keeps what is held";

  // An id that is not in the list is refused and adds nothing.
  ConnectionConfig stranger = entry("Stranger");
  EXPECT_FALSE(s.update_connection(stranger, ""));
  EXPECT_EQ(s.connections().size(), 2u);
}

TEST(Session, ConnectedReportsTheServerVersion) {
  Session s;
  s.add_connection(entry("Memory"), "");
  s.settle();
  ASSERT_TRUE(s.connected());
  EXPECT_TRUE(s.server_version().starts_with("SQLite 3.")) << s.server_version();
  EXPECT_EQ(s.encryption(), "");
  // connect_active clears the version at once. The settle after the check lets that connect's
  // answer arrive.
  s.connect_active();
  EXPECT_EQ(s.server_version(), "") << "cleared by every connect";
  s.settle();
}

TEST(SessionScript, StopsAtTheFirstFailureAndKeepsTheLastRows) {
  Session s = Session::demo();
  const std::size_t history = s.history().size();
  // Six statements, and the fifth fails. Only five messages are recorded, and `failed` holds the
  // zero-based index 4.
  s.run_script({"CREATE TABLE notes (n INTEGER)", "INSERT INTO notes VALUES (1), (2)",
                "SELECT n FROM notes ORDER BY n", "INSERT INTO notes VALUES (3)",
                "SELECT * FROM missing", "INSERT INTO notes VALUES (4)"});
  EXPECT_EQ(s.status(), SessionStatus::running("Running statement 1 of 6\u2026"));
  s.settle();
  ASSERT_TRUE(s.script());
  const ScriptRun& script = *s.script();
  EXPECT_TRUE(script.over);
  EXPECT_EQ(script.failed, 4u);
  // The sixth statement never ran, so it has no message.
  ASSERT_EQ(script.messages.size(), 5u);
  EXPECT_EQ(script.messages[1].kind, ScriptMessage::Kind::Succeeded);
  EXPECT_TRUE(script.messages[1].text.starts_with("2 rows affected")) << script.messages[1].text;
  EXPECT_EQ(script.messages[4].kind, ScriptMessage::Kind::Failed);
  EXPECT_EQ(script.messages[4].text, "no such table: missing");
  EXPECT_EQ(s.status(), SessionStatus::failed("Statement 5 of 6 failed: no such table: missing"));
  // The grid keeps the SELECT's rows although an INSERT came after it.
  ASSERT_TRUE(s.query_result());
  EXPECT_EQ(s.query_result()->rows.size(), 2u);
  // Every statement that ran is in the history, the failed one too.
  ASSERT_EQ(s.history().size(), history + 5);
  EXPECT_TRUE(s.history().back().failed);
  EXPECT_EQ(s.history().back().sql, "SELECT * FROM missing");
  // The statement after the failure never ran.
  s.run("SELECT count(*) FROM notes");
  s.settle();
  EXPECT_FALSE(s.script());
  ASSERT_EQ(s.query_result()->rows.size(), 1u);
  EXPECT_EQ(s.query_result()->rows[0][0], CellValue(std::int64_t{3}));
}

TEST(SessionScript, FinishesWithASummaryAndCanBeCancelled) {
  Session s = Session::demo();
  s.run_script({"SELECT 1", "UPDATE genres SET name = name"});
  s.settle();
  ASSERT_TRUE(s.script());
  EXPECT_EQ(s.script()->messages.size(), 2u);
  EXPECT_EQ(s.status().kind, Kind::Finished);
  EXPECT_TRUE(s.status().message.starts_with("Script finished: 2 statements \u00b7 "))
      << s.status().message;
  EXPECT_EQ(s.query_result()->rows.size(), 1u);

  // The first statement never ends on its own. Cancelling it ends the script before the DELETE is
  // sent.
  s.run_script(
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) "
       "FROM n",
       "DELETE FROM genres"});
  for (int i = 0; i < 5000 && !s.worker().statement_running(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(s.cancel_running());
  s.settle();
  ASSERT_TRUE(s.script());
  EXPECT_TRUE(s.script()->over);
  ASSERT_EQ(s.script()->messages.size(), 1u);
  EXPECT_EQ(s.script()->messages[0].kind, ScriptMessage::Kind::Cancelled);
  EXPECT_EQ(s.catalog().find("main", "genres")->row_count, 6) << "the DELETE never ran";

  // An empty script is refused before anything is sent.
  s.run_script({});
  EXPECT_EQ(s.status(), SessionStatus::failed("No statement to run"));
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

ConnectionConfig pg_without_password() {
  auto server = test_server_config(EngineKind::PostgreSQL);
  // EXPECT, because ASSERT cannot return from a function with a value. Without a server, an empty
  // config is returned and the connect fails later.
  EXPECT_TRUE(server);
  ConnectionConfig config = server ? *server : ConnectionConfig{};
  config.id = Uuid::random();
  config.name = "Throwaway";
  config.password.clear();
  return config;
}

// No password in memory: the keyring is asked first, then the user; a
// refused password asks again. Only the application writes the keyring.
TEST(SessionPasswords, AskForWhatTheServerWantsAndUseWhatTheKeyringRemembers) {
  ASSERT_TRUE(vumo_ui::testing::shared_keyring().ready());
  const std::string right = test_server_config(EngineKind::PostgreSQL)->password;
  const ConnectionConfig entry = pg_without_password();

  Session s;
  s.add_connection(entry, "");
  s.settle();
  EXPECT_FALSE(s.connected());
  // No password was held or saved, so the session asks for one instead of staying connected.
  auto request = s.take_password_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (PasswordRequest{entry.id, "Throwaway", false, ""}));
  EXPECT_FALSE(s.take_password_request()) << "handed out once";

  s.set_password(entry.id, "wrong");
  s.connect_active();
  s.settle();
  request = s.take_password_request();
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->refused);

  // A second, fresh session shows that the keyring is read when no password is in memory.
  ASSERT_TRUE(remember_password(entry, right));
  Session restarted;
  restarted.add_connection(entry, "");
  restarted.settle();
  EXPECT_TRUE(restarted.connected()) << restarted.status().message;
  EXPECT_FALSE(restarted.take_password_request());
  EXPECT_EQ(restarted.passwords().at(entry.id), right) << "held in memory once read";
  ASSERT_TRUE(forget_saved_password(entry.id));
  // "?" stands in when the read itself fails, so the check fails both on an error and on a
  // password left behind.
  EXPECT_EQ(read_saved_password(entry.id).value_or(std::optional<std::string>("?")),
            std::optional<std::string>());
}

// Polls until the session is neither connecting nor running a statement, or
// `limit` passed; true when it got there.
bool wait_idle(Session& s, std::chrono::seconds limit = 60s) {
  // Each pass polls the worker's answers and then checks three conditions. outstanding() must also
  // reach 0, so a request that ends neither connecting nor running is still waited for.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    s.poll();
    if (!s.connecting() && !s.running() && s.worker().outstanding() == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

ConnectionConfig server(EngineKind engine) {
  std::optional<ConnectionConfig> config = test_server_config(engine);
  // Throws, so a missing test server fails the test instead of going on with an empty config.
  if (!config) throw std::runtime_error("no test server");
  config->id = Uuid::random();
  return *config;
}

void run_ok(Session& s, const std::string& sql) {
  s.run(sql);
  ASSERT_TRUE(wait_idle(s)) << sql;
  ASSERT_NE(s.status().kind, Kind::Failed) << sql << ": " << s.status().message;
}

// A transaction of the previous session that locks a table must not hold up
// the next one: reconnecting closes (and so rolls back) the old session
// before the new one reads its catalog.
TEST(SessionServers, ReconnectingPastALockCompletes) {
  const struct {
    EngineKind engine;
    const char* lock;
  } cases[] = {
      {EngineKind::PostgreSQL, "LOCK TABLE locked_one IN ACCESS EXCLUSIVE MODE"},
      {EngineKind::MySQL, "LOCK TABLES locked_one WRITE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(engine_label(c.engine)));
    const ConnectionConfig config = server(c.engine);
    auto s = std::make_unique<Session>();
    s->replace_connections({config});
    s->connect_active();
    ASSERT_TRUE(wait_idle(*s));
    run_ok(*s, "DROP TABLE IF EXISTS locked_one");
    run_ok(*s, "CREATE TABLE locked_one (x INTEGER)");
    run_ok(*s, "INSERT INTO locked_one VALUES (1), (2)");
    // PostgreSQL's LOCK TABLE only holds inside a transaction, so one is opened first. MySQL's
    // LOCK TABLES needs none.
    if (c.engine == EngineKind::PostgreSQL) run_ok(*s, "BEGIN");
    run_ok(*s, c.lock);
    // Reconnecting while the lock is held is the case being checked.
    s->connect_active();
    ASSERT_TRUE(wait_idle(*s)) << "the new catalog waited for the old session's lock";
    EXPECT_TRUE(s->connected()) << s->status().message;
    EXPECT_FALSE(s->in_transaction());
    ASSERT_TRUE(s->catalog().find(
        c.engine == EngineKind::MySQL ? s->catalog().schemas[0].name : std::string("public"),
        "locked_one"));
    run_ok(*s, "DROP TABLE locked_one");
    // Dropping the session must also not wait on the servers for long.
    const auto closing = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
  }
}

// A session the server ended is reopened by the next statement when no
// transaction was open; inside one, the user is told it is gone.
TEST(SessionServers, ALostConnectionIsReopenedByTheNextRun) {
  const struct {
    EngineKind engine;
    const char* own_id;
    const char* kill;  // around the id
    const char* kill_end;
  } cases[] = {
      {EngineKind::PostgreSQL, "SELECT pg_backend_pid()", "SELECT pg_terminate_backend(", ")"},
      {EngineKind::MySQL, "SELECT CONNECTION_ID()", "KILL CONNECTION ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(engine_label(c.engine)));
    const ConnectionConfig config = server(c.engine);
    Session s, killer;
    s.replace_connections({config});
    s.connect_active();
    killer.replace_connections({config});
    killer.connect_active();
    ASSERT_TRUE(wait_idle(s) && wait_idle(killer));
    // Ends s from a second session using the server's own id for it. The sleep gives the server
    // time to close the socket.
    const auto end_session = [&] {
      run_ok(s, c.own_id);
      const std::string id = display_text(s.query_result()->rows.at(0).at(0));
      run_ok(killer, std::string(c.kill) + id + c.kill_end);
      std::this_thread::sleep_for(200ms);  // the server closes the socket
    };

    end_session();
    // Outside a transaction the next statement reopens the session and runs, and the status
    // mentions the reconnect.
    run_ok(s, "SELECT 7");
    EXPECT_TRUE(s.status().message.starts_with("Reconnected to test server \u00b7 1 rows"))
        << s.status().message;
    EXPECT_TRUE(s.connections()[0].connected);

    run_ok(s, "BEGIN");
    end_session();
    // Inside a transaction the statement is not retried: the session reports the loss, leaves the
    // transaction and marks the entry disconnected.
    s.run("SELECT 8");
    ASSERT_TRUE(wait_idle(s));
    EXPECT_EQ(s.status(), SessionStatus::failed(LOST_IN_TRANSACTION));
    EXPECT_FALSE(s.connections()[0].connected) << "the dot no longer says connected";
    EXPECT_FALSE(s.in_transaction());
    // The next statement reopens the session.
    run_ok(s, "SELECT 9");
    EXPECT_TRUE(s.connections()[0].connected);

    // A plan is asked like a statement: the lost session is reopened for it.
    end_session();
    const Generation plans = s.plan_generation();
    // An explain is sent like a statement, so a lost session is reopened for it as well, and
    // plan_generation advances.
    s.explain("SELECT 10", false);
    ASSERT_TRUE(wait_idle(s));
    EXPECT_EQ(s.plan_generation(), plans + 1) << s.status().message;
    EXPECT_NE(s.status().kind, SessionStatus::Kind::Failed) << s.status().message;
  }
}

}  // namespace
}  // namespace db_client
