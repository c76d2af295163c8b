// document/resources.h
//
// Everything a user, a search or an automation can do with the program's
// objects, published to the host as action resources: connections, the open
// database with its schemas, relations and columns, the current result, the
// transaction, the local history and the saved queries, each with its verbs.
// Built on the UI thread from the Session, the saved queries of the shared
// document and the workspace flag.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/doc.h"
#include "host/actions/action_resource.h"
#include "session/session.h"

namespace db_client {

using ResourceMap = std::map<std::string, vumo_actions::Resource, std::less<>>;

// Resource types.
inline constexpr std::string_view TYPE_CONNECTION = "database.connection";
inline constexpr std::string_view TYPE_DATABASE = "database.database";
inline constexpr std::string_view TYPE_SCHEMA = "database.schema";
inline constexpr std::string_view TYPE_TABLE = "database.table";
inline constexpr std::string_view TYPE_VIEW = "database.view";
inline constexpr std::string_view TYPE_COLUMN = "database.column";
inline constexpr std::string_view TYPE_QUERY_RESULT = "database.query-result";
inline constexpr std::string_view TYPE_TRANSACTION = "database.transaction";
inline constexpr std::string_view TYPE_QUERY_HISTORY = "database.query-history";
inline constexpr std::string_view TYPE_HISTORY_ENTRY = "database.query-history-entry";
inline constexpr std::string_view TYPE_SAVED_QUERY = "database.saved-query";
inline constexpr std::string_view TYPE_WORKSPACE = "database.workspace";
inline constexpr std::string_view WORKSPACE_RESOURCE_ID = "database";

// "Connected database" when the name is empty.
[[nodiscard]] std::string database_label(const ConnectionConfig& connection);
// True when the Session has an active entry and is connected.
[[nodiscard]] bool connection_open(const Session& session);

// A history entry's title: the first non-blank line of its SQL, trimmed and
// cut to 80 characters (with "…").
[[nodiscard]] std::string history_title(const HistoryEntry& entry);
// What a history entry keeps besides its SQL, for its search result:
// "{outcome} · {connection name} · {local start time HH:MM:SS}", the outcome
// being the result summary ("8 rows · 1.2 ms") or "Failed after {ms} ms:
// {error}" ("Cancelled after …"). The connection name is left out when the
// connection is no longer in the list.
[[nodiscard]] std::string history_subtitle(const HistoryEntry& entry, const Session& session);

// Every resource except the workspace one, in publishing order.
[[nodiscard]] std::vector<vumo_actions::Resource> build_resources(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool demo_workspace);
// The one workspace resource, built afresh: the "query" verb and, for a
// non-blank editor text, "save_query".
[[nodiscard]] std::vector<vumo_actions::Resource> workspace_resources(
    const Session& session, const std::string& editor_sql);
// "database" → the workspace resource built afresh; any other id → the
// stored resource, or none.
[[nodiscard]] std::optional<vumo_actions::Resource> resolve_resource(std::string_view id,
                                                                     const ResourceMap& stored,
                                                                     const Session& session,
                                                                     const std::string& editor_sql);

}  // namespace db_client
