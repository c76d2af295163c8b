/*
 * Checks how a session becomes actionable resources and search entries: ids, titles, verbs with
 * their labels, flags and encoded payloads, history titles and subtitles, and escaping in ids.
 * Expected values are written as templates with {KEY} placeholders, and `fill` replaces them with
 * the run's connection ids, saved-query id, result generation and clock. Most cases start from
 * `Session::demo()`. The first test relies on `search_entries` walking resources in the order
 * `build_resources` returns them, with only the query-history resource lacking an entry.
 */
#include "document/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>

#include "document/commands.h"
#include "document/search_provider.h"
#include "engines/value.h"

namespace db_client {
namespace {

using vumo_actions::ActionArgs;
using vumo_actions::Resource;
using vumo_actions::Verb;

// Replaces every {KEY} of `text` by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  // Keys are applied one after another, so a value that itself contains another key's token can
  // still be expanded by a later key.
  for (const auto& [key, value] : values) {
    const std::string token = "{" + key + "}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
      // Searching resumes after the inserted value, so a value containing its own token is not
      // expanded again and cannot loop forever.
      at += value.size();
    }
  }
  return text;
}

// An empty `value` sends no argument at all. On failure the error text is returned instead of a
// payload, so a comparison fails with the message in view.
std::string payload(const Verb& verb, const std::string& value = "") {
  ActionArgs args;
  if (!value.empty()) args.values["value"] = value;
  auto encoded = verb.encode(args);
  return encoded ? encoded->payload : "error: " + encoded.error();
}

