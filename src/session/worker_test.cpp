/*
 * Tests drive WorkerHandle, which answers requests on its own thread, named "db-worker". send
 * queues a request and raises outstanding(). poll() returns whatever answers are ready without
 * waiting. settle() returns every outstanding answer in request order. Each query carries a
 * connection id and a generation, and cancel(id, generation) works through a shared CancelSlot
 * that holds the statement being opened or run. Pure tests pin down keeps_schema and only_reads,
 * while the WorkerServers test needs live PostgreSQL and MySQL servers from test_server_config.
 */
#include "session/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "engines/sample_db.h"
#include "engines/test_servers.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

// Never ends on its own: only an interrupt stops it.
constexpr const char* ENDLESS =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

// Each call draws a fresh random id, so two configs built from the same path are still different
// connections. ":memory:" passes through as the file path.
ConnectionConfig sqlite_file(std::string path) {
  ConnectionConfig config;
  config.id = Uuid::random();
  config.name = "file";
  config.engine = EngineKind::SQLite;
  config.file_path = std::move(path);
  config.create_file = true;
  return config;
}

// The process id keeps parallel test processes apart. Removing the file first keeps a leftover
// from an earlier run from bringing back table t, which would make DropRunsEveryQueuedRequest's
// CREATE TABLE fail.
std::string temp_db(const char* tag) {
  const std::string path =
      ::testing::TempDir() + "/dbc_worker_" + tag + "_" + std::to_string(::getpid()) + ".db";
  std::filesystem::remove(path);
  return path;
}

// Throws instead of returning null, so a response of the wrong kind fails the test rather than
// dereferencing null.
template <class T>
const T& as(const WorkerResponse& r) {
  const T* p = std::get_if<T>(&r);
  if (p == nullptr) throw std::runtime_error("unexpected response kind");
  return *p;
}

