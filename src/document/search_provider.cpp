// document/search_provider.cpp — entries, the state signature, the refresh
// pass and the provider.
#include "document/search_provider.h"

#include <algorithm>

#include "document/catalog_objects.h"
#include "document/commands.h"
#include "host/doc/crdt.h"

namespace db_client {

using vumo_actions::ActionAddress;
using vumo_actions::Resource;
using vumo_ui::SearchEntry;
using vumo_ui::SearchResult;

// ---- SearchState -------------------------------------------------------------

SearchState::Snapshot SearchState::snapshot() const {
  // The whole state is copied under the lock, so a reader sees signature, resources and error from
  // the same moment.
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
  // The catalog is created on first use, so `refresh_catalog` always has one to replace into.
  if (!state_.catalog) {
    state_.catalog = std::make_shared<vumo_ui::SearchCatalog>(std::string(SEARCH_PROVIDER_NAME));
  }
  // The catalog and the signature are read under one lock, so they belong to the same stored
  // state.
  return {state_.catalog, state_.signature};
}

void SearchState::store(std::string signature, std::shared_ptr<const ResourceMap> resources) {
  std::lock_guard lock(mutex_);
  // A successful refresh stores the signature and resources together and clears any earlier error.
  state_.signature = std::move(signature);
  state_.resources = std::move(resources);
  state_.last_error.reset();
}

void SearchState::store_error(std::string error) {
  std::lock_guard lock(mutex_);
  // Signature and resources are left as they were, so the next refresh sees a different signature
  // and tries again.
  state_.last_error = std::move(error);
}

// ---- Signature ---------------------------------------------------------------

namespace {

// Each part is prefixed with its length, so joining stays unambiguous: "ab","c" gives "2:ab1:c"
// while "a","bc" gives "1:a2:bc".
void part(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

}  // namespace

// Builds a string that changes whenever something shown in search changes: document heads, the
// active connection and transaction, connections, catalog revision, saved queries, the current
// result, history and the workspace mode. `refresh_catalog` skips its rebuild when this string
// matches the stored one.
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
  // The workspace mode decides which connection verbs exist, so a change of mode must also force a
  // rebuild.
  part(sig, std::string("connection-mutations:") + (demo_workspace ? "false" : "true"));
  return sig;
}

// ---- Entries -----------------------------------------------------------------

namespace {

// The entry's key is the resource id, and its target packs that id with the default verb, which
// `resolve` later checks.
SearchEntry make_entry(std::string id, std::string title, std::string subtitle,
                       std::string_view verb, std::string text) {
  SearchResult result;
  result.source = std::string(SEARCH_PROVIDER_NAME);
  result.title = std::move(title);
  result.subtitle = std::move(subtitle);
  result.target = vumo_actions::search_target(ActionAddress{id, std::string(verb)});
  return SearchEntry{std::move(id), std::move(text), std::move(result)};
}

// For example, joined({"main", "genres"}, ".") gives "main.genres".
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += separator;
    out += p;
    first = false;
  }
  return out;
}

}  // namespace

SearchEntry schema_entry(std::string id, std::string_view schema, std::string_view database_label) {
  return make_entry(std::move(id), std::string(schema), "Schema in " + std::string(database_label),
                    "focus", std::string(schema));
}

SearchEntry relation_entry(std::string id, std::string_view schema, std::string_view relation,
                           bool is_view) {
  // For example, relation "genres" in schema "main" gets subtitle "main.genres" and search text
  // "main genres Table".
  return make_entry(std::move(id), std::string(relation), joined({schema, relation}, "."), "browse",
                    joined({schema, relation, is_view ? "View" : "Table"}, " "));
}

SearchEntry column_entry(std::string id, std::string_view schema, std::string_view relation,
                         std::string_view column, std::string_view type) {
  return make_entry(std::move(id), std::string(column),
                    joined({schema, relation}, ".") + " \u00b7 " + std::string(type), "show",
                    joined({schema, relation, column, type}, " "));
}