// HH:MM:SS of `t` in local time.
std::string local_clock(std::chrono::system_clock::time_point t) {
  // The expected history subtitle ends with this HH:MM:SS text, so it has to use local time like
  // the code under test does; the 16-byte buffer holds the 8 characters plus the terminator.
  const std::time_t time = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Tables, views and columns are many in the sample, so the first test compares only those under
// "genres" row by row.
bool is_relation_or_column(const Resource& r) {
  return r.type == TYPE_TABLE || r.type == TYPE_VIEW || r.type == TYPE_COLUMN;
}

// The demo session with one saved query: every resource and its search entry.
// Relations and columns are listed for "genres" only; the others follow the
// same rules and are checked in bulk below.
TEST(Resources, DemoSessionResourcesAndEntries) {
  Session session = Session::demo();
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.query_result());
  const SavedQuery saved{Uuid::random(), "Top albums", "SELECT 1"};
  const std::vector<SavedQuery> saved_queries{saved};
  const auto& list = session.connections();
  ASSERT_EQ(list.size(), 3u);
  // S, A and P are the three demo connections in list order; CLOCK comes from the first history
  // entry, which the demo session's own query produced.
  const std::map<std::string, std::string> values{
      {"S", list[0].id.to_string()},
      {"A", list[1].id.to_string()},
      {"P", list[2].id.to_string()},
      {"Q", saved.id.to_string()},
      {"SUM", result_summary(*session.query_result())},
      {"G", std::to_string(session.result_generation())},
      {"SQL", std::string(DEMO_QUERY)},
      {"CLOCK", local_clock(session.history().at(0).started_at)},
  };

  // Each row gives the expected resource and its search entry; an empty `default_verb` marks the
  // one resource that has no entry.
  struct Row {
    const char* id;
    std::string_view type;
    const char* title;
    std::vector<std::string> verbs;
    const char* default_verb;  // empty: no search entry
    const char* subtitle;
    const char* search_text;
  };
  // The rows follow the order of `build_resources`: connections, database, schema, relations each
  // followed by their columns, query result, transaction, history, history entries, then saved
  // queries.
  const std::vector<Row> rows{
      {"connection:{S}",
       TYPE_CONNECTION,
       "Sample \u00b7 chinook",
       {"connect"},
       "connect",
       "in-memory",
       "Sample \u00b7 chinook in-memory"},
      {"connection:{A}",
       TYPE_CONNECTION,
       "Analytics \u00b7 prod",
       {"connect", "edit", "duplicate", "forget_password"},
       "connect",
       "db.internal:5432/analytics",
       "Analytics \u00b7 prod db.internal:5432/analytics"},
      {"connection:{P}",
       TYPE_CONNECTION,
       "Shop \u00b7 staging",
       {"connect", "edit", "duplicate", "forget_password"},
       "connect",
       "mysql.staging:3306/shop",
       "Shop \u00b7 staging mysql.staging:3306/shop"},
      {"database/{S}/main", TYPE_DATABASE, "main", {"focus"}, "focus", "Active database", "main"},
      {"schema/{S}/main", TYPE_SCHEMA, "main", {"focus"}, "focus", "Schema in main", "main"},
      {"relation/{S}/main/genres",
       TYPE_TABLE,
       "genres",
       {"browse"},
       "browse",
       "main.genres",
       "main genres Table"},
      {"column/{S}/main/genres/genre_id",
       TYPE_COLUMN,
       "genre_id",
       {"browse", "show"},
       "show",
       "main.genres \u00b7 INTEGER",
       "main genres genre_id INTEGER"},
      {"column/{S}/main/genres/name",
       TYPE_COLUMN,
       "name",
       {"browse", "show"},
       "show",
       "main.genres \u00b7 TEXT",
       "main genres name TEXT"},
      {"query-result/{S}/{G}",
       TYPE_QUERY_RESULT,
       "{SUM}",
       {"show", "export_csv", "export_json", "export_sql", "copy", "copy_csv", "copy_json",
        "copy_sql", "copy_markdown", "fetch_more", "fetch_all"},
       "show",
       "{SUM}",
       "query result {SUM}"},
      {"transaction/{S}",
       TYPE_TRANSACTION,
       "Transaction",
       {"begin", "commit", "rollback"},
       "begin",
       "Active database",
       "transaction begin commit rollback"},
      {"query-history/{S}", TYPE_QUERY_HISTORY, "Local query history", {}, "", "", ""},
      {"query-history-entry/{S}/{G}",
       TYPE_HISTORY_ENTRY,
       "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date",
       {"run"},
       "run",
       "{SUM} \u00b7 Sample \u00b7 chinook \u00b7 {CLOCK}",
       "query history {SQL} {SUM}"},
      {"saved-query:{Q}",
       TYPE_SAVED_QUERY,
       "Top albums",
       {"run", "remove"},
       "run",
       "Collaborative saved query",
       "Top albums"},
  };

  // `true` builds the demo workspace, in which the sample connection offers only "connect".
  const std::vector<Resource> all = build_resources(session, saved_queries, true);
  const std::vector<vumo_ui::SearchEntry> entries = search_entries(all, session);
  std::vector<const Resource*> shown;
  std::vector<const vumo_ui::SearchEntry*> shown_entries;
  // `e` walks the entries in step with the resources; any resource but the query history takes the
  // next entry.
  std::size_t e = 0;
  for (const Resource& r : all) {
    const bool has_entry = r.type != TYPE_QUERY_HISTORY;
    const vumo_ui::SearchEntry* entry = has_entry && e < entries.size() ? &entries[e++] : nullptr;
    // Skipped relations and columns have already taken their entry, so `e` stays aligned with
    // later resources.
    if (is_relation_or_column(r) && r.id.find("/main/genres") == std::string::npos) continue;
    shown.push_back(&r);
    shown_entries.push_back(entry);
  }
  // Equality here also proves that no entry was left over once every resource was paired.
  EXPECT_EQ(e, entries.size()) << "one entry per resource but the query history";
  ASSERT_EQ(shown.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Resource& r = *shown[i];
    SCOPED_TRACE(fill(row.id, values));
    EXPECT_EQ(r.id, fill(row.id, values));
    EXPECT_EQ(r.type, row.type);
    EXPECT_EQ(r.title, fill(row.title, values));
    std::vector<std::string> verb_ids;
    for (const Verb& v : r.verbs) verb_ids.push_back(v.id);
    EXPECT_EQ(verb_ids, row.verbs);
    const vumo_ui::SearchEntry* entry = shown_entries[i];
    if (std::string_view(row.default_verb).empty()) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, r.id);
    EXPECT_EQ(entry->search_text, fill(row.search_text, values));
    EXPECT_EQ(entry->result.source, "Database");
    // Whatever the result resource's own title, its search entry is titled "Current query result".
    EXPECT_EQ(entry->result.title, r.type == TYPE_QUERY_RESULT ? "Current query result" : r.title);
    EXPECT_EQ(entry->result.subtitle, fill(row.subtitle, values));
    // The entry's target must decode back to this resource with its default verb, which is what
    // the search provider later resolves.
    const auto address = vumo_actions::parse_search_target(entry->result.target);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->resource_id, r.id);
    EXPECT_EQ(address->verb_id, row.default_verb);
  }

  // Every relation of the sample, in catalog order, each followed by its
  // columns, which carry the relation's own browse verb and a verb that
  // shows the column in the table's data.
  std::vector<std::string> relations;
  // Columns come right after their relation, so the last relation seen is the owner of each column
  // that follows.
  const Resource* relation = nullptr;
  for (const Resource& r : all) {
    if (r.type == TYPE_TABLE || r.type == TYPE_VIEW) {
      relation = &r;
      relations.push_back(r.title + (r.type == TYPE_VIEW ? " (view)" : ""));
    } else if (r.type == TYPE_COLUMN) {
      ASSERT_NE(relation, nullptr);
      // `substr(8)` drops the 8 characters of "relation", so "relation/S/main/genres" gives the
      // prefix "column/S/main/genres/".
      EXPECT_TRUE(r.id.starts_with("column" + relation->id.substr(8) + "/")) << r.id;
      ASSERT_EQ(r.verbs.size(), 2u);
      EXPECT_EQ(r.verbs[0].id, "browse");
      // A column's browse verb must encode the same command as its relation's browse verb.
      EXPECT_EQ(payload(r.verbs[0]), payload(relation->verbs[0])) << r.id;
      // The second verb must decode as a ShowColumn command whose fields rebuild the column's own
      // id.
      auto shown_column = decode_command(payload(r.verbs[1]));
      ASSERT_TRUE(shown_column) << shown_column.error();
      const auto* show = std::get_if<command::ShowColumn>(&*shown_column);
      ASSERT_NE(show, nullptr);
      EXPECT_EQ("column/" + show->connection_id + "/" + show->schema + "/" + show->table + "/" +
                    show->column,
                r.id);
    }
  }
  std::vector<std::string> expected_relations;
  // The expected list comes from the first schema of the catalog, with views marked in the same
  // way as above.
  for (const auto& rel : session.catalog().schemas.at(0).relations) {
    expected_relations.push_back(rel.name + (rel.is_view ? " (view)" : ""));
  }
  EXPECT_EQ(relations, expected_relations);
  // Requiring this view makes sure the view branch above was taken at least once.
  EXPECT_NE(std::find(relations.begin(), relations.end(), "track_catalog (view)"), relations.end());
}

