// The PostgreSQL engine against the throwaway server of scripts/test
// (DBC_PG_*). Without those variables every test here fails.
#include "engines/engine_pg.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "engines/contract_test_cases.h"
#include "engines/pg_test_support.h"
#include "engines/reference_client.h"

namespace db_client {
namespace {

using std::chrono::steady_clock;

// Builds the SQL that the shared contract cases need in PostgreSQL's own syntax. Each generator
// returns a whole expression or statement, and the contract code pastes it into its own SQL.
contract::Dialect pg_dialect() {
  contract::Dialect d;
  // Makes `count` rows from a series that names its column i. For example, rows("i * 2", 3) gives
  // "SELECT i * 2 FROM generate_series(1, 3) AS n(i)", which is three rows holding 2, 4 and 6.
  d.rows = [](std::string_view select_list, int count) {
    return "SELECT " + std::string(select_list) + " FROM generate_series(1, " +
           std::to_string(count) + ") AS n(i)";
  };
  // Makes a text of `count` copies of one character. For example, repeat("x", 4) gives the
  // expression "repeat('x', 4)", and the server evaluates it to "xxxx".
  d.repeat = [](std::string_view character, int count) {
    return "repeat('" + std::string(character) + "', " + std::to_string(count) + ")";
  };
  return d;
}

// Runs the engine-independent contract cases over a live session. `**conn` unwraps the Result and
// then the owning pointer to reach the LiveConnection.
TEST(PgEngineTest, Contract) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  contract::run_contract(**conn, pg_dialect());
}

// Checks that a command reports its affected-row count and no columns, and that a statement that
// returns rows reports its rows and no count.
TEST(PgEngineTest, StatementsAndTheirCounts) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  PgSchema schema(**conn, "pgstmt");
  ASSERT_TRUE((*conn)->run_statement("CREATE TABLE " + schema.name + ".t (id int, v text)"));
  ASSERT_TRUE((*conn)->run_statement("INSERT INTO " + schema.name +
                                     ".t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));

  // All three rows match the UPDATE, so the count is 3 and there is neither a result set nor a
  // column.
  Result<QueryResult> update = (*conn)->run_statement("UPDATE " + schema.name + ".t SET v = 'x'");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->affected_rows, 3u);
  EXPECT_FALSE(update->has_result_set);
  EXPECT_TRUE(update->columns.empty());

  // With RETURNING, the statement gives rows instead of a count. Only ids 1 and 2 pass `id < 3`,
  // so two rows come back and affected_rows stays empty.
  Result<QueryResult> returning =
      (*conn)->run_statement("UPDATE " + schema.name + ".t SET v = 'y' WHERE id < 3 RETURNING id");
  ASSERT_TRUE(returning) << returning.error();
  EXPECT_TRUE(returning->has_result_set);
  EXPECT_FALSE(returning->affected_rows);
  EXPECT_EQ(returning->rows.size(), 2u);

  // Rows without columns are counted like a command's rows.
  Result<QueryResult> no_columns = (*conn)->run_statement("SELECT FROM " + schema.name + ".t");
  // "SELECT FROM t" yields three rows with zero columns. They are reported as a count of 3, not as
  // a result set.
  ASSERT_TRUE(no_columns) << no_columns.error();
  EXPECT_FALSE(no_columns->has_result_set);
  EXPECT_EQ(no_columns->affected_rows, 3u);

  // Commands that refuse to run inside a transaction block run too: each
  // statement is alone in its exchange with the server.
  for (const std::string& no_count :
       {std::string("BEGIN"), std::string("ROLLBACK"), "VACUUM " + schema.name + ".t",
        "CREATE INDEX CONCURRENTLY t_v ON " + schema.name + ".t (v)"}) {
    // None of these commands has a row count, so each reports 0. This includes BEGIN and ROLLBACK,
    // which run here as separate calls.
    Result<QueryResult> r = (*conn)->run_statement(no_count);
    ASSERT_TRUE(r) << no_count << ": " << r.error();
    EXPECT_EQ(r->affected_rows, 0u);
  }

  // Another client encoding: texts arrive in it and are shown as valid UTF-8.
  ASSERT_TRUE((*conn)->run_statement("SET client_encoding = 'LATIN1'"));
  // Under LATIN1 the character built by chr(233) arrives as a single byte that is not valid UTF-8.
  // display_text shows it as the replacement character U+FFFD after "caf".
  Result<QueryResult> latin = (*conn)->run_statement("SELECT 'caf' || chr(233)");
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(display_text(latin->rows[0][0]), "caf\uFFFD");
  // The encoding goes back to UTF8 so that the later calls on this session read texts as UTF-8
  // again.
  ASSERT_TRUE((*conn)->run_statement("SET client_encoding = 'UTF8'"));

  // Two rows come back from the three-row table when the last two arguments are 2 and 1.
  Result<QueryResult> page = (*conn)->browse_rows(schema.name, "t", 2, 1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->rows.size(), 2u);
}

// Checks that each failure keeps the server's exact wording, severity and SQLSTATE. It also checks
// where the server placed the error and that the session still works after every failure.
TEST(PgEngineTest, ErrorsAsTheServerReportsThem) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  PgSchema schema(**conn, "pgerr");
  const std::string t = schema.name + ".t";
  ASSERT_TRUE((*conn)->run_statement("CREATE TABLE " + t + " (id int PRIMARY KEY, name text)"));
  ASSERT_TRUE((*conn)->run_statement("INSERT INTO " + t + " VALUES (1, 'a')"));
  // `error` is "SEVERITY: message (SQLSTATE)", with HINT or DETAIL lines added when the server
  // sends them. `offset` is empty when no position is known.
  struct Case {
    std::string sql;
    std::string error;
    std::optional<std::size_t> offset;  // byte offset into sql
  };
  // The offsets are counted in bytes. In the second case, the newline, the two spaces and "SELECT
  // " take 10 bytes, and the quote, the 2-byte é, the quote, the comma and the space reach 16,
  // where nme begins. "SELECT 1 +" fails at its end, at byte 10. In the NUL case, "DELETE FROM "
  // plus the table name puts the NUL at byte 12 + t.size(), which is column 13 + t.size() when
  // counted from 1.
  const Case cases[] = {
      {"SELEC 1", "ERROR: syntax error at or near \"SELEC\" (42601)", 0},
      // The server's hint, and the mistyped word located in spite of the
      // white space the statement was trimmed of and a two-byte character.
      {"\n  SELECT '\u00e9', nme FROM " + t + " t",
       "ERROR: column \"nme\" does not exist (42703)\nHINT: Perhaps you meant to reference the "
       "column \"t.name\".",
       16},
      {"SELECT 1 +", "ERROR: syntax error at end of input (42601)", 10},
      {"SELECT 1 / 0", "ERROR: division by zero (22012)", std::nullopt},
      {"INSERT INTO " + t + " VALUES (1, 'b')",
       "ERROR: duplicate key value violates unique constraint \"t_pkey\" (23505)\nDETAIL: Key "
       "(id)=(1) already exists.",
       std::nullopt},
      {"SELECT 1; SELECT 2",
       "Only one SQL statement at a time is supported: ERROR: cannot insert multiple commands into "
       "a prepared statement (42601)",
       std::nullopt},
      // Rows read before a failure go with the failed statement.
      {"SELECT 1 / (x - 2) FROM generate_series(1, 3) x", "ERROR: division by zero (22012)",
       std::nullopt},
      {"COPY " + t + " TO STDOUT", "COPY to or from the client is not supported", std::nullopt},
      {std::string("DELETE FROM ") + t + std::string("\0 WHERE id = 1", 15),
       "The SQL text contains a NUL character at line 1, column " + std::to_string(13 + t.size()) +
           "; it was not run.",
       12 + t.size()},
  };
  // After each failure a plain count must succeed, which proves the session is still usable. That
  // success must also clear error_offset, so a stale position never carries over to the next
  // statement.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<QueryResult> r = (*conn)->run_statement(c.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ((*conn)->error_offset(), c.offset);
    Result<QueryResult> next = (*conn)->run_statement("SELECT count(*) FROM " + t);
    ASSERT_TRUE(next) << "left the session unusable: " << next.error();
    // The count stays at 1: the duplicate INSERT failed, and the DELETE with a NUL was never sent.
    EXPECT_EQ(next->rows[0][0], CellValue(std::int64_t{1}));  // the NUL kept the row
    EXPECT_EQ((*conn)->error_offset(), std::nullopt);
  }

  // An error after the rows kept at the limit stays with them.
  const std::string late = "SELECT 1 / (1500 - i) FROM generate_series(1, 2000) i";
  // `1500 - i` is zero only at i = 1500, which lies past the 1000 rows that are kept. The call
  // therefore succeeds, truncated at 1000 rows, and the server's error goes into the result's
  // `error` field instead of failing the call.
  Result<QueryResult> cut = (*conn)->run_statement(late);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->rows.size(), 1000u);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->error, "ERROR: division by zero (22012)");

  // Inside a transaction every failure says that it is aborted, until the
  // user rolls back.
  const std::string aborted = "\nThe transaction is aborted and must be rolled back (ROLLBACK).";
  ASSERT_TRUE((*conn)->run_statement("BEGIN"));
  // The failure that aborts the transaction already carries the suffix.
  Result<QueryResult> in_transaction = (*conn)->run_statement("SELECT 1 / 0");
  ASSERT_FALSE(in_transaction);
  EXPECT_EQ(in_transaction.error(), "ERROR: division by zero (22012)" + aborted);
  // Every later statement is refused by the server with 25P02 and also carries the suffix, until
  // ROLLBACK ends the block.
  Result<QueryResult> ignored = (*conn)->run_statement("SELECT 1");
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(),
            "ERROR: current transaction is aborted, commands ignored until end of transaction "
            "block (25P02)" +
                aborted);
  // A fresh transaction shows that the suffix also reaches the `error` field of a truncated read
  // whose late failure aborted the block.
  ASSERT_TRUE((*conn)->run_statement("ROLLBACK"));
  ASSERT_TRUE((*conn)->run_statement("BEGIN"));
  Result<QueryResult> cut_in_transaction = (*conn)->run_statement(late);
  ASSERT_TRUE(cut_in_transaction) << cut_in_transaction.error();
  EXPECT_EQ(cut_in_transaction->error, "ERROR: division by zero (22012)" + aborted);
  ASSERT_TRUE((*conn)->run_statement("ROLLBACK"));
  // After the second ROLLBACK the session runs statements normally again.
  EXPECT_TRUE((*conn)->run_statement("SELECT 1"));
}

