// The MySQL engine against the throwaway MariaDB server of the test scripts
// (DBC_MY_HOST, _PORT, _USER, _PASSWORD, _DATABASE). Without them every test
// here fails: nothing is skipped. Each test works in a database of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "engines/contract_test_cases.h"
#include "engines/engine.h"
#include "engines/engine_mysql.h"
#include "engines/mysql_client.h"
#include "engines/reference_client.h"
#include "engines/test_servers.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

// Reduces a cell to its displayed text, the form compared against the mariadb client's output and
// used to pass connection ids back into SQL.
std::string text(const CellValue& cell) {
  return display_text(cell);
}

// Fixture behind every test group here through aliases: SetUp reads the server configuration,
// fresh_database records each database it creates, and TearDown drops them all from a separate
// admin session.
class MySqlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<ConnectionConfig> config = test_server_config(EngineKind::MySQL);
    // A fatal failure in SetUp keeps gtest from running the test body, so each test reports the
    // missing variables instead of running without a configuration.
    ASSERT_TRUE(config) << "DBC_MY_* are not set: run the tests under scripts/with-servers";
    config_ = *config;
  }

  void TearDown() override {
    // Tests that never called fresh_database skip opening an admin session.
    if (created_.empty()) return;
    std::unique_ptr<LiveConnection> admin = open(config_);
    // The databases are then left in place; open has already recorded the connect failure.
    if (!admin) return;
    // IF EXISTS and ignored results: FailingCancelIsIgnored drops its own database early, and
    // teardown must not fail over that.
    for (const std::string& name : created_) {
      (void)admin->run_statement("DROP DATABASE IF EXISTS " + name);
    }
  }

  std::unique_ptr<LiveConnection> open(const ConnectionConfig& config) {
    // A connect failure is recorded as non-fatal and null is returned, so each caller decides with
    // ASSERT_TRUE whether to stop.
    Result<std::unique_ptr<LiveConnection>> c = connect(config);
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : nullptr;
  }

  // A connection to a new, empty database of this test, dropped afterwards.
  std::unique_ptr<LiveConnection> fresh_database(std::string_view suffix) {
    // The process id keeps concurrent test processes apart and the suffix keeps tests of one
    // process apart, e.g. suffix conv in process 4242 gives dbc_my_conv_4242.
    const std::string name =
        "dbc_my_" + std::string(suffix) + "_" + std::to_string(static_cast<long>(getpid()));
    std::unique_ptr<LiveConnection> admin = open(config_);
    if (!admin) return nullptr;
    // Clears a database of the same name left by an earlier run before creating it afresh.
    run(*admin, "DROP DATABASE IF EXISTS " + name);
    run(*admin, "CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
    // Recorded before the connection is opened, so TearDown drops it even if opening it fails.
    created_.push_back(name);
    ConnectionConfig config = config_;
    config.database = name;
    // database_ keeps only the latest name; tests build expected error texts and browse_rows or
    // count_rows arguments from it.
    database_ = name;
    return open(config);
  }

  // On failure the SQL and error are recorded and an empty QueryResult is returned, so the test
  // goes on and later checks on the result fail instead.
  QueryResult run(LiveConnection& c, std::string_view sql) {
    Result<QueryResult> r = c.run_statement(sql);
    EXPECT_TRUE(r) << sql << "\n" << r.error();
    return r ? std::move(*r) : QueryResult{};
  }

  // Waits (at most 10 s) until session `id` is inside SELECT SLEEP(…).
  void wait_until_sleeping(const std::string& id) {
    // A separate session polls the process list, because the watched session is blocked inside its
    // own statement.
    std::unique_ptr<LiveConnection> watcher = open(config_);
    // 500 polls 20 ms apart give the 10 s bound; a null watcher skips the loop and goes straight
    // to the failure.
    for (int i = 0; i < 500 && watcher; ++i) {
      Result<QueryResult> r = watcher->run_statement(
          "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id +
          " AND info LIKE 'SELECT SLEEP%'");
      // The count becomes 1 only once the session's current statement text begins with SELECT
      // SLEEP, so a kill sent afterwards lands on the sleep and not on an earlier statement.
      if (r && !r->rows.empty() && r->rows[0][0] == CellValue(std::int64_t{1})) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "session " << id << " never started sleeping";
  }

  ConnectionConfig config_;
  std::string database_;
  std::vector<std::string> created_;
};

// ---- The engine contract ----------------------------------------------------------

// A statement returning the integers 1..count (in no particular order) in a
// column named i, with `select_list` evaluated per row. A cross join of digit
// tables rather than a recursive common table expression: MySQL stops
// recursion after cte_max_recursion_depth rounds (1000 by default).
std::string numbers(std::string_view select_list, int count) {
  // Starting the sum at 1 shifts the digit combinations 0..10^k-1 to the numbers 1..10^k.
  std::string sum = "1";
  std::string tables;
  int digit = 0;
  // One digit table per power of ten below count, and at least one: count 1500 adds d0..d3 (places
  // 1, 10, 100, 1000) and stops at 10000; count 1 still adds d0.
  for (long long place = 1; digit == 0 || place < count; place *= 10, ++digit) {
    const std::string table = std::string("d").append(std::to_string(digit));
    sum.append(" + ").append(std::to_string(place)).append(" * ").append(table).append(".v");
    // Every digit is another alias of the same ten-row table d, so k aliases cross join to 10^k
    // rows.
    tables += (digit ? ", d " : "d ") + table;
  }
  // The WHERE trims the power of ten down to count, e.g. 10000 generated rows to 1500; select_list
  // is evaluated once per remaining row and may use i.
  return "WITH d(v) AS (SELECT 0 UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 "
         "UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 "
         "UNION ALL SELECT 8 UNION ALL SELECT 9), n(i) AS (SELECT " +
         sum + " FROM " + tables + ") SELECT " + std::string(select_list) +
         " FROM n WHERE i <= " + std::to_string(count);
}

// Gives the shared contract cases this engine's SQL for generating rows and repeating a string,
// e.g. repeat("x", 3) yields REPEAT('x', 3); the character is placed inside single quotes exactly
// as given.
contract::Dialect mysql_dialect() {
  contract::Dialect d;
  d.rows = numbers;
  d.repeat = [](std::string_view character, int count) {
    return "REPEAT('" + std::string(character) + "', " + std::to_string(count) + ")";
  };
  return d;
}

using MySqlContract = MySqlServer;

// Runs the engine-independent contract cases on a session to the configured database.
TEST_F(MySqlContract, SharedCases) {
  std::unique_ptr<LiveConnection> c = open(config_);
  ASSERT_TRUE(c);
  contract::run_contract(*c, mysql_dialect());
}

// ---- Statements ----------------------------------------------------------------------

using MySqlStatements = MySqlServer;

// One column per conversion path: a small integer, an exact decimal, an unsigned 64-bit integer, a
// date-time, both floating types and a binary string.
constexpr const char* CONVERSION_TABLE =
    "CREATE TABLE conv (label VARCHAR(20) PRIMARY KEY, flag TINYINT(1), amount DECIMAL(10,2), "
    "big BIGINT UNSIGNED, moment DATETIME, f FLOAT, d DOUBLE, bin VARBINARY(10))";
// The first two rows sit at range edges, the unsigned maximum beyond int64 and the signed maximum
// within it; the third row is NULL in every column except the key.
constexpr const char* CONVERSION_ROWS =
    "INSERT INTO conv VALUES "
    "('values', 1, 10.50, 18446744073709551615, '2024-01-31 12:00:00', 1.5, 2.25, 'abc'), "
    "('binary', 0, -3.00, 9223372036854775807, '2024-02-29 00:00:00', -0.5, 1e300, X'FF00FE'), "
    "('nulls', NULL, NULL, NULL, NULL, NULL, NULL, NULL)";

// Goes through run_statement's streamed text protocol; the expected rows fix which column types
// arrive as integers, doubles, text or byte values.
TEST_F(MySqlStatements, ValuesConvertByColumnType) {
  std::unique_ptr<LiveConnection> c = fresh_database("conv");
  ASSERT_TRUE(c);
  run(*c, CONVERSION_TABLE);
  const QueryResult inserted = run(*c, CONVERSION_ROWS);
  // The three inserted rows are counted as affected, and an INSERT yields no result set.
  EXPECT_EQ(inserted.affected_rows, 3u);
  EXPECT_FALSE(inserted.has_result_set);

  // ORDER BY FIELD fixes the row order to the listed labels, which the indexed checks below rely
  // on.
  const QueryResult r = run(*c,
                            "SELECT label, flag, amount, big, moment, f, d, bin, 7 AS seven "
                            "FROM conv ORDER BY FIELD(label, 'values', 'binary', 'nulls')");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"label", "flag", "amount", "big", "moment", "f",
                                                 "d", "bin", "seven"}));
  ASSERT_EQ(r.rows.size(), 3u);
  // DECIMAL and DATETIME come back as text with their exact digits and format, and the unsigned
  // maximum stays text because it does not fit int64.
  const Row expected_values = {std::string("values"),
                               std::int64_t{1},
                               std::string("10.50"),
                               std::string("18446744073709551615"),
                               std::string("2024-01-31 12:00:00"),
                               1.5,
                               2.25,
                               std::string("abc"),
                               std::int64_t{7}};
  EXPECT_EQ(r.rows[0], expected_values);
  // Here the BIGINT UNSIGNED value fits int64 and arrives as an integer, and the binary column
  // arrives as a BytesValue holding the three raw bytes.
  const Row expected_binary = {std::string("binary"),
                               std::int64_t{0},
                               std::string("-3.00"),
                               std::int64_t{9223372036854775807},
                               std::string("2024-02-29 00:00:00"),
                               -0.5,
                               1e300,
                               BytesValue{3, std::string("\xff\x00\xfe", 3)},
                               std::int64_t{7}};
  EXPECT_EQ(r.rows[1], expected_binary);
  // Index 0 is the key label and index 8 the constant seven; only indexes 1 to 7 come from the
  // NULL row.
  for (std::size_t i = 1; i < 8; ++i) EXPECT_TRUE(is_null(r.rows[2][i])) << i;
  // Byte values display as their length in guillemets rather than their contents.
  EXPECT_EQ(text(r.rows[1][7]), "\u00ab3 bytes\u00bb");
}

