/*
 * Tests drive refresh_catalog with a demo or a crafted session and a shared document, then inspect
 * the SearchState through its catalog generation, signature, last error and resources. The
 * generation helper tells a refresh that published from one that was skipped or rejected: the
 * tests expect a publish to raise it by exactly one and anything else to leave it.
 * DatabaseSearchProvider instances hold the same state pointer as the test, so their answers
 * follow the last successful refresh. The second block checks that the compact published form
 * matches the whole lists built from the session, entry by entry and verb by verb.
 */
#include "document/search_provider.h"

#include <gtest/gtest.h>

#include "document/commands.h"
#include "document/doc.h"
#include "host/doc/crdt.h"

namespace db_client {
namespace {

namespace vdoc = vumo_ui::doc;

// Reads 0 while no refresh has yet created a catalog, so the first successful refresh is expected
// to give a value above 0.
std::uint64_t generation(const SearchState& state) {
  auto catalog = state.catalog();
  return catalog ? catalog->stats().generation : 0;
}

// Appends a live saved-query entry with `id` directly, as another
// participant's copy could have written it.
void append_saved_query(vdoc::Document& doc, const std::string& id, const std::string& name) {
  // Writes the map's fields directly rather than through apply_action, so nothing stops `id` from
  // already being in use; the new map goes at the list's end.
  auto list = vdoc::as_object(doc.get(vdoc::ROOT, "saved_queries"));
  ASSERT_TRUE(list);
  auto entry = doc.insert_object(list->id, doc.length(list->id), vdoc::ObjKind::Map);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(doc.put(*entry, "id", id));
  ASSERT_TRUE(doc.put(*entry, "name", name));
  ASSERT_TRUE(doc.put(*entry, "sql", std::string("SELECT 1")));
  ASSERT_TRUE(doc.put(*entry, "removed", false));
}

TEST(SearchProvider, RefreshSkipsWorkUntilSomethingChanges) {
  Session session = Session::demo();
  vdoc::Document doc;
  SearchState state;
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  const std::uint64_t first = generation(state);
  EXPECT_GT(first, 0u);
  const std::string signature = state.snapshot().signature;
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  EXPECT_EQ(generation(state), first);

  // A document edit changes the heads only once it is committed.
  set_editor_sql(doc, "SELECT 2");
  doc.commit();
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  EXPECT_EQ(generation(state), first + 1);
  EXPECT_NE(state.snapshot().signature, signature);

  // A new result and history entry.
  session.run("SELECT 3");
  session.settle();
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  EXPECT_EQ(generation(state), first + 2);
  // A second refresh with the same settled session must find the same signature and leave the
  // generation at first + 2.
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  EXPECT_EQ(generation(state), first + 2);

  // The workspace flag is part of the signature.
  ASSERT_EQ(refresh_catalog(state, session, doc, false), std::nullopt);
  EXPECT_EQ(generation(state), first + 3);
}

TEST(SearchProvider, SignaturePartsAreLengthPrefixed) {
  Session session;
  // Worked lengths: "heads:ab" is 8 bytes, "active::connected:false:transaction:none" is 40,
  // "catalog:0" is 9, "connection-mutations:false" is 26. With the prefixes, two different part
  // lists cannot join into the same text.
  const std::string sig = state_signature({"ab"}, session, {}, true);
  EXPECT_EQ(sig,
            "8:heads:ab40:active::connected:false:transaction:none9:catalog:0"
            "26:connection-mutations:false");
}

TEST(SearchProvider, DuplicateSavedQueryIdsFailEveryPassUntilFixed) {
  Session session = Session::demo();
  vdoc::Document doc;
  auto shared = std::make_shared<SearchState>();
  SearchState& state = *shared;
  const DatabaseSearchProvider provider(shared);
  ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  const std::uint64_t good = generation(state);

  // The same id is saved twice: once through the normal action, once written raw, as two
  // participants could each have done.
  const std::string id = Uuid::random().to_string();
  ASSERT_TRUE(apply_action(doc, SaveQuery{id, "One", "SELECT 1"}));
  append_saved_query(doc, id, "Two");
  doc.commit();
  ASSERT_EQ(load_saved_queries(doc).size(), 2u);

  // The text the catalog gives for this duplicate key.
  vumo_ui::SearchCatalog probe(
      "probe", [](std::string_view t) -> std::optional<vumo_actions::ActionAddress> {
        auto a = vumo_actions::parse_search_target(t);
        if (!a) return std::nullopt;
        return vumo_actions::ActionAddress{a->resource_id, a->verb_id};
      });
  vumo_ui::SearchResult result;
  result.target = vumo_actions::search_target({"saved-query:" + id, "run"});
  auto rejected =
      probe.replace_all({{"saved-query:" + id, "a", result}, {"saved-query:" + id, "b", result}});
  ASSERT_FALSE(rejected);
  const std::string expected =
      "Database search index refresh failed: " + rejected.error().display();

  // The second pass must report the same error instead of skipping, so a rejected signature must
  // not count as published.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(refresh_catalog(state, session, doc, true), expected);
    EXPECT_EQ(state.snapshot().last_error, expected);
    EXPECT_EQ(generation(state), good);
  }
  // The previous entries stay searchable.
  EXPECT_EQ(provider.first_page("chinook", 1).at(0).title, "Sample \u00b7 chinook");

