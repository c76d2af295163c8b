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
// The three containers have one origin for every participant: each is made
// by a change that every participant builds byte for byte the same
// (ensure_layout), signed by a reserved actor (00…01 to 00…04; 00…05 signs
// the sample query's seed) and at op counter 1, so it loses to any container
// a participant made itself (a document from before) and two participants
// that start at once fill the same lists and type into the same text.
// Readers still merge every list found at a key (a document from before
// may hold two), and updates look through all of them.
//
// Ids are written as canonical lower-case UUIDs and matched as UUIDs, so an
// entry stored with another spelling is still found. An entry whose "id" is
// not a UUID goes by an id derived from what is stored (a version 8 UUID
// from the SHA-256 of its id text, or of its object id when it has no
// text): the same on every pass and every participant.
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

// Applies the layout's origin changes that the document lacks (they then go
// to our log like local changes); returns whether it applied any.
bool ensure_layout(SharedDocument& document);

// Non-removed connection entries in list order (lists merged, see above).
// An entry whose "id" is not a UUID gets its derived id; the port is the low
// 16 bits of a stored integer, 0 otherwise.
[[nodiscard]] std::vector<ConnectionConfig> load_connections(const SharedDocument& document);
// Non-removed saved queries in list order, ids as for connections.
[[nodiscard]] std::vector<SavedQuery> load_saved_queries(const SharedDocument& document);
// The id an entry map goes by (see above).
[[nodiscard]] Uuid entry_id(const SharedDocument& document, vumo_ui::doc::ObjId entry);

// The editor SQL; empty when the editor map or its text is missing or of
// another kind.
[[nodiscard]] std::string editor_sql(const SharedDocument& document);
// The editor's text object, created (with its map) when missing or of
// another kind. Creation cannot fail on a document the host opened; if it
// ever did, the root id is returned and text operations on it fail.
[[nodiscard]] vumo_ui::doc::ObjId editor_text(SharedDocument& document);
// Replaces the editor SQL, changing only the span that differs.
void set_editor_sql(SharedDocument& document, std::string_view text);
// Writes DEMO_QUERY when the editor SQL is empty; returns whether it did.
// Into the layout's own text the seed is one change every participant
// makes the same, so demonstrations started together seed it once.
bool seed_editor_sql(SharedDocument& document);

// ---- Editor tabs ----------------------------------------------------------------------
//   root → "editor" map: "sql" text (the first tab's), "name", "connection"
//   root → "editor_tabs" list of maps: "id", "name", "sql" text, "connection",
//                                        "removed"
// The first tab always exists and cannot be closed; documents from before
// the tabs hold it alone.
inline constexpr std::string_view MAIN_EDITOR_TAB = "main";
inline constexpr std::string_view MAIN_EDITOR_TAB_NAME = "Query 1";

struct EditorTab {
  std::string id;
  std::string name;
  std::string connection_id;  // empty: none remembered
  friend bool operator==(const EditorTab&, const EditorTab&) = default;
};
// The open tabs, the first tab first, then in list order.
[[nodiscard]] std::vector<EditorTab> load_editor_tabs(const SharedDocument& document);
// The tab's text object; the first tab's is editor_text(). Nothing for an
// unknown or closed tab.
[[nodiscard]] std::optional<vumo_ui::doc::ObjId> editor_tab_text(SharedDocument& document,
                                                                 std::string_view id);
// The tab's SQL; empty for an unknown tab.
[[nodiscard]] std::string editor_tab_sql(const SharedDocument& document, std::string_view id);
// A name no open tab has: "Query N" with the smallest N above the tabs'.
[[nodiscard]] std::string next_editor_tab_name(const std::vector<EditorTab>& tabs);

// The apply step of a DbAction. An error (from creating a list or inserting
// and filling a new entry) leaves what was already written.
[[nodiscard]] Status apply_action(SharedDocument& document, const DbAction& action);

// Index of the first map in `list` that goes by `id` (compared as UUIDs;
// byte for byte when `id` is not one).
[[nodiscard]] std::optional<std::size_t> find_entry(const SharedDocument& document,
                                                    vumo_ui::doc::ObjId list, std::string_view id);
// Puts `value` unless the key already holds an equal scalar of the same
// type; returns whether it wrote. A failed put is dropped.
bool put_if_changed(SharedDocument& document, vumo_ui::doc::ObjId map, std::string_view key,
                    const vumo_ui::doc::Scalar& value);

}  // namespace db_client
