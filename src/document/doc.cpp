// document/doc.cpp
//
// Reading connections, saved queries and the editor SQL from the shared
// document, the layout's origin, and the apply step of every DbAction.
#include "document/doc.h"

#include <algorithm>
#include <charconv>

#include "session/session.h"

namespace db_client {

namespace doc = vumo_ui::doc;

namespace {

// The reserved actors of the layout's origin: n = 1 "connections", 2
// "saved_queries", 3 "editor", 4 "editor" → "sql", 5 the sample query.
doc::ActorId reserved_actor(std::uint8_t n) {
  // The actor is value-initialized and only its last element is set to n. Each reserved actor is
  // therefore the same in every process and every run, which is what lets their changes hash
  // identically everywhere.
  doc::ActorId actor{};
  actor.back() = n;
  return actor;
}

// One change of a reserved actor: `make` writes its one op on a scratch
// document that already holds `after`.
template <class Make>
doc::Change origin_change(std::uint8_t actor, const doc::Change* after, Make make) {
  // Applying `after` first lets the op refer to an object made by that change. With a fixed actor
  // and fixed content, the committed change and its hash are the same in every process, so
  // ensure_layout adopts it only once rather than creating rival lists.
  doc::Document scratch(reserved_actor(actor));
  if (after != nullptr) (void)scratch.apply_change(*after);
  make(scratch);
  return *scratch.commit();
}

// An object made by a change's first op has the id (start_op, actor). This holds here because each
// origin change has exactly one op, the one that makes its object.
doc::ObjId made_by(const doc::Change& change) {
  return doc::ObjId{doc::OpId{change.start_op, change.actor}};
}

struct Origin {
  doc::Change connections, saved_queries, editor, sql;
};

const Origin& origin() {
  // The origin is built once per process. The sql change is made after the editor change, because
  // it puts the text into the editor map that change creates.
  static const Origin made = [] {
    Origin o;
    o.connections = origin_change(1, nullptr, [](doc::Document& d) {
      (void)d.put_object(doc::ROOT, "connections", doc::ObjKind::List);
    });
    o.saved_queries = origin_change(2, nullptr, [](doc::Document& d) {
      (void)d.put_object(doc::ROOT, "saved_queries", doc::ObjKind::List);
    });
    o.editor = origin_change(3, nullptr, [](doc::Document& d) {
      (void)d.put_object(doc::ROOT, "editor", doc::ObjKind::Map);
    });
    // made_by(o.editor) names the editor map, which exists in the scratch document only because
    // origin_change applied o.editor first.
    o.sql = origin_change(4, &o.editor, [&](doc::Document& d) {
      (void)d.put_object(made_by(o.editor), "sql", doc::ObjKind::Text);
    });
    return o;
  }();
  return made;
}

const doc::Change& sample_seed() {
  // Reserved actor 5 splices DEMO_QUERY into the origin's sql text. Since this change is also
  // identical everywhere, participants that seed concurrently adopt one change instead of
  // inserting the query twice.
  static const doc::Change seed = [] {
    const Origin& o = origin();
    doc::Document scratch(reserved_actor(5));
    (void)scratch.apply_change(o.editor);
    (void)scratch.apply_change(o.sql);
    (void)scratch.splice_text(made_by(o.sql), 0, 0, DEMO_QUERY);
    return *scratch.commit();
  }();
  return seed;
}

// Every list at root[key], in op id order (one, unless a document from
// before met the layout's origin or another participant's first list).
std::vector<doc::ObjId> root_lists(const SharedDocument& document, std::string_view key) {
  std::vector<doc::ObjId> out;
  // get_all yields every concurrent value stored at the key. Values that are not lists are
  // skipped.
  for (const auto& value : document.get_all(doc::ROOT, key)) {
    if (auto* ref = std::get_if<doc::ObjectRef>(&value); ref && ref->kind == doc::ObjKind::List)
      out.push_back(ref->id);
  }
  return out;
}

std::optional<doc::ObjId> map_at(const SharedDocument& document, doc::ObjId list,
                                 std::size_t index) {
  // Items that are not maps give nullopt, so callers skip them.
  auto ref = doc::as_object(document.get(list, index));
  if (!ref || ref->kind != doc::ObjKind::Map) return std::nullopt;
  return ref->id;
}

std::string read_string(const SharedDocument& document, doc::ObjId map, std::string_view key) {
  // A missing or non-string value reads as the empty string.
  return doc::as_string(document.get(map, key)).value_or(std::string());
}

bool read_bool(const SharedDocument& document, doc::ObjId map, std::string_view key) {
  // A missing or non-bool value reads as false.
  return doc::as_bool(document.get(map, key)).value_or(false);
}

std::uint16_t read_port(const SharedDocument& document, doc::ObjId map,
                        std::string_view key = "port") {
  // Signed and unsigned integers are both accepted, and the value is cut to 16 bits. For example,
  // 70000 becomes 70000 − 65536 = 4464, and -1 becomes 65535. Any other type reads as 0.
  auto value = document.get(map, key);
  if (!value) return 0;
  if (auto* i = std::get_if<std::int64_t>(&*value))
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*i));
  if (auto* u = std::get_if<std::uint64_t>(&*value)) return static_cast<std::uint16_t>(*u);
  return 0;
}

