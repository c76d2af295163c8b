/*
 * Tests the SQLite engine through the public connection interface: connecting by path, running
 * single statements, reading values, loading the catalog, browsing pages and cancelling. Small
 * helpers build a config, open an in-memory or sample connection and run a statement that must
 * succeed. Each test opens its own connection, so no state passes between tests apart from files
 * made in the temporary folder, which the tests that make them remove. The cancel tests run a
 * statement on a second thread while the test thread holds the cancel handle, which is the one
 * cross-thread use the engine allows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engines/contract_test_cases.h"
#include "engines/engine.h"
#include "engines/reference_client.h"
#include "engines/sample_db.h"

namespace db_client {
namespace {

ConnectionConfig sqlite_config(std::string path) {
  ConnectionConfig config;
  config.engine = EngineKind::SQLite;
  config.file_path = std::move(path);
  return config;
}

// Records a failure and returns null when the connection fails, so each caller follows it with
// ASSERT_TRUE before using the pointer.
std::unique_ptr<LiveConnection> open_memory() {
  auto c = connect(sqlite_config(":memory:"));
  EXPECT_TRUE(c) << c.error();
  return c ? std::move(*c) : nullptr;
}

std::unique_ptr<LiveConnection> open_sample() {
  auto c = connect(sample_connection());
  EXPECT_TRUE(c) << c.error();
  return c ? std::move(*c) : nullptr;
}

// Returns an empty QueryResult on failure so the test goes on with the failure already recorded,
// instead of stopping at the first bad statement.
QueryResult must_run(LiveConnection& c, std::string_view sql) {
  Result<QueryResult> r = c.run_statement(sql);
  EXPECT_TRUE(r) << sql << ": " << r.error();
  return r ? std::move(*r) : QueryResult{};
}

contract::Dialect sqlite_dialect() {
  contract::Dialect d;
  // Builds a SQL expression that repeats `character` `count` times without a repeat function:
  // zeroblob(3) has the hex form "000000", and replacing each "00" with "x" gives "xxx".
  d.repeat = [](std::string_view character, int count) {
    return "replace(hex(zeroblob(" + std::to_string(count) + ")), '00', '" +
           std::string(character) + "')";
  };
  return d;
}

TEST(SqliteEngine, Contract) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  contract::run_contract(*c, sqlite_dialect());
}

TEST(SqliteEngine, ValuesByStorageClass) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  // The last column is a TEXT value holding an invalid byte, and its alias holds one too, so both
  // the cell and the column name must come back with U+FFFD in place of the bad byte.
  const QueryResult r = must_run(
      *c, "SELECT NULL, 42, -1.5, 'text', x'00ff', CAST(x'61ff62' AS TEXT) AS \"bad\xff name\"");
  ASSERT_EQ(r.rows.size(), 1u);
  const Row& row = r.rows[0];
  EXPECT_EQ(row[0], CellValue(NullValue{}));
  EXPECT_EQ(row[1], CellValue(std::int64_t{42}));
  EXPECT_EQ(row[2], CellValue(-1.5));
  EXPECT_EQ(row[3], CellValue(std::string("text")));
  // A blob keeps its bytes and its length, but it is displayed only as its length.
  EXPECT_EQ(row[4], CellValue(BytesValue{2, std::string("\x00\xff", 2)}));
  EXPECT_EQ(display_text(row[4]), "\u00ab2 bytes\u00bb");
  EXPECT_EQ(row[5], CellValue(std::string("a\uFFFDb")));
  EXPECT_EQ(r.columns[5], "bad\uFFFD name");
  EXPECT_FALSE(r.truncated);
  EXPECT_GE(r.elapsed_ms, 0.0);
}

TEST(SqliteEngine, SingleStatementRuleAndErrors) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  must_run(*c, "CREATE TABLE t (x INTEGER)");
  must_run(*c, "INSERT INTO t VALUES (1), (2)");
  const struct {
    std::string sql;
    const char* error;  // empty: succeeds
    std::optional<std::size_t> offset;
  } cases[] = {
      {"SELECT 1; SELECT 2", "Multiple statements provided", std::nullopt},
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "Multiple statements provided",
       std::nullopt},
      // Positions count from the text as given, leading white space included.
      {"  SELEC 1", "near \"SELEC\": syntax error", 2},
      {"SELECT 1; SELEC 2", "near \"SELEC\": syntax error", 10},
      {"SELECT nme FROM t", "no such column: nme", 7},
      {"SELECT * FROM missing", "no such table: missing", std::nullopt},
      {"SELECT 1;  -- trailing comment\n /* and a block */ ", "", std::nullopt},
      {"SELECT 1;;", "", std::nullopt},
      {"-- only a comment", "", std::nullopt},
      // A NUL would end the text early: DELETE FROM t would run.
      {std::string("DELETE FROM t\0 WHERE x = 1", 26),
       "The SQL text contains a NUL character at line 1, column 14; it was not run.", 13},
      {std::string("SELECT 1,\n  '\u00e9\0'", 16),
       "The SQL text contains a NUL character at line 2, column 5; it was not run.", 15},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    Result<QueryResult> r = c->run_statement(k.sql);
    // An empty expected error marks a case that must succeed.
    if (*k.error == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), k.error);
    }
    EXPECT_EQ(c->error_offset(), k.offset);
  }
  // Neither half of a refused pair ran, nor the statement cut at its NUL.
  EXPECT_EQ(display_text(must_run(*c, "SELECT count(*) FROM t").rows[0][0]), "2");
}

