// The PostgreSQL engine against the throwaway server of scripts/test
// (DBC_PG_*). Without those variables every test here fails.
#include "engines/engine_pg.h"

#include <arpa/inet.h>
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

namespace db_client {
namespace {

using std::chrono::steady_clock;

contract::Dialect pg_dialect() {
  contract::Dialect d;
  d.rows = [](std::string_view select_list, int count) {
    return "SELECT " + std::string(select_list) + " FROM generate_series(1, " +
           std::to_string(count) + ") AS n(i)";
  };
  d.repeat = [](std::string_view character, int count) {
    return "repeat('" + std::string(character) + "', " + std::to_string(count) + ")";
  };
  return d;
}

TEST(PgEngineTest, Contract) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  contract::run_contract(**conn, pg_dialect());
}

TEST(PgEngineTest, StatementsAndTheirErrors) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  PgSchema schema(**conn, "pgstmt");
  ASSERT_TRUE((*conn)->run_statement("CREATE TABLE " + schema.name + ".t (id int, v text)"));
  ASSERT_TRUE((*conn)->run_statement("INSERT INTO " + schema.name +
                                     ".t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));

  Result<QueryResult> update = (*conn)->run_statement("UPDATE " + schema.name + ".t SET v = 'x'");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->affected_rows, 3u);
  EXPECT_FALSE(update->has_result_set);
  EXPECT_TRUE(update->columns.empty());

  Result<QueryResult> returning =
      (*conn)->run_statement("UPDATE " + schema.name + ".t SET v = 'y' WHERE id < 3 RETURNING id");
  ASSERT_TRUE(returning) << returning.error();
  EXPECT_TRUE(returning->has_result_set);
  EXPECT_FALSE(returning->affected_rows);
  EXPECT_EQ(returning->rows.size(), 2u);

  // Rows without columns are counted like a command's rows.
  Result<QueryResult> no_columns = (*conn)->run_statement("SELECT FROM " + schema.name + ".t");
  ASSERT_TRUE(no_columns) << no_columns.error();
  EXPECT_FALSE(no_columns->has_result_set);
  EXPECT_EQ(no_columns->affected_rows, 3u);

  // Commands that refuse to run inside a transaction block run too: each
  // statement is alone in its exchange with the server.
  for (const std::string& no_count :
       {std::string("BEGIN"), std::string("ROLLBACK"), "VACUUM " + schema.name + ".t",
        "CREATE INDEX CONCURRENTLY t_v ON " + schema.name + ".t (v)"}) {
    Result<QueryResult> r = (*conn)->run_statement(no_count);
    ASSERT_TRUE(r) << no_count << ": " << r.error();
    EXPECT_EQ(r->affected_rows, 0u);
  }

  struct Failure {
    std::string sql;
    std::string error;
  };
  const std::string prefix = "Only one SQL statement at a time is supported: ";
  const Failure failures[] = {
      {"SELECT 1; SELECT 2", prefix + "db error"},
      {"SELEC 1", prefix + "db error"},
      {"SELECT * FROM no_such_table_pgstmt", prefix + "db error"},
      {"SELECT 1 / (x - 2) FROM generate_series(1, 3) x", "db error"},
      {"INSERT INTO " + schema.name + ".t VALUES ('not a number')", prefix + "db error"},
      {"INSERT INTO " + schema.name + ".t SELECT 1 / 0", "db error"},
      {"COPY " + schema.name + ".t FROM STDIN", "unexpected message from server"},
      {"COPY " + schema.name + ".t TO STDOUT", "unexpected message from server"},
  };
  for (const Failure& f : failures) {
    Result<QueryResult> r = (*conn)->run_statement(f.sql);
    ASSERT_FALSE(r) << f.sql;
    EXPECT_EQ(r.error(), f.error) << f.sql;
    Result<QueryResult> next = (*conn)->run_statement("SELECT count(*) FROM " + schema.name + ".t");
    ASSERT_TRUE(next) << f.sql << " left the session unusable: " << next.error();
  }

  // A decoding failure names the column.
  Result<QueryResult> infinite = (*conn)->run_statement("SELECT 1, 'infinity'::timestamptz");
  ASSERT_FALSE(infinite);
  EXPECT_EQ(infinite.error(), "error deserializing column 1");

  // Another client encoding: texts arrive in it and are shown as valid UTF-8.
  ASSERT_TRUE((*conn)->run_statement("SET client_encoding = 'LATIN1'"));
  Result<QueryResult> latin = (*conn)->run_statement("SELECT 'caf' || chr(233)");
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(display_text(latin->rows[0][0]), "caf\uFFFD");
  ASSERT_TRUE((*conn)->run_statement("SET client_encoding = 'UTF8'"));

  Result<QueryResult> page = (*conn)->browse_rows(schema.name, "t", 2, 1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->rows.size(), 2u);
}

TEST(PgEngineTest, RoundTripOfEveryType) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  PgSchema schema(**conn, "pgtypes");
  ASSERT_TRUE(
      (*conn)->run_statement("CREATE TYPE " + schema.name + ".mood AS ENUM ('happy', 'sad')"));
  ASSERT_TRUE((*conn)->run_statement("SET TIME ZONE 'Asia/Kolkata'"));
  struct Case {
    std::string expr;
    std::string expected;  // display text
  };
  const std::string mood = schema.name + ".mood";
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"'\\x010203'::bytea", "\u00ab3 bytes\u00bb"},
      {"'nm'::name", "nm"},
      {"'tëxt'::text", "tëxt"},
      {"'ab'::char(4)", "ab  "},
      {"'vc'::varchar(9)", "vc"},
      {"(-32768)::int2", "-32768"},
      {"2147483647::int4", "2147483647"},
      {"(-9223372036854775808)::int8", "-9223372036854775808"},
      {"1.5::float4", "1.5"},
      {"0.1::float4", "0.1"},  // widened from 32 bits, shown with six decimals
      {"'NaN'::float8", "NaN"},
      {"12345.678::numeric", "12345.678"},
      {"0.000123::numeric", "0.000123"},
      {"(-42)::numeric", "-42"},
      {"0.00::numeric", "0.00"},
      {"'NaN'::numeric", "NaN"},
      {"'-Infinity'::numeric", "-Infinity"},
      {"123456789012345678901234567890.5::numeric", "123456789012345678901234567890.5"},
      {"'{\"b\": [1, 2], \"a\": null}'::json", "{\"b\":[1,2],\"a\":null}"},
      {"'{\"b\": [1, 2], \"a\": null}'::jsonb", "{\"a\":null,\"b\":[1,2]}"},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'2024-02-29'::date", "2024-02-29"},
      {"'0044-03-15 BC'::date", "-0043-03-15"},
      {"'13:14:15'::time", "13:14:15"},
      {"'13:14:15.5'::time", "13:14:15.500"},
      {"'2024-02-29 13:14:15.123456'::timestamp", "2024-02-29 13:14:15.123456"},
      {"'2024-02-29 13:14:15+05:30'::timestamptz", "2024-02-29T07:44:15+00:00"},
      {"'2024-02-29 13:14:15.25+00'::timestamptz", "2024-02-29T13:14:15.250+00:00"},
      {"'1 day'::interval", "<interval: binary value>"},
      {"NULL::interval", "<interval: binary value>"},
      {"'happy'::" + mood, "<mood: binary value>"},
      {"NULL::" + mood, "<mood: binary value>"},
      {"'10.0.0.1'::inet", "<inet: binary value>"},
      {"NULL::int4", "NULL"},
      {"NULL::text", "NULL"},
      {"NULL::int4[]", "NULL"},
      {"ARRAY[1, 2, NULL]::int4[]", "[1, 2, NULL]"},
      {"ARRAY['a\"b', NULL, 'c']::text[]", "[\"a\\\"b\", NULL, \"c\"]"},
      {"ARRAY['2024-01-02'::date]", "[\"2024-01-02\"]"},
      {"ARRAY[1.50, 2]::numeric[]", "[1.50, 2]"},
      {"ARRAY[true, false]", "[true, false]"},
      {"ARRAY[1.5, 0.1]::float4[]", "[1.5, 0.1]"},
      {"ARRAY['2024-01-02 03:04:05+00'::timestamptz]", "[\"2024-01-02T03:04:05+00:00\"]"},
      {"ARRAY['{\"k\": 1}'::jsonb]", "[{\"k\":1}]"},
      {"ARRAY['a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid]",
       "[\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"]"},
      {"'{}'::int4[]", "[]"},
      {"ARRAY[[1, 2], [3, 4]]", "<int4[]: 2-dimensional array unsupported>"},
      {"array_fill(7, ARRAY[150000])", "<int4[]: 150000 elements exceeds display limit of 100000>"},
      {"ARRAY['\\x01'::bytea]", "<bytea[]: unsupported array element type bytea>"},
      {"ARRAY['sad'::" + mood + "]", "<mood[]: unsupported array element type mood>"},
      {"ARRAY['1 day'::interval]", "<interval[]: unsupported array element type interval>"},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + cases[i].expr;
  Result<QueryResult> r = (*conn)->run_statement(sql);
  if (!r) {
    for (const Case& c : cases) {
      Result<QueryResult> one = (*conn)->run_statement("SELECT " + c.expr);
      EXPECT_TRUE(one) << c.expr << ": " << one.error();
    }
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  ASSERT_EQ(r->rows[0].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(display_text(r->rows[0][i]), cases[i].expected) << cases[i].expr;
  }
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(r->rows[0][8]));
  EXPECT_TRUE(std::holds_alternative<double>(r->rows[0][10]));

  // A long text array is cut inside the cell limit.
  Result<QueryResult> long_array =
      (*conn)->run_statement("SELECT array_agg(repeat('x', 100)) FROM generate_series(1, 1000)");
  ASSERT_TRUE(long_array) << long_array.error();
  const auto& text = std::get<std::string>(long_array->rows[0][0]);
  EXPECT_TRUE(text.ends_with("]\u2026 [truncated]"));
  EXPECT_LE(text.size(), 16384u);
}

