// document/doc.cpp
//
// Reading connections, saved queries and the editor SQL from the shared
// document, and the apply step of every DbAction.
#include "document/doc.h"

namespace db_client {

namespace doc = vumo_ui::doc;

namespace {

// The list object at root[key]; none when missing or not a list.
std::optional<doc::ObjId> root_list(const SharedDocument& document, std::string_view key) {
  auto ref = doc::as_object(document.get(doc::ROOT, key));
  if (!ref || ref->kind != doc::ObjKind::List) return std::nullopt;
  return ref->id;
}

std::optional<doc::ObjId> map_at(const SharedDocument& document, doc::ObjId list,
                                 std::size_t index) {
  auto ref = doc::as_object(document.get(list, index));
  if (!ref || ref->kind != doc::ObjKind::Map) return std::nullopt;
  return ref->id;
}

std::string read_string(const SharedDocument& document, doc::ObjId map, std::string_view key) {
  return doc::as_string(document.get(map, key)).value_or(std::string());
}

bool read_bool(const SharedDocument& document, doc::ObjId map, std::string_view key) {
  return doc::as_bool(document.get(map, key)).value_or(false);
}

std::uint16_t read_port(const SharedDocument& document, doc::ObjId map) {
  auto value = document.get(map, "port");
  if (!value) return 0;
  if (auto* i = std::get_if<std::int64_t>(&*value))
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*i));
  if (auto* u = std::get_if<std::uint64_t>(&*value)) return static_cast<std::uint16_t>(*u);
  return 0;
}

// The list at root[key], created when missing or not an object.
Result<doc::ObjId> ensure_list(SharedDocument& document, std::string_view key) {
  auto ref = doc::as_object(document.get(doc::ROOT, key));
  if (ref) return ref->id;
  auto made = document.put_object(doc::ROOT, key, doc::ObjKind::List);
  if (!made) return fail(made.error());
  return *made;
}

Result<void> put_all(SharedDocument& document, doc::ObjId map,
                     std::initializer_list<std::pair<std::string_view, doc::Scalar>> values) {
  for (const auto& [key, value] : values) {
    if (auto r = document.put(map, key, value); !r) return fail(r.error());
  }
  return {};
}

// The entry map with `id` in root[list_key]; none when the list or the
// entry does not exist.
std::optional<doc::ObjId> existing_entry(const SharedDocument& document, std::string_view list_key,
                                         std::string_view id) {
  auto list = root_list(document, list_key);
  if (!list) return std::nullopt;
  auto index = find_entry(document, *list, id);
  if (!index) return std::nullopt;
  return map_at(document, *list, *index);
}

}  // namespace

std::vector<ConnectionConfig> load_connections(const SharedDocument& document) {
  std::vector<ConnectionConfig> out;
  auto list = root_list(document, "connections");
  if (!list) return out;
  std::size_t n = document.length(*list);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = map_at(document, *list, i);
    if (!entry || read_bool(document, *entry, "removed")) continue;
    ConnectionConfig c;
    auto id = doc::as_string(document.get(*entry, "id"));
    auto parsed = id ? Uuid::parse(*id) : std::nullopt;
    c.id = parsed ? *parsed : Uuid::random();
    c.engine = parse_engine_key(read_string(document, *entry, "engine"));
    c.name = read_string(document, *entry, "name");
    c.host = read_string(document, *entry, "host");
    c.database = read_string(document, *entry, "database");
    c.user = read_string(document, *entry, "user");
    c.file_path = read_string(document, *entry, "file_path");
    c.port = read_port(document, *entry);
    c.is_sample = read_bool(document, *entry, "is_sample");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<SavedQuery> load_saved_queries(const SharedDocument& document) {
  std::vector<SavedQuery> out;
  auto list = root_list(document, "saved_queries");
  if (!list) return out;
  std::size_t n = document.length(*list);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = map_at(document, *list, i);
    if (!entry || read_bool(document, *entry, "removed")) continue;
    auto id = doc::as_string(document.get(*entry, "id"));
    auto parsed = id ? Uuid::parse(*id) : std::nullopt;
    if (!parsed) continue;
    out.push_back(SavedQuery{*parsed, read_string(document, *entry, "name"),
                             read_string(document, *entry, "sql")});
  }
  return out;
}

