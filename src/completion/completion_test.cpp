// Completion: what each position offers, aliases, statement boundaries,
// literals, quoting per engine, and the lexing of each dialect.
#include "completion/completion.h"

#include <gtest/gtest.h>

#include "completion/sql_scan.h"

namespace db_client {
namespace {

// Builds a relation whose columns keep the order given, which the expectations rely on: the
// columns after "a." are expected as album_id, title, artist_id.
Relation table(std::string name, std::vector<std::pair<std::string, std::string>> columns,
               bool view = false) {
  Relation r;
  r.name = std::move(name);
  r.is_view = view;
  for (auto& [column, type] : columns) r.structure.columns.push_back({column, type});
  return r;
}

// Two schemas: the first, named by the caller (main, public or shop below), holds a view and
// "Order Items", whose space and capitals exercise quoting; "archive" holds albums_2019, which
// inserts name with its schema.
Catalog fixture(const std::string& main) {
  Catalog catalog;
  catalog.schemas.push_back(
      {main,
       {table("albums", {{"album_id", "INTEGER"}, {"title", "TEXT"}, {"artist_id", "INTEGER"}}),
        table("artists", {{"artist_id", "INTEGER"}, {"name", "TEXT"}}),
        table("album_view", {{"title", "TEXT"}}, true),
        table("Order Items", {{"Quantity", "INTEGER"}})}});
  catalog.schemas.push_back({"archive", {table("albums_2019", {{"id", "INTEGER"}})}});
  return catalog;
}

// The result cut down to what the tests compare: labels and inserts in the same order, and from,
// where the replaced prefix starts.
struct Asked {
  std::vector<std::string> labels;
  std::vector<std::string> inserts;
  std::size_t from = 0;
};

// `marked` holds the caret as "|".
Asked ask(const CompletionIndex& index, std::string marked, bool explicit_request = false) {
  // The caret is the marker's offset, and erasing the marker leaves it at the same offset in the
  // completed text: "sel|" gives text "sel" with caret 3. Every marked string must hold a '|'.
  const std::size_t caret = marked.find('|');
  marked.erase(caret, 1);
  const Completions found = index.complete(marked, caret, explicit_request);
  Asked out;
  out.from = found.from;
  for (const auto& item : found.items) {
    out.labels.push_back(item.label);
    out.inserts.push_back(item.insert);
  }
  return out;
}

// Clamps n to the number of labels, so a shorter result compares as itself and fails the check
// instead of reading past its end.
std::vector<std::string> first(const Asked& asked, std::size_t n) {
  return {asked.labels.begin(), asked.labels.begin() + std::min(n, asked.labels.size())};
}

// Each case lists only the leading items and first() cuts the result to that many, so their order
// is checked and anything after them is not.
TEST(Completion, WhatEachPositionOffers) {
  const CompletionIndex index(fixture("main"), EngineKind::SQLite);
  struct Case {
    const char* marked;
    bool explicit_request;
    std::vector<std::string> expected;  // the first items, in order
  };
  const std::vector<Case> cases = {
      // Relations after FROM, the default schema's first by length; others qualified below.
      {"SELECT * FROM al|", false, {"albums", "album_view", "albums_2019"}},
      {"SELECT * FROM albums a, art|", false, {"artists"}},
      {"DELETE FROM archive.|", false, {"albums_2019"}},
      // Columns of the statement's relations, resolving aliases, also when FROM follows.
      {"SELECT a.| FROM albums a", false, {"album_id", "title", "artist_id"}},
      {"SELECT ar.na| FROM albums al JOIN artists ar ON ar.artist_id = al.artist_id",
       false,
       {"name"}},
      {"SELECT ti| FROM albums", false, {"title"}},
      {"SELECT albums.| FROM albums", false, {"album_id", "title", "artist_id"}},
      {"SELECT * FROM albums WHERE ar|", false, {"artist_id"}},
      {"UPDATE albums SET ti|", false, {"title"}},
      {"INSERT INTO albums (ti|", false, {"title"}},
      {"SELECT id| FROM albums", false, {"album_id", "artist_id"}},  // a part after '_'
      // A relation named without being in the statement still lists its columns.
      {"SELECT artists.| FROM albums", false, {"artist_id", "name"}},
      // Keywords where a clause begins or after a name.
      {"SEL|", false, {"SELECT"}},
      {"SELECT * FROM albums ORD|", false, {"ORDER"}},
      // Nothing before two characters unless asked, nothing after AS.
      {"SELECT t|", false, {}},
      {"SELECT t| FROM albums", true, {"title"}},
      {"SELECT title AS ti|", false, {}},
      // The other statement's relations are not in scope.
      {"SELECT * FROM albums; SELECT titl|", false, {}},
      // Nothing in literals, comments and quoted names.
      {"SELECT 'al|", false, {}},
      {"SELECT * FROM albums -- al|", false, {}},
      {"SELECT /* al| */ 1", false, {}},
      {"SELECT \"al|\" FROM albums", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked);
    EXPECT_EQ(first(ask(index, c.marked, c.explicit_request), c.expected.size()), c.expected);
    // With nothing expected, first(…, 0) is always empty and the check above proves nothing; this
    // one asks again and requires the whole list to be empty.
    if (c.expected.empty()) {
      EXPECT_TRUE(ask(index, c.marked, c.explicit_request).labels.empty());
    }
  }
}

TEST(Completion, InsertsReplaceTheTypedWordAndQuoteWhereNeeded) {
  const CompletionIndex lite(fixture("main"), EngineKind::SQLite);
  Asked asked = ask(lite, "select * from albums_2|");
  ASSERT_EQ(asked.labels, std::vector<std::string>{"albums_2019"});
  // albums_2019 lives in the second schema, so its insert carries the schema name while its label
  // does not.
  EXPECT_EQ(asked.inserts, std::vector<std::string>{"archive.albums_2019"});
  // "select * from " is 14 bytes, so from points at the "a" of the typed "albums_2".
  EXPECT_EQ(asked.from, 14u);
  asked = ask(lite, "sel|");
  EXPECT_EQ(asked.inserts.at(0), "select");  // the case typed
  asked = ask(lite, "SELECT * FROM Ord|");
  EXPECT_EQ(asked.inserts.at(0), "\"Order Items\"");

  const CompletionIndex pg(fixture("public"), EngineKind::PostgreSQL);
  // Quantity, in capitals, is inserted quoted on PostgreSQL; on MySQL it goes in bare, while
  // "Order Items" still needs backquotes for its space.
  asked = ask(pg, "SELECT o.| FROM \"Order Items\" o");
  EXPECT_EQ(asked.inserts, std::vector<std::string>{"\"Quantity\""});  // PostgreSQL folds case
  const CompletionIndex my(fixture("shop"), EngineKind::MySQL);
  asked = ask(my, "SELECT o.| FROM `Order Items` o");
  EXPECT_EQ(asked.inserts, std::vector<std::string>{"Quantity"});
  asked = ask(my, "SELECT * FROM Ord|");
  EXPECT_EQ(asked.inserts.at(0), "`Order Items`");
  // Dialect keywords.
  EXPECT_EQ(first(ask(pg, "SELECT 1 RETU|"), 1), std::vector<std::string>{"RETURNING"});
  EXPECT_EQ(first(ask(lite, "PRAG|"), 1), std::vector<std::string>{"PRAGMA"});
  // RETURNING is offered on PostgreSQL only: the same text on SQLite yields no items.
  EXPECT_TRUE(ask(lite, "SELECT 1 RETU|").labels.empty());
}

// The expected statement is the text of [begin, end), so a region that starts after a ';' keeps
// its leading space, as " SELECT 2" shows.
TEST(SqlScan, StatementsAndLiteralsPerDialect) {
  struct Case {
    EngineKind engine;
    const char* marked;
    bool in_literal;
    const char* statement;
  };
  const std::vector<Case> cases = {
      {EngineKind::SQLite, "SELECT 1; SELECT |2", false, " SELECT 2"},
      {EngineKind::SQLite, "SELECT ';|'", true, "SELECT ';'"},
      // Right after a delimiter, on its line: still the statement it ends.
      {EngineKind::SQLite, "SELECT 1;| SELECT 2", false, "SELECT 1;"},
      {EngineKind::SQLite, "SELECT [a;|b] FROM t", true, "SELECT [a;b] FROM t"},
      {EngineKind::PostgreSQL, "SELECT $$ ; |$$; SELECT 2", true, "SELECT $$ ; $$"},
      {EngineKind::PostgreSQL, "SELECT $tag$ $$ ; $tag$ |", false, "SELECT $tag$ $$ ; $tag$ "},
      {EngineKind::PostgreSQL, "SELECT E'\\'; |'", true, "SELECT E'\\'; '"},
      {EngineKind::PostgreSQL, "/* a /* b */ ; |*/ SELECT 1", true, "/* a /* b */ ; */ SELECT 1"},
      {EngineKind::SQLite, "/* a /* b */ ; |*/", false, " */"},
      {EngineKind::MySQL, "SELECT 1 # ; |\nSELECT 2", true, "SELECT 1 # ; \nSELECT 2"},
      {EngineKind::MySQL, "SELECT 'a\\'; |'", true, "SELECT 'a\\'; '"},
      {EngineKind::MySQL, "SELECT `a;|b`", true, "SELECT `a;b`"},
  };
  for (const Case& c : cases) {
    std::string text = c.marked;
    const std::size_t caret = text.find('|');
    text.erase(caret, 1);
    SCOPED_TRACE(text);
    const StatementAt at = scan_statement(text, caret, c.engine);
    EXPECT_EQ(at.in_literal, c.in_literal);
    EXPECT_EQ(text.substr(at.begin, at.end - at.begin), c.statement);
  }
}

}  // namespace
}  // namespace db_client