// Labels, kinds, flags and payloads of every verb.
TEST(Resources, VerbsCarryLabelsFlagsAndPayloads) {
  Session session = Session::demo();
  const SavedQuery saved{Uuid::random(), "Top albums", "SELECT 1"};
  const std::map<std::string, std::string> values{
      {"S", session.connections()[0].id.to_string()},
      {"A", session.connections()[1].id.to_string()},
      {"Q", saved.id.to_string()},
      {"G", std::to_string(session.result_generation())},
  };
  // `std::less<>` allows lookups without building a key string; `emplace` keeps the first resource
  // if two share an id.
  std::map<std::string, Resource, std::less<>> map;
  // `false` is the non-demo workspace, so connections also carry "remove" and "rename".
  for (auto& r : build_resources(session, {saved}, false)) map.emplace(r.id, std::move(r));
  // The editor text keeps its surrounding whitespace so the test can later check that "save_query"
  // stores it untrimmed.
  for (auto& r : workspace_resources(session, "  SELECT 42\n")) map.emplace(r.id, std::move(r));

  constexpr const char* OP = "db_client.operation";
  constexpr const char* ACT = "db_client.action";
  constexpr auto CHANGES = vumo_actions::EffectClass::Changes;
  constexpr auto REVEALS = vumo_actions::EffectClass::Reveals;
  struct Row {
    const char* resource;
    const char* verb;
    const char* label;
    const char* kind;
    bool destructive;
    std::optional<vumo_actions::EffectClass> effect;
    // A non-empty argument both marks a verb that takes one and is the value passed to it; " New "
    // and " SELECT 2 " show that the whitespace reaches the payload unchanged.
    const char* argument;  // the value given to a verb with an argument
    const char* payload;
  };
  // {G} sits unquoted in the JSON because the result generation is encoded as a number.
  const std::vector<Row> rows{
      {"connection:{A}", "connect", "Connect", OP, false, CHANGES, "",
       R"({"Connect":{"connection_id":"{A}"}})"},
      {"connection:{A}", "edit", "Edit connection", OP, false, REVEALS, "",
       R"({"EditConnection":{"connection_id":"{A}"}})"},
      {"connection:{A}", "duplicate", "Duplicate connection", OP, false, REVEALS, "",
       R"({"DuplicateConnection":{"connection_id":"{A}"}})"},
      {"connection:{A}", "remove", "Remove saved connection", ACT, true, std::nullopt, "",
       R"({"RemoveConnection":{"id":"{A}"}})"},
      {"connection:{A}", "rename", "Rename", ACT, false, std::nullopt, " New ",
       R"({"RenameConnection":{"id":"{A}","name":" New "}})"},
      {"database/{S}/main", "focus", "Show database", OP, false, REVEALS, "",
       R"({"FocusCatalog":{"connection_id":"{S}","schema":null}})"},
      {"schema/{S}/main", "focus", "Show schema", OP, false, REVEALS, "",
       R"({"FocusCatalog":{"connection_id":"{S}","schema":"main"}})"},
      {"relation/{S}/main/tracks", "browse", "Browse rows", OP, false, CHANGES, "",
       R"({"BrowseTable":{"connection_id":"{S}","schema":"main","table":"tracks"}})"},
      {"column/{S}/main/tracks/name", "browse", "Browse rows", OP, false, CHANGES, "",
       R"({"BrowseTable":{"connection_id":"{S}","schema":"main","table":"tracks"}})"},
      {"query-result/{S}/{G}", "show", "Show query result", OP, false, REVEALS, "",
       R"({"ShowResult":{"connection_id":"{S}","result_generation":{G}}})"},
      {"query-result/{S}/{G}", "export_csv", "Export CSV", OP, false, CHANGES, "",
       R"({"ExportCsv":{"connection_id":"{S}","result_generation":{G}}})"},
      {"transaction/{S}", "begin", "Begin transaction", OP, false, CHANGES, "",
       R"({"RunQuery":{"connection_id":"{S}","sql":"BEGIN"}})"},
      {"transaction/{S}", "commit", "Commit transaction", OP, true, CHANGES, "",
       R"({"RunQuery":{"connection_id":"{S}","sql":"COMMIT"}})"},
      {"transaction/{S}", "rollback", "Roll back transaction", OP, true, CHANGES, "",
       R"({"RunQuery":{"connection_id":"{S}","sql":"ROLLBACK"}})"},
      {"query-history-entry/{S}/{G}", "run", "Run historical query", OP, true, CHANGES, "",
       R"({"RunHistory":{"connection_id":"{S}","generation":{G}}})"},
      {"saved-query:{Q}", "run", "Run saved query", OP, true, CHANGES, "",
       R"({"RunQuery":{"connection_id":"{S}","sql":"SELECT 1"}})"},
      {"saved-query:{Q}", "remove", "Remove saved query", ACT, true, std::nullopt, "",
       R"({"RemoveQuery":{"id":"{Q}"}})"},
      {"database", "query", "Run SQL", OP, true, CHANGES, " SELECT 2 ",
       R"({"RunQuery":{"connection_id":"{S}","sql":" SELECT 2 "}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.resource) + " " + row.verb);
    auto it = map.find(fill(row.resource, values));
    ASSERT_NE(it, map.end());
    const Verb* verb = it->second.verb(row.verb);
    ASSERT_NE(verb, nullptr);
    EXPECT_EQ(verb->label, row.label);
    EXPECT_EQ(verb->kind, row.kind);
    EXPECT_EQ(verb->flags.is_destructive(), row.destructive);
    EXPECT_EQ(verb->flags.effect(), row.effect);
    // A verb has an argument exactly when its row gives one.
    EXPECT_EQ(verb->argument.has_value(), std::string_view(row.argument).size() > 0);
    // The demo session is connected, so no verb here may report itself unavailable.
    EXPECT_FALSE(verb->flags.unavailability());
    EXPECT_EQ(payload(*verb, row.argument), fill(row.payload, values));
  }

  const Resource& ws = map.at("database");
  EXPECT_EQ(ws.type, TYPE_WORKSPACE);
  EXPECT_EQ(ws.title, "Database");
  const Verb& query = *ws.verb("query");
  EXPECT_EQ(query.argument->label, "SQL query");
  EXPECT_EQ(query.argument->suggested, "SELECT \u2026");
  EXPECT_EQ(query.flags.execution_setting(), vumo_actions::Execution::Follow);
  // Rename suggests the connection's current name.
  EXPECT_EQ(map.at(fill("connection:{A}", values)).verb("rename")->argument->suggested,
            "Analytics \u00b7 prod");

  // "save_query" captures the untrimmed editor text and makes a new id each run.
  const Verb* save = ws.verb("save_query");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->label, "Save current query");
  EXPECT_EQ(save->kind, ACT);
  EXPECT_EQ(save->argument->label, "Query name");
  EXPECT_EQ(save->argument->suggested, "Saved query");
  EXPECT_FALSE(save->flags.effect());
  std::set<std::string> ids;
  // Encoding twice must give two different ids. In the 36-character UUID form, index 14 is the
  // version digit, which is '4' for a random UUID.
  for (int i = 0; i < 2; ++i) {
    auto action = decode_action(payload(*save, "Mine"));
    ASSERT_TRUE(action) << action.error();
    const auto& q = std::get<SaveQuery>(*action);
    EXPECT_EQ(q.name, "Mine");
    EXPECT_EQ(q.sql, "  SELECT 42\n");
    ASSERT_TRUE(Uuid::parse(q.id));
    EXPECT_EQ(q.id.size(), 36u);
    EXPECT_EQ(q.id[14], '4');
    ids.insert(q.id);
  }
  EXPECT_EQ(ids.size(), 2u);

  // The demo workspace keeps connections out of the document: no remove or
  // rename there, and the sample is never edited; a blank editor offers no
  // "save_query".
  for (const auto& r : build_resources(session, {}, true)) {
    if (r.type == TYPE_CONNECTION) {
      EXPECT_EQ(r.verb("remove"), nullptr);
      EXPECT_EQ(r.verb("rename"), nullptr);
      EXPECT_EQ(r.verb("edit") == nullptr, r.id == "connection:" + values.at("S"));
    }
  }
  // Whitespace-only editor text counts as blank.
  EXPECT_EQ(workspace_resources(session, " \n\t ").front().verb("save_query"), nullptr);
  EXPECT_EQ(resolve_resource("nothing", ResourceMap{}, session, ""), std::nullopt);
  // With empty editor text the workspace resource carries "query" alone.
  EXPECT_EQ(resolve_resource("database", {}, session, "")->verbs.size(), 1u);
}

