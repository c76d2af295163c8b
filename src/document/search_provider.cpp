// document/search_provider.cpp — entries, the state signature, the refresh
// pass and the provider.
#include "document/search_provider.h"

#include <algorithm>

#include "document/commands.h"
#include "host/doc/crdt.h"

namespace db_client {

using vumo_actions::ActionAddress;
using vumo_actions::Resource;
using vumo_ui::SearchEntry;
using vumo_ui::SearchResult;

// ---- SearchState -------------------------------------------------------------

SearchState::Snapshot SearchState::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::shared_ptr<vumo_ui::SearchCatalog> SearchState::catalog() const {
  std::lock_guard lock(mutex_);
  return state_.catalog;
}

std::shared_ptr<const ResourceMap> SearchState::resources() const {
  std::lock_guard lock(mutex_);
  return state_.resources;
}

std::pair<std::shared_ptr<vumo_ui::SearchCatalog>, std::string>
SearchState::catalog_and_signature() {
  std::lock_guard lock(mutex_);
  if (!state_.catalog) {
    state_.catalog = std::make_shared<vumo_ui::SearchCatalog>(std::string(SEARCH_PROVIDER_NAME));
  }
  return {state_.catalog, state_.signature};
}

void SearchState::store(std::string signature, std::vector<SearchEntry> entries,
                        std::shared_ptr<const ResourceMap> resources) {
  std::lock_guard lock(mutex_);
  state_.signature = std::move(signature);
  state_.entries = std::move(entries);
  state_.resources = std::move(resources);
  state_.last_error.reset();
}

void SearchState::store_error(std::string error) {
  std::lock_guard lock(mutex_);
  state_.last_error = std::move(error);
}

// ---- Signature ---------------------------------------------------------------

namespace {

void part(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

}  // namespace

std::string state_signature(const std::vector<std::string>& heads, const Session& session,
                            const std::vector<SavedQuery>& saved_queries, bool demo_workspace) {
  std::string sig;
  std::string heads_part = "heads:";
  for (const auto& h : heads) heads_part += h;
  part(sig, heads_part);
  const ConnectionConfig* active = session.active();
  part(sig, "active:" + (active != nullptr ? active->id.to_string() : std::string()) +
                ":connected:" + (session.connected() ? "true" : "false") +
                ":transaction:" + (session.in_transaction() ? "open" : "none"));
  for (const auto& conn : session.connections()) {
    part(sig, "connection:" + conn.id.to_string() + ":" + conn.name + ":" + target_text(conn) +
                  ":" + (conn.connected ? "true" : "false"));
  }
  // Walking a large catalog on every pass would cost more than the pass:
  // the session numbers each change of its catalog's structure.
  part(sig, "catalog:" + std::to_string(session.structure_revision()));
  for (const auto& q : saved_queries) part(sig, "saved-query:" + q.id.to_string() + ":" + q.name);
  if (const auto& result = session.query_result()) {
    part(sig, "query-result:" + std::to_string(session.result_generation()) + ":" +
                  result_summary(*result) + ":" +
                  std::to_string(static_cast<int>(session.rows_state())));
  }
  for (const auto& h : session.history()) {
    part(sig, "history:" + h.connection_id.to_string() + ":" + std::to_string(h.generation) + ":" +
                  h.summary + (h.failed ? ":failed" : ""));
  }
  part(sig, std::string("connection-mutations:") + (demo_workspace ? "false" : "true"));
  return sig;
}

// ---- Entries -----------------------------------------------------------------

std::vector<SearchEntry> search_entries(const std::vector<Resource>& resources,
                                        const Session& session) {
  std::vector<SearchEntry> out;
  out.reserve(resources.size());
  const ConnectionConfig* active = session.active();
  const std::string db_label = active != nullptr ? database_label(*active) : std::string();
  const std::string cid = active != nullptr ? active->id.to_string() : std::string();

  const auto push = [&](const Resource& r, std::string title, std::string subtitle,
                        std::string_view verb, std::string text) {
    SearchResult result;
    result.source = std::string(SEARCH_PROVIDER_NAME);
    result.title = std::move(title);
    result.subtitle = std::move(subtitle);
    result.target = vumo_actions::search_target(ActionAddress{r.id, std::string(verb)});
    out.push_back(SearchEntry{r.id, std::move(text), std::move(result)});
  };

  // Walk the session in the order build_resources uses, pairing each
  // resource with the object it stands for.
  std::size_t i = 0;
  const auto next = [&]() -> const Resource* {
    return i < resources.size() ? &resources[i++] : nullptr;
  };

  for (const auto& conn : session.connections()) {
    const Resource* r = next();
    if (r == nullptr) return out;
    const std::string summary = target_text(conn);
    push(*r, conn.name, summary, "connect", conn.name + " " + summary);
  }
  if (connection_open(session)) {
    if (const Resource* r = next()) push(*r, db_label, "Active database", "focus", db_label);
    for (const auto& schema : session.catalog().schemas) {
      if (const Resource* r = next()) {
        push(*r, schema.name, "Schema in " + db_label, "focus", schema.name);
      }
      for (const auto& rel : schema.relations) {
        const char* kind = rel.is_view ? "View" : "Table";
        if (const Resource* r = next()) {
          push(*r, rel.name, schema.name + "." + rel.name, "browse",
               schema.name + " " + rel.name + " " + kind);
        }
        for (const auto& column : rel.structure.columns) {
          if (const Resource* r = next()) {
            push(*r, column.name, schema.name + "." + rel.name + " \u00b7 " + column.data_type,
                 "show", schema.name + " " + rel.name + " " + column.name + " " + column.data_type);
          }
        }
      }
    }
    if (const auto& result = session.query_result()) {
      const std::string summary = result_summary(*result);
      if (const Resource* r = next()) {
        push(*r, "Current query result", summary, "show", "query result " + summary);
      }
    }
    if (const Resource* r = next()) {
      if (session.in_transaction()) {
        push(*r, "Transaction", "Open \u00b7 Active database", "commit",
             "transaction open begin commit rollback");
      } else {
        push(*r, "Transaction", "Active database", "begin", "transaction begin commit rollback");
      }
    }
    next();  // the query history resource has no entry
    for (const auto& entry : session.history()) {
      if (active == nullptr || entry.connection_id != active->id) continue;
      if (const Resource* r = next()) {
        push(*r, r->title, history_subtitle(entry, session), "run",
             "query history " + entry.sql + " " + entry.summary + (entry.failed ? " failed" : ""));
      }
    }
  }
  while (const Resource* r = next()) {
    if (r->type != TYPE_SAVED_QUERY) continue;
    push(*r, r->title, "Collaborative saved query", "run", r->title);
  }
  return out;
}

// ---- Refresh -----------------------------------------------------------------

std::optional<std::string> refresh_catalog(SearchState& state, const Session& session,
                                           const vumo_ui::doc::Document& document,
                                           bool demo_workspace) {
  std::vector<std::string> heads;
  for (const auto& h : document.heads()) heads.push_back(vumo_ui::doc::to_hex(h));
  const std::vector<SavedQuery> saved = load_saved_queries(document);
  std::string signature = state_signature(heads, session, saved, demo_workspace);

  auto [catalog, stored_signature] = state.catalog_and_signature();
  if (signature == stored_signature && state.resources()) return std::nullopt;

  std::vector<Resource> resources = build_resources(session, saved, demo_workspace);
  // The commands come first, so that a command wins a tie with an object
  // of the same name ("export" finds the export before a table exports_log).
  std::vector<SearchEntry> entries = command_entries();
  for (SearchEntry& entry : search_entries(resources, session)) entries.push_back(std::move(entry));
  auto replaced = catalog->replace_all(entries);
  if (!replaced) {
    std::string error = "Database search index refresh failed: " + replaced.error().display();
    state.store_error(error);
    return error;
  }
  auto map = std::make_shared<ResourceMap>();
  for (auto& r : resources) {
    std::string id = r.id;
    map->emplace(std::move(id), std::move(r));
  }
  state.store(std::move(signature), std::move(entries), std::move(map));
  return std::nullopt;
}

// ---- Provider ----------------------------------------------------------------

std::expected<vumo_ui::SearchPage, vumo_ui::SearchCatalogError> DatabaseSearchProvider::query_page(
    std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const {
  auto catalog = state_->catalog();
  limit = std::min(limit, MAX_SEARCH_PAGE);
  if (!catalog) {
    vumo_ui::SearchCatalog empty{std::string(SEARCH_PROVIDER_NAME)};
    return empty.query_page(query, cursor, limit);
  }
  return catalog->query_page(query, cursor, limit);
}

std::vector<SearchResult> DatabaseSearchProvider::first_page(std::string_view query,
                                                             std::size_t limit) const {
  auto page = query_page(query, std::nullopt, limit);
  if (!page) return {};
  return std::move(page->results);
}

std::optional<vumo_ui::SearchStats> DatabaseSearchProvider::stats() const {
  auto catalog = state_->catalog();
  if (!catalog) return std::nullopt;
  return catalog->stats();
}

bool DatabaseSearchProvider::cursor_is_current(std::string_view cursor) const {
  auto catalog = state_->catalog();
  return catalog && catalog->cursor_is_current(cursor);
}

std::optional<Resource> DatabaseSearchProvider::resolve(const ActionAddress& address) const {
  auto resources = state_->resources();
  if (!resources) return std::nullopt;
  auto it = resources->find(address.resource_id);
  if (it == resources->end() || it->second.verb(address.verb_id) == nullptr) return std::nullopt;
  return it->second;
}

}  // namespace db_client