// Pairs resources with entries by position, not by id: every `next()` takes one resource, so the
// walk must follow the order and filters of `build_resources` exactly. If the resources run out
// early, the entries made so far are returned.
std::vector<SearchEntry> search_entries(const std::vector<Resource>& resources,
                                        const Session& session, CatalogObjectsIn objects) {
  std::vector<SearchEntry> out;
  out.reserve(resources.size());
  const ConnectionConfig* active = session.active();
  const std::string db_label = active != nullptr ? database_label(*active) : std::string();

  const auto push = [&](const Resource& r, std::string title, std::string subtitle,
                        std::string_view verb, std::string text) {
    out.push_back(make_entry(r.id, std::move(title), std::move(subtitle), verb, std::move(text)));
  };

  // Walk the session in the order build_resources uses, pairing each
  // resource with the object it stands for.
  std::size_t i = 0;
  const auto next = [&]() -> const Resource* {
    return i < resources.size() ? &resources[i++] : nullptr;
  };

  for (const auto& conn : session.connections()) {
    const Resource* r = next();
    // Running out of resources while still on connections ends the walk early.
    if (r == nullptr) return out;
    const std::string summary = target_text(conn);
    push(*r, conn.name, summary, "connect", conn.name + " " + summary);
  }
  // Without an open connection there are no database, catalog, result, transaction or history
  // resources to pair with.
  if (connection_open(session)) {
    if (const Resource* r = next()) push(*r, db_label, "Active database", "focus", db_label);
    // With `Left`, the catalog's objects are not among the resources, so they are not walked.
    if (objects == CatalogObjectsIn::Included) {
      for (const auto& schema : session.catalog().schemas) {
        if (const Resource* r = next()) out.push_back(schema_entry(r->id, schema.name, db_label));
        for (const auto& rel : schema.relations) {
          if (const Resource* r = next()) {
            out.push_back(relation_entry(r->id, schema.name, rel.name, rel.is_view));
          }
          for (const auto& column : rel.structure.columns) {
            if (const Resource* r = next()) {
              out.push_back(
                  column_entry(r->id, schema.name, rel.name, column.name, column.data_type));
            }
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
    // During an open transaction the entry defaults to "commit" and says so in its subtitle;
    // otherwise it defaults to "begin".
    if (const Resource* r = next()) {
      if (session.in_transaction()) {
        push(*r, "Transaction", "Open \u00b7 Active database", "commit",
             "transaction open begin commit rollback");
      } else {
        push(*r, "Transaction", "Active database", "begin", "transaction begin commit rollback");
      }
    }
    // This slot must still be taken, or every history entry would pair with the wrong resource.
    next();  // the query history resource has no entry
    for (const auto& entry : session.history()) {
      // Only the active connection's history is paired, which has to match the resources built for
      // it.
      if (active == nullptr || entry.connection_id != active->id) continue;
      if (const Resource* r = next()) {
        push(*r, r->title, history_subtitle(entry, session), "run",
             "query history " + entry.sql + " " + entry.summary + (entry.failed ? " failed" : ""));
      }
    }
  }
  // Whatever remains is scanned, and only saved queries become entries.
  while (const Resource* r = next()) {
    if (r->type != TYPE_SAVED_QUERY) continue;
    push(*r, r->title, "Collaborative saved query", "run", r->title);
  }
  return out;
}

// ---- Refresh -----------------------------------------------------------------

namespace {

// What a refresh hands the search catalog: the few whole entries, with the
// catalog's objects, made on request, in their place among them.
class PublishedEntries final : public vumo_ui::SearchSource {
 public:
  PublishedEntries(std::vector<SearchEntry> entries, std::size_t before_objects,
                   std::shared_ptr<const CatalogObjects> objects)
      : entries_(std::move(entries)),
        before_objects_(before_objects),
        objects_(std::move(objects)) {}

  // The entries and the catalog objects together make up the whole index.
  [[nodiscard]] std::size_t size() const override { return entries_.size() + objects_->size(); }
  // Positions below `before_objects_` are entries, the next `objects_->size()` positions are
  // objects made on request, and the rest are the remaining entries. With 10 entries, 6 before and
  // 100 objects, position 50 is object 44 and position 108 is entries_[8].
  [[nodiscard]] SearchEntry entry(std::size_t position) const override {
    if (position < before_objects_) return entries_[position];
    position -= before_objects_;
    if (position < objects_->size()) return objects_->search_entry(position);
    return entries_[before_objects_ + position - objects_->size()];
  }

 private:
  const std::vector<SearchEntry> entries_;
  const std::size_t before_objects_;
  const std::shared_ptr<const CatalogObjects> objects_;
};

}  // namespace

// Returns nothing when the index was already current or was replaced, and the error text when
// replacing failed.
std::optional<std::string> refresh_catalog(SearchState& state, const Session& session,
                                           const vumo_ui::doc::Document& document,
                                           bool demo_workspace) {
  std::vector<std::string> heads;
  for (const auto& h : document.heads()) heads.push_back(vumo_ui::doc::to_hex(h));
  const std::vector<SavedQuery> saved = load_saved_queries(document);
  std::string signature = state_signature(heads, session, saved, demo_workspace);

  auto [catalog, stored_signature] = state.catalog_and_signature();
  // The stored resources are also required, so an empty first signature cannot match and skip the
  // first build.
  if (signature == stored_signature && state.resources()) return std::nullopt;

  // The catalog's objects are held once, by CatalogObjects; the rest is
  // built whole, and is small.
  std::shared_ptr<const CatalogObjects> objects;
  // Objects come from the active connection's catalog; otherwise an empty set keeps the published
  // source's object count at zero.
  if (connection_open(session)) {
    const ConnectionConfig& active = *session.active();
    objects = std::make_shared<const CatalogObjects>(session.catalog(), active.id.to_string(),
                                                     database_label(active));
  } else {
    objects = std::make_shared<const CatalogObjects>();
  }
  // With `Left` the resources leave out catalog objects; the ResourceMap below gets the objects so
  // it can still resolve them.
  const std::vector<Resource> resources =
      build_resources(session, saved, demo_workspace, CatalogObjectsIn::Left);
  // The commands come first, so that a command wins a tie with an object
  // of the same name ("export" finds the export before a table exports_log).
  std::vector<SearchEntry> entries = command_entries();
  const std::size_t commands = entries.size();
  for (SearchEntry& entry : search_entries(resources, session, CatalogObjectsIn::Left)) {
    entries.push_back(std::move(entry));
  }
  // The objects follow the connections and the database.
  const std::size_t before_objects = std::min(
      entries.size(), commands + session.connections().size() + (connection_open(session) ? 1 : 0));
  // On failure nothing is stored, so the old resources stay in use and the unchanged signature
  // lets the next pass retry.
  auto replaced = catalog->replace_from(
      std::make_shared<const PublishedEntries>(std::move(entries), before_objects, objects));
  if (!replaced) {
    std::string error = "Database search index refresh failed: " + replaced.error().display();
    state.store_error(error);
    return error;
  }
  // The signature is stored only after the index was replaced, which keeps it matched to what
  // search actually serves.
  state.store(std::move(signature),
              std::make_shared<const ResourceMap>(resources, std::move(objects)));
  return std::nullopt;
}

// ---- Provider ----------------------------------------------------------------

std::expected<vumo_ui::SearchPage, vumo_ui::SearchCatalogError> DatabaseSearchProvider::query_page(
    std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const {
  auto catalog = state_->catalog();
  // Any caller's limit is capped at `MAX_SEARCH_PAGE`.
  limit = std::min(limit, MAX_SEARCH_PAGE);
  // Before the first refresh there is no catalog, so the query runs against an empty one and
  // returns its normal page or error.
  if (!catalog) {
    vumo_ui::SearchCatalog empty{std::string(SEARCH_PROVIDER_NAME)};
    return empty.query_page(query, cursor, limit);
  }
  return catalog->query_page(query, cursor, limit);
}

std::vector<SearchResult> DatabaseSearchProvider::first_page(std::string_view query,
                                                             std::size_t limit) const {
  auto page = query_page(query, std::nullopt, limit);
  // Any query error yields an empty list.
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
  // Without a catalog no cursor can be current.
  return catalog && catalog->cursor_is_current(cursor);
}

std::optional<Resource> DatabaseSearchProvider::resolve(const ActionAddress& address) const {
  auto resources = state_->resources();
  if (!resources) return std::nullopt;
  auto found = resources->find(address.resource_id);
  // An address resolves only if its resource still exists and still offers that verb, so a stale
  // target with a removed verb gives nothing.
  if (!found || found->verb(address.verb_id) == nullptr) return std::nullopt;
  return found;
}

}  // namespace db_client