TEST(Resources, ResultWithoutRowsetHasNoExport) {
  Session session = Session::demo();
  // `WHERE 0` matches nothing and an UPDATE returns no rowset, so the result supports "show" but
  // no export or copy.
  session.run("UPDATE genres SET name = name WHERE 0");
  session.settle();
  ASSERT_FALSE(session.query_result()->has_result_set);
  for (const auto& r : build_resources(session, {}, true)) {
    if (r.type != TYPE_QUERY_RESULT) continue;
    ASSERT_EQ(r.verbs.size(), 1u);
    EXPECT_EQ(r.verbs[0].id, "show");
    // The id carries the result generation, which the test expects to be 2 after this run.
    EXPECT_EQ(r.id, "query-result/" + session.connections()[0].id.to_string() + "/2");
  }
}

TEST(Resources, WithoutOpenConnection) {
  const SavedQuery saved{Uuid::random(), "Q", "SELECT 1"};
  ConnectionConfig entry;
  entry.id = Uuid::random();
  entry.name = "Local";
  entry.file_path = "/tmp/x.db";

  // No connection at all: the saved query runs with an empty connection id.
  Session none;
  auto resources = build_resources(none, {saved}, false);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(payload(resources[0].verbs[0]),
            R"({"RunQuery":{"connection_id":"","sql":"SELECT 1"}})");

  // A listed but closed connection: connection and saved-query resources only.
  Session closed;
  // A listed but unopened connection adds its own resource, but no database, catalog, result or
  // transaction resources.
  closed.replace_connections({entry});
  resources = build_resources(closed, {saved}, false);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].type, TYPE_CONNECTION);
  EXPECT_EQ(resources[1].type, TYPE_SAVED_QUERY);
  EXPECT_EQ(payload(resources[1].verbs[0]),
            R"({"RunQuery":{"connection_id":")" + entry.id.to_string() + R"(","sql":"SELECT 1"}})");

  // In both sessions "query" is present but unavailable and refuses to encode, while "save_query"
  // is still offered because the editor text is not blank.
  for (Session* s : {&none, &closed}) {
    const auto ws = workspace_resources(*s, "SELECT 1");
    const Verb* query = ws.front().verb("query");
    ASSERT_NE(query, nullptr);
    ASSERT_TRUE(query->flags.unavailability());
    EXPECT_EQ(query->flags.unavailability()->code, "not_connected");
    EXPECT_EQ(query->flags.unavailability()->message, "Open a saved connection before running SQL");
    EXPECT_FALSE(query->encode(ActionArgs{}));
    EXPECT_NE(ws.front().verb("save_query"), nullptr);
  }
}