void wait_until_running(WorkerHandle& worker) {
  // Checks up to 5000 times at 1 ms, about five seconds. A fatal ASSERT inside a void helper only
  // returns from the helper, so the calling test goes on after a timeout.
  for (int i = 0; i < 5000 && !worker.statement_running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(worker.statement_running());
}

// With no ConnectRequest sent, every request still gets an answer that echoes its connection id
// and generation, and settle drains outstanding to zero.
TEST(Worker, RequestsWithoutLiveConnection) {
  WorkerHandle worker;
  const Uuid id = Uuid::random();
  worker.send(RunQueryRequest{"SELECT 1", id, 7});
  worker.send(BrowseTableRequest{"main", "t", id, 100, 0});
  EXPECT_EQ(worker.outstanding(), 2u);
  auto responses = worker.settle();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(worker.outstanding(), 0u);
  const auto& finished = as<QueryFinishedResponse>(responses[0]);
  EXPECT_EQ(finished.outcome.error(), "No live connection");
  EXPECT_EQ(finished.connection_id, id);
  EXPECT_EQ(finished.generation, 7u);
  EXPECT_FALSE(finished.catalog_follows);
  const auto& page = as<TablePageResponse>(responses[1]);
  EXPECT_EQ(page.outcome.error(), "No live connection");
  EXPECT_EQ(page.relation, "t");
  // It never filled the slot, so there is nothing to cancel.
  EXPECT_FALSE(worker.cancel(id, 7));
}

TEST(Worker, SettleKeepsRequestOrderAndReadsTheCatalogAfterTheAnswer) {
  WorkerHandle worker;
  const ConnectionConfig sample = sample_connection();
  worker.send(ConnectRequest{sample});
  worker.send(RunQueryRequest{"SELECT * FROM genres", sample.id, 1});
  worker.send(RunQueryRequest{"DELETE FROM invoices WHERE customer_id = 1", sample.id, 2});
  worker.send(RunQueryRequest{"SELEC nonsense", sample.id, 3});
  worker.send(BrowseTableRequest{"main", "invoices", sample.id, 100, 0});
  auto responses = worker.settle();
  // Five requests yield six answers, because the DELETE adds a CatalogRefreshedResponse after its
  // own answer.
  ASSERT_EQ(responses.size(), 6u);
  EXPECT_EQ(worker.outstanding(), 0u);
  const auto& connected = as<ConnectedResponse>(responses[0]);
  EXPECT_EQ(connected.name, "Sample \u00b7 chinook");
  EXPECT_EQ(connected.connection_id, sample.id);
  // The sample holds 7 invoices, and the DELETE removes customer 1's 2 of them, so the refreshed
  // catalog shows 5 and the later browse returns 5 rows.
  EXPECT_EQ(connected.catalog.find("main", "invoices")->row_count, 7);

  const auto& select = as<QueryFinishedResponse>(responses[1]);
  ASSERT_TRUE(select.outcome);
  EXPECT_EQ(select.outcome->rows.size(), 6u);
  EXPECT_FALSE(select.catalog_follows);

  // The DELETE's answer comes first; the catalog (an in-memory database
  // counts its rows with it) follows, and only it ends the request.
  const auto& deleted = as<QueryFinishedResponse>(responses[2]);
  ASSERT_TRUE(deleted.outcome);
  EXPECT_EQ(deleted.outcome->affected_rows, 2u);
  EXPECT_TRUE(deleted.catalog_follows);
  const auto& refreshed = as<CatalogRefreshedResponse>(responses[3]);
  ASSERT_TRUE(refreshed.catalog);
  EXPECT_EQ(refreshed.catalog->find("main", "invoices")->row_count, 5);

  // A syntax error still produces a QueryFinishedResponse carrying its generation, and no catalog
  // refresh follows it.
  const auto& failed = as<QueryFinishedResponse>(responses[4]);
  EXPECT_FALSE(failed.outcome);
  EXPECT_FALSE(failed.catalog_follows);
  EXPECT_EQ(failed.generation, 3u);

  const auto& page = as<TablePageResponse>(responses[5]);
  ASSERT_TRUE(page.outcome);
  EXPECT_EQ(page.outcome->rows.size(), 5u);
}

TEST(Worker, OnlyStatementsThatMayChangeTheSchemaReadTheCatalogAgain) {
  const struct {
    const char* sql;
    bool keeps;
  } cases[] = {
      {"insert into t values (1)", true},
      {"  -- note\nUPDATE t SET a = 1", true},
      {"/* x */ DELETE FROM t", true},
      {"BEGIN", true},
      {"SET search_path = x", true},
      {"CREATE TABLE t (a int)", false},
      {"ALTER TABLE t ADD b int", false},
      {"DROP VIEW v", false},
      {"COMMIT", false},
      {"ROLLBACK", false},
      {"USE shop", false},
      {"DO $$ BEGIN CREATE TABLE x (); END $$", false},
      {"CALL p()", false},
      {"/*!40101 CREATE TABLE t (a int) */", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps_schema(c.sql), c.keeps) << c.sql;
}

// Only a statement that reads may be interrupted once nobody wants its rest.
TEST(Worker, OnlyReadingStatementsMayBeInterrupted) {
  // reads is false wherever something may write: EXPLAIN ANALYZE runs its DELETE, a WITH can hold
  // a DELETE, and a second statement can follow a SELECT.
  const struct {
    const char* sql;
    bool reads;
  } cases[] = {
      {"SELECT * FROM t", true},
      {"  -- note\nwith x AS (SELECT 1) SELECT * FROM x", true},
      {"VALUES (1)", true},
      {"SHOW TABLES", true},
      {"CALL p()", false},
      {"DO $$ BEGIN PERFORM 1; END $$", false},
      {"EXECUTE stmt", false},
      {"EXPLAIN ANALYZE DELETE FROM t", false},
      {"INSERT INTO t SELECT 1 RETURNING *", false},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {"SELECT 1; DELETE FROM t", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(only_reads(c.sql), c.reads) << c.sql;
}

TEST(Worker, BadInputKeepsTheWorkerServing) {
  WorkerHandle worker;
  const ConnectionConfig good = sqlite_file(":memory:");
  // The three bad inputs are an empty path, a directory, and a file in a directory that does not
  // exist. Only the empty path has a fixed message.
  const ConnectionConfig cases[] = {sqlite_file(""), sqlite_file(::testing::TempDir()),
                                    sqlite_file("/nonexistent-dir/x/y.db")};
  worker.send(ConnectRequest{good});
  for (const auto& bad : cases) worker.send(ConnectRequest{bad});
  worker.send(RunQueryRequest{"SELECT 1", good.id, 1});
  worker.send(ConnectRequest{good});
  // Both the cast value and the column name are invalid UTF-8. The worker answers with U+FFFD in
  // their place instead of failing the query.
  worker.send(RunQueryRequest{"SELECT CAST(x'ff' AS TEXT) AS \"\xfe\"", good.id, 2});
  auto responses = worker.settle();
  // That is seven answers: the good connect, three failures, the query, the reconnect, and the
  // second query.
  ASSERT_EQ(responses.size(), 7u);
  EXPECT_EQ(as<ConnectFailedResponse>(responses[1]).message, "Choose a SQLite database file.");
  EXPECT_FALSE(as<ConnectFailedResponse>(responses[2]).message.empty());
  EXPECT_FALSE(as<ConnectFailedResponse>(responses[3]).message.empty());
  // A failed connect after a good one leaves nothing live.
  EXPECT_EQ(as<QueryFinishedResponse>(responses[4]).outcome.error(), "No live connection");
  const auto& lossy = as<QueryFinishedResponse>(responses[6]);
  ASSERT_TRUE(lossy.outcome) << lossy.outcome.error();
  EXPECT_EQ(lossy.outcome->columns[0], "\uFFFD");
  EXPECT_EQ(lossy.outcome->rows[0][0], CellValue(std::string("\uFFFD")));
}

TEST(Worker, PollNeverBlocksAndThreadIsNamed) {
  WorkerHandle worker;
  // With nothing queued, poll returns at once with no answers.
  EXPECT_TRUE(worker.poll().empty());
  worker.send(ConnectRequest{sqlite_file(":memory:")});
  std::vector<WorkerResponse> got;
  for (int i = 0; i < 5000 && got.empty(); ++i) {
    got = worker.poll();
    if (got.empty()) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(worker.outstanding(), 0u);
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "db-worker";
  }
  EXPECT_TRUE(named);
}

TEST(Worker, SendsAfterTheWorkerEndedVanish) {
  WorkerHandle worker;
  worker.send(ShutdownRequest{});
  // Shutdown gets no answer, and after it ends, later sends are neither counted nor answered.
  EXPECT_TRUE(worker.settle().empty());
  EXPECT_EQ(worker.outstanding(), 0u);
  worker.send(RunQueryRequest{"SELECT 1", Uuid::random(), 1});
  EXPECT_EQ(worker.outstanding(), 0u);
  EXPECT_TRUE(worker.poll().empty());
}

TEST(Worker, CancelInterruptsOnlyTheNamedStatement) {
  WorkerHandle worker;
  const ConnectionConfig db = sqlite_file(":memory:");
  worker.send(ConnectRequest{db});
  (void)worker.settle();
  worker.send(RunQueryRequest{ENDLESS, db.id, 5});
  wait_until_running(worker);
  // A cancel only acts when both id and generation match the running statement, so generation 4
  // and a random id leave it alone.
  EXPECT_FALSE(worker.cancel(db.id, 4));
  EXPECT_FALSE(worker.cancel(Uuid::random(), 5));
  const auto fired = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker.cancel(db.id, 5));
  auto responses = worker.settle();
  const auto stopped = std::chrono::steady_clock::now() - fired;
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(as<QueryFinishedResponse>(responses[0]).outcome.error(), "interrupted");
  EXPECT_LT(stopped, 2s);  // a few ms in practice; generous for sanitizer builds
  EXPECT_FALSE(worker.statement_running());
  // Once the answer is settled the slot is empty, so the same cancel now returns false.
  EXPECT_FALSE(worker.cancel(db.id, 5));
  // The connection serves the next statement.
  worker.send(RunQueryRequest{"SELECT 1", db.id, 6});
  EXPECT_TRUE(as<QueryFinishedResponse>(worker.settle()[0]).outcome);
}

TEST(Worker, ACancelBeforeTheStatementStartsKeepsItFromRunning) {
  WorkerHandle worker;
  const ConnectionConfig db = sqlite_file(":memory:");
  worker.send(ConnectRequest{db});
  (void)worker.settle();
  worker.send(RunQueryRequest{ENDLESS, db.id, 1});
  worker.send(RunQueryRequest{"CREATE TABLE later (x)", db.id, 2});
  wait_until_running(worker);
  // A queued statement can be cancelled ahead of time: cancel returns true although it has not
  // started.
  EXPECT_TRUE(worker.cancel(db.id, 2)) << "queued: it will not run";
  EXPECT_TRUE(worker.cancel(db.id, 1));
  auto responses = worker.settle();
  ASSERT_EQ(responses.size(), 2u);
  // The running statement is interrupted, or, when the cancel came while it
  // was still being set up, never started.
  const auto& first = as<QueryFinishedResponse>(responses[0]);
  ASSERT_FALSE(first.outcome);
  EXPECT_TRUE(first.outcome.error() == "interrupted" ||
              first.outcome.error() == "Query cancelled before it started")
      << first.outcome.error();
  EXPECT_EQ(as<QueryFinishedResponse>(responses[1]).outcome.error(),
            "Query cancelled before it started");
  // A count of 0 shows the cancelled CREATE TABLE never ran.
  worker.send(RunQueryRequest{"SELECT count(*) FROM sqlite_master WHERE name = 'later'", db.id, 3});
  const auto after = worker.settle();
  const auto& count = as<QueryFinishedResponse>(after.at(0));
  ASSERT_TRUE(count.outcome) << count.outcome.error();
  EXPECT_EQ(display_text(count.outcome->rows[0][0]), "0");
}

// Cancelling a queued statement and then the one still opening its
// connection keeps both from running (the second cancel once replaced the
// first, and the queued statement ran).
TEST(Worker, EveryStatementCancelledBeforeItStartsStaysCancelled) {
  auto slot = std::make_shared<CancelSlot>();
  const Uuid id = Uuid::random();
  // A null handle stands for a statement that is still opening its connection.
  ASSERT_TRUE(slot->fill({nullptr, id, 1}));
  EXPECT_TRUE(slot->cancel(id, 2));
  EXPECT_TRUE(slot->cancel(id, 1));
  // Both earlier cancels are remembered, so generations 1 and 2 are refused when they try to fill
  // the slot, while generation 3 is free to run.
  EXPECT_FALSE(slot->fill({nullptr, id, 1}));
  EXPECT_FALSE(slot->fill({nullptr, id, 2}));
  EXPECT_TRUE(slot->fill({nullptr, id, 3}));
}

// Dropping the worker cancels the statement in its slot: fired when it
// runs, and kept from starting when it is still opening its connection
// (the drop once found no handle there, and the statement then ran for
// good while the drop waited out its limit).
TEST(Worker, CancelCurrentStopsTheStatementWhereverItIs) {
  class Counting final : public CancelHandle {
   public:
    // Counts each fire and calls delivered, if one is given, just as a real handle would report
    // delivery.
    void cancel(std::function<void()> delivered) override {
      ++fired;
      if (delivered) delivered();
    }
    int fired = 0;
  };
  auto slot = std::make_shared<CancelSlot>();
  const Uuid id = Uuid::random();
  auto handle = std::make_shared<Counting>();
  ASSERT_TRUE(slot->fill({nullptr, id, 1}));  // opening its connection
  slot->cancel_current();
  // The cancel made while the statement was opening stops the same statement from filling the slot
  // later, and the handle is never fired.
  EXPECT_FALSE(slot->fill({handle, id, 1}));
  EXPECT_EQ(handle->fired, 0);
  ASSERT_TRUE(slot->fill({handle, id, 2}));  // running
  slot->cancel_current();
  EXPECT_EQ(handle->fired, 1);
  // finish empties the slot, so the next cancel_current finds nothing and generation 3 fills
  // normally.
  EXPECT_TRUE(slot->finish(id, 2));
  slot->cancel_current();  // nothing in the slot: nothing happens
  EXPECT_TRUE(slot->fill({handle, id, 3}));
  EXPECT_EQ(handle->fired, 1);
}

// A cancel acts on the server's whole session: one that reaches the server
// just after its statement ended must not stop the statement that follows.
TEST(WorkerServers, ALateCancelLeavesTheNextStatementAlone) {
  const struct {
    EngineKind engine;
    const char* short_statement;  // ends about when the cancel goes out
    const char* next_statement;   // must answer 0 (MySQL's SLEEP answers 1 when killed)
  } cases[] = {
      {EngineKind::PostgreSQL, "SELECT pg_sleep(0.05)", "SELECT 0 FROM pg_sleep(0.3)"},
      {EngineKind::MySQL, "SELECT SLEEP(0.05)", "SELECT SLEEP(0.3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(engine_label(c.engine)));
    std::optional<ConnectionConfig> config = test_server_config(c.engine);
    ASSERT_TRUE(config);
    config->id = Uuid::random();
    WorkerHandle worker;
    worker.send(ConnectRequest{*config});
    auto connected = worker.settle();
    ASSERT_TRUE(std::holds_alternative<ConnectedResponse>(connected.at(0)));
    Generation generation = 0;
    // Each round uses two new generations, 1 and 2, then 3 and 4, and so on, so a cancel for an
    // earlier round can never name a later statement.
    for (int round = 0; round < 8; ++round) {
      const Generation first = ++generation;
      worker.send(RunQueryRequest{c.short_statement, config->id, first});
      worker.send(RunQueryRequest{c.next_statement, config->id, ++generation});
      wait_until_running(worker);
      // Around the end of the short statement, a little earlier or later
      // each round.
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + 3 * round));
      (void)worker.cancel(config->id, first);
      auto responses = worker.settle();
      ASSERT_EQ(responses.size(), 2u);
      const auto& next = as<QueryFinishedResponse>(responses[1]);
      ASSERT_TRUE(next.outcome) << "round " << round << ": " << next.outcome.error();
      EXPECT_EQ(display_text(next.outcome->rows.at(0).at(0)), "0") << "round " << round;
    }
  }
}

TEST(Worker, DropRunsEveryQueuedRequest) {
  const std::string path = temp_db("queued");
  {
    WorkerHandle worker;
    const ConnectionConfig db = sqlite_file(path);
    worker.send(ConnectRequest{db});
    // Without a sync per INSERT the 48 of them end well before the drop's
    // wait gives up, however loaded the machine.
    worker.send(RunQueryRequest{"PRAGMA synchronous = OFF", db.id, 1});
    worker.send(RunQueryRequest{"CREATE TABLE t (x INTEGER)", db.id, 2});
    // Generations 3 through 50 make 48 INSERTs, the count the check expects.
    for (Generation g = 3; g < 51; ++g) {
      worker.send(RunQueryRequest{"INSERT INTO t VALUES (1)", db.id, g});
    }
  }
  WorkerHandle check;
  const ConnectionConfig db = sqlite_file(path);
  check.send(ConnectRequest{db});
  check.send(RunQueryRequest{"SELECT count(*) FROM t", db.id, 1});
  auto responses = check.settle();
  ASSERT_EQ(responses.size(), 2u);
  const auto& count = as<QueryFinishedResponse>(responses[1]);
  ASSERT_TRUE(count.outcome) << count.outcome.error();
  EXPECT_EQ(display_text(count.outcome->rows[0][0]), "48");
  std::filesystem::remove(path);
}

TEST(Worker, DropInterruptsTheRunningStatement) {
  std::chrono::steady_clock::duration took{};
  {
    // spawn returns an owning pointer, so reset() below destroys the worker at a moment the test
    // can time.
    auto worker = WorkerHandle::spawn();
    const ConnectionConfig db = sqlite_file(":memory:");
    worker->send(ConnectRequest{db});
    worker->send(RunQueryRequest{ENDLESS, db.id, 1});
    wait_until_running(*worker);
    const auto start = std::chrono::steady_clock::now();
    worker.reset();
    took = std::chrono::steady_clock::now() - start;
  }
  // Without the interrupt the drop would wait out the join limit.
  EXPECT_LT(took, WorkerHandle::JOIN_LIMIT - 500ms);
}

}  // namespace
}  // namespace db_client
