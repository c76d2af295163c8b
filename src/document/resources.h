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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/doc.h"
#include "host/actions/action_resource.h"
#include "session/session.h"

namespace db_client {

class CatalogObjects;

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

// The resources a refresh published, for resolving addresses: the few of
// the connections, the database, the result, the transaction, the history
// and the saved queries kept whole, the catalog's schemas, relations and
// columns kept compactly and made when asked for. Immutable once built.
class ResourceMap {
 public:
  ResourceMap() = default;
  ResourceMap(const std::vector<vumo_actions::Resource>& whole,
              std::shared_ptr<const CatalogObjects> objects);
  // The resource with `id`; none when it was not published.
  [[nodiscard]] std::optional<vumo_actions::Resource> find(std::string_view id) const;
  [[nodiscard]] bool contains(std::string_view id) const;

 private:
  std::map<std::string, vumo_actions::Resource, std::less<>> whole_;
  std::shared_ptr<const CatalogObjects> objects_;
};

// The parts joined by "/", each with "%" and "/" written as "%25" and
// "%2F", so schema "a/b" with relation "c" and schema "a" with relation
// "b/c" name different resources.
[[nodiscard]] std::string resource_id(std::initializer_list<std::string_view> parts);

// The resources of the catalog's objects (cid: the connection's id).
[[nodiscard]] vumo_actions::Resource schema_resource(std::string_view cid, std::string_view schema);
[[nodiscard]] vumo_actions::Resource relation_resource(std::string_view cid,
                                                       std::string_view schema,
                                                       std::string_view relation, bool is_view);
[[nodiscard]] vumo_actions::Resource column_resource(std::string_view cid, std::string_view schema,
                                                     std::string_view relation,
                                                     std::string_view column);

// Whether build_resources and search_entries include the catalog's
// schemas, relations and columns (CatalogObjects holds them otherwise).
enum class CatalogObjectsIn { Included, Left };

// Every resource except the workspace one, in publishing order.
[[nodiscard]] std::vector<vumo_actions::Resource> build_resources(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool demo_workspace,
    CatalogObjectsIn objects = CatalogObjectsIn::Included);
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
