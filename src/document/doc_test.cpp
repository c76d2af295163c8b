// document/doc_test.cpp
//
// The program's document layout: loaders and their reading rules, the apply
// step of every action with its tombstones and no-op updates, the editor
// text, and two participants sharing one document folder.
#include "document/doc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <set>

#include "host/actions/action_dispatch.h"
#include "host/doc/persist.h"
#include "session/session.h"

namespace db_client {
namespace {

namespace vdoc = vumo_ui::doc;
using vdoc::ObjKind;
using vdoc::ROOT;

const std::string ID1 = "0b7c1c9e-3d5b-4c1a-9f0e-2a6b8e1d4c3f";
const std::string ID2 = "5f0e9a3c-1b2d-4e6f-8a7b-9c0d1e2f3a4b";

AddConnection add(const std::string& id, const std::string& name) {
  return AddConnection{id, name, "postgres", "db.example", 5432, "shop", "alice", ""};
}

// Applies and commits; fails the test on an error.
void apply(SharedDocument& d, const DbAction& action) {
  auto r = apply_action(d, action);
  ASSERT_TRUE(r) << r.error();
  d.commit();
}

// The map of the first entry of root[list].
vdoc::ObjId entry(const SharedDocument& d, const char* list, std::size_t index = 0) {
  auto l = vdoc::as_object(d.get(ROOT, list));
  return vdoc::as_object(d.get(l->id, index))->id;
}

TEST(DocumentSchema, EmptyDocumentAndTheFirstEntries) {
  SharedDocument d;
  EXPECT_TRUE(load_connections(d).empty());
  EXPECT_TRUE(load_saved_queries(d).empty());
  EXPECT_EQ(editor_sql(d), "");
  EXPECT_FALSE(d.has_pending());  // reading creates nothing

  apply(d, AddConnection{ID1, "Shop", "mysql", "h", 3306, "db", "u", "/f"});
  EXPECT_EQ(d.keys(entry(d, "connections")),
            (std::vector<std::string>{"id", "name", "engine", "host", "port", "database", "user",
                                      "file_path", "removed"}));
  EXPECT_EQ(
      vdoc::to_json(d),
      R"({"connections":[{"id":")" + ID1 +
          R"(","name":"Shop","engine":"mysql","host":"h","port":3306,"database":"db","user":"u","file_path":"/f","removed":false}],"saved_queries":[],"editor":{"sql":""}})");
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(*d.get(entry(d, "connections"), "port")));
  auto loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id.to_string(), ID1);
  EXPECT_EQ(loaded[0].engine, EngineKind::MySQL);
  EXPECT_EQ(loaded[0].port, 3306);
  EXPECT_EQ(loaded[0].file_path, "/f");
  EXPECT_FALSE(loaded[0].connected);

  apply(d, SaveQuery{ID2, "Top", "SELECT 1"});
  EXPECT_EQ(d.keys(entry(d, "saved_queries")),
            (std::vector<std::string>{"id", "name", "sql", "removed"}));
  EXPECT_EQ(load_saved_queries(d),
            (std::vector<SavedQuery>{{*Uuid::parse(ID2), "Top", "SELECT 1"}}));
}

TEST(DocumentSchema, TombstonesRevivalAndRenames) {
  SharedDocument d;
  apply(d, add(ID1, "Original"));
  apply(d, RemoveConnection{ID1});
  EXPECT_TRUE(load_connections(d).empty());
  EXPECT_EQ(d.length(vdoc::as_object(d.get(ROOT, "connections"))->id), 1u);  // never deleted

  // Rename of a removed entry changes the name and leaves it removed.
  apply(d, RenameConnection{ID1, "Renamed"});
  EXPECT_TRUE(load_connections(d).empty());
  EXPECT_EQ(vdoc::as_string(d.get(entry(d, "connections"), "name")), "Renamed");

  // AddConnection with the same id revives the old entry; the new payload's
  // fields are ignored.
  apply(d, AddConnection{ID1, "Other", "sqlite", "x", 1, "y", "z", "w"});
  auto loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].name, "Renamed");
  EXPECT_EQ(loaded[0].engine, EngineKind::PostgreSQL);
  EXPECT_EQ(loaded[0].host, "db.example");

  // SaveQuery with an existing id revives it and replaces name and SQL.
  apply(d, SaveQuery{ID2, "First", "SELECT 1"});
  apply(d, RemoveQuery{ID2});
  EXPECT_TRUE(load_saved_queries(d).empty());
  apply(d, SaveQuery{ID2, "Second", "SELECT 2"});
  EXPECT_EQ(load_saved_queries(d),
            (std::vector<SavedQuery>{{*Uuid::parse(ID2), "Second", "SELECT 2"}}));
}