// History entries are titled by their SQL's first line and keep their
// outcome, connection and time.
TEST(Resources, HistoryTitlesAndOutcomes) {
  // 85 characters exceed the title limit: the expected title keeps 80 of them and adds an
  // ellipsis.
  const std::string long_line(85, 'x');
  const struct {
    std::string sql;
    std::string title;
  } titles[] = {
      {"SELECT 1", "SELECT 1"},
      {"\n  \n   SELECT a,\n  b FROM t", "SELECT a,"},
      {long_line + "\nFROM t", std::string(80, 'x') + "\u2026"},
      {"SELECT '\u00e9\u00e9'   ", "SELECT '\u00e9\u00e9'"},
      {"", ""},
  };
  for (const auto& c : titles) {
    HistoryEntry entry;
    entry.sql = c.sql;
    EXPECT_EQ(history_title(entry), c.title) << c.sql;
  }

  Session session = Session::demo();
  const ConnectionConfig& sample = session.connections().at(0);
  HistoryEntry failed;
  failed.sql = "SELECT * FROM nowhere";
  failed.summary = "no such table: nowhere";
  failed.connection_id = sample.id;
  failed.started_at = std::chrono::system_clock::now();
  // 3.04 ms is shown with one decimal place, as "3.0 ms".
  failed.elapsed_ms = 3.04;
  failed.failed = true;
  const std::string clock = local_clock(failed.started_at);
  EXPECT_EQ(
      history_subtitle(failed, session),
      "Failed after 3.0 ms: no such table: nowhere \u00b7 " + sample.name + " \u00b7 " + clock);
  // A "Cancelled" summary replaces the "Failed after …: " wording.
  failed.summary = "Cancelled";
  EXPECT_EQ(history_subtitle(failed, session),
            "Cancelled after 3.0 ms \u00b7 " + sample.name + " \u00b7 " + clock);
  // When the connection is no longer listed, the name and its separator are left out.
  failed.connection_id = Uuid::random();  // a connection no longer listed
  EXPECT_EQ(history_subtitle(failed, session), "Cancelled after 3.0 ms \u00b7 " + clock);
}