  // Removing one of the two fixes it.
  auto list = vdoc::as_object(doc.get(vdoc::ROOT, "saved_queries"));
  // Index 1 is the raw-written "Two" entry, appended after the one SaveQuery added.
  auto second = vdoc::as_object(doc.get(list->id, std::size_t{1}));
  ASSERT_TRUE(second);
  ASSERT_TRUE(doc.put(second->id, "removed", true));
  doc.commit();
  EXPECT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);
  EXPECT_EQ(state.snapshot().last_error, std::nullopt);
  // good + 1: the rejected passes never advanced the generation, so the fixed pass is the next
  // publish.
  EXPECT_EQ(generation(state), good + 1);
  EXPECT_TRUE(state.resources()->contains("saved-query:" + id));
}

TEST(SearchProvider, AnswersFromTheLastRefresh) {
  auto state = std::make_shared<SearchState>();
  DatabaseSearchProvider provider(state);
  EXPECT_EQ(provider.name(), "Database");

  // Before the first refresh: an empty page, no stats.
  auto page = provider.query_page("tracks", std::nullopt, 10);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->results.empty());
  EXPECT_FALSE(provider.stats());
  EXPECT_FALSE(provider.cursor_is_current("anything"));
  EXPECT_FALSE(provider.resolve({"database", "query"}));

  // A session whose catalog holds 300 tables.
  Session session;
  ConnectionConfig entry;
  entry.id = Uuid::random();
  entry.name = "Big";
  entry.file_path = ":memory:";
  session.replace_connections({entry});
  Catalog catalog;
  catalog.schemas.push_back({"main", {}});
  // The 300 filler tables push the entry count past MAX_SEARCH_PAGE (256), so a large limit has to
  // be cut down and a next cursor has to appear.
  for (int i = 0; i < 300; ++i) {
    catalog.schemas[0].relations.push_back(Relation{"table_" + std::to_string(i), false, 0, {}});
  }
  catalog.schemas[0].relations.push_back(Relation{"tracks", false, 0, {}});
  catalog.schemas[0].relations.push_back(Relation{"tracks_archive", false, 0, {}});
  session.apply(ConnectedResponse{"Big", catalog, entry.id});
  vdoc::Document doc;
  ASSERT_EQ(refresh_catalog(*state, session, doc, true), std::nullopt);

  ASSERT_TRUE(provider.stats());
  EXPECT_GT(provider.stats()->entries, 300u);
  // A limit of 1000 still yields only MAX_SEARCH_PAGE results; first_page without a limit defaults
  // to that same cap.
  page = provider.query_page("", std::nullopt, 1000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->results.size(), MAX_SEARCH_PAGE);
  ASSERT_TRUE(page->next_cursor);
  EXPECT_TRUE(provider.cursor_is_current(*page->next_cursor));
  EXPECT_EQ(provider.first_page("", 1000).size(), MAX_SEARCH_PAGE);
  EXPECT_EQ(provider.first_page("").size(), MAX_SEARCH_PAGE);

  // Ranking: the exact title first, then the title that starts with the query.
  const auto results = provider.first_page("tracks", 5);
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0].title, "tracks");
  EXPECT_EQ(results[0].subtitle, "main.tracks");
  EXPECT_EQ(results[1].title, "tracks_archive");
  // The connection's own entry is found by its name, and the search entries cover it as well as
  // the catalog's relations.
  EXPECT_EQ(provider.first_page("Big", 1).at(0).title, "Big");

  // The relation id is built from the connection's uuid, the schema and the relation name. resolve
  // answers only for a verb the stored resource has: browse resolves, run does not.
  const std::string relation = "relation/" + entry.id.to_string() + "/main/tracks";
  auto resolved = provider.resolve({relation, "browse"});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->title, "tracks");
  EXPECT_FALSE(provider.resolve({relation, "run"}));

  // A change makes earlier cursors stale.
  session.apply(ConnectedResponse{"Big", Catalog{}, entry.id});
  ASSERT_EQ(refresh_catalog(*state, session, doc, true), std::nullopt);
  // The empty catalog changes the signature, so the refresh publishes a new generation; the old
  // cursor and the dropped relation both stop answering.
  EXPECT_FALSE(provider.cursor_is_current(*page->next_cursor));
  EXPECT_FALSE(provider.resolve({relation, "browse"}));
}

}  // namespace
}  // namespace db_client