// Editing a connection changes its entry in place, field by field: the id
// and the list stay, a removed entry stays removed, and only fields that
// differ are written (so a concurrent edit of another field survives).
TEST(DocumentSchema, UpdateConnectionEditsTheEntryInPlace) {
  SharedDocument d;
  apply(d, add(ID1, "Shop"));
  const UpdateConnection edited{ID1, "Shop (EU)", "mysql", "eu.example", 3307, "shop", "alice", ""};
  apply(d, edited);
  auto loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id.to_string(), ID1);
  EXPECT_EQ(loaded[0].name, "Shop (EU)");
  EXPECT_EQ(loaded[0].engine, EngineKind::MySQL);
  EXPECT_EQ(loaded[0].host, "eu.example");
  EXPECT_EQ(loaded[0].port, 3307);
  EXPECT_EQ(d.length(vdoc::as_object(d.get(ROOT, "connections"))->id), 1u);

  // The same edit again writes nothing.
  ASSERT_TRUE(apply_action(d, edited));
  EXPECT_FALSE(d.has_pending());
  // Unknown ids and a missing list change nothing.
  ASSERT_TRUE(apply_action(d, UpdateConnection{ID2, "x", "sqlite", "", 0, "", "", "/x"}));
  EXPECT_FALSE(d.has_pending());
  SharedDocument empty;
  ASSERT_TRUE(apply_action(empty, edited));
  EXPECT_FALSE(empty.has_pending());

  // Two participants edit different fields of one entry at once: both stay.
  const auto deliver = [](const SharedDocument& from, SharedDocument& to) {
    for (const auto& change : from.changes()) ASSERT_TRUE(to.apply_change(*change));
  };
  SharedDocument other;
  deliver(d, other);
  UpdateConnection renamed = edited;
  renamed.name = "Shop (Europe)";
  UpdateConnection moved = edited;
  moved.host = "eu2.example";
  apply(d, renamed);
  apply(other, moved);
  deliver(other, d);
  loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].name, "Shop (Europe)");
  EXPECT_EQ(loaded[0].host, "eu2.example");

  // An edited removed entry stays removed.
  apply(d, RemoveConnection{ID1});
  apply(d, UpdateConnection{ID1, "Back?", "mysql", "eu.example", 3307, "shop", "alice", ""});
  EXPECT_TRUE(load_connections(d).empty());
}

// TLS settings live in the entry beside the other fields, and only once
// they differ from the defaults: an entry that never left them keeps the
// nine keys every participant knows.
TEST(DocumentSchema, TlsSettingsTravelOnlyWhenSet) {
  SharedDocument d;
  ConnectionConfig config;
  config.id = *Uuid::parse(ID1);
  config.name = "Shop";
  config.engine = EngineKind::MySQL;
  config.host = "localhost";
  config.port = 3306;
  // (apply): the helper above, not std::apply, which a DbAction finds by ADL.
  (apply)(d, add_connection_action(config));
  const auto keys = [&](vdoc::ObjId map) {
    std::vector<std::string> out;
    for (const auto& key : d.keys(map)) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(entry(d, "connections")).size(), 9u);
  EXPECT_EQ(load_connections(d)[0].tls_mode, TlsMode::Prefer);

  config.tls_mode = TlsMode::VerifyFull;
  config.tls_ca_file = "/etc/ssl/private-ca.pem";
  (apply)(d, update_connection_action(config));
  auto loaded = load_connections(d);
  EXPECT_EQ(loaded[0].tls_mode, TlsMode::VerifyFull);
  EXPECT_EQ(loaded[0].tls_ca_file, "/etc/ssl/private-ca.pem");
  EXPECT_EQ(vdoc::as_string(d.get(entry(d, "connections"), "tls_mode")), "verify-full");

  config.tls_mode = TlsMode::Prefer;
  config.tls_ca_file.clear();
  (apply)(d, update_connection_action(config));
  loaded = load_connections(d);
  EXPECT_EQ(loaded[0].tls_mode, TlsMode::Prefer);
  EXPECT_EQ(loaded[0].tls_ca_file, "");
  ASSERT_TRUE(apply_action(d, update_connection_action(config)));
  EXPECT_FALSE(d.has_pending()) << "back at the defaults, nothing more to write";

  ConnectionConfig strict = config;
  strict.id = *Uuid::parse(ID2);
  strict.tls_mode = TlsMode::Require;
  (apply)(d, add_connection_action(strict));
  EXPECT_EQ(load_connections(d)[1].tls_mode, TlsMode::Require);
  // A mode this program does not know reads as the default.
  ASSERT_TRUE(d.put(entry(d, "connections", 1), "tls_mode", std::string("paranoid")));
  EXPECT_EQ(load_connections(d)[1].tls_mode, TlsMode::Prefer);
}