// Every built-in type shows what psql shows for it, except where the program
// has a form of its own (numbers, bool, bytea, json without spaces, the
// date and time forms): then the value is given here.
TEST(PgEngineTest, ValuesAsPsqlShowsThem) {
  // Checks the display form of many built-in and user-defined types. It compares one combined
  // SELECT against the same SELECT run through psql.
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  PgSchema schema(**conn, "pgvalues");
  const std::string s = schema.name;
  // These create an enum, a composite type and two domains inside the test schema, for the cases
  // that name them.
  for (const std::string& ddl : {"CREATE TYPE " + s + ".mood AS ENUM ('happy', 'sad')",
                                 "CREATE TYPE " + s + ".pair AS (a int, b text, c date)",
                                 "CREATE DOMAIN " + s + ".positive AS int CHECK (VALUE > 0)",
                                 "CREATE DOMAIN " + s + ".label AS text"}) {
    ASSERT_TRUE((*conn)->run_statement(ddl)) << ddl;
  }
  // The zone matters for timetz and timestamptz. psql gets the same SET, so both sides render the
  // values in the same zone.
  ASSERT_TRUE((*conn)->run_statement("SET TIME ZONE 'Asia/Kolkata'"));
  // Each case is an expression plus, optionally, the program's own display form, used when it
  // differs from psql's output.
  struct Case {
    std::string expr;
    std::optional<std::string> own;  // none: what psql prints
  };
  // For the timestamptz case, 13:14:15 at +05:30 shown in UTC is 07:44:15+00:00. The date case
  // "0044-03-15 BC" appears as year -0043 because there is no year 0.
  const Case cases[] = {
      // The types psql knows best.
      {"2147483647::int4", {}},
      {"(-9223372036854775808)::int8", {}},
      {"123456789012345678901234567890.5::numeric", {}},
      {"0.00::numeric", {}},
      {"'NaN'::numeric", {}},
      {"'t\u00ebxt'::text", {}},
      {"'ab'::char(4)", {}},
      {"'nm'::name", {}},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", {}},
      {"'1 day 2 hours 3 minutes'::interval", {}},
      {"interval '-1 year 2 mons 0.5 seconds'", {}},
      {"'192.168.0.1/24'::inet", {}},
      {"'10.0.0.0/8'::cidr", {}},
      {"'08:00:2b:01:02:03'::macaddr", {}},
      {"'08:00:2b:01:02:03:04:05'::macaddr8", {}},
      {"1234.5::money", {}},
      {"B'10101'::bit(5)", {}},
      {"B'101'::varbit", {}},
      {"'x'::\"char\"", {}},
      {"'13:14:15.5+05:30'::timetz", {}},
      {"'<a>b</a>'::xml", {}},
      {"'a fat cat'::tsvector", {}},
      {"to_tsvector('english', 'The fat cats')", {}},
      {"'fat & (rat | cat)'::tsquery", {}},
      {"int4range(1, 10)", {}},
      {"numrange(1.5, NULL)", {}},
      {"'empty'::int4range", {}},
      {"'[2024-01-01,2024-02-01)'::daterange", {}},
      {"tstzrange('2024-01-01', '2024-02-01')", {}},
      {"'{[1,3), [5,7)}'::int4multirange", {}},
      {"point(1.5, 2)", {}},
      {"'((0,0),(1,1))'::lseg", {}},
      {"'{1,-1,0}'::line", {}},
      {"box(point(0,0), point(1,1))", {}},
      {"'[(0,0),(1,1),(2,0)]'::path", {}},
      {"'((0,0),(1,1),(2,0))'::polygon", {}},
      {"circle(point(0,0), 2.5)", {}},
      {"12345::oid", {}},
      {"'pg_class'::regclass", {}},
      {"'int4'::regtype", {}},
      {"'now'::regproc", {}},
      {"'sum(int4)'::regprocedure", {}},
      {"'=(int4,int4)'::regoperator", {}},
      {"'public'::regnamespace", {}},
      {"current_user::regrole", {}},
      {"'english'::regconfig", {}},
      {"'simple'::regdictionary", {}},
      {"'pg_catalog.\"C\"'::regcollation", {}},
      {"'16/B374D848'::pg_lsn", {}},
      {"'12345'::xid", {}},
      {"'12345'::xid8", {}},
      {"'(1,2)'::tid", {}},
      {"'happy'::" + s + ".mood", {}},
      {"ROW(1, 'a b', NULL)::" + s + ".pair", {}},
      {"ROW(1, 'x,y')", {}},
      {"7::" + s + ".positive", {}},
      {"'lbl'::" + s + ".label", {}},
      {"ARRAY[1, 2, NULL]", {}},
      {"ARRAY[[1, 2], [3, 4]]", {}},
      {"'[0:2]={1,2,3}'::int[]", {}},
      {"'{}'::int[]", {}},
      {"ARRAY['a\"b', NULL, 'c d']", {}},
      {"ARRAY[true, false]", {}},
      {"ARRAY['\\x01'::bytea]", {}},
      {"ARRAY['1 day'::interval]", {}},
      {"ARRAY[int4range(1, 2)]", {}},
      {"ARRAY['sad'::" + s + ".mood]", {}},
      {"ARRAY[ROW(1, 'a', NULL)::" + s + ".pair]", {}},
      {"ARRAY['2024-01-02'::date]", {}},
      {"ARRAY[1.5::float4, 0.1]", {}},
      {"'2024-02-29'::date", {}},
      {"'infinity'::date", {}},
      {"'-infinity'::timestamp", {}},
      {"'infinity'::timestamptz", {}},
      {"'5874897-12-31'::date", {}},
      {"'24:00:00'::time", {}},
      {"'13:14:15'::time", {}},
      // The program's own forms.
      {"true", "true"},
      {"'\\x010203'::bytea", "\u00ab3 bytes\u00bb"},
      {"3::float8", "3.0"},
      {"1e15::float8", "1000000000000000"},
      {"pi()", "3.141592653589793"},
      {"'1e-7'::float8", "1e-07"},
      {"'1e23'::float8", "1e+23"},
      {"123456.7::float4", "123456.7"},
      {"0.1::float4", "0.1"},
      {"'NaN'::float8", "NaN"},
      {"'-Infinity'::float4", "-inf"},
      {"'{\"a\": 12345678901234567890123, \"a\": 1e400, \"s\": \"\\ud800\"}'::json",
       "{\"a\":12345678901234567890123,\"a\":1e400,\"s\":\"\\ud800\"}"},
      {"'{\"b\": 1.50, \"a\": [1, 2]}'::jsonb", "{\"a\":[1,2],\"b\":1.50}"},
      {"'0044-03-15 BC'::date", "-0043-03-15"},
      {"'13:14:15.5'::time", "13:14:15.500"},
      {"'2024-02-29 13:14:15.123456'::timestamp", "2024-02-29 13:14:15.123456"},
      {"'2024-02-29 13:14:15+05:30'::timestamptz", "2024-02-29T07:44:15+00:00"},
      {"NULL::interval", "NULL"},
      {"NULL::" + s + ".mood", "NULL"},
      {"NULL::int4[]", "NULL"},
  };
  // All cases share one statement, joined by commas. For example, the first two give "SELECT
  // 2147483647::int4, (-9223372036854775808)::int8, ...".
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + cases[i].expr;
  // One row is expected, with one cell per case in the same order as `cases`.
  Result<QueryResult> r = (*conn)->run_statement(sql);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  ASSERT_EQ(r->rows[0].size(), std::size(cases));
  // psql runs the same text with the SET in front and is expected to give one string per column,
  // in the same order.
  std::optional<std::vector<std::string>> psql =
      reference::psql_row(*pg_test_config(), "SET TIME ZONE 'Asia/Kolkata';\n" + sql);
  ASSERT_TRUE(psql) << "psql failed";
  ASSERT_EQ(psql->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A case's own form wins when it has one; otherwise the expected text is what psql printed in
    // that column.
    const std::string expected = cases[i].own ? *cases[i].own : (*psql)[i];
    EXPECT_EQ(display_text(r->rows[0][i]), expected) << cases[i].expr;
  }
  // Numbers stay numbers (they sort as numbers), domains as their base type.
  const auto cell_of = [&](const std::string& expr) {
    // Finds the cell of an expression by searching `cases` in order. An unknown expression records
    // a failure and returns an empty CellValue, so the checks below fail without crashing.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].expr == expr) return r->rows[0][i];
    }
    ADD_FAILURE() << "no case " << expr;
    return CellValue{};
  };
  // int4 and a domain over int4 both arrive as int64, and float4 arrives as double, so they sort
  // as numbers and not as text.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(cell_of("2147483647::int4")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(cell_of("7::" + s + ".positive")));
  EXPECT_TRUE(std::holds_alternative<double>(cell_of("123456.7::float4")));
}