std::string editor_sql(const SharedDocument& document) {
  auto editor = doc::as_object(document.get(doc::ROOT, "editor"));
  if (!editor || editor->kind != doc::ObjKind::Map) return {};
  auto sql = doc::as_object(document.get(editor->id, "sql"));
  if (!sql || sql->kind != doc::ObjKind::Text) return {};
  return document.text(sql->id).value_or(std::string());
}

doc::ObjId editor_text(SharedDocument& document) {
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

void set_editor_sql(SharedDocument& document, std::string_view text) {
  (void)doc::splice_text_diffed(document, editor_text(document), text);
}

bool seed_editor_sql(SharedDocument& document) {
  if (!editor_sql(document).empty()) return false;
  set_editor_sql(document, SAMPLE_QUERY);
  return true;
}

std::optional<std::size_t> find_entry(const SharedDocument& document, doc::ObjId list,
                                      std::string_view id) {
  if (document.object_kind(list) != doc::ObjKind::List) return std::nullopt;
  std::size_t n = document.length(list);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = map_at(document, list, i);
    if (!entry) continue;
    auto entry_id = doc::as_string(document.get(*entry, "id"));
    if (entry_id && *entry_id == id) return i;
  }
  return std::nullopt;
}

bool put_if_changed(SharedDocument& document, doc::ObjId map, std::string_view key,
                    const doc::Scalar& value) {
  auto current = document.get(map, key);
  if (current && *current == doc::to_value(value)) return false;
  (void)document.put(map, key, value);
  return true;
}

Status apply_action(SharedDocument& document, const DbAction& action) {
  return std::visit(
      [&](const auto& a) -> Status {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AddConnection>) {
          auto list = ensure_list(document, "connections");
          if (!list) return fail(list.error());
          if (auto index = find_entry(document, *list, a.id)) {
            if (auto entry = map_at(document, *list, *index))
              put_if_changed(document, *entry, "removed", false);
            return {};
          }
          auto entry = document.insert_object(*list, document.length(*list), doc::ObjKind::Map);
          if (!entry) return fail(entry.error());
          return put_all(document, *entry,
                         {{"id", a.id},
                          {"name", a.name},
                          {"engine", a.engine},
                          {"host", a.host},
                          {"port", static_cast<std::int64_t>(a.port)},
                          {"database", a.database},
                          {"user", a.user},
                          {"file_path", a.file_path},
                          {"removed", false}});
        } else if constexpr (std::is_same_v<T, RemoveConnection>) {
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
            put_if_changed(document, *entry, "port", static_cast<std::int64_t>(a.port));
            put_if_changed(document, *entry, "database", a.database);
            put_if_changed(document, *entry, "user", a.user);
            put_if_changed(document, *entry, "file_path", a.file_path);
          }
          return {};
        } else if constexpr (std::is_same_v<T, SaveQuery>) {
          auto list = ensure_list(document, "saved_queries");
          if (!list) return fail(list.error());
          if (auto index = find_entry(document, *list, a.id)) {
            if (auto entry = map_at(document, *list, *index)) {
              put_if_changed(document, *entry, "removed", false);
              put_if_changed(document, *entry, "name", a.name);
              put_if_changed(document, *entry, "sql", a.sql);
            }
            return {};
          }
          auto entry = document.insert_object(*list, document.length(*list), doc::ObjKind::Map);
          if (!entry) return fail(entry.error());
          return put_all(document, *entry,
                         {{"id", a.id}, {"name", a.name}, {"sql", a.sql}, {"removed", false}});
        } else {
          if (auto entry = existing_entry(document, "saved_queries", a.id)) {
            put_if_changed(document, *entry, "removed", true);
          }
          return {};
        }
      },
      action);
}

}  // namespace db_client
