/*
 * Table-driven tests: split_statements per engine, compared through the code text of each span,
 * and statement_at mapping caret offsets to statements.
 */
#include "session/statement_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace db_client {
namespace {

// Only begin..end is shown, so white space, comments and delimiters around a statement never
// appear, and the region bounds are not checked here.
std::vector<std::string> pieces(std::string_view sql, EngineKind engine) {
  std::vector<std::string> out;
  for (const StatementSpan& span : split_statements(sql, engine)) {
    out.emplace_back(span.of(sql));
  }
  return out;
}

using List = std::vector<std::string>;
constexpr EngineKind PG = EngineKind::PostgreSQL;
constexpr EngineKind MY = EngineKind::MySQL;
constexpr EngineKind LITE = EngineKind::SQLite;

TEST(SplitStatements, EachEnginesQuotingAndComments) {
  const struct {
    EngineKind engine;
    const char* sql;
    List statements;
  } cases[] = {
      // Every engine.
      {PG, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {LITE, "  SELECT 1 ;\n\n SELECT 2;\n", {"SELECT 1", "SELECT 2"}},
      {MY, ";;  ; \n", {}},
      {PG, "-- only a comment; really\n/* and; this */", {}},
      {PG,
       "SELECT 'a;b', \"c;d\"; SELECT 'it''s; fine'",
       {"SELECT 'a;b', \"c;d\"", "SELECT 'it''s; fine'"}},
      {LITE, "SELECT 1 -- trailing; comment\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {LITE, "-- lead\nSELECT 1; /* a; */ SELECT 2 /* b; */", {"SELECT 1", "SELECT 2"}},
      {PG, "SELECT 'open; SELECT 2", {"SELECT 'open; SELECT 2"}},
      // PostgreSQL: E'' escapes, dollar quotes, nested comments.
      {PG, "SELECT E'a\\';b'; SELECT 2", {"SELECT E'a\\';b'", "SELECT 2"}},
      {PG, "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
      {PG,
       "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql; SELECT f()",
       {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql",
        "SELECT f()"}},
      {PG,
       "DO $body$ BEGIN PERFORM 1; $x$; $body$; SELECT 2",
       {"DO $body$ BEGIN PERFORM 1; $x$; $body$", "SELECT 2"}},
      {PG, "SELECT $1; SELECT a$b$c; SELECT 3", {"SELECT $1", "SELECT a$b$c", "SELECT 3"}},
      {PG, "/* a /* b; */ still; */ SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {PG, "SELECT 1 # 2; SELECT 3", {"SELECT 1 # 2", "SELECT 3"}},
      {PG,
       "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN "
       "true THEN 2 END; END; SELECT 9",
       {"CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN "
        "true THEN 2 END; END",
        "SELECT 9"}},
      // MySQL: backslashes, backticks, # comments, "-- " and DELIMITER.
      {MY, "SELECT 'a\\';b'; SELECT \"x\\\";y\"", {"SELECT 'a\\';b'", "SELECT \"x\\\";y\""}},
      {MY, "SELECT `a;``b`; SELECT 2", {"SELECT `a;``b`", "SELECT 2"}},
      {MY, "SELECT 1 # not; here\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {MY, "SELECT 1--1; SELECT 2 -- gone; really\n", {"SELECT 1--1", "SELECT 2"}},
      {MY, "/* a /* b */ SELECT 1; */ SELECT 2", {"SELECT 1", "*/ SELECT 2"}},
      {MY,
       "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN IF NEW.a < 0 THEN SET NEW.a = 0; "
       "END IF; SET NEW.b = CASE NEW.a WHEN 1 THEN 2 ELSE 3 END; END; SELECT 1",
       {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN IF NEW.a < 0 THEN SET NEW.a = 0; "
        "END IF; SET NEW.b = CASE NEW.a WHEN 1 THEN 2 ELSE 3 END; END",
        "SELECT 1"}},
      {MY,
       "CREATE DEFINER=`root`@`%` PROCEDURE p() lbl: BEGIN WHILE 1 DO LEAVE lbl; END WHILE; "
       "CASE x WHEN 1 THEN SELECT 1; END CASE; END lbl; CALL p()",
       {"CREATE DEFINER=`root`@`%` PROCEDURE p() lbl: BEGIN WHILE 1 DO LEAVE lbl; END WHILE; "
        "CASE x WHEN 1 THEN SELECT 1; END CASE; END lbl",
        "CALL p()"}},
      {MY,
       "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nCALL p();",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; END", "CALL p()"}},
      {MY, "BEGIN; UPDATE t SET a = 1; COMMIT", {"BEGIN", "UPDATE t SET a = 1", "COMMIT"}},
      // SQLite: trigger bodies, backticks and brackets.
      {LITE,
       "CREATE TRIGGER tr AFTER INSERT ON a BEGIN UPDATE b SET n = n + 1; INSERT INTO c "
       "VALUES (CASE WHEN new.x THEN 1 END); END; SELECT 1",
       {"CREATE TRIGGER tr AFTER INSERT ON a BEGIN UPDATE b SET n = n + 1; INSERT INTO c "
        "VALUES (CASE WHEN new.x THEN 1 END); END",
        "SELECT 1"}},
      {LITE, "SELECT [a;b], `c;d` FROM t; SELECT 2", {"SELECT [a;b], `c;d` FROM t", "SELECT 2"}},
      {LITE,
       "CREATE TABLE begin_end (x); SELECT CASE 1 WHEN 1 THEN 'end' END; SELECT 3",
       {"CREATE TABLE begin_end (x)", "SELECT CASE 1 WHEN 1 THEN 'end' END", "SELECT 3"}},
      {LITE, "BEGIN; END; SELECT 1", {"BEGIN", "END", "SELECT 1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pieces(c.sql, c.engine), c.statements) << engine_label(c.engine) << ": " << c.sql;
  }
}

// Text "SELECT 1;  -- one\n\nSELECT 2;\nSELECT\n  3". Spans: SELECT 1 at 0..8 (region to 9),
// SELECT 2 at 19..27 (region 9..28), the third at 29..39. Caret 14 ("one") falls between them; the
// text from 8 holds no newline, so it picks SELECT 1. Caret 18 passes a newline, so it picks
// SELECT 2.
TEST(StatementAt, CaretPicksItsStatement) {
  const std::string sql = "SELECT 1;  -- one\n\nSELECT 2;\nSELECT\n  3";
  const auto at = [&](std::size_t caret) {
    const auto span = statement_at(sql, caret, EngineKind::SQLite);
    return span ? std::string(span->of(sql)) : std::string("<none>");
  };
  const std::size_t two = sql.find("SELECT 2");
  const std::size_t three = sql.find("SELECT\n");
  const struct {
    std::size_t caret;
    const char* statement;
  } cases[] = {
      {0, "SELECT 1"},
      {4, "SELECT 1"},
      {sql.find(';') + 1, "SELECT 1"},     // just after its semicolon
      {sql.find("one"), "SELECT 1"},       // in a comment on its last line
      {sql.find("\n\n") + 1, "SELECT 2"},  // on the empty line after it
      {two, "SELECT 2"},
      {two + 9, "SELECT 2"},
      {three + 8, "SELECT\n  3"},
      {sql.size(), "SELECT\n  3"},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.caret), c.statement) << "caret " << c.caret;
  // A text of only a comment yields no spans, so there is no statement.
  EXPECT_FALSE(statement_at("  -- nothing\n", 3, EngineKind::PostgreSQL));
}

}  // namespace
}  // namespace db_client