// Checks what connect sends to the server: socket directory, application name, default database,
// and that one field's value cannot be read as more than one option.
TEST(PgEngineTest, ConnectSettings) {
  // The socket directory of the throwaway server sits beside its data.
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  // The test script exports the data directory, and its socket directory lies beside it.
  const char* datadir = std::getenv("DBC_PG_DATADIR");
  ASSERT_NE(datadir, nullptr);
  ConnectionConfig via_socket = *config;
  // Given a directory path as host, libpq connects through the Unix-domain socket in that
  // directory instead of TCP.
  via_socket.host = std::string(datadir) + "/../socket";
  auto socket_conn = connect(via_socket);
  ASSERT_TRUE(socket_conn) << socket_conn.error();
  // inet_server_addr() is NULL over a Unix socket, which proves the socket was used. The first
  // column shows the application name that connect set.
  Result<QueryResult> who =
      (*socket_conn)
          ->run_statement("SELECT current_setting('application_name'), inet_server_addr() IS NULL");
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ(display_text(who->rows[0][0]), "vumo-db-client");
  EXPECT_EQ(display_text(who->rows[0][1]), "true");

  // No database name: the server picks the one named like the user.
  ::unsetenv("PGDATABASE");
  // PGDATABASE is removed so that libpq cannot take a name from the environment. With the name
  // empty, the server uses the database named after the user.
  ConnectionConfig no_database = *config;
  no_database.database.clear();
  auto default_db = connect(no_database);
  ASSERT_TRUE(default_db) << default_db.error();
  Result<QueryResult> db = (*default_db)->run_statement("SELECT current_database()");
  ASSERT_TRUE(db);
  EXPECT_EQ(display_text(db->rows[0][0]), config->user);

  // A field cannot smuggle other options in.
  ConnectionConfig injected = *config;
  // If the value were split into options, it would name another host. Instead, the server reports
  // the whole text as one missing database name.
  injected.database = "dbc_test host=192.0.2.1";
  auto refused_db = connect(injected);
  ASSERT_FALSE(refused_db);
  // No such database, said by our server.
  EXPECT_THAT(refused_db.error(),
              testing::HasSubstr("FATAL: database \"dbc_test host=192.0.2.1\" does not exist"));

  // Nor can a NUL cut one short.
  ConnectionConfig cut = *config;
  // The length of 14 keeps the NUL and "other" in the string. connect refuses it with its own
  // message before trying to reach any server.
  cut.database = std::string("dbc_test\0other", 14);
  auto refused_nul = connect(cut);
  ASSERT_FALSE(refused_nul);
  EXPECT_EQ(refused_nul.error(),
            "The database name may not contain quotes, backslashes or control characters.");
}