TEST(SqliteEngine, StatementsWithoutResultSet) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  QueryResult created = must_run(*c, "CREATE TABLE t (x INTEGER)");
  EXPECT_FALSE(created.has_result_set);
  // A statement with no columns has no result set, and its affected count is a number, here 0.
  EXPECT_EQ(created.affected_rows, 0u);
  must_run(*c, "INSERT INTO t VALUES (1), (2), (3)");
  QueryResult updated = must_run(*c, "UPDATE t SET x = x + 1 WHERE x > 1");
  EXPECT_FALSE(updated.has_result_set);
  EXPECT_EQ(updated.affected_rows, 2u);
  EXPECT_TRUE(updated.columns.empty());
  QueryResult empty = must_run(*c, "SELECT x FROM t WHERE x > 100");
  EXPECT_TRUE(empty.has_result_set);
  // For a query, affected_rows stays unset even when it returns no rows, which tells it apart from
  // a statement that changed nothing.
  EXPECT_FALSE(empty.affected_rows.has_value());
  EXPECT_EQ(empty.columns, std::vector<std::string>{"x"});
  // Each statement counts only its own changes, never the last INSERT's.
  must_run(*c, "INSERT INTO t VALUES (4), (5), (6)");
  // After an INSERT of three rows, none of these may report 3: execute reads sqlite3_changes64
  // only when sqlite3_total_changes64 moved, and "UPDATE … WHERE 0" moves it by nothing.
  for (const char* other :
       {"BEGIN", "CREATE TABLE u (y)", "CREATE INDEX tx ON t (x)", "UPDATE t SET x = 0 WHERE 0",
        "COMMIT", "DROP TABLE u", "/* nothing */", "PRAGMA user_version = 3"}) {
    EXPECT_EQ(must_run(*c, other).affected_rows, 0u) << other;
  }
  // The three rows updated earlier plus the three inserted afterwards give 6.
  EXPECT_EQ(must_run(*c, "DELETE FROM t").affected_rows, 6u);
  // Transactions are ordinary statements.
  must_run(*c, "INSERT INTO t VALUES (1), (2), (3)");
  must_run(*c, "BEGIN");
  must_run(*c, "DELETE FROM t");
  must_run(*c, "ROLLBACK");
  EXPECT_EQ(display_text(must_run(*c, "SELECT count(*) FROM t").rows[0][0]), "3");
}