// Same data through mysql::PreparedQuery on a separate session; the options need the test database
// set because the configuration names a different one.
TEST_F(MySqlStatements, PreparedResultsArriveTyped) {
  std::unique_ptr<LiveConnection> c = fresh_database("typed");
  ASSERT_TRUE(c);
  run(*c, CONVERSION_TABLE);
  run(*c, CONVERSION_ROWS);

  mysql::ConnectOptions options = mysql::options_from_config(config_);
  options.database = database_;
  Result<mysql::Handle> session = mysql::open_session(options);
  ASSERT_TRUE(session) << session.error();
  // Adds expressions checked only on this path: fractional DATETIME(6), DATE, a negative TIME
  // beyond 24 hours, a signed cast and a 20000-character string.
  Result<mysql::PreparedQuery> query = mysql::PreparedQuery::prepare(
      session->get(),
      "SELECT flag, amount, big, moment, f, d, bin, CAST('2024-01-31 12:00:00.5' AS DATETIME(6)), "
      "CAST('2024-01-31' AS DATE), TIME'-30:07:08', CAST(-5 AS SIGNED), REPEAT('y', 20000) "
      "FROM conv WHERE label = ?");
  ASSERT_TRUE(query) << query.error();

  Result<std::vector<Row>> rows = query->run("values");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // The 20000-character string is expected cut to 16384 characters followed by TRUNCATION_MARKER,
  // and DATETIME(6) keeps its six fractional digits.
  const Row expected = {std::int64_t{1},
                        std::string("10.50"),
                        std::string("18446744073709551615"),
                        std::string("2024-01-31 12:00:00"),
                        1.5,
                        2.25,
                        std::string("abc"),
                        std::string("2024-01-31 12:00:00.500000"),
                        std::string("2024-01-31"),
                        std::string("-30:07:08"),
                        std::int64_t{-5},
                        std::string(16384, 'y') + std::string(TRUNCATION_MARKER)};
  EXPECT_EQ(rows->front(), expected);

  // The prepared query is run again with a new parameter; each run returns only the row for that
  // label.
  rows = query->run("binary");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front()[2], CellValue(std::int64_t{9223372036854775807}));
  EXPECT_EQ(rows->front()[6], CellValue(BytesValue{3, std::string("\xff\x00\xfe", 3)}));

  rows = query->run("nulls");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // Only the seven columns read from conv are NULL; the constant expressions after them still have
  // values.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(is_null(rows->front()[i])) << i;
  // A label with no matching row gives an empty vector, not an error.
  rows = query->run("nobody");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
}