// The first result with a type the session has not met is kept until the
// type is known; it must come out exactly as the streamed result of the
// same statement run again (the type then known), limits and failures
// included.
TEST(PgEngineTest, FirstResultWithAnUnknownTypeEqualsTheStreamedOne) {
  auto owner = pg_test_connect();
  ASSERT_TRUE(owner) << owner.error();
  PgSchema schema(**owner, "pgunknown");
  const std::string mood = schema.name + ".mood";
  ASSERT_TRUE((*owner)->run_statement("CREATE TYPE " + mood + " AS ENUM ('happy', 'sad')"));
  struct Case {
    std::string sql;
    std::size_t rows;
    bool truncated;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      // Past the row limit: 1000 rows and the truncation mark.
      {"SELECT 'happy'::" + mood + ", i, ARRAY['sad'::" + mood + "], NULL::" + mood +
           " FROM generate_series(1, 1500) i",
       1000, true, ""},
      // Past the byte budget through the known column beside it.
      {"SELECT 'sad'::" + mood + ", repeat('x', 16000) FROM generate_series(1, 800)", 523, true,
       ""},
      // More than MAX_RESULT_BYTES of values of the unknown type: only their
      // first bytes are kept, which decide an unrendered array.
      {"SELECT ARRAY(SELECT 'happy'::" + mood +
           " FROM generate_series(1, 5000)) "
           "FROM generate_series(1, 300)",
       300, false, ""},
      // A decoding failure in a known column after an unknown one.
      {"SELECT 'sad'::" + mood + ", 'infinity'::timestamptz", 0, false,
       "error deserializing column 1"},
      // A failure of the statement after some rows.
      {"SELECT 'sad'::" + mood + ", 1 / (i - 3) FROM generate_series(1, 5) i", 0, false,
       "db error"},
      // ... unless the limit stops reading before it.
      {"SELECT 'sad'::" + mood + ", 1 / (i - 1500) FROM generate_series(1, 1600) i", 1000, true,
       ""},
  };
  for (const Case& c : cases) {
    auto conn = pg_test_connect();  // a session that knows no type yet
    ASSERT_TRUE(conn) << conn.error();
    Result<QueryResult> first = (*conn)->run_statement(c.sql);
    Result<QueryResult> again = (*conn)->run_statement(c.sql);
    if (!c.error.empty()) {
      ASSERT_FALSE(first) << c.sql;
      EXPECT_EQ(first.error(), c.error) << c.sql;
      ASSERT_FALSE(again) << c.sql;
      EXPECT_EQ(again.error(), c.error) << c.sql;
    } else {
      ASSERT_TRUE(first) << c.sql << ": " << first.error();
      ASSERT_TRUE(again) << c.sql << ": " << again.error();
      EXPECT_EQ(first->rows.size(), c.rows) << c.sql;
      EXPECT_EQ(first->truncated, c.truncated) << c.sql;
      EXPECT_EQ(first->columns, again->columns) << c.sql;
      EXPECT_EQ(first->rows, again->rows) << c.sql;
      EXPECT_EQ(first->truncated, again->truncated) << c.sql;
      EXPECT_EQ(display_text(first->rows[0][0]).front(), '<') << c.sql;
    }
    EXPECT_TRUE((*conn)->run_statement("SELECT 1")) << c.sql;
  }
}