TEST(DocumentSchema, UpdatesThatChangeNothingAddNoOperations) {
  struct Case {
    std::string name;
    DbAction action;
  };
  SharedDocument d;
  apply(d, add(ID1, "Shop"));
  apply(d, SaveQuery{ID2, "Q", "SELECT 1"});
  const std::vector<Case> cases = {
      {"add of a live entry", add(ID1, "Whatever")},
      {"rename to the same name", RenameConnection{ID1, "Shop"}},
      {"save of an unchanged query", SaveQuery{ID2, "Q", "SELECT 1"}},
      {"remove of an unknown connection", RemoveConnection{ID2}},
      {"rename of an unknown connection", RenameConnection{ID2, "x"}},
      {"remove of an unknown query", RemoveQuery{ID1}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(apply_action(d, c.action)) << c.name;
    EXPECT_FALSE(d.has_pending()) << c.name;
  }
  // Before the lists exist, removals and renames succeed without change.
  SharedDocument empty;
  for (const DbAction& a : {DbAction{RemoveConnection{ID1}}, DbAction{RenameConnection{ID1, "n"}},
                            DbAction{RemoveQuery{ID1}}}) {
    ASSERT_TRUE(apply_action(empty, a));
    EXPECT_FALSE(empty.has_pending());
  }
  // Removing twice writes once.
  ASSERT_TRUE(apply_action(d, RemoveConnection{ID1}));
  EXPECT_TRUE(d.has_pending());
  d.commit();
  ASSERT_TRUE(apply_action(d, RemoveConnection{ID1}));
  EXPECT_FALSE(d.has_pending());
}

TEST(DocumentSchema, DuplicateIdsTouchOnlyTheFirstEntry) {
  SharedDocument d;
  apply(d, add(ID1, "First"));
  // A second entry with the same id, as a concurrent participant could add.
  auto list = vdoc::as_object(d.get(ROOT, "connections"))->id;
  auto second = d.insert_object(list, 1, ObjKind::Map);
  ASSERT_TRUE(second);
  ASSERT_TRUE(d.put(*second, "id", ID1));
  ASSERT_TRUE(d.put(*second, "name", std::string("Second")));
  d.commit();
  apply(d, RenameConnection{ID1, "Renamed"});
  auto loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].name, "Renamed");
  EXPECT_EQ(loaded[1].name, "Second");
  EXPECT_EQ(find_entry(d, list, ID1), 0u);
  EXPECT_EQ(find_entry(d, list, ID2), std::nullopt);
}

// One connection entry written field by field, for the reading rules.
struct Stored {
  std::string what;
  std::function<void(SharedDocument&, vdoc::ObjId)> write;
  std::function<void(const std::vector<ConnectionConfig>&)> check;
};