TEST_F(MySqlStatements, OnlyTheFirstResultIsReadAndTheSessionGoesOn) {
  std::unique_ptr<LiveConnection> c = fresh_database("results");
  ASSERT_TRUE(c);
  // The procedure returns two results: 1500 generated rows, then one row.
  run(*c, "CREATE PROCEDURE two() BEGIN " + numbers("i", 1500) + "; SELECT 'second' AS s; END");
  // Only the first result is kept, cut at 1000 rows and flagged truncated; the second SELECT's row
  // is read and dropped.
  const QueryResult first = run(*c, "CALL two()");
  EXPECT_EQ(first.columns, std::vector<std::string>{"i"});
  EXPECT_EQ(first.rows.size(), 1000u);
  EXPECT_TRUE(first.truncated);

  // Several statements in one text: the session does not allow them.
  Result<QueryResult> multi = c->run_statement("SELECT 1; SELECT 2");
  // Expected as a server syntax error rather than as two results.
  ASSERT_FALSE(multi);
  EXPECT_TRUE(multi.error().starts_with("ERROR 1064 (42000): You have an error in your SQL syntax"))
      << multi.error();

  // A result stopped at a limit leaves nothing behind either.
  run(*c, numbers("REPEAT('x', 100000)", 800));
  const QueryResult next = run(*c, "SELECT 'next'");
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0][0], CellValue(std::string("next")));

  // A table name containing a backtick, doubled inside the backquoted SQL; browse_rows receives
  // the raw name we`ird and must quote it itself.
  run(*c, "CREATE TABLE `we``ird` (id INT)");
  run(*c, "INSERT INTO `we``ird` VALUES (1), (2), (3)");
  // Two rows after skipping one, so the page is expected to start at id 2.
  Result<QueryResult> page = c->browse_rows(database_, "we`ird", 2, 1);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0][0], CellValue(std::int64_t{2}));
}