// Values show what the sqlite3 shell prints, except where the program has a
// form of its own (floating point: the shortest digits that read back as
// the value, not fifteen significant ones; blobs: their length).
TEST(SqliteEngine, ValuesAsTheSqliteShellPrintsThem) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  const struct {
    std::string expr;
    std::optional<std::string> own;
  } cases[] = {
      {"42", {}},
      {"-9223372036854775808", {}},
      {"'t\u00ebxt'", {}},
      {"NULL", {}},
      {"CAST('12' AS NUMERIC)", {}},
      {"1.5", {}},
      {"pi()", "3.141592653589793"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1e-7", "1e-07"},
      {"1e23", "1e+23"},
      {"2.0", "2.0"},
      {"x'00ff'", "\u00ab2 bytes\u00bb"},
  };
  // All cases go into one SELECT so the engine and the sqlite3 shell each run the same text once
  // and can be compared column by column.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i) sql += (i ? ", " : "") + cases[i].expr;
  const QueryResult r = must_run(*c, sql);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].size(), std::size(cases));
  std::optional<std::vector<std::string>> printed = reference::sqlite3_row(sql);
  ASSERT_TRUE(printed) << "the sqlite3 shell failed";
  ASSERT_EQ(printed->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Cases with their own form are checked against that text; all others must match what the
    // shell printed.
    const std::string expected = cases[i].own ? *cases[i].own : (*printed)[i];
    EXPECT_EQ(display_text(r.rows[0][i]), expected) << cases[i].expr;
  }
}

