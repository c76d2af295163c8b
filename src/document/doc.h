// document/doc.h
//
// The program's view of the shared document. Layout:
//   root → "connections"   list of maps (id, name, engine, host, port,
//                          database, user, file_path, removed[, is_sample])
//   root → "saved_queries" list of maps (id, name, sql, removed)
//   root → "editor"        map → "sql" text object (the editor's SQL)
// Entries are never deleted: removal sets "removed" to true. Passwords,
// history, results and connection state never enter the document.
//
// Reading rules: a string read accepts only a scalar string, a boolean read
// only a scalar boolean (anything else reads as absent / false). Read errors
// count as absent. All of this runs on the UI thread, inside the host's
// document handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/actions.h"
#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/uuid.h"
#include "host/doc/crdt.h"

namespace db_client {

using SharedDocument = vumo_ui::doc::Document;

struct SavedQuery {
  Uuid id;
  std::string name;
  std::string sql;
  friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

// The sample query written into an empty editor by the demo workspace's
// first synchronisation pass (158 bytes, no final line feed).
inline constexpr std::string_view SAMPLE_QUERY =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

// Non-removed connection entries in list order. An entry whose "id" is not a
// UUID gets a fresh random id on every load (not written back); the port is
// the low 16 bits of a stored integer, 0 otherwise.
[[nodiscard]] std::vector<ConnectionConfig> load_connections(const SharedDocument& document);
// Non-removed saved queries in list order; entries without a UUID id are
// skipped.
[[nodiscard]] std::vector<SavedQuery> load_saved_queries(const SharedDocument& document);

// The editor SQL; empty when the editor map or its text is missing or of
// another kind.
[[nodiscard]] std::string editor_sql(const SharedDocument& document);
// The editor's text object, created (with its map) when missing or of
// another kind. Creation cannot fail on a document the host opened; if it
// ever did, the root id is returned and text operations on it fail.
[[nodiscard]] vumo_ui::doc::ObjId editor_text(SharedDocument& document);
// Replaces the editor SQL, changing only the span that differs.
void set_editor_sql(SharedDocument& document, std::string_view text);
// Writes SAMPLE_QUERY when the editor SQL is empty; returns whether it did.
bool seed_editor_sql(SharedDocument& document);

// The apply step of a DbAction. An error (from creating a list or inserting
// and filling a new entry) leaves what was already written.
[[nodiscard]] Status apply_action(SharedDocument& document, const DbAction& action);

// Index of the first map in `list` whose "id" is the string `id`.
[[nodiscard]] std::optional<std::size_t> find_entry(const SharedDocument& document,
                                                    vumo_ui::doc::ObjId list, std::string_view id);
// Puts `value` unless the key already holds an equal scalar of the same
// type; returns whether it wrote. A failed put is dropped.
bool put_if_changed(SharedDocument& document, vumo_ui::doc::ObjId map, std::string_view key,
                    const vumo_ui::doc::Scalar& value);

}  // namespace db_client
