// document/actions.h
//
// The payloads of the program's commands. A DbAction changes the shared
// document and reaches every participant through it; a DbClientOperation
// asks this process to do something and never touches the document. Both
// travel as an EncodedAction: a kind and a compact JSON text of one object
// whose single member is named after the variant and holds its fields in
// declaration order, e.g. {"RemoveQuery":{"id":"…"}}.
//
// Decoding is strict: exactly one JSON value, an object with exactly one
// member naming a variant, fields as an object (any order, unknown members
// skipped, none twice) or as a positional array, strings only where a
// string is due, integers without sign, fraction or exponent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "host/actions/action_registry.h"

namespace vumo_actions {
class ActionHost;
}
namespace vumo_ui::doc {
class Document;
}

namespace db_client {

inline constexpr std::string_view ACTION_KIND = "db_client.action";
inline constexpr std::string_view OPERATION_KIND = "db_client.operation";

// ---- DbAction: changes to the shared document ------------------------------

// The settings beyond the first eight fields travel only when they differ
// from their defaults (TLS mode "prefer", no CA file, no SSH tunnel), so an
// entry that uses none of them reads as it always did.
struct AddConnection {
  std::string id;
  std::string name;
  std::string engine;
  std::string host;
  std::uint32_t port = 0;
  std::string database;
  std::string user;
  std::string file_path;
  std::optional<std::string> tls_mode;
  std::optional<std::string> tls_ca_file;
  std::optional<std::string> ssh_host;
  std::optional<std::uint32_t> ssh_port;
  std::optional<std::string> ssh_user;
  std::optional<std::string> ssh_key_file;
  friend bool operator==(const AddConnection&, const AddConnection&) = default;
};
struct RemoveConnection {
  std::string id;
  friend bool operator==(const RemoveConnection&, const RemoveConnection&) = default;
};
struct RenameConnection {
  std::string id;
  std::string name;
  friend bool operator==(const RenameConnection&, const RenameConnection&) = default;
};
// Every stored field of an existing entry, written where it differs; the
// entry's "removed" flag is left as it is. An id that names no entry
// changes nothing.
struct UpdateConnection {
  std::string id;
  std::string name;
  std::string engine;
  std::string host;
  std::uint32_t port = 0;
  std::string database;
  std::string user;
  std::string file_path;
  std::optional<std::string> tls_mode;
  std::optional<std::string> tls_ca_file;
  std::optional<std::string> ssh_host;
  std::optional<std::uint32_t> ssh_port;
  std::optional<std::string> ssh_user;
  std::optional<std::string> ssh_key_file;
  friend bool operator==(const UpdateConnection&, const UpdateConnection&) = default;
};
struct SaveQuery {
  std::string id;
  std::string name;
  std::string sql;
  friend bool operator==(const SaveQuery&, const SaveQuery&) = default;
};
struct RemoveQuery {
  std::string id;
  friend bool operator==(const RemoveQuery&, const RemoveQuery&) = default;
};

// Editor tabs beside the first one (whose id is MAIN_EDITOR_TAB: the
// editor text every document has). A tab's connection is the entry its
// statements run on; empty when it has none yet.
struct AddEditorTab {
  std::string id;
  std::string name;
  friend bool operator==(const AddEditorTab&, const AddEditorTab&) = default;
};
struct CloseEditorTab {
  std::string id;
  friend bool operator==(const CloseEditorTab&, const CloseEditorTab&) = default;
};
struct RenameEditorTab {
  std::string id;
  std::string name;
  friend bool operator==(const RenameEditorTab&, const RenameEditorTab&) = default;
};
struct SetEditorTabConnection {
  std::string id;
  std::string connection_id;
  friend bool operator==(const SetEditorTabConnection&, const SetEditorTabConnection&) = default;
};

using DbAction = std::variant<AddConnection, RemoveConnection, RenameConnection, SaveQuery,
                              RemoveQuery, UpdateConnection, AddEditorTab, CloseEditorTab,
                              RenameEditorTab, SetEditorTabConnection>;

// ---- DbClientOperation: work for this process --------------------------------

struct FocusCatalog {
  std::string connection_id;
  std::optional<std::string> schema;  // none = the whole database
  friend bool operator==(const FocusCatalog&, const FocusCatalog&) = default;
};
struct ShowResult {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  friend bool operator==(const ShowResult&, const ShowResult&) = default;
};
struct RunHistory {
  std::string connection_id;
  std::uint64_t generation = 0;
  friend bool operator==(const RunHistory&, const RunHistory&) = default;
};
struct RunQuery {
  std::string connection_id;
  std::string sql;
  friend bool operator==(const RunQuery&, const RunQuery&) = default;
};
struct Connect {
  std::string connection_id;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct BrowseTable {
  std::string connection_id;
  std::string schema;
  std::string table;
  friend bool operator==(const BrowseTable&, const BrowseTable&) = default;
};
struct ExportCsv {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  friend bool operator==(const ExportCsv&, const ExportCsv&) = default;
};

// Writes the query result to a file chosen in the save dialog; `format` is
// a text format key: "csv", "json" or "sql".
struct ExportResult {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  std::string format;
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};
// Copies the query grid's selection (every row when nothing is selected)
// to the clipboard; `format` is "tsv", "csv", "json", "sql" or "md".
struct CopyResult {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  std::string format;
  friend bool operator==(const CopyResult&, const CopyResult&) = default;
};
// Reads on from the query result's open statement: the next page, or every
// remaining row up to the memory cap.
struct FetchMore {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  friend bool operator==(const FetchMore&, const FetchMore&) = default;
};
struct FetchAll {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  friend bool operator==(const FetchAll&, const FetchAll&) = default;
};
// Opens the connection dialog on a saved entry: to change it in place, or
// to start a new entry from a copy of it.
struct EditConnection {
  std::string connection_id;
  friend bool operator==(const EditConnection&, const EditConnection&) = default;
};
struct DuplicateConnection {
  std::string connection_id;
  friend bool operator==(const DuplicateConnection&, const DuplicateConnection&) = default;
};

// Forgets a connection's password: the one held in memory and the one
// remembered in the system keyring.
struct ForgetPassword {
  std::string connection_id;
  friend bool operator==(const ForgetPassword&, const ForgetPassword&) = default;
};

using DbClientOperation =
    std::variant<FocusCatalog, ShowResult, RunHistory, RunQuery, Connect, BrowseTable, ExportCsv,
                 ExportResult, CopyResult, FetchMore, FetchAll, EditConnection, DuplicateConnection,
                 ForgetPassword>;

// ---- encoding and decoding ----------------------------------------------------

// The payload text of an action or operation (compact JSON).
[[nodiscard]] std::string action_json(const DbAction& action);
[[nodiscard]] std::string operation_json(const DbClientOperation& operation);
// Paired with "db_client.action" / "db_client.operation". Cannot fail.
[[nodiscard]] vumo_actions::EncodedAction encode_action(const DbAction& action);
[[nodiscard]] vumo_actions::EncodedAction encode_operation(const DbClientOperation& operation);
// The payload as one complete value of the type, or the decoder's message.
[[nodiscard]] Result<DbAction> decode_action(std::string_view payload);
[[nodiscard]] Result<DbClientOperation> decode_operation(std::string_view payload);

// AddConnection / UpdateConnection from a record; the password and the
// runtime flags are never part of them.
[[nodiscard]] DbAction add_connection_action(const ConnectionConfig& config);
[[nodiscard]] DbAction update_connection_action(const ConnectionConfig& config);
// Description of a dispatched action: "Add connection", "Remove query", ….
[[nodiscard]] std::string action_label(const DbAction& action);

// Registers the decoder of "db_client.action": its typed action applies the
// decoded DbAction with apply_action.
void register_db_actions(vumo_actions::ActionRegistry& registry);

inline constexpr std::string_view APP_ID = "org.vumo.Database";
inline constexpr std::string_view APP_NAME = "Database";

// Dispatches `action` as a collaborative action with the program's context
// (app id, app name, action_label). A failure is logged by the host and
// returned.
Status dispatch_db_action(vumo_actions::ActionHost& host, vumo_ui::doc::Document& document,
                          const DbAction& action);

}  // namespace db_client
