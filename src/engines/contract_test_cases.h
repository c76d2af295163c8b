// engines/contract_test_cases.h
//
// The engine contract as one table of cases, run by the tests of every
// engine (SQLite, PostgreSQL, MySQL): empty text, the three result limits, an
// empty result that keeps its columns, the UTF-8 cut of long texts, and
// results cut short or errors that leave the connection usable. An engine
// supplies a live connection and the few SQL spellings that differ between
// engines: `repeat` is always needed (PostgreSQL and MySQL: "repeat('x', n)"),
// `rows` where the recursive common table expression of the default does not
// fit (PostgreSQL has generate_series; MySQL stops recursion after
// cte_max_recursion_depth rounds, 1000 by default). The rows of a statement
// read past its first page come from the same execution: a statement that
// inserts the rows it returns proves it by the rows it leaves in its table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/rows.h"

namespace db_client::contract {

struct Dialect {
  // A statement returning the integers 1..count in a column named i, with
  // `select_list` evaluated per row (it may use i).
  std::function<std::string(std::string_view select_list, int count)> rows =
      [](std::string_view select_list, int count) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(count) + ") SELECT " + std::string(select_list) + " FROM n";
      };
  // An SQL expression: the UTF-8 text `character` repeated `count` times.
  std::function<std::string(std::string_view character, int count)> repeat;
  // A statement the engine rejects while preparing or running it.
  std::string bad_sql = "SELEC 1";
};

inline std::string integer_columns(int n) {
  std::string list;
  for (int c = 0; c < n; ++c) list += (c ? ", i AS c" : "i AS c") + std::to_string(c);
  return list;
}

// Runs every case on `connection`; failures are reported through gtest.
inline void run_contract(LiveConnection& connection, const Dialect& d) {
  const std::string marker(TRUNCATION_MARKER);

  {
    SCOPED_TRACE("empty text");
    // Unicode white space, not only ASCII: U+3000 IDEOGRAPHIC SPACE.
    Result<QueryResult> r = connection.run_statement(" \n\t\u3000\r\n  ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_result_set);
    EXPECT_FALSE(r->truncated);
    EXPECT_FALSE(r->affected_rows.has_value());
    EXPECT_TRUE(r->columns.empty());
    EXPECT_TRUE(r->rows.empty());
    EXPECT_EQ(r->elapsed_ms, 0.0);
  }

  const struct {
    const char* name;
    std::string sql;
    std::size_t rows;
    bool truncated;
    std::size_t columns;
  } limits[] = {
      {"1000 rows fit", d.rows("i", 1000), 1000, false, 1},
      {"1001 rows are cut at the row limit", d.rows("i", 1001), 1000, true, 1},
      {"10 integer columns hit the row limit", d.rows(integer_columns(10), 1001), 1000, true, 10},
      {"200 integer columns hit the cell limit", d.rows(integer_columns(200), 600), 500, true, 200},
      {"100000-byte texts hit the byte limit", d.rows(d.repeat("x", 100000) + " AS t", 600), 511,
       true, 1},
      {"an empty result keeps its columns", "SELECT 1 AS one WHERE 1 = 0", 0, false, 1},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.name);
    Result<QueryResult> r = connection.run_statement(c.sql);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->has_result_set);
    EXPECT_FALSE(r->affected_rows.has_value());
    EXPECT_EQ(r->rows.size(), c.rows);
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_EQ(r->columns.size(), c.columns);
    for (const Row& row : r->rows) ASSERT_EQ(row.size(), c.columns);
    // Whatever was left unread of a result cut short is gone: the next
    // statement gets its own answer.
    Result<QueryResult> next = connection.run_statement("SELECT 7");
    ASSERT_TRUE(next) << next.error();
    ASSERT_EQ(next->rows.size(), 1u);
    ASSERT_EQ(next->rows[0].size(), 1u);
    EXPECT_EQ(next->rows[0][0], CellValue(std::int64_t{7}));
  }

  const struct {
    const char* name;
    std::string expression;
    std::string expected;
  } texts[] = {
      {"ASCII cut", d.repeat("x", 100000), std::string(16384, 'x') + marker},
      {"two-byte characters cut between characters", d.repeat("\u00e9", 10000),
       [] {
         std::string s;
         for (int i = 0; i < 8192; ++i) s += "\u00e9";
         return s;
       }() +
           marker},
      {"three-byte characters cut before a split", d.repeat("\u20ac", 6000),
       [] {
         std::string s;
         for (int i = 0; i < 5461; ++i) s += "\u20ac";
         return s;
       }() +
           marker},
      {"short text unchanged", d.repeat("\u00e9", 3), "\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    Result<QueryResult> r = connection.run_statement("SELECT " + c.expression);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
    ASSERT_EQ(r->rows[0].size(), 1u);
    const auto* text = std::get_if<std::string>(&r->rows[0][0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, c.expected);
  }
  {
    SCOPED_TRACE("every cell of a row is cut on its own");
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < std::size(texts); ++i) sql += (i ? ", " : "") + texts[i].expression;
    Result<QueryResult> r = connection.run_statement(sql);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
    ASSERT_EQ(r->rows[0].size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_EQ(r->rows[0][i], CellValue(texts[i].expected)) << texts[i].name;
    }
  }

  {
    SCOPED_TRACE("reading on continues the same execution");
    ASSERT_TRUE(connection.run_statement("DROP TABLE IF EXISTS dbc_effects"));
    ASSERT_TRUE(connection.run_statement("CREATE TABLE dbc_effects (n INTEGER)"));
    const std::string insert = "INSERT INTO dbc_effects (n) " + d.rows("i", 2500) + " RETURNING n";
    const auto count = [&]() -> std::string {
      Result<QueryResult> r = connection.run_statement("SELECT COUNT(*) FROM dbc_effects");
      if (!r || r->rows.size() != 1) return "failed";
      return display_text(r->rows[0][0]);
    };

    Result<FirstPage> first = connection.open_statement(insert, EarlyEnd::Drain);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->page.rows.size(), 1000u);
    EXPECT_TRUE(first->page.truncated);
    ASSERT_NE(first->rest, nullptr);
    RowStore all = first->page.rows;
    while (!first->rest->ended()) {
      RowBudget chunk(RowLimits{.rows = 700});
      Result<bool> read = first->rest->read(chunk);
      ASSERT_TRUE(read) << read.error();
      all.append(chunk.take_rows());
    }
    first->rest.reset();
    std::vector<std::int64_t> seen;
    for (const Row& row : all) seen.push_back(std::get<std::int64_t>(row.at(0)));
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2500u);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], std::int64_t(i + 1));
    EXPECT_EQ(count(), "2500");

    // Leaving a result early still lets the statement finish, and the
    // session takes the next statement.
    ASSERT_TRUE(connection.run_statement("DELETE FROM dbc_effects"));
    first = connection.open_statement(insert, EarlyEnd::Drain);
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(first->rest, nullptr);
    first->rest.reset();
    EXPECT_EQ(count(), "2500");
    ASSERT_TRUE(connection.run_statement("DROP TABLE dbc_effects"));
  }

  {
    SCOPED_TRACE("an error leaves the connection usable");
    Result<QueryResult> bad = connection.run_statement(d.bad_sql);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    Result<QueryResult> good = connection.run_statement("SELECT 1");
    ASSERT_TRUE(good) << good.error();
    ASSERT_EQ(good->rows.size(), 1u);
    EXPECT_EQ(display_text(good->rows[0][0]), "1");
  }
}

}  // namespace db_client::contract