TEST(SqliteEngine, BadPaths) {
  const std::string dir = ::testing::TempDir();
  const std::string text_file = dir + "/dbc_sqlite_text_" + std::to_string(::getpid()) + ".txt";
  // A text file opens without error, since SQLite reads the header only at the first statement;
  // the connect-time schema read is what has to fail here.
  std::ofstream(text_file) << "just some words, not a database\n";
  const std::string missing = dir + "/dbc_sqlite_missing_" + std::to_string(::getpid()) + ".db";
  // The file must not exist beforehand, so the check at the end shows that connecting without
  // create_file made nothing.
  std::filesystem::remove(missing);
  const struct {
    std::string path;
    std::string error;  // exact text, or empty when only a failure is expected
  } cases[] = {
      {"", "Choose a SQLite database file."},
      {std::string("/tmp/a.db\0/etc/passwd", 21),
       "The file path may not contain control characters."},
      {dir, ""},
      {"/nonexistent-dir/sub/db.sqlite", ""},
      {"file:/nonexistent-dir/x.db?mode=ro", ""},
      {text_file, "file is not a database"},
      {missing, "unable to open database file"},
  };
  for (const auto& c : cases) {
    auto r = connect(sqlite_config(c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_FALSE(r.error().empty());
    // Texts that come from the operating system or SQLite and may vary are checked only for being
    // non-empty.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening never creates a file by itself";
  std::filesystem::remove(text_file);
}

TEST(SqliteEngine, MissingFileIsCreatedEmptyOnlyWhenAsked) {
  const std::string path =
      ::testing::TempDir() + "/dbc_sqlite_new_" + std::to_string(::getpid()) + ".db";
  std::filesystem::remove(path);
  {
    ConnectionConfig config = sqlite_config(path);
    config.create_file = true;
    auto c = connect(config);
    ASSERT_TRUE(c) << c.error();
    // A freshly created file still yields the single "main" schema, with no relations in it.
    auto catalog = (*c)->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->schemas.size(), 1u);
    EXPECT_EQ(catalog->schemas[0].name, "main");
    EXPECT_TRUE(catalog->schemas[0].relations.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

// A path is a path: "file:…?mode=memory" names a file in the current
// folder, whose tables outlive the connection.
TEST(SqliteEngine, PathsAreNeverUris) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("dbc_sqlite_uri_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  // The test moves into its own folder because the URI-like name becomes a path relative to the
  // current folder.
  std::filesystem::current_path(dir);
  // Read as a URI this would name a shared in-memory database that vanishes when closed; read as a
  // path, it names an ordinary file.
  const std::string name = "file:probe.db?mode=memory&cache=shared";
  {
    ConnectionConfig config = sqlite_config(name);
    config.create_file = true;
    auto c = connect(config);
    ASSERT_TRUE(c) << c.error();
    must_run(**c, "CREATE TABLE kept(x)");
  }
  // The file is named by the whole text, query part included.
  EXPECT_TRUE(std::filesystem::exists(dir / name));
  {
    auto again = connect(sqlite_config(name));
    ASSERT_TRUE(again) << again.error();
    // The second connect does not ask for creation, so it succeeds only because the first connect
    // left the file there; the table it made is still present.
    EXPECT_EQ(display_text(must_run(**again, "SELECT count(*) FROM kept").rows[0][0]), "0");
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

TEST(SqliteEngine, QuotedNamesInCatalogAndBrowse) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  // Doubled quotes give names with a double quote inside, which the catalog and browse must quote
  // again when they build their SQL.
  must_run(*c, "CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" TEXT, n INTEGER)");
  must_run(*c, "CREATE INDEX \"ix\"\"q\" ON \"we\"\"ird\" (n)");
  must_run(*c, "INSERT INTO \"we\"\"ird\" VALUES ('a', 1), ('b', 2)");
  auto catalog = c->load_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  const Relation* r = catalog->find("main", "we\"ird");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->row_count, 2);
  ASSERT_EQ(r->structure.columns.size(), 2u);
  EXPECT_EQ(r->structure.columns[0].name, "co\"l");
  ASSERT_EQ(r->structure.indexes.size(), 1u);
  EXPECT_EQ(r->structure.indexes[0].columns, std::vector<std::string>{"n"});
  // The single row returned must be "b", the second of the two inserted.
  auto page = c->browse_rows("main", "we\"ird", 1, 1);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0][0], CellValue(std::string("b")));
}

// A relation whose structure cannot be read shows with its error, empty;
// every other relation of the catalog loads as usual.
TEST(SqliteEngine, OneUnreadableRelationDoesNotEmptyTheCatalog) {
  const struct {
    const char* schema;
    const char* broken;
    const char* error;
  } cases[] = {
      {"CREATE TABLE t (x TEXT); CREATE VIEW v AS SELECT x FROM t; CREATE TABLE keep (y INTEGER); "
       "DROP TABLE t",
       "v", "no such table: main.t"},
      {"CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (pid INTEGER REFERENCES p); "
       "CREATE TABLE keep (y INTEGER)",
       "c", "Invalid column type Null at index: 4, name: to"},
      {"CREATE TABLE t (x TEXT); CREATE INDEX e ON t (lower(x)); CREATE TABLE keep (y INTEGER)",
       "t", "Invalid column type Null at index: 2, name: name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    auto conn = open_memory();
    ASSERT_TRUE(conn);
    std::string_view rest = c.schema;
    // run_statement refuses more than one statement at a time, so the schema text is split at each
    // ';' and run in parts.
    while (!rest.empty()) {
      const auto end = rest.find(';');
      must_run(*conn, rest.substr(0, end));
      rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    }
    Result<Catalog> catalog = conn->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const Relation* broken = catalog->find("main", c.broken);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->error, c.error);
    EXPECT_EQ(broken->structure, TableStructure{});
    const Relation* keep = catalog->find("main", "keep");
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->error);
    ASSERT_EQ(keep->structure.columns.size(), 1u);
    EXPECT_EQ(keep->structure.columns[0].name, "y");
    // "keep" still gets its row count, so the per-relation fallback does not skip counting.
    EXPECT_EQ(keep->row_count, 0);
  }
}

TEST(SqliteEngine, InterruptStopsALongStatement) {
  auto c = open_memory();
  ASSERT_TRUE(c);
  // Taking the handle arms the interrupt for the next statement, as a worker would do just before
  // starting it.
  std::shared_ptr<CancelHandle> handle = c->cancel_handle();
  auto running = std::async(std::launch::async, [&] {
    return c->run_statement(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  });
  // After 100 ms the recursive count is expected to be still running, so the cancel that follows
  // reaches a statement that is already stepping.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  handle->cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  // "interrupted" is SQLite's own text for a statement stopped by sqlite3_interrupt or by a
  // progress handler.
  EXPECT_EQ(r.error(), "interrupted");
  // The connection serves the next statement; a handle outliving its
  // connection does nothing.
  must_run(*c, "SELECT 1");
  // The connection's destructor detaches the handle before closing the database, so this cancel
  // only raises the flag and reaches no closed handle.
  c.reset();
  handle->cancel();
}

TEST(SqliteEngine, CancelBeforeTheFirstStepStillStopsTheStatement) {
  // The worker publishes the handle just before the statement starts; a
  // cancel that lands in between must not be lost.
  auto c = open_memory();
  ASSERT_TRUE(c);
  std::shared_ptr<CancelHandle> handle = c->cancel_handle();
  // The cancel comes before the statement starts, so sqlite3_interrupt has nothing to stop; the
  // flag stays raised and the progress handler stops the statement within its first 1000
  // instructions.
  handle->cancel();
  auto running = std::async(std::launch::async, [&] {
    return c->run_statement(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  });
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Result<QueryResult> r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "interrupted");
  // A cancel that arrives after its statement ended stops nothing later:
  // neither a table page nor the catalog.
  handle = c->cancel_handle();
  // CREATE TABLE returns no rows, so starting it disarms the handle once it has finished; the
  // cancel that follows only raises a flag that the progress handler ignores while disarmed.
  must_run(*c, "CREATE TABLE t (x INTEGER)");
  handle->cancel();
  EXPECT_TRUE(c->browse_rows("main", "t", 100, 0));
  EXPECT_TRUE(c->load_catalog());
}

TEST(SampleDatabase, CatalogFacts) {
  auto c = open_sample();
  ASSERT_TRUE(c);
  auto catalog = c->load_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  const auto& relations = catalog->schemas[0].relations;
  const struct {
    const char* name;
    bool is_view;
    std::optional<std::int64_t> rows;
  } expected[] = {{"track_catalog", true, std::nullopt},
                  {"albums", false, 8},
                  {"artists", false, 7},
                  {"customers", false, 6},
                  {"genres", false, 6},
                  {"invoices", false, 7},
                  {"tracks", false, 15}};
  ASSERT_EQ(relations.size(), std::size(expected));
  for (std::size_t i = 0; i < relations.size(); ++i) {
    EXPECT_EQ(relations[i].name, expected[i].name);
    EXPECT_EQ(relations[i].is_view, expected[i].is_view);
    EXPECT_EQ(relations[i].row_count, expected[i].rows) << expected[i].name;
    // Indexes whose names begin with sqlite_autoindex are filtered out of the catalog.
    for (const IndexInfo& index : relations[i].structure.indexes) EXPECT_FALSE(index.unique);
  }
  EXPECT_TRUE(catalog->find("main", "genres")->structure.indexes.empty());
  const auto& customer_indexes = catalog->find("main", "customers")->structure.indexes;
  ASSERT_EQ(customer_indexes.size(), 1u);
  EXPECT_EQ(customer_indexes[0].name, "idx_customers_country");

  const TableStructure& tracks = catalog->find("main", "tracks")->structure;
  ASSERT_EQ(tracks.indexes.size(), 2u);
  EXPECT_EQ(tracks.indexes[0].name, "idx_tracks_genre");
  EXPECT_EQ(tracks.indexes[1].name, "idx_tracks_album");
  EXPECT_EQ(tracks.indexes[1].columns, std::vector<std::string>{"album_id"});
  ASSERT_EQ(tracks.foreign_keys.size(), 2u);
  EXPECT_EQ(tracks.foreign_keys[0], (ForeignKey{"genre_id", "genres", "genre_id"}));
  EXPECT_EQ(tracks.foreign_keys[1], (ForeignKey{"album_id", "albums", "album_id"}));
  const ColumnInfo& price = tracks.columns[5];
  EXPECT_EQ(price.name, "unit_price");
  EXPECT_EQ(price.data_type, "NUMERIC(10,2)");
  EXPECT_EQ(price.default_value, "0.99");
  EXPECT_TRUE(price.not_null);
  EXPECT_EQ(price.type_class, TypeClass::Decimal);
  EXPECT_EQ(tracks.columns[6].type_class, TypeClass::Boolean);
  EXPECT_TRUE(tracks.columns[0].primary_key);
  EXPECT_EQ(catalog->find("main", "albums")->structure.columns[3].type_class, TypeClass::Temporal);
  EXPECT_EQ(catalog->find("main", "customers")->structure.columns[6].type_class,
            TypeClass::Temporal);
  const Relation* view = catalog->find("main", "track_catalog");
  std::vector<std::string> view_columns;
  for (const auto& col : view->structure.columns) view_columns.push_back(col.name);
  EXPECT_EQ(view_columns, (std::vector<std::string>{"track_id", "track", "artist", "album", "genre",
                                                    "unit_price"}));
}

TEST(SampleDatabase, DataShapes) {
  auto c = open_sample();
  ASSERT_TRUE(c);
  const struct {
    const char* sql;
    const char* value;
  } facts[] = {
      {"SELECT count(*) FROM artists WHERE country IS NULL", "1"},
      {"SELECT min(founded) || '-' || max(founded) FROM artists", "1976-2019"},
      {"SELECT count(*) FROM albums WHERE rating IS NULL", "1"},
      {"SELECT count(*) FROM albums WHERE artist_id = 5", "2"},
      {"SELECT count(DISTINCT artist_id) FROM albums", "7"},
      {"SELECT min(c) || '-' || max(c) FROM (SELECT count(*) c FROM tracks GROUP BY album_id)",
       "1-3"},
      {"SELECT count(DISTINCT album_id) FROM tracks", "8"},
      {"SELECT min(duration_ms) || '-' || max(duration_ms) FROM tracks", "198000-600000"},
      {"SELECT count(*) FROM tracks WHERE unit_price NOT IN (0.79, 0.99, 1.29, 1.49)", "0"},
      {"SELECT count(*) FROM tracks WHERE explicit = 1", "2"},
      {"SELECT count(*) FROM tracks WHERE composer IS NULL", "5"},
      {"SELECT count(*) FROM customers WHERE city IS NULL", "1"},
      {"SELECT count(*) FROM customers WHERE signup_at IS NULL", "1"},
      {"SELECT count(*) FROM invoices WHERE customer_id = 6", "0"},
      {"SELECT group_concat(customer_id) FROM (SELECT customer_id FROM invoices GROUP BY "
       "customer_id HAVING count(*) = 2)",
       "1,2"},
      {"SELECT count(*) FROM track_catalog WHERE artist IS NULL OR genre IS NULL", "0"},
      {"SELECT rating FROM albums WHERE album_id = 4", "4.0"},
      {"SELECT unit_price FROM tracks WHERE track_id = 3", "1.29"},
  };
  for (const auto& f : facts) {
    QueryResult r = must_run(*c, f.sql);
    ASSERT_EQ(r.rows.size(), 1u) << f.sql;
    EXPECT_EQ(display_text(r.rows[0][0]), f.value) << f.sql;
  }
  auto page = c->browse_rows("main", "tracks", 100, 0);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 15u);
  // In a browsed page, unit_price comes back as a double and the explicit flag as an integer,
  // following each value's storage class.
  EXPECT_TRUE(std::holds_alternative<double>(page->rows[0][5]));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(page->rows[0][6]));
  auto albums = c->browse_rows("main", "albums", 100, 0);
  ASSERT_TRUE(albums);
  EXPECT_EQ(albums->rows[0][3], CellValue(std::string("2014-05-02")));
}

TEST(SampleDatabase, EachConnectIsIndependent) {
  auto first = open_sample();
  auto second = open_sample();
  ASSERT_TRUE(first && second);
  // Each connect_sample opens its own ":memory:" database and loads the sample into it, so a row
  // added through one connection never shows in the other.
  must_run(*first, "INSERT INTO genres VALUES (7, 'Folk')");
  EXPECT_EQ(display_text(must_run(*first, "SELECT count(*) FROM genres").rows[0][0]), "7");
  EXPECT_EQ(display_text(must_run(*second, "SELECT count(*) FROM genres").rows[0][0]), "6");
  const ConnectionConfig a = sample_connection();
  const ConnectionConfig b = sample_connection();
  // Each call to sample_connection gives its config a new id.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "Sample \u00b7 chinook");
}

}  // namespace
}  // namespace db_client
