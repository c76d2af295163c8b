// document/search_provider.h
//
// The "Database" search provider: one search entry per action resource
// (except the query history and the workspace), each leading to the
// resource's main verb. refresh_catalog runs on every synchronisation pass
// and skips all work when the state signature is unchanged; the provider
// answers the host's queries from what the last refresh published.
//
// The catalog's objects, often the bulk of the entries, are published
// through CatalogObjects: the search index and the resolver share that one
// compact copy and make entries and resources on request.
//
// SearchState is shared between the workspace (UI thread) and the provider
// handed to the host, and guarded by one lock held only for a read or a
// store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/resources.h"
#include "host/search/search_catalog.h"
#include "session/session.h"

namespace vumo_ui::doc {
class Document;
}

namespace db_client {

inline constexpr std::string_view SEARCH_PROVIDER_NAME = "Database";
inline constexpr std::size_t MAX_SEARCH_PAGE = 256;

class SearchState {
 public:
  struct Snapshot {
    std::string signature;
    std::shared_ptr<vumo_ui::SearchCatalog> catalog;
    std::shared_ptr<const ResourceMap> resources;
    std::optional<std::string> last_error;
  };
  [[nodiscard]] Snapshot snapshot() const;
  [[nodiscard]] std::shared_ptr<vumo_ui::SearchCatalog> catalog() const;
  [[nodiscard]] std::shared_ptr<const ResourceMap> resources() const;
  // Keeps the catalog or makes one named "Database"; returns it and the
  // stored signature.
  std::pair<std::shared_ptr<vumo_ui::SearchCatalog>, std::string> catalog_and_signature();
  void store(std::string signature, std::shared_ptr<const ResourceMap> resources);
  void store_error(std::string error);

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

// The state signature: heads, active connection, connections, catalog
// relations and columns, saved queries, current result, history and the
// connection-mutation flag, each part prefixed by its byte length.
[[nodiscard]] std::string state_signature(const std::vector<std::string>& heads,
                                          const Session& session,
                                          const std::vector<SavedQuery>& saved_queries,
                                          bool demo_workspace);

// The search entries of `resources`, in their order (none for the query
// history resource). `objects` says whether `resources` hold the catalog's
// schemas, relations and columns (build_resources with the same value).
[[nodiscard]] std::vector<vumo_ui::SearchEntry> search_entries(
    const std::vector<vumo_actions::Resource>& resources, const Session& session,
    CatalogObjectsIn objects = CatalogObjectsIn::Included);

// The search entries of the catalog's objects, for their resource ids.
[[nodiscard]] vumo_ui::SearchEntry schema_entry(std::string id, std::string_view schema,
                                                std::string_view database_label);
[[nodiscard]] vumo_ui::SearchEntry relation_entry(std::string id, std::string_view schema,
                                                  std::string_view relation, bool is_view);
[[nodiscard]] vumo_ui::SearchEntry column_entry(std::string id, std::string_view schema,
                                                std::string_view relation, std::string_view column,
                                                std::string_view type);

// Rebuilds entries and resources when the signature changed. Returns the
// error text "Database search index refresh failed: …" when the host
// rejected the new content; the previous content stays.
[[nodiscard]] std::optional<std::string> refresh_catalog(SearchState& state, const Session& session,
                                                         const vumo_ui::doc::Document& document,
                                                         bool demo_workspace);

// The provider the host queries.
class DatabaseSearchProvider {
 public:
  explicit DatabaseSearchProvider(std::shared_ptr<SearchState> state) : state_(std::move(state)) {}
  [[nodiscard]] std::string_view name() const { return SEARCH_PROVIDER_NAME; }
  [[nodiscard]] std::expected<vumo_ui::SearchPage, vumo_ui::SearchCatalogError> query_page(
      std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const;
  [[nodiscard]] std::vector<vumo_ui::SearchResult> first_page(
      std::string_view query, std::size_t limit = MAX_SEARCH_PAGE) const;
  [[nodiscard]] std::optional<vumo_ui::SearchStats> stats() const;
  [[nodiscard]] bool cursor_is_current(std::string_view cursor) const;
  // The stored resource of the address when it has the address's verb.
  [[nodiscard]] std::optional<vumo_actions::Resource> resolve(
      const vumo_actions::ActionAddress& address) const;

 private:
  std::shared_ptr<SearchState> state_;
};

}  // namespace db_client