TEST(PgEngineTest, ConnectSettings) {
  // The socket directory of the throwaway server sits beside its data.
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  const char* datadir = std::getenv("DBC_PG_DATADIR");
  ASSERT_NE(datadir, nullptr);
  ConnectionConfig via_socket = *config;
  via_socket.host = std::string(datadir) + "/../socket";
  auto socket_conn = connect(via_socket);
  ASSERT_TRUE(socket_conn) << socket_conn.error();
  Result<QueryResult> who =
      (*socket_conn)
          ->run_statement("SELECT current_setting('application_name'), inet_server_addr() IS NULL");
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ(display_text(who->rows[0][0]), "vumo-db-client");
  EXPECT_EQ(display_text(who->rows[0][1]), "true");

  // No database name: the server picks the one named like the user.
  ::unsetenv("PGDATABASE");
  ConnectionConfig no_database = *config;
  no_database.database.clear();
  auto default_db = connect(no_database);
  ASSERT_TRUE(default_db) << default_db.error();
  Result<QueryResult> db = (*default_db)->run_statement("SELECT current_database()");
  ASSERT_TRUE(db);
  EXPECT_EQ(display_text(db->rows[0][0]), config->user);

  // A field cannot smuggle other options in.
  ConnectionConfig injected = *config;
  injected.database = "dbc_test host=192.0.2.1";
  auto refused_db = connect(injected);
  ASSERT_FALSE(refused_db);
  EXPECT_EQ(refused_db.error(), "db error");  // no such database, said by our server
}