// The list new entries of root[key] go to: the winning value there (the
// layout's list unless a document from before made its own); created when
// missing.
Result<doc::ObjId> ensure_list(SharedDocument& document, std::string_view key) {
  // The layout is ensured first, so the origin's shared list is normally found. A list is made by
  // this actor only when nothing is stored at the key.
  ensure_layout(document);
  auto ref = doc::as_object(document.get(doc::ROOT, key));
  if (ref) return ref->id;
  auto made = document.put_object(doc::ROOT, key, doc::ObjKind::List);
  if (!made) return fail(made.error());
  return *made;
}

Result<void> put_all(SharedDocument& document, doc::ObjId map,
                     std::initializer_list<std::pair<std::string_view, doc::Scalar>> values) {
  // Puts stop at the first failure, and the puts before it remain in the document.
  for (const auto& [key, value] : values) {
    if (auto r = document.put(map, key, value); !r) return fail(r.error());
  }
  return {};
}

// The first entry map that goes by `id` in any list at root[list_key].
std::optional<doc::ObjId> existing_entry(const SharedDocument& document, std::string_view list_key,
                                         std::string_view id) {
  // Lists are searched in op id order, and the first match wins. Matching follows find_entry, so
  // removed entries are found too.
  for (doc::ObjId list : root_lists(document, list_key)) {
    if (auto index = find_entry(document, list, id)) return map_at(document, list, *index);
  }
  return std::nullopt;
}

// Canonical spelling of an id for storing: lower-case UUID text when it is a
// UUID, the text as given otherwise.
std::string canonical_id(std::string_view id) {
  // A non-UUID id is stored exactly as given, and find_entry then matches it only by exact string.
  auto parsed = Uuid::parse(id);
  return parsed ? parsed->to_string() : std::string(id);
}

Uuid derived_id(std::string_view seed) {
  // The Uuid is the first 16 bytes of the SHA-256 of the seed, with the version and variant bits
  // overwritten. The same seed therefore yields the same id in every process.
  const doc::ChangeHash digest = doc::sha256(seed);
  Uuid id;
  std::copy(digest.begin(), digest.begin() + 16, id.bytes.begin());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x80);  // version 8
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC variant
  return id;
}

}  // namespace

bool ensure_layout(SharedDocument& document) {
  const Origin& o = origin();
  bool applied = false;
  // The editor change is adopted before the sql change, which depends on it. Changes already
  // present are skipped by hash, so calling this repeatedly adds nothing.
  for (const doc::Change* change : {&o.connections, &o.saved_queries, &o.editor, &o.sql}) {
    if (document.has_change(change->hash)) continue;
    auto r = document.adopt_change(*change);
    applied = applied || (r && *r);
  }
  return applied;
}

Uuid entry_id(const SharedDocument& document, doc::ObjId entry) {
  // A stored id that parses as a UUID is used as is. Any other stored id is hashed, and an entry
  // without an id string is hashed from its object id. The differing seed prefixes keep these two
  // derivations apart, and every entry gets an id that is stable across processes.
  if (auto text = doc::as_string(document.get(entry, "id"))) {
    if (auto parsed = Uuid::parse(*text)) return *parsed;
    return derived_id("db-client entry id\n" + *text);
  }
  return derived_id("db-client entry object\n" + std::to_string(entry.id.counter) + " " +
                    doc::to_hex(entry.id.actor));
}