// Each failing statement is checked for its error text and error_offset, then a successful
// statement must reset the offset to nullopt.
TEST_F(MySqlStatements, ErrorsAsTheMariadbClientPrintsThem) {
  std::unique_ptr<LiveConnection> c = fresh_database("errors");
  ASSERT_TRUE(c);
  run(*c, "CREATE TABLE t (id INT PRIMARY KEY)");
  run(*c, "INSERT INTO t VALUES (1)");
  const std::string syntax =
      "ERROR 1064 (42000): You have an error in your SQL syntax; check the manual that "
      "corresponds to your MariaDB server version for the right syntax to use near ";
  struct Case {
    std::string sql;
    std::string error;
    std::optional<std::size_t> offset;
  };
  const Case cases[] = {
      {"SELEC 1", syntax + "'SELEC 1' at line 1", 0},
      {"  SELECT 1\nFROM t WHERE", syntax + "'' at line 2", 23},
      {"SELECT * FROM x", "ERROR 1146 (42S02): Table '" + database_ + ".x' doesn't exist",
       std::nullopt},
      {"INSERT INTO t VALUES (1)", "ERROR 1062 (23000): Duplicate entry '1' for key 'PRIMARY'",
       std::nullopt},
      {std::string("DELETE FROM t\0 WHERE id = 1", 27),
       "The SQL text contains a NUL character at line 1, column 14; it was not run.", 13},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    Result<QueryResult> r = c->run_statement(k.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(c->error_offset(), k.offset);
    // After each failure the single inserted row is still the only one, so nothing failed halfway.
    EXPECT_EQ(run(*c, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue(std::int64_t{1}));
    EXPECT_EQ(c->error_offset(), std::nullopt);
  }

  // A procedure whose next statement fails: its first result shows, with the
  // error, whether or not the limits cut it.
  run(*c, "CREATE PROCEDURE few() BEGIN SELECT 1 AS i; SELECT * FROM missing; END");
  run(*c, "CREATE PROCEDURE many() BEGIN " + numbers("i", 1500) + "; SELECT * FROM missing; END");
  const std::string missing = "ERROR 1146 (42S02): Table '" + database_ + ".missing' doesn't exist";
  // The failing second statement does not fail the call: its error arrives in QueryResult::error
  // next to the first result's row.
  const QueryResult few = run(*c, "CALL few()");
  EXPECT_EQ(few.rows.size(), 1u);
  EXPECT_FALSE(few.truncated);
  EXPECT_EQ(few.error, missing);
  // Even with the first result cut at 1000 rows, the later statement is still reached and its
  // error reported.
  const QueryResult many = run(*c, "CALL many()");
  EXPECT_EQ(many.rows.size(), 1000u);
  EXPECT_TRUE(many.truncated);
  EXPECT_EQ(many.error, missing);
  // The session answers normally after both calls.
  EXPECT_EQ(run(*c, "SELECT 2").rows.at(0).at(0), CellValue(std::int64_t{2}));
}

// Every value shows what the mariadb client prints for it, except where the
// program has a form of its own (floating point: the shortest digits that
// read back as the value; binary strings: their length).
TEST_F(MySqlStatements, ValuesAsTheMariadbClientPrintsThem) {
  std::unique_ptr<LiveConnection> c = fresh_database("values");
  ASSERT_TRUE(c);
  run(*c,
      "CREATE TABLE v (z INT(5) ZEROFILL, y YEAR, f FLOAT, d DOUBLE, e ENUM('a', 'b'), "
      "s SET('x', 'y'), j JSON, t TIME(3), dt DATETIME(6), amount DECIMAL(20, 4), b VARBINARY(4))");
  run(*c,
      "INSERT INTO v VALUES (42, 0, 123456.7, 0.1, 'b', 'x,y', '{\"a\": 12345678901234567890123}', "
      "'-30:07:08.5', '2024-02-29 13:14:15.000001', -12.5, X'FF00')");
  struct Case {
    std::string expr;
    std::optional<std::string> own;  // none: what the mariadb client prints
  };
  // Cases with own set mark where this program's form differs; every other expected text is taken
  // from the mariadb client's output for the same query.
  const Case cases[] = {
      {"z", {}},
      {"y", {}},
      {"e", {}},
      {"s", {}},
      {"j", {}},
      {"t", {}},
      {"dt", {}},
      {"amount", {}},
      {"CAST(18446744073709551615 AS UNSIGNED)", {}},
      {"PI()", {}},
      {"0.1 + 0.2", {}},
      {"CAST('2024-01-31' AS DATE)", {}},
      {"NULL", {}},
      {"f", "123457.0"},  // the server's text protocol sends FLOAT with six digits
      {"d", "0.1"},
      {"1e-7", "1e-07"},
      {"CAST(1e23 AS DOUBLE)", "1e+23"},
      {"CAST(3 AS DOUBLE)", "3.0"},
      {"b", "\u00ab2 bytes\u00bb"},
  };
  // All cases go into one SELECT so one row from each side is compared column by column.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + cases[i].expr;
  sql += " FROM v";
  const QueryResult r = run(*c, sql);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].size(), std::size(cases));
  ConnectionConfig server = config_;
  server.database = database_;
  // Runs the same SQL through the reference mariadb client against the test database.
  std::optional<std::vector<std::string>> printed = reference::mariadb_row(server, sql);
  ASSERT_TRUE(printed) << "the mariadb client failed";
  ASSERT_EQ(printed->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Example: case PI() takes whatever the client prints, while case d expects 0.1 regardless of
    // the client.
    const std::string expected = cases[i].own ? *cases[i].own : (*printed)[i];
    EXPECT_EQ(text(r.rows[0][i]), expected) << cases[i].expr;
  }
  // Column 1 is the YEAR holding 0, expected as the text 0000 rather than an integer.
  EXPECT_EQ(r.rows[0][1], CellValue(std::string("0000")));
  // Column 13 is the FLOAT f: it must be a double, so 123457.0 is this program's rendering of the
  // six-digit text the server sends.
  EXPECT_TRUE(std::holds_alternative<double>(r.rows[0][13]));
}