// Clearing PGPASSWORD and pointing PGPASSFILE at a missing file leave only the config's password
// for libpq to use.
TEST(PgEngineTest, ConnectFailures) {
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  ::unsetenv("PGPASSWORD");
  ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);

  // libpq's own messages, whoever failed.
  ConnectionConfig wrong = *config;
  wrong.password = "not the password";
  auto refused = connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              testing::HasSubstr("FATAL: password authentication failed for user \"" +
                                 config->user + "\""));

  // With no password from anywhere, libpq gives up before authenticating and reports that none was
  // supplied.
  ConnectionConfig missing = *config;
  missing.password.clear();
  auto no_password = connect(missing);
  ASSERT_FALSE(no_password);
  EXPECT_THAT(no_password.error(), testing::HasSubstr("fe_sendauth: no password supplied"));

  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads which
  // one. Closing the socket then leaves that port with no listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  ConnectionConfig closed_port = *config;
  closed_port.port = ntohs(addr.sin_port);
  auto no_server = connect(closed_port);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error(), "connection to server at \"127.0.0.1\", port " +
                                   std::to_string(closed_port.port) +
                                   " failed: Connection refused\nIs the server running on that "
                                   "host and accepting TCP/IP connections?");
}

// Checks that dropping the rest of a read interrupts the statement outside a transaction block,
// but reads it to the end inside one.
TEST(PgEngineTest, LeavingAReadEarlyInterruptsItOnlyOutsideATransaction) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  LiveConnection& c = **conn;
  ASSERT_TRUE(c.run_statement("CREATE TEMP SEQUENCE dbc_reads"));
  // Each row of `reads` calls nextval once, so the sequence's last value counts the rows the
  // server actually produced. The lambda returns -1 when that cannot be read.
  const auto last_value = [&] {
    Result<QueryResult> r = c.run_statement("SELECT last_value FROM dbc_reads");
    return r && r->rows.size() == 1 ? std::get<std::int64_t>(r->rows[0][0]) : -1;
  };
  const auto reads = [](int n) {
    return "SELECT nextval('dbc_reads') FROM generate_series(1, " + std::to_string(n) + ")";
  };

  // Outside a transaction block the unread rows of a read are never made:
  // the statement is interrupted (2 million rows would take seconds).
  Result<FirstPage> big = c.open_statement(reads(2000000), EarlyEnd::Interrupt);
  ASSERT_TRUE(big) << big.error();
  ASSERT_NE(big->rest, nullptr);
  big->rest.reset();
  // Fewer than 2,000,000 values were drawn, so the server stopped before producing every row.
  EXPECT_LT(last_value(), 2000000);

  // Inside one, interrupting would abort the transaction: the rest is read.
  ASSERT_TRUE(c.run_statement("BEGIN"));
  // After setval to 1, reading all 20000 rows draws 2 through 20001. A last value of 20001
  // therefore proves that the whole statement ran.
  ASSERT_TRUE(c.run_statement("SELECT setval('dbc_reads', 1)"));
  Result<FirstPage> inside = c.open_statement(reads(20000), EarlyEnd::Interrupt);
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_NE(inside->rest, nullptr);
  inside->rest.reset();
  EXPECT_EQ(last_value(), 20001);
  // COMMIT succeeding shows that the early end inside the block did not abort the transaction.
  Result<QueryResult> committed = c.run_statement("COMMIT");
  ASSERT_TRUE(committed) << committed.error();
}