std::vector<ConnectionConfig> load_connections(const SharedDocument& document) {
  // Entries come list by list, in index order. A "removed" flag hides an entry without deleting
  // it, and absent fields fall back to empty, false or 0.
  std::vector<ConnectionConfig> out;
  for (doc::ObjId list : root_lists(document, "connections")) {
    std::size_t n = document.length(list);
    for (std::size_t i = 0; i < n; ++i) {
      auto entry = map_at(document, list, i);
      if (!entry || read_bool(document, *entry, "removed")) continue;
      ConnectionConfig c;
      c.id = entry_id(document, *entry);
      c.engine = parse_engine_key(read_string(document, *entry, "engine"));
      c.name = read_string(document, *entry, "name");
      c.host = read_string(document, *entry, "host");
      c.database = read_string(document, *entry, "database");
      c.user = read_string(document, *entry, "user");
      c.file_path = read_string(document, *entry, "file_path");
      c.tls_mode = parse_tls_mode(read_string(document, *entry, "tls_mode"));
      c.tls_ca_file = read_string(document, *entry, "tls_ca_file");
      c.ssh_host = read_string(document, *entry, "ssh_host");
      c.ssh_port = read_port(document, *entry, "ssh_port");
      c.ssh_user = read_string(document, *entry, "ssh_user");
      c.ssh_key_file = read_string(document, *entry, "ssh_key_file");
      c.port = read_port(document, *entry);
      c.is_sample = read_bool(document, *entry, "is_sample");
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<SavedQuery> load_saved_queries(const SharedDocument& document) {
  // This follows the same walk as load_connections: items that are not maps and entries flagged
  // removed are skipped.
  std::vector<SavedQuery> out;
  for (doc::ObjId list : root_lists(document, "saved_queries")) {
    std::size_t n = document.length(list);
    for (std::size_t i = 0; i < n; ++i) {
      auto entry = map_at(document, list, i);
      if (!entry || read_bool(document, *entry, "removed")) continue;
      out.push_back(SavedQuery{entry_id(document, *entry), read_string(document, *entry, "name"),
                               read_string(document, *entry, "sql")});
    }
  }
  return out;
}

std::string editor_sql(const SharedDocument& document) {
  // This only reads and creates nothing. If the editor or its sql has the wrong shape, it returns
  // an empty string.
  auto editor = doc::as_object(document.get(doc::ROOT, "editor"));
  if (!editor || editor->kind != doc::ObjKind::Map) return {};
  auto sql = doc::as_object(document.get(editor->id, "sql"));
  if (!sql || sql->kind != doc::ObjKind::Text) return {};
  return document.text(sql->id).value_or(std::string());
}

doc::ObjId editor_text(SharedDocument& document) {
  // The editor map and its sql text are created when missing. If creation fails, ROOT is returned,
  // so callers receive ROOT rather than a text object.
  ensure_layout(document);
  doc::ObjId editor;
  auto editor_ref = doc::as_object(document.get(doc::ROOT, "editor"));
  if (editor_ref && editor_ref->kind == doc::ObjKind::Map) {
    editor = editor_ref->id;
  } else {
    auto made = document.put_object(doc::ROOT, "editor", doc::ObjKind::Map);
    if (!made) return doc::ROOT;
    editor = *made;
  }
  auto sql = doc::as_object(document.get(editor, "sql"));
  if (sql && sql->kind == doc::ObjKind::Text) return sql->id;
  auto made = document.put_object(editor, "sql", doc::ObjKind::Text);
  return made ? *made : doc::ROOT;
}

std::vector<EditorTab> load_editor_tabs(const SharedDocument& document) {
  std::vector<EditorTab> out;
  // The main tab always comes first. It takes its name from the editor map only when that name is
  // non-empty, and its connection from the "connection" key.
  EditorTab first{std::string(MAIN_EDITOR_TAB), std::string(MAIN_EDITOR_TAB_NAME), {}};
  if (auto editor = doc::as_object(document.get(doc::ROOT, "editor"));
      editor && editor->kind == doc::ObjKind::Map) {
    if (std::string name = read_string(document, editor->id, "name"); !name.empty()) {
      first.name = std::move(name);
    }
    first.connection_id = read_string(document, editor->id, "connection");
  }
  out.push_back(std::move(first));
  for (doc::ObjId list : root_lists(document, "editor_tabs")) {
    const std::size_t n = document.length(list);
    for (std::size_t i = 0; i < n; ++i) {
      auto entry = map_at(document, list, i);
      if (!entry || read_bool(document, *entry, "removed")) continue;
      // Tab ids are the text form of entry_id, so a tab stored without an id string still gets a
      // stable one.
      EditorTab tab{entry_id(document, *entry).to_string(), read_string(document, *entry, "name"),
                    read_string(document, *entry, "connection")};
      // A tab another participant added twice concurrently shows once.
      if (std::any_of(out.begin(), out.end(), [&](const EditorTab& t) { return t.id == tab.id; })) {
        continue;
      }
      out.push_back(std::move(tab));
    }
  }
  return out;
}

std::optional<doc::ObjId> editor_tab_text(SharedDocument& document, std::string_view id) {
  // Unlike editor_tab_sql, an unknown or removed tab gives nullopt here, and a tab missing its
  // text object gets one created.
  if (id == MAIN_EDITOR_TAB) return editor_text(document);
  auto entry = existing_entry(document, "editor_tabs", id);
  if (!entry || read_bool(document, *entry, "removed")) return std::nullopt;
  auto sql = doc::as_object(document.get(*entry, "sql"));
  if (sql && sql->kind == doc::ObjKind::Text) return sql->id;
  auto made = document.put_object(*entry, "sql", doc::ObjKind::Text);
  if (!made) return std::nullopt;
  return *made;
}

std::string editor_tab_sql(const SharedDocument& document, std::string_view id) {
  // This only reads, and it does not check "removed", so a closed tab's text can still be read by
  // id.
  if (id == MAIN_EDITOR_TAB) return editor_sql(document);
  auto entry = existing_entry(document, "editor_tabs", id);
  if (!entry) return {};
  auto sql = doc::as_object(document.get(*entry, "sql"));
  if (!sql || sql->kind != doc::ObjKind::Text) return {};
  return document.text(sql->id).value_or(std::string());
}

std::string next_editor_tab_name(const std::vector<EditorTab>& tabs) {
  // Only names of the form "Query " followed by nothing but digits count. For example, "Query 1",
  // "Query 3" and "Query x" give "Query 4"; "Query 2a" is ignored because from_chars must consume
  // the whole suffix.
  std::uint64_t highest = 0;
  for (const EditorTab& tab : tabs) {
    const std::string_view name = tab.name;
    if (!name.starts_with("Query ")) continue;
    std::uint64_t n = 0;
    const auto digits = name.substr(6);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) highest = std::max(highest, n);
  }
  return "Query " + std::to_string(highest + 1);
}

void set_editor_sql(SharedDocument& document, std::string_view text) {
  (void)doc::splice_text_diffed(document, editor_text(document), text);
}

bool seed_editor_sql(SharedDocument& document) {
  // This acts only on empty text and returns false otherwise. When the text object is the origin's
  // own and the seed change is absent, the shared seed is adopted so that concurrent seeding
  // converges on one copy. In every other case, including a seed already present but its text
  // since cleared, DEMO_QUERY is written directly.
  const doc::ObjId text = editor_text(document);
  if (document.length(text) != 0) return false;
  const doc::Change& seed = sample_seed();
  if (text == made_by(origin().sql) && !document.has_change(seed.hash)) {
    auto r = document.adopt_change(seed);
    if (r && *r) return true;
  }
  set_editor_sql(document, DEMO_QUERY);
  return true;
}

std::optional<std::size_t> find_entry(const SharedDocument& document, doc::ObjId list,
                                      std::string_view id) {
  // A UUID id is compared against entry_id, so differing spellings of one UUID match. Any other id
  // must equal the stored "id" string exactly. Removed entries are matched as well.
  if (document.object_kind(list) != doc::ObjKind::List) return std::nullopt;
  const std::optional<Uuid> wanted = Uuid::parse(id);
  std::size_t n = document.length(list);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = map_at(document, list, i);
    if (!entry) continue;
    if (wanted) {
      if (entry_id(document, *entry) == *wanted) return i;
    } else if (doc::as_string(document.get(*entry, "id")) == id) {
      return i;
    }
  }
  return std::nullopt;
}

bool put_if_changed(SharedDocument& document, doc::ObjId map, std::string_view key,
                    const doc::Scalar& value) {
  // An equal value is not written again, so no-op updates add no ops. The result of the put is
  // ignored, and true means only that a write was attempted.
  auto current = document.get(map, key);
  if (current && *current == doc::to_value(value)) return false;
  (void)document.put(map, key, value);
  return true;
}

namespace {

// A setting beyond the first eight fields: written where it differs; an
// absent value (the default) is written only over a stored other value, so
// entries that never left the default keep their original keys.
void put_setting(SharedDocument& document, doc::ObjId entry, std::string_view key,
                 const std::optional<std::string>& value) {
  // For example, an absent value over a stored "require" writes "", while an absent value over ""
  // or no key writes nothing.
  if (value) {
    put_if_changed(document, entry, key, *value);
  } else if (doc::as_string(document.get(entry, key)).value_or("") != "") {
    put_if_changed(document, entry, key, std::string());
  }
}

}  // namespace

Status apply_action(SharedDocument& document, const DbAction& action) {
  // Each alternative is handled in its own branch. The final else covers the one remaining
  // alternative, which flags a saved query as removed.
  return std::visit(
      [&](const auto& a) -> Status {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AddConnection>) {
          // Adding an id that already exists only clears its "removed" flag. Its other fields keep
          // their stored values.
          if (auto entry = existing_entry(document, "connections", a.id)) {
            put_if_changed(document, *entry, "removed", false);
            return {};
          }
          auto list = ensure_list(document, "connections");
          if (!list) return fail(list.error());
          // New entries are appended at the end of the winning list.
          auto entry = document.insert_object(*list, document.length(*list), doc::ObjKind::Map);
          if (!entry) return fail(entry.error());
          auto filled = put_all(document, *entry,
                                {{"id", canonical_id(a.id)},
                                 {"name", a.name},
                                 {"engine", a.engine},
                                 {"host", a.host},
                                 {"port", static_cast<std::int64_t>(a.port)},
                                 {"database", a.database},
                                 {"user", a.user},
                                 {"file_path", a.file_path},
                                 {"removed", false}});
          // On a failed put, the entry already inserted stays behind, partly filled.
          if (!filled) return filled;
          // Further settings only where they differ from their defaults.
          for (const auto& [key, value] :
               {std::pair{"tls_mode", &a.tls_mode}, std::pair{"tls_ca_file", &a.tls_ca_file},
                std::pair{"ssh_host", &a.ssh_host}, std::pair{"ssh_user", &a.ssh_user},
                std::pair{"ssh_key_file", &a.ssh_key_file}}) {
            // An unset optional setting writes no key at all.
            if (!*value) continue;
            if (auto put = document.put(*entry, key, **value); !put) return fail(put.error());
          }
          if (a.ssh_port) {
            auto put = document.put(*entry, "ssh_port", static_cast<std::int64_t>(*a.ssh_port));
            if (!put) return fail(put.error());
          }
          return {};
        } else if constexpr (std::is_same_v<T, RemoveConnection>) {
          // An unknown id is not an error, and the entry is flagged rather than deleted.
          if (auto entry = existing_entry(document, "connections", a.id)) {
            put_if_changed(document, *entry, "removed", true);
          }
          return {};
        } else if constexpr (std::is_same_v<T, RenameConnection>) {
          if (auto entry = existing_entry(document, "connections", a.id)) {
            put_if_changed(document, *entry, "name", a.name);
          }
          return {};
        } else if constexpr (std::is_same_v<T, UpdateConnection>) {
          if (auto entry = existing_entry(document, "connections", a.id)) {
            put_if_changed(document, *entry, "name", a.name);
            put_if_changed(document, *entry, "engine", a.engine);
            put_if_changed(document, *entry, "host", a.host);
            // The port is stored as int64; read_port narrows it back to 16 bits.
            put_if_changed(document, *entry, "port", static_cast<std::int64_t>(a.port));
            put_if_changed(document, *entry, "database", a.database);
            put_if_changed(document, *entry, "user", a.user);
            put_if_changed(document, *entry, "file_path", a.file_path);
            put_setting(document, *entry, "tls_mode", a.tls_mode);
            put_setting(document, *entry, "tls_ca_file", a.tls_ca_file);
            put_setting(document, *entry, "ssh_host", a.ssh_host);
            put_setting(document, *entry, "ssh_user", a.ssh_user);
            put_setting(document, *entry, "ssh_key_file", a.ssh_key_file);
            // ssh_port is written when it is given or already stored. Clearing it stores 0, which
            // read_port reads as 0.
            if (a.ssh_port || document.get(*entry, "ssh_port")) {
              put_if_changed(document, *entry, "ssh_port",
                             static_cast<std::int64_t>(a.ssh_port.value_or(0)));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, AddEditorTab>) {
          // The main tab lives in the editor map, not in the editor_tabs list, so it is never
          // added or closed there.
          if (a.id == MAIN_EDITOR_TAB) return {};
          if (auto entry = existing_entry(document, "editor_tabs", a.id)) {
            put_if_changed(document, *entry, "removed", false);
            return {};
          }
          auto list = ensure_list(document, "editor_tabs");
          if (!list) return fail(list.error());
          auto entry = document.insert_object(*list, document.length(*list), doc::ObjKind::Map);
          if (!entry) return fail(entry.error());
          // Each new tab gets its own text object before its other fields are set.
          if (auto text = document.put_object(*entry, "sql", doc::ObjKind::Text); !text) {
            return fail(text.error());
          }
          return put_all(document, *entry,
                         {{"id", canonical_id(a.id)}, {"name", a.name}, {"removed", false}});
        } else if constexpr (std::is_same_v<T, CloseEditorTab>) {
          if (a.id == MAIN_EDITOR_TAB) return {};
          if (auto entry = existing_entry(document, "editor_tabs", a.id)) {
            put_if_changed(document, *entry, "removed", true);
          }
          return {};
        } else if constexpr (std::is_same_v<T, RenameEditorTab> ||
                             std::is_same_v<T, SetEditorTabConnection>) {
          constexpr bool rename = std::is_same_v<T, RenameEditorTab>;
          const std::string_view key = rename ? "name" : "connection";
          std::string value;
          if constexpr (rename) {
            value = a.name;
          } else {
            value = a.connection_id;
          }
          if (a.id == MAIN_EDITOR_TAB) {
            // This is called for its side effect of creating the editor map when it is missing.
            const doc::ObjId text = editor_text(document);  // makes the editor map
            (void)text;
            auto editor = doc::as_object(document.get(doc::ROOT, "editor"));
            if (!editor || editor->kind != doc::ObjKind::Map) return fail("no editor map");
            put_if_changed(document, editor->id, key, value);
          } else if (auto entry = existing_entry(document, "editor_tabs", a.id)) {
            put_if_changed(document, *entry, key, value);
          }
          return {};
        } else if constexpr (std::is_same_v<T, SaveQuery>) {
          // An existing saved query is revived, and its name and SQL are updated in place.
          if (auto entry = existing_entry(document, "saved_queries", a.id)) {
            put_if_changed(document, *entry, "removed", false);
            put_if_changed(document, *entry, "name", a.name);
            put_if_changed(document, *entry, "sql", a.sql);
            return {};
          }
          auto list = ensure_list(document, "saved_queries");
          if (!list) return fail(list.error());
          auto entry = document.insert_object(*list, document.length(*list), doc::ObjKind::Map);
          if (!entry) return fail(entry.error());
          return put_all(
              document, *entry,
              {{"id", canonical_id(a.id)}, {"name", a.name}, {"sql", a.sql}, {"removed", false}});
        } else {
          // An unknown id is ignored; a known one is only flagged removed.
          if (auto entry = existing_entry(document, "saved_queries", a.id)) {
            put_if_changed(document, *entry, "removed", true);
          }
          return {};
        }
      },
      action);
}

}  // namespace db_client