TEST_F(MySqlStatements, TransactionsLiveInTheSession) {
  std::unique_ptr<LiveConnection> c = fresh_database("tx");
  ASSERT_TRUE(c);
  // InnoDB so the ROLLBACK can undo the insert.
  run(*c, "CREATE TABLE t (id INT) ENGINE=InnoDB");
  run(*c, "BEGIN");
  run(*c, "INSERT INTO t VALUES (1)");
  run(*c, "ROLLBACK");
  // A count of 0 shows BEGIN, INSERT and ROLLBACK, sent as separate statements, shared the one
  // server session's transaction.
  EXPECT_EQ(run(*c, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue(std::int64_t{0}));
}

// ---- Catalog ----------------------------------------------------------------------

using MySqlCatalog = MySqlServer;

// Returns a pointer into schema.relations, valid while the catalog lives; nullptr when no relation
// has the name.
const Relation* find(const CatalogSchema& schema, std::string_view name) {
  for (const Relation& r : schema.relations) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TEST_F(MySqlCatalog, FixtureSchema) {
  std::unique_ptr<LiveConnection> c = fresh_database("catalog");
  ASSERT_TRUE(c);
  run(*c, "CREATE TABLE parent (id INT NOT NULL PRIMARY KEY, name VARCHAR(40) DEFAULT 'none')");
  run(*c,
      "CREATE TABLE child (id INT NOT NULL, parent_id INT, a INT, b DECIMAL(10,2) UNSIGNED, "
      "PRIMARY KEY (id), KEY idx_ab (a, b), UNIQUE KEY uniq_b (b), "
      "FOREIGN KEY (parent_id) REFERENCES parent (id)) ENGINE=InnoDB");
  run(*c, "CREATE VIEW v AS SELECT id FROM parent");
  run(*c, "INSERT INTO parent (id) VALUES (1), (2)");
  // A MERGE table over a table that is gone: listed, but counting it fails.
  run(*c, "CREATE TABLE part (x INT) ENGINE=MyISAM");
  run(*c, "CREATE TABLE merged (x INT) ENGINE=MERGE UNION=(part)");
  // After the drop, merged still exists and is listed, but reading its rows fails.
  run(*c, "DROP TABLE part");

  Result<Catalog> catalog = c->load_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  const CatalogSchema& schema = catalog->schemas[0];
  EXPECT_EQ(schema.name, database_);
  std::vector<std::string> names;
  for (const Relation& r : schema.relations) names.push_back(r.name);
  // The expected list is in name order, with the view among the tables.
  EXPECT_EQ(names, (std::vector<std::string>{"child", "merged", "parent", "v"}));

  const Relation* parent = find(schema, "parent");
  ASSERT_TRUE(parent);
  EXPECT_FALSE(parent->is_view);
  // The catalog carries the server's estimate; the exact count is its own call.
  EXPECT_TRUE(!parent->row_count || parent->row_count_estimated);
  // count_rows runs its own query and gives the exact count.
  EXPECT_EQ(c->count_rows(database_, "parent"), 2);
  ASSERT_EQ(parent->structure.columns.size(), 2u);
  const ColumnInfo& id = parent->structure.columns[0];
  EXPECT_EQ(id.name, "id");
  // data_type is the server's column type text, including the display width.
  EXPECT_EQ(id.data_type, "int(11)");
  EXPECT_TRUE(id.not_null);
  EXPECT_TRUE(id.primary_key);
  EXPECT_EQ(id.type_class, TypeClass::Integer);
  const ColumnInfo& name = parent->structure.columns[1];
  EXPECT_FALSE(name.not_null);
  EXPECT_FALSE(name.primary_key);
  // The default is kept as an SQL expression, quotes included.
  EXPECT_EQ(name.default_value, "'none'");
  EXPECT_EQ(name.type_class, TypeClass::Textual);
  EXPECT_EQ(parent->structure.indexes, (std::vector<IndexInfo>{{"PRIMARY", {"id"}, true}}));

  const Relation* child = find(schema, "child");
  ASSERT_TRUE(child);
  EXPECT_EQ(c->count_rows(database_, "child"), 0);
  EXPECT_EQ(child->structure.columns.at(3).data_type, "decimal(10,2) unsigned");
  EXPECT_EQ(child->structure.columns.at(3).type_class, TypeClass::Decimal);
  // A NOT NULL column without a default has none; MariaDB spells the
  // default of a nullable column as the expression NULL.
  EXPECT_FALSE(child->structure.columns.at(0).default_value.has_value());
  EXPECT_EQ(child->structure.columns.at(3).default_value, "NULL");
  EXPECT_EQ(child->structure.foreign_keys,
            (std::vector<ForeignKey>{{"parent_id", "parent", "id"}}));
  std::vector<IndexInfo> indexes = child->structure.indexes;
  // The catalog's index order is not relied upon, so indexes are sorted by name before comparing.
  std::sort(indexes.begin(), indexes.end(),
            [](const IndexInfo& x, const IndexInfo& y) { return x.name < y.name; });
  // The parent_id index is one InnoDB created for the foreign key; the CREATE TABLE names no such
  // index.
  EXPECT_EQ(indexes, (std::vector<IndexInfo>{{"PRIMARY", {"id"}, true},
                                             {"idx_ab", {"a", "b"}, false},
                                             {"parent_id", {"parent_id"}, false},
                                             {"uniq_b", {"b"}, true}}));

  const Relation* view = find(schema, "v");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->is_view);
  // Views carry no row count at all, estimated or exact.
  EXPECT_FALSE(view->row_count.has_value());
  ASSERT_EQ(view->structure.columns.size(), 1u);

  const Relation* merged = find(schema, "merged");
  ASSERT_TRUE(merged);
  EXPECT_FALSE(merged->is_view);
  // The MERGE table over a dropped table gives no count instead of a number.
  EXPECT_FALSE(c->count_rows(database_, "merged"));
}

TEST_F(MySqlCatalog, WithoutDatabaseTheSchemaIsMysqlAndEmpty) {
  ConnectionConfig config = config_;
  config.database.clear();
  std::unique_ptr<LiveConnection> c = open(config);
  ASSERT_TRUE(c);
  Result<Catalog> catalog = c->load_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  // Without a database the single schema is named mysql and is expected to have no relations.
  EXPECT_EQ(catalog->schemas[0].name, "mysql");
  EXPECT_TRUE(catalog->schemas[0].relations.empty());
}

// ---- Cancelling and vanishing sessions -----------------------------------------------

using MySqlCancel = MySqlServer;

TEST_F(MySqlCancel, KillQueryStopsTheStatementAndTheSessionGoesOn) {
  std::unique_ptr<LiveConnection> c = open(config_);
  ASSERT_TRUE(c);
  // A cancel while nothing runs, once delivered and absorbed (as the worker
  // does after a statement it cancelled), leaves the next statements alone.
  // Its delivery is waited for: a KILL QUERY that arrives late would stop
  // whatever runs then.
  std::promise<void> delivered;
  // The callback runs on the cancel thread after KILL QUERY was sent or given up, fulfilling the
  // promise waited on below.
  c->cancel_handle()->cancel([&delivered] { delivered.set_value(); });
  ASSERT_EQ(delivered.get_future().wait_for(30s), std::future_status::ready);
  // Spends a kill the server may hold for the session's next statement, so SELECT 1 is not the one
  // interrupted.
  c->absorb_cancel();
  EXPECT_EQ(run(*c, "SELECT 1").rows.size(), 1u);

  // The server's id for the session, as text for the process-list query.
  const std::string id = text(run(*c, "SELECT CONNECTION_ID()").rows.at(0).at(0));
  std::shared_ptr<CancelHandle> handle = c->cancel_handle();
  // The cancel is sent only once the sleep is running; sent earlier, it could find no statement or
  // stop an earlier one.
  std::thread canceller([this, handle, id] {
    wait_until_sleeping(id);
    handle->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Result<QueryResult> slept = c->run_statement("SELECT SLEEP(30)");
  const auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  // Well under the 30 s sleep, so the statement ended through the kill.
  EXPECT_LT(waited, 10s);
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error(), "ERROR 1317 (70100): Query execution was interrupted");
  // The killed statement leaves the session usable.
  const QueryResult after = run(*c, "SELECT 'still here'");
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows[0][0], CellValue(std::string("still here")));
}

TEST_F(MySqlCancel, LeavingAReadEarlyKillsItAndDrainingReadsItWhole) {
  std::unique_ptr<LiveConnection> c = open(config_);
  ASSERT_TRUE(c);
  // Reads back @n, the number of rows the server actually produced; -1 when the read fails.
  const auto counted = [&] {
    Result<QueryResult> r = c->run_statement("SELECT @n");
    return r && r->rows.size() == 1 ? std::get<std::int64_t>(r->rows[0][0]) : -1;
  };
  for (EarlyEnd mode : {EarlyEnd::Interrupt, EarlyEnd::Drain}) {
    // Interrupt uses 2000000 rows so the kill arrives before the server has produced them all;
    // Drain uses 20000 so reading every row stays quick.
    const int rows = mode == EarlyEnd::Interrupt ? 2000000 : 20000;
    ASSERT_TRUE(c->run_statement("SET @n := 0"));
    Result<FirstPage> first =
        c->open_statement("SELECT @n := @n + 1 FROM seq_1_to_" + std::to_string(rows), mode);
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(first->rest, nullptr);
    // Dropping the rest destroys the cursor: under Interrupt the statement is killed, under Drain
    // the remaining rows are read and dropped, which @n tells apart.
    first->rest.reset();
    if (mode == EarlyEnd::Interrupt) {
      EXPECT_LT(counted(), rows);
    } else {
      EXPECT_EQ(counted(), rows);
    }
  }
}

TEST_F(MySqlCancel, FailingCancelIsIgnored) {
  std::unique_ptr<LiveConnection> c = fresh_database("cancel");
  ASSERT_TRUE(c);
  // The cancel's own session asks for the same database, which is gone:
  // it cannot connect, and nothing else happens.
  std::unique_ptr<LiveConnection> admin = open(config_);
  ASSERT_TRUE(admin);
  // With the database gone, the cancel's session, opened with the same options, cannot connect.
  run(*admin, "DROP DATABASE " + database_);
  c->cancel_handle()->cancel();
  // No delivery callback is given, so this pause is the only wait for the cancel thread to try and
  // fail.
  std::this_thread::sleep_for(300ms);
  // The session itself is untouched by the failed cancel.
  EXPECT_EQ(run(*c, "SELECT 2").rows.at(0).at(0), CellValue(std::int64_t{2}));
}

TEST_F(MySqlCancel, VanishedSessionFailsCleanly) {
  // In the clear: over TLS the library reports the cut as a TLS read error.
  ConnectionConfig plain = config_;
  // TLS off so the cut is reported as a lost connection.
  plain.tls_mode = TlsMode::Off;
  std::unique_ptr<LiveConnection> c = open(plain);
  ASSERT_TRUE(c);
  const QueryResult id = run(*c, "SELECT CONNECTION_ID()");
  ASSERT_EQ(id.rows.size(), 1u);
  const std::string connection_id = text(id.rows[0][0]);

  // KILL CONNECTION from another session ends the whole session while it sleeps, not just the
  // statement.
  std::thread killer([this, connection_id] {
    wait_until_sleeping(connection_id);
    std::unique_ptr<LiveConnection> admin = open(config_);
    if (admin) (void)admin->run_statement("KILL CONNECTION " + connection_id);
  });
  Result<QueryResult> cut = c->run_statement("SELECT SLEEP(30)");
  killer.join();
  ASSERT_FALSE(cut);
  // The cut during the statement gives error 2013.
  EXPECT_EQ(cut.error(), "ERROR 2013 (HY000): Lost connection to server during query");
  Result<QueryResult> later = c->run_statement("SELECT 1");
  ASSERT_FALSE(later);
  // Later statements on the dead session fail with 2006, without reconnecting.
  EXPECT_EQ(later.error(), "ERROR 2006 (HY000): Server has gone away");
  // Loading the catalog fails on the dead session as well.
  EXPECT_FALSE(c->load_catalog());
}

// ---- Connecting ----------------------------------------------------------------------

using MySqlConnect = MySqlServer;

// A loopback listener that accepts TCP connections (in the kernel's backlog)
// but never says a word.
class SilentServer {
 public:
  // Port 0 lets the kernel choose a free port, read back with getsockname; on any failure port_
  // stays 0, which tests check.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Once listening, the kernel completes TCP handshakes into the backlog of 8, so a client
    // connects and then waits for a greeting that never comes.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  // Closing the listener also drops the connections queued on it, ending any client still waiting
  // in its handshake.
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // Binds to port 0 for a free port chosen by the kernel and closes the socket again, leaving that
  // port with no listener when the connect is tried.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

TEST_F(MySqlConnect, DefaultsAndLocalhostOverTcp) {
  ConnectionConfig blank;
  blank.engine = EngineKind::MySQL;
  const mysql::ConnectOptions defaults = mysql::options_from_config(blank);
  EXPECT_EQ(defaults.host, "localhost");
  EXPECT_EQ(defaults.port, 3306);
  // The 10 s default connect timeout is the bound SilentServerTimesOut measures.
  EXPECT_EQ(defaults.connect_timeout_seconds, 10u);

  // The test server has no socket at the default path: "localhost" only
  // reaches it through the configured TCP port.
  ConnectionConfig local = config_;
  local.host = "localhost";
  std::unique_ptr<LiveConnection> c = open(local);
  ASSERT_TRUE(c);
  // The configured database answering proves localhost was reached over the configured TCP port.
  EXPECT_EQ(run(*c, "SELECT DATABASE()").rows.at(0).at(0), CellValue(config_.database));
}

TEST_F(MySqlConnect, TlsWheneverTheServerOffersIt) {
  std::unique_ptr<LiveConnection> c = open(config_);
  ASSERT_TRUE(c);
  const QueryResult offered = run(*c, "SELECT @@have_ssl");
  const QueryResult cipher = run(*c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  ASSERT_EQ(offered.rows.size(), 1u);
  ASSERT_EQ(cipher.rows.size(), 1u);
  // A non-empty Ssl_cipher, the Value column of the status row, must appear exactly when the
  // server reports have_ssl as YES.
  const bool server_has_tls = text(offered.rows[0][0]) == "YES";
  EXPECT_EQ(!text(cipher.rows[0][1]).empty(), server_has_tls);
}

TEST_F(MySqlConnect, ServerCannotReadLocalFiles) {
  std::unique_ptr<LiveConnection> c = fresh_database("infile");
  ASSERT_TRUE(c);
  run(*c, "CREATE TABLE t (line TEXT)");
  Result<QueryResult> load =
      c->run_statement("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t");
  ASSERT_FALSE(load);
  // The statement must fail with this error code and leave the table empty.
  EXPECT_TRUE(load.error().starts_with("ERROR 4166 (HY000): ")) << load.error();
  EXPECT_EQ(run(*c, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue(std::int64_t{0}));
}

TEST_F(MySqlConnect, BadTargetsGiveClearTexts) {
  const auto attempt = [](const ConnectionConfig& config) {
    Result<std::unique_ptr<LiveConnection>> c = connect(config);
    EXPECT_FALSE(c);
    // An empty string when the connect unexpectedly succeeds; EXPECT_FALSE has already recorded
    // that.
    return c ? std::string() : c.error();
  };
  ConnectionConfig refused = config_;
  // A port with no listener, so the connect is refused.
  refused.port = closed_port();
  EXPECT_TRUE(
      attempt(refused).starts_with("ERROR 2002 (HY000): Can't connect to server on '127.0.0.1'"))
      << attempt(refused);

  ConnectionConfig wrong_password = config_;
  wrong_password.password = "not the password";
  // The server's own text for a refused password, reporting that one was given.
  EXPECT_EQ(attempt(wrong_password), "ERROR 1045 (28000): Access denied for user '" + config_.user +
                                         "'@'localhost' (using password: YES)");

  ConnectionConfig unknown_database = config_;
  unknown_database.database = "dbc_my_no_such_database";
  EXPECT_EQ(attempt(unknown_database),
            "ERROR 1049 (42000): Unknown database 'dbc_my_no_such_database'");

  ConnectionConfig unknown_host = config_;
  unknown_host.host = "no-such-host.invalid";
  EXPECT_TRUE(attempt(unknown_host)
                  .starts_with("ERROR 2005 (HY000): Unknown server host 'no-such-host.invalid'"))
      << attempt(unknown_host);

  ConnectionConfig nul_host = config_;
  // A host with an embedded NUL, 14 bytes long, is rejected with the program's own message before
  // any connect.
  nul_host.host = std::string("127.0.0.1\0evil", 14);
  EXPECT_EQ(attempt(nul_host), "The host may not contain control characters.");
}

// The connect must give up during the handshake after about the 10 s timeout: between 9 and 20 s.
TEST_F(MySqlConnect, SilentServerTimesOut) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  ConnectionConfig silent = config_;
  silent.port = server.port();
  const auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<LiveConnection>> c = connect(silent);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("ERROR 2013 (HY000): Lost connection to server at 'handshake"))
      << c.error();
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 20s);
}

// Scans the comm file of each thread of this process under /proc/self/task, which holds the
// thread's name.
bool thread_named(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(MySqlCancel, CancelNeverBlocksAndRunsOnItsOwnThread) {
  // The cancel's session hangs in its handshake with a silent server: the
  // caller must not notice, and the thread doing the work carries its name.
  auto server = std::make_unique<SilentServer>();
  ASSERT_NE(server->port(), 0);
  mysql::ConnectOptions options = mysql::options_from_config(config_);
  options.port = server->port();
  // Connection id 1 never reaches any server: the cancel's session hangs in its handshake.
  std::shared_ptr<CancelHandle> handle = make_mysql_cancel_handle(options, 1);
  // Checked absent first, so seeing the thread later shows this cancel started it.
  EXPECT_FALSE(thread_named("db-mysql-cancel"));
  const auto start = std::chrono::steady_clock::now();
  handle->cancel();
  // cancel returns within 1 s although its session hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  bool seen = false;
  // Up to 100 polls 20 ms apart, about 2 s, for the thread to appear.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = thread_named("db-mysql-cancel");
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
  // Closing the silent server ends the handshake; the thread then cleans up
  // and ends (nothing is left running when the test process exits).
  server.reset();
  // Up to 500 polls 20 ms apart, about 10 s, for the thread to end after the listener closes.
  for (int i = 0; i < 500 && thread_named("db-mysql-cancel"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(thread_named("db-mysql-cancel"));
}

}  // namespace
}  // namespace db_client