// Names may hold the separator: each part is escaped, so two different
// places never share a resource id.
TEST(Resources, IdsEscapeTheirSeparator) {
  Session session = Session::demo();
  ASSERT_TRUE(session.connected());
  // These names contain "/" and a literal "%2F", which the resource ids must keep apart.
  Relation c{"c", false, 1, {}};
  Relation b_c{"b/c", false, 1, {}};
  Relation percent{"50%2Fx", false, 1, {}};
  // Unescaped, schema "a/b" with relation "c" and schema "a" with relation "b/c" would both give
  // "a/b/c".
  session.set_catalog(Catalog{{CatalogSchema{"a/b", {c}}, CatalogSchema{"a", {b_c, percent}}}});
  const std::string cid = session.connections()[0].id.to_string();
  std::set<std::string> ids;
  std::size_t relations = 0;
  for (const auto& r : build_resources(session, {}, true)) {
    if (r.type != TYPE_TABLE) continue;
    ++relations;
    ids.insert(r.id);
  }
  // Three relations and three distinct ids show that no two ids collided.
  EXPECT_EQ(relations, 3u);
  // "%" itself is escaped as "%25", so the literal "50%2Fx" cannot be confused with an escaped
  // "50/x".
  EXPECT_EQ(ids,
            (std::set<std::string>{"relation/" + cid + "/a%2Fb/c", "relation/" + cid + "/a/b%2Fc",
                                   "relation/" + cid + "/a/50%252Fx"}));
}

}  // namespace
}  // namespace db_client