TEST(DocumentSchema, ConnectionReadingRules) {
  auto port = [](vdoc::Scalar v) {
    return [v](SharedDocument& d, vdoc::ObjId e) { ASSERT_TRUE(d.put(e, "port", v)); };
  };
  auto port_is = [](std::uint16_t p) {
    return [p](const std::vector<ConnectionConfig>& c) {
      ASSERT_EQ(c.size(), 1u);
      EXPECT_EQ(c[0].port, p);
    };
  };
  auto engine = [](std::string key) {
    return [key](SharedDocument& d, vdoc::ObjId e) { ASSERT_TRUE(d.put(e, "engine", key)); };
  };
  auto engine_is = [](EngineKind k) {
    return [k](const std::vector<ConnectionConfig>& c) {
      ASSERT_EQ(c.size(), 1u);
      EXPECT_EQ(c[0].engine, k);
    };
  };
  const std::vector<Stored> cases = {
      {"port 70000", port(std::int64_t{70000}), port_is(4464)},
      {"port unsigned", port(std::uint64_t{65536 + 80}), port_is(80)},
      {"port negative", port(std::int64_t{-1}), port_is(65535)},
      {"port as text", port(std::string("5432")), port_is(0)},
      {"port as boolean", port(true), port_is(0)},
      {"engine Postgres", engine("Postgres"), engine_is(EngineKind::PostgreSQL)},
      {"engine MYSQL", engine("MYSQL"), engine_is(EngineKind::PostgreSQL)},
      {"engine sqlite", engine("sqlite"), engine_is(EngineKind::SQLite)},
      {"engine mysql", engine("mysql"), engine_is(EngineKind::MySQL)},
      {"name as a text object",
       [](SharedDocument& d, vdoc::ObjId e) {
         auto t = d.put_object(e, "name", ObjKind::Text);
         ASSERT_TRUE(d.splice_text(*t, 0, 0, "hidden"));
       },
       [](const std::vector<ConnectionConfig>& c) { EXPECT_EQ(c.at(0).name, ""); }},
      {"removed as text",
       [](SharedDocument& d, vdoc::ObjId e) {
         ASSERT_TRUE(d.put(e, "removed", std::string("true")));
       },
       [](const std::vector<ConnectionConfig>& c) { EXPECT_EQ(c.size(), 1u); }},
      {"is_sample true",
       [](SharedDocument& d, vdoc::ObjId e) { ASSERT_TRUE(d.put(e, "is_sample", true)); },
       [](const std::vector<ConnectionConfig>& c) { EXPECT_TRUE(c.at(0).is_sample); }},
      {"is_sample as integer",
       [](SharedDocument& d, vdoc::ObjId e) {
         ASSERT_TRUE(d.put(e, "is_sample", std::int64_t{1}));
       },
       [](const std::vector<ConnectionConfig>& c) { EXPECT_FALSE(c.at(0).is_sample); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedDocument d;
    apply(d, add(ID1, "n"));
    c.write(d, entry(d, "connections"));
    c.check(load_connections(d));
  }

  // Not a map, or not a list at all: skipped / empty.
  SharedDocument d;
  auto list = d.put_object(ROOT, "connections", ObjKind::List);
  ASSERT_TRUE(d.insert(*list, 0, std::string("not a map")));
  EXPECT_TRUE(load_connections(d).empty());
  SharedDocument text_list;
  ASSERT_TRUE(text_list.put_object(ROOT, "connections", ObjKind::Text));
  EXPECT_TRUE(load_connections(text_list).empty());
  // ... and an AddConnection into a root key of the wrong kind fails.
  EXPECT_FALSE(apply_action(text_list, add(ID1, "n")));
}

// Ids are matched as UUIDs whatever their spelling; an id that is not a UUID
// gives an id derived from what is stored, the same on every pass.
TEST(DocumentSchema, IdsAreCanonicalAndStable) {
  SharedDocument d;
  std::string upper = ID1;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  apply(d, add(upper, "Shop"));
  EXPECT_EQ(vdoc::as_string(d.get(entry(d, "connections"), "id")), ID1) << "written lower-case";

  // Entries stored with other spellings, as another program could write them.
  struct Case {
    std::string stored;
    std::string asked;  // what remove and rename are given
  };
  std::string plain = ID2;
  std::erase(plain, '-');
  const std::vector<Case> cases = {
      {upper, ID1}, {plain, ID2}, {"not-a-uuid", ""},  // asked by the id it loads with
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SharedDocument e;
    ensure_layout(e);
    auto list = vdoc::as_object(e.get(ROOT, "connections"))->id;
    auto map = e.insert_object(list, 0, ObjKind::Map);
    ASSERT_TRUE(map);
    ASSERT_TRUE(e.put(*map, "id", c.stored));
    ASSERT_TRUE(e.put(*map, "name", std::string("Old")));
    auto first = load_connections(e);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(load_connections(e)[0].id, first[0].id) << "the same id on every pass";
    const std::string asked = c.asked.empty() ? first[0].id.to_string() : c.asked;
    EXPECT_EQ(first[0].id.to_string(), c.asked.empty() ? asked : c.asked);
    apply(e, RenameConnection{asked, "New"});
    EXPECT_EQ(load_connections(e).at(0).name, "New");
    apply(e, RemoveConnection{asked});
    EXPECT_TRUE(load_connections(e).empty());
  }

  // Saved queries follow the same rules; an entry without any id gets one
  // from its object, which every participant sees alike.
  SharedDocument q(vdoc::ActorId{1});
  apply(q, SaveQuery{"not-a-uuid", "Q", "SELECT 1"});
  ensure_layout(q);
  auto list = vdoc::as_object(q.get(ROOT, "saved_queries"))->id;
  auto bare = q.insert_object(list, 1, ObjKind::Map);
  ASSERT_TRUE(bare);
  ASSERT_TRUE(q.put(*bare, "name", std::string("No id")));
  q.commit();
  SharedDocument other(vdoc::ActorId{2});
  for (const auto& change : q.changes()) ASSERT_TRUE(other.apply_change(*change));
  auto mine = load_saved_queries(q);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(load_saved_queries(other), mine);
  apply(q, RemoveQuery{mine[1].id.to_string()});
  EXPECT_EQ(load_saved_queries(q).size(), 1u);
  EXPECT_EQ(load_saved_queries(q)[0].name, "Q");
}

TEST(DocumentSchema, EditorText) {
  EXPECT_EQ(DEMO_QUERY.size(), 158u);
  SharedDocument d;
  EXPECT_TRUE(seed_editor_sql(d));
  EXPECT_EQ(editor_sql(d), DEMO_QUERY);
  EXPECT_FALSE(seed_editor_sql(d));
  d.commit();

  // Only the differing span is written.
  set_editor_sql(d, std::string(DEMO_QUERY).replace(DEMO_QUERY.find("DESC"), 4, "ASC"));
  auto change = d.commit();
  ASSERT_TRUE(change);
  EXPECT_LE(change->ops.size(), 6u);
  EXPECT_NE(editor_sql(d).find("rating ASC;"), std::string::npos);
  vdoc::ObjId sql = editor_text(d);
  EXPECT_EQ(sql, editor_text(d));
  EXPECT_FALSE(d.has_pending());

  // An "editor" holding a string is replaced by a fresh map.
  SharedDocument odd;
  ASSERT_TRUE(odd.put(ROOT, "editor", std::string("SELECT 1")));
  EXPECT_EQ(editor_sql(odd), "");
  vdoc::ObjId text = editor_text(odd);
  EXPECT_EQ(odd.object_kind(text), ObjKind::Text);
  EXPECT_EQ(vdoc::as_object(odd.get(ROOT, "editor"))->kind, ObjKind::Map);
  set_editor_sql(odd, "SELECT 2");
  EXPECT_EQ(editor_sql(odd), "SELECT 2");
  // "sql" of the wrong kind is replaced too.
  SharedDocument odd_sql;
  auto editor = odd_sql.put_object(ROOT, "editor", ObjKind::Map);
  ASSERT_TRUE(odd_sql.put(*editor, "sql", std::string("x")));
  EXPECT_EQ(editor_sql(odd_sql), "");
  EXPECT_EQ(odd_sql.object_kind(editor_text(odd_sql)), ObjKind::Text);
}

TEST(DocumentSchema, DispatchedActionsGoThroughTheRegistry) {
  vumo_actions::ActionRegistry registry;
  register_db_actions(registry);
  std::vector<std::string> lines;
  vumo_actions::ActionHost host(registry, [&](std::string_view line) { lines.emplace_back(line); });
  SharedDocument d;
  ASSERT_TRUE(dispatch_db_action(host, d, add(ID1, "Shop")));
  EXPECT_EQ(load_connections(d).size(), 1u);
  EXPECT_FALSE(d.has_pending());

  // An encoded action from the host's command interface.
  EXPECT_TRUE(host.dispatch(
      d, {"db_client.action", R"({"RemoveConnection":{"id":")" + ID1 + R"("}})"}, {}));
  EXPECT_TRUE(load_connections(d).empty());
  EXPECT_TRUE(lines.empty());

  EXPECT_FALSE(host.dispatch(d, {"db_client.action", R"({"RemoveConnection":{}})"}, {}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "action dispatch failed: missing field `id`");

  SharedDocument wrong;
  ASSERT_TRUE(wrong.put_object(ROOT, "saved_queries", ObjKind::Map));
  EXPECT_FALSE(dispatch_db_action(host, wrong, SaveQuery{ID2, "Q", "x"}));
  EXPECT_EQ(lines.size(), 2u);
}

TEST(DocumentSchema, TwoParticipantsShareConnectionsAndEditorText) {
  auto dir =
      std::filesystem::temp_directory_path() / ("vumo-document-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto a = vumo_ui::persist::open_folder(dir);
    auto b = vumo_ui::persist::open_folder(dir);
    ASSERT_TRUE(a && b);
    vumo_actions::ActionRegistry registry;
    register_db_actions(registry);
    vumo_actions::ActionHost host(registry, [](std::string_view) {});
    ASSERT_TRUE(dispatch_db_action(host, a->document(), add(ID1, "Shop")));
    set_editor_sql(b->document(), "SELECT 42;");
    a->commit();
    b->commit();
    a->flush();
    b->flush();
    a->sync();
    b->sync();
    for (auto* h : {&*a, &*b}) {
      auto connections = load_connections(h->document());
      ASSERT_EQ(connections.size(), 1u);
      EXPECT_EQ(connections[0].name, "Shop");
      EXPECT_EQ(editor_sql(h->document()), "SELECT 42;");
    }
  }
  std::filesystem::remove_all(dir);
}

// Every change `from` made reaches `to`.
void deliver(SharedDocument& to, SharedDocument& from) {
  from.commit();
  for (const auto& change : from.changes()) ASSERT_TRUE(to.apply_change(*change).has_value());
  ASSERT_EQ(to.queued(), 0u);
}

// The editor text of every document is the first tab; further tabs are
// entries of their own, added, renamed, given a connection and closed by
// actions that merge between participants.
TEST(DocumentSchema, EditorTabs) {
  SharedDocument a, b;
  set_editor_sql(a, "SELECT 1");
  std::vector<EditorTab> tabs = load_editor_tabs(a);
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0], (EditorTab{"main", "Query 1", ""}));
  EXPECT_EQ(editor_tab_sql(a, MAIN_EDITOR_TAB), "SELECT 1");
  EXPECT_EQ(next_editor_tab_name(tabs), "Query 2");

  const std::string second = Uuid::random().to_string();
  ASSERT_TRUE(apply_action(a, AddEditorTab{second, "Query 2"}));
  auto text = editor_tab_text(a, second);
  ASSERT_TRUE(text);
  ASSERT_TRUE(a.splice_text(*text, 0, 0, "SELECT 2"));
  ASSERT_TRUE(apply_action(a, RenameEditorTab{std::string(MAIN_EDITOR_TAB), "Orders"}));
  ASSERT_TRUE(apply_action(a, SetEditorTabConnection{second, "conn-1"}));
  deliver(b, a);
  tabs = load_editor_tabs(b);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0], (EditorTab{"main", "Orders", ""}));
  EXPECT_EQ(tabs[1], (EditorTab{second, "Query 2", "conn-1"}));
  EXPECT_EQ(editor_tab_sql(b, second), "SELECT 2");
  EXPECT_EQ(editor_tab_sql(b, MAIN_EDITOR_TAB), "SELECT 1");
  EXPECT_EQ(next_editor_tab_name(tabs), "Query 3");

  // Closing concurrently with an edit: the tab is gone everywhere; the first
  // tab cannot be closed.
  ASSERT_TRUE(b.splice_text(*editor_tab_text(b, second), 0, 0, "-- b\n"));
  ASSERT_TRUE(apply_action(a, CloseEditorTab{second}));
  ASSERT_TRUE(apply_action(a, CloseEditorTab{std::string(MAIN_EDITOR_TAB)}));
  deliver(b, a);
  deliver(a, b);
  for (SharedDocument* d : {&a, &b}) {
    tabs = load_editor_tabs(*d);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].name, "Orders");
    EXPECT_FALSE(editor_tab_text(*d, second));
  }
  // Payloads round-trip.
  for (const DbAction& action :
       {DbAction{AddEditorTab{second, "Q"}}, DbAction{CloseEditorTab{second}},
        DbAction{RenameEditorTab{second, "R"}}, DbAction{SetEditorTabConnection{second, "c"}}}) {
    auto decoded = decode_action(encode_action(action).payload);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, action);
  }
}