// Checks that a cancel handle stops a long statement on the worker thread, and that the session
// works afterwards.
TEST(PgEngineTest, CancelStopsARunningStatement) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  std::shared_ptr<CancelHandle> handle = (*conn)->cancel_handle();
  // A cancel with nothing running changes nothing.
  handle->cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE((*conn)->run_statement("SELECT 1"));

  const auto started = steady_clock::now();
  // The statement sleeps for 30 seconds on another thread while this thread fires the same handle
  // after half a second.
  auto running =
      std::async(std::launch::async, [&] { return (*conn)->run_statement("SELECT pg_sleep(30)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  handle->cancel();
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERROR: canceling statement due to user request (57014)");
  // Finishing well under 30 seconds shows that the cancel ended the statement rather than the
  // sleep running out.
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(20));
  Result<QueryResult> after = (*conn)->run_statement("SELECT 2");
  ASSERT_TRUE(after) << after.error();
}

// Checks that a backend terminated by another session yields the server's reason, later calls fail
// on the dead session, and a new connection works.
TEST(PgEngineTest, TerminatedBackendFailsClearlyAndReconnectWorks) {
  auto victim = pg_test_connect();
  ASSERT_TRUE(victim) << victim.error();
  auto killer = pg_test_connect();
  ASSERT_TRUE(killer) << killer.error();
  // The victim's backend PID, read through raw(), is what pg_terminate_backend needs.
  const int pid = PQbackendPID((*victim)->raw());
  auto running = std::async(std::launch::async,
                            [&] { return (*victim)->run_statement("SELECT pg_sleep(30)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE((*killer)->run_statement("SELECT pg_terminate_backend(" + std::to_string(pid) + ")"));
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  // The server says why before it hangs up.
  EXPECT_EQ(r.error(), "FATAL: terminating connection due to administrator command (57P01)");
  // Once the server has hung up, the next statement fails with a connection message rather than
  // being reported as a multi-statement error.
  Result<QueryResult> again = (*victim)->run_statement("SELECT 1");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), testing::HasSubstr("connection"));
  EXPECT_FALSE(again.error().starts_with("Only one SQL statement")) << again.error();
  // Loading the catalog on the dead session fails too, with a message that is not empty.
  Result<Catalog> catalog = (*victim)->load_catalog();
  ASSERT_FALSE(catalog);
  EXPECT_FALSE(catalog.error().empty());
  // A new connection works, so the failure was confined to the terminated session.
  auto fresh = pg_test_connect();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE((*fresh)->run_statement("SELECT 1"));
}

}  // namespace
}  // namespace db_client