TEST(PgEngineTest, ConnectFailures) {
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  ::unsetenv("PGPASSWORD");
  ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);

  ConnectionConfig wrong = *config;
  wrong.password = "not the password";
  auto refused = connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "db error");

  ConnectionConfig missing = *config;
  missing.password.clear();
  auto no_password = connect(missing);
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error(), "invalid configuration");

  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
  EXPECT_EQ(no_server.error(), "error connecting to server");
}

TEST(PgEngineTest, LeavingAReadEarlyInterruptsItOnlyOutsideATransaction) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  LiveConnection& c = **conn;
  ASSERT_TRUE(c.run_statement("CREATE TEMP SEQUENCE dbc_reads"));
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
  EXPECT_LT(last_value(), 2000000);

  // Inside one, interrupting would abort the transaction: the rest is read.
  ASSERT_TRUE(c.run_statement("BEGIN"));
  ASSERT_TRUE(c.run_statement("SELECT setval('dbc_reads', 1)"));
  Result<FirstPage> inside = c.open_statement(reads(20000), EarlyEnd::Interrupt);
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_NE(inside->rest, nullptr);
  inside->rest.reset();
  EXPECT_EQ(last_value(), 20001);
  Result<QueryResult> committed = c.run_statement("COMMIT");
  ASSERT_TRUE(committed) << committed.error();
}

TEST(PgEngineTest, CancelStopsARunningStatement) {
  auto conn = pg_test_connect();
  ASSERT_TRUE(conn) << conn.error();
  std::shared_ptr<CancelHandle> handle = (*conn)->cancel_handle();
  // A cancel with nothing running changes nothing.
  handle->cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE((*conn)->run_statement("SELECT 1"));

  const auto started = steady_clock::now();
  auto running =
      std::async(std::launch::async, [&] { return (*conn)->run_statement("SELECT pg_sleep(30)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  handle->cancel();
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db error");
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(20));
  Result<QueryResult> after = (*conn)->run_statement("SELECT 2");
  ASSERT_TRUE(after) << after.error();
}

TEST(PgEngineTest, TerminatedBackendFailsClearlyAndReconnectWorks) {
  auto victim = pg_test_connect();
  ASSERT_TRUE(victim) << victim.error();
  auto killer = pg_test_connect();
  ASSERT_TRUE(killer) << killer.error();
  const int pid = PQbackendPID((*victim)->raw());
  auto running = std::async(std::launch::async,
                            [&] { return (*victim)->run_statement("SELECT pg_sleep(30)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE((*killer)->run_statement("SELECT pg_terminate_backend(" + std::to_string(pid) + ")"));
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db error");  // the server says why before it hangs up
  Result<QueryResult> again = (*victim)->run_statement("SELECT 1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Only one SQL statement at a time is supported: connection closed");
  Result<Catalog> catalog = (*victim)->load_catalog();
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), "connection closed");
  auto fresh = pg_test_connect();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE((*fresh)->run_statement("SELECT 1"));
}

}  // namespace
}  // namespace db_client
