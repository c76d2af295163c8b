/*
 * Table-driven tests pin down is_destructive and strip_literals_and_comments. Each case pairs an
 * input text with the expected decision or the expected stripped text, and every case runs even
 * after one fails. The decision cases cover statement counting, word boundaries, literals,
 * comments, empty input and the MySQL and PostgreSQL readings.
 */
#include "session/guards.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

TEST(IsDestructive, Decisions) {
  const struct {
    const char* sql;
    bool destructive;
  } cases[] = {
      {"SELECT 1", false},
      {"select 1;", false},
      {"SELECT 1;  ;\n", false},
      {"SELECT 1; SELECT 2", true},
      {"SELECT last_update FROM film", true},
      {"SELECT updated_at FROM t", false},
      {"SELECT * FROM t WHERE note = 'drop it'", false},
      {"SELECT * FROM t -- drop later", false},
      {"SELECT * FROM t -- drop later\n", false},
      {"SELECT /* delete */ 1", false},
      {"SELECT \"DROP\" FROM `update`", false},
      {"with recent as (select 1) select * from recent", false},
      {"WITH gone AS (DELETE FROM t RETURNING *) SELECT * FROM gone", true},
      {"EXPLAIN DELETE FROM t", true},
      {"", true},
      {"   \n ", true},
      {"-- only a comment", true},
      {"/* only a comment */", true},
      {";", true},
      {"SELECT 'it''s'", false},
      {"SELECT 'it''s drop'", false},
      {"SELECT 'a\\' drop '", true},  // a backslash does not escape the quote
      {"SELECT 'unterminated drop", false},
      {"SELECT 1 /* unterminated drop", false},
      {"SELECT 1 -", false},
      {"SELECT 4/2", false},
      {"SELECT drop_count FROM t", true},  // underscores separate words
      {"SELECT dropped FROM t", false},
      {"SELECT x FROM t2drop", true},  // digits separate words
      {"SELECT 'a';DELETE FROM t", true},
      {"insert into t values (1)", true},
      {"Truncate t", true},
      {"GRANT ALL ON t TO u", true},
      {"MERGE INTO t USING s ON 1 = 1", true},
      {"REPLACE INTO t VALUES (1)", true},
      {"PRAGMA table_info(t)", false},
      {"SELECT 1 \u00e9DROP", true},  // non-ASCII separates words
      {"123", true},                  // no word at all
      {"BEGIN", false},
      {"WITH", false},
      // The servers' own comment forms cannot hide a statement they run.
      {"# don't run this on production\nDELETE FROM users", true},
      {"# SELECT '\nDELETE FROM t # '", true},
      {"/*!50000 DELETE*/ FROM t", true},
      {"/*M!100000 DROP*/ TABLE t", true},
      {"/* /* */ '*/ DELETE FROM t -- ' SELECT", true},
      // ... and harmless texts that use them stay harmless.
      {"# totals per day\nSELECT day, sum(x) FROM t GROUP BY day", false},
      {"SELECT 5 # 3", false},
      {"SELECT '#', \"a#b\" FROM t", false},
      {"SELECT /*! STRAIGHT_JOIN */ a FROM t", false},
      {"SELECT /* outer /* inner */ still a comment */ 1", false},
      {"/*!40101 SET NAMES utf8 */", true},  // comment-only in the plain reading
  };
  // Streaming c.sql into the expectation puts the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(is_destructive(c.sql), c.destructive) << c.sql;
}

// Each literal or comment turns into exactly one space, and a comment left open at the end adds
// nothing. For example, "a 'x''y' b" gives "a", its own space, one space for the whole literal
// (the doubled quote stays inside it), then " b": "a   b". The input "a 'open" gives "a " plus one
// space, since an unterminated literal still counts.
TEST(StripLiteralsAndComments, Shapes) {
  const struct {
    const char* sql;
    const char* stripped;
  } cases[] = {
      {"a 'x''y' b", "a   b"},    {"a -- c\nb", "a  b"}, {"a -- c", "a "},
      {"a /* c */ b", "a   b"},   {"a /* c", "a "},      {"a 'open", "a  "},
      {"a - b / c", "a - b / c"},
  };
  // A lone "-" or "/" is ordinary text and is kept as it is.
  for (const auto& c : cases) EXPECT_EQ(strip_literals_and_comments(c.sql), c.stripped) << c.sql;
}

}  // namespace
}  // namespace db_client