namespace db_client {
namespace {

// A catalog with names that need escaping in ids, views, and column names
// and types shared by many relations.
Session crafted_session() {
  Session session;
  ConnectionConfig entry;
  entry.id = Uuid::random();
  entry.name = "Crafted";
  entry.file_path = ":memory:";
  session.replace_connections({entry});
  const auto relation = [](const char* name, bool is_view,
                           std::initializer_list<std::pair<const char*, const char*>> columns) {
    Relation rel;
    rel.name = name;
    rel.is_view = is_view;
    for (const auto& [column_name, type] : columns) {
      ColumnInfo column;
      column.name = column_name;
      column.data_type = type;
      rel.structure.columns.push_back(column);
    }
    return rel;
  };
  Catalog catalog;
  // Schema "a/b" with relation "c" and schema "a" with relation "b/c" would give the same id if
  // names were joined with '/' unescaped; each must still be found on its own.
  catalog.schemas.push_back({"a/b", {relation("c", false, {{"id", "INTEGER"}})}});
  catalog.schemas.push_back({"a",
                             {relation("b/c", false, {{"id", "INTEGER"}}),
                              relation("v%", true, {{"id", "INTEGER"}, {"name", "TEXT"}})}});
  // A schema with no relations exercises the case where a schema has nothing beneath it to
  // publish.
  catalog.schemas.push_back({"empty", {}});
  session.apply(ConnectedResponse{"Crafted", catalog, entry.id});
  return session;
}

// The published catalog and resources, made on request from their compact
// form, hold exactly what the whole lists built from the session hold, in
// the same order.
TEST(SearchProvider, PublishesWhatTheWholeListsHold) {
  // Both the demo session and the crafted one are checked. The saved query puts a resource that is
  // not a catalog object among the catalog's own.
  for (bool demo : {true, false}) {
    SCOPED_TRACE(demo ? "demo" : "crafted");
    Session session = demo ? Session::demo() : crafted_session();
    vdoc::Document doc;
    ASSERT_TRUE(apply_action(doc, SaveQuery{Uuid::random().to_string(), "Top albums", "SELECT 1"}));
    doc.commit();
    SearchState state;
    ASSERT_EQ(refresh_catalog(state, session, doc, true), std::nullopt);

    const std::vector<vumo_actions::Resource> whole =
        build_resources(session, load_saved_queries(doc), true);
    std::vector<vumo_ui::SearchResult> expected;
    // Command entries come first in the published order, ahead of every resource entry.
    for (const auto& e : command_entries()) expected.push_back(e.result);
    for (const auto& e : search_entries(whole, session)) expected.push_back(e.result);

    std::vector<vumo_ui::SearchResult> published;
    auto catalog = state.catalog();
    std::optional<std::string> cursor;
    // Pages of 100 are walked until next_cursor is empty, so the comparison also covers continuing
    // across page boundaries.
    do {
      auto page = catalog->query_page("", cursor, 100);
      ASSERT_TRUE(page);
      published.insert(published.end(), page->results.begin(), page->results.end());
      cursor = page->next_cursor;
    } while (cursor);
    EXPECT_EQ(published, expected);

    const auto stored = state.resources();
    std::size_t columns = 0;
    for (const auto& r : whole) {
      const auto found = stored->find(r.id);
      ASSERT_TRUE(found) << r.id;
      EXPECT_EQ(found->type, r.type);
      EXPECT_EQ(found->title, r.title);
      ASSERT_EQ(found->verbs.size(), r.verbs.size()) << r.id;
      for (std::size_t v = 0; v < r.verbs.size(); ++v) {
        EXPECT_EQ(found->verbs[v].id, r.verbs[v].id);
        EXPECT_EQ(found->verbs[v].label, r.verbs[v].label);
        EXPECT_EQ(found->verbs[v].flags.is_destructive(), r.verbs[v].flags.is_destructive());
        // Comparing what encode({}) produces checks that the verbs behave alike, not merely that
        // they share ids and labels.
        EXPECT_EQ(found->verbs[v].encode({}), r.verbs[v].encode({})) << r.id;
      }
      columns += r.type == TYPE_COLUMN ? 1 : 0;
    }
    // Column resources must actually have been compared; the crafted catalog alone holds four
    // columns.
    EXPECT_GT(columns, 3u);
    // An unknown relation id and the empty id must both miss.
    EXPECT_FALSE(stored->find("relation/nothing"));
    EXPECT_FALSE(stored->contains(""));
  }
}

}  // namespace
}  // namespace db_client