// Two participants add their first entries before they see each other;
// after the merge both lists and both texts are whole, on both sides.
TEST(DocumentSchema, ConcurrentFirstUseKeepsEveryonesEntries) {
  const std::string ID3 = "3e1d5c7b-9a2f-4b6d-8c0e-1f2a3b4c5d6e";
  const std::string ID4 = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";
  SharedDocument a(vdoc::ActorId{0xA1});
  SharedDocument b(vdoc::ActorId{0xB2});
  apply(a, add(ID1, "From A"));
  apply(a, SaveQuery{ID2, "Query A", "SELECT 'a'"});
  set_editor_sql(a, "SELECT 1;");
  apply(b, add(ID3, "From B"));
  apply(b, SaveQuery{ID4, "Query B", "SELECT 'b'"});
  set_editor_sql(b, "-- b\n");
  deliver(a, b);
  deliver(b, a);
  for (SharedDocument* d : {&a, &b}) {
    std::set<std::string> names;
    for (const auto& c : load_connections(*d)) names.insert(c.name);
    EXPECT_EQ(names, (std::set<std::string>{"From A", "From B"}));
    EXPECT_EQ(load_saved_queries(*d).size(), 2u);
    const std::string sql = editor_sql(*d);
    EXPECT_NE(sql.find("SELECT 1;"), std::string::npos) << sql;
    EXPECT_NE(sql.find("-- b"), std::string::npos) << sql;
  }
  EXPECT_EQ(vdoc::to_json(a), vdoc::to_json(b));

  // A document from before, whose lists a participant made itself, meets a
  // participant that started on the layout's origin: both lists are read.
  SharedDocument old(vdoc::ActorId{0xC3});
  auto list = old.put_object(ROOT, "connections", ObjKind::List);
  ASSERT_TRUE(list);
  auto map = old.insert_object(*list, 0, ObjKind::Map);
  ASSERT_TRUE(old.put(*map, "id", ID1));
  ASSERT_TRUE(old.put(*map, "name", std::string("Old")));
  SharedDocument fresh(vdoc::ActorId{0xD4});
  apply(fresh, add(ID3, "Fresh"));
  deliver(old, fresh);
  deliver(fresh, old);
  for (SharedDocument* d : {&old, &fresh}) {
    auto loaded = load_connections(*d);
    ASSERT_EQ(loaded.size(), 2u);
    apply(*d, RenameConnection{ID1, "Renamed"});
  }
  for (SharedDocument* d : {&old, &fresh}) {
    std::set<std::string> names;
    for (const auto& c : load_connections(*d)) names.insert(c.name);
    EXPECT_EQ(names, (std::set<std::string>{"Renamed", "Fresh"}));
  }
}

// Two demonstrations started on one folder each seed the sample query: the
// editor holds it once.
TEST(DocumentSchema, TheSampleQueryIsSeededOnce) {
  SharedDocument a(vdoc::ActorId{0xA1});
  SharedDocument b(vdoc::ActorId{0xB2});
  EXPECT_TRUE(seed_editor_sql(a));
  EXPECT_TRUE(seed_editor_sql(b));
  deliver(a, b);
  deliver(b, a);
  EXPECT_EQ(editor_sql(a), DEMO_QUERY);
  EXPECT_EQ(editor_sql(b), DEMO_QUERY);
  // Cleared by a user, an editor is seeded again by the next demonstration.
  set_editor_sql(a, "");
  EXPECT_TRUE(seed_editor_sql(a));
  EXPECT_EQ(editor_sql(a), DEMO_QUERY);
}

}  // namespace
}  // namespace db_client
