// document/catalog_objects.cpp — the catalog's objects, interned, with their
// resources and search entries made on request.
#include "document/catalog_objects.h"

#include <algorithm>
#include <unordered_map>

#include "document/resources.h"
#include "document/search_provider.h"

namespace db_client {

namespace {

// A 64-bit hash that, for each byte, mixes the byte in with xor and then multiplies, wrapping on
// overflow. Equal ids always hash equally, but different ids may collide, which is why find()
// compares the full ids.
std::uint64_t id_hash(std::string_view id) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : id) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

// Works in two passes. The first counts one object per schema, per relation and per column, so
// that objects_ is reserved once at its final size. The second appends the objects in publishing
// order and interns every name.
CatalogObjects::CatalogObjects(const Catalog& catalog, std::string connection_id,
                               std::string database_label)
    : connection_id_(std::move(connection_id)), database_label_(std::move(database_label)) {
  // The keys are views into the catalog's strings, not into names_, so they stay valid while
  // names_ grows. The map dies with the constructor.
  std::unordered_map<std::string_view, std::uint32_t> interned;
  // Names are interned as views of the catalog, which outlives this
  // constructor, and copied once each.
  const auto intern = [&](std::string_view name) {
    // A new name gets the next free position; a repeated one returns its first position. Schema
    // public, table a and column id of type int take 0, 1, 2 and 3; a later table b with a column
    // id reuses 2 for the column.
    auto [it, fresh] = interned.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (fresh) names_.emplace_back(name);
    return it->second;
  };
  std::size_t count = 0;
  for (const CatalogSchema& schema : catalog.schemas) {
    count += 1 + schema.relations.size();
    for (const Relation& rel : schema.relations) count += rel.structure.columns.size();
  }
  objects_.reserve(count);
  for (const CatalogSchema& schema : catalog.schemas) {
    const std::uint32_t s = intern(schema.name);
    // A schema uses only its schema slot; the other positions stay 0 and are never read for this
    // kind.
    objects_.push_back(Object{Kind::Schema, s, 0, 0, 0});
    for (const Relation& rel : schema.relations) {
      const std::uint32_t r = intern(rel.name);
      objects_.push_back(Object{rel.is_view ? Kind::View : Kind::Table, s, r, 0, 0});
      for (const ColumnInfo& column : rel.structure.columns) {
        objects_.push_back(
            Object{Kind::Column, s, r, intern(column.name), intern(column.data_type)});
      }
    }
  }
  names_.shrink_to_fit();
  by_id_.reserve(objects_.size());
  // Every full id is built once here to be hashed and is then dropped; only the hash and the
  // position are kept.
  for (std::uint32_t i = 0; i < objects_.size(); ++i) by_id_.emplace_back(id_hash(id(i)), i);
  // Sorting the pairs by hash, then by position, groups objects with equal hashes, so find() can
  // binary-search to them.
  std::sort(by_id_.begin(), by_id_.end());
}

// Builds the id string anew on every call from the interned names. Columns leave the switch and
// take the return after it, so every path returns a value.
std::string CatalogObjects::id(std::size_t i) const {
  const Object& o = objects_[i];
  switch (o.kind) {
    case Kind::Schema:
      return resource_id({"schema", connection_id_, names_[o.schema]});
    case Kind::Table:
    case Kind::View:
      return resource_id({"relation", connection_id_, names_[o.schema], names_[o.relation]});
    case Kind::Column:
      break;
  }
  return resource_id(
      {"column", connection_id_, names_[o.schema], names_[o.relation], names_[o.column]});
}

// Builds a full resource on request, which is why the constructor keeps only the compact records.
vumo_actions::Resource CatalogObjects::resource(std::size_t i) const {
  const Object& o = objects_[i];
  switch (o.kind) {
    case Kind::Schema:
      return schema_resource(connection_id_, names_[o.schema]);
    case Kind::Table:
    case Kind::View:
      return relation_resource(connection_id_, names_[o.schema], names_[o.relation],
                               o.kind == Kind::View);
    case Kind::Column:
      break;
  }
  return column_resource(connection_id_, names_[o.schema], names_[o.relation], names_[o.column]);
}

// The search entry's id is the same string that find() matches. Only schema entries carry the
// database label.
vumo_ui::SearchEntry CatalogObjects::search_entry(std::size_t i) const {
  const Object& o = objects_[i];
  switch (o.kind) {
    case Kind::Schema:
      return schema_entry(id(i), names_[o.schema], database_label_);
    case Kind::Table:
    case Kind::View:
      return relation_entry(id(i), names_[o.schema], names_[o.relation], o.kind == Kind::View);
    case Kind::Column:
      break;
  }
  return column_entry(id(i), names_[o.schema], names_[o.relation], names_[o.column],
                      names_[o.type]);
}

// lower_bound with position 0 lands on the first pair with hash h, since no position is smaller.
// The loop then walks every pair with that hash and returns the first object, in position order,
// whose id matches exactly.
std::optional<std::size_t> CatalogObjects::find(std::string_view wanted) const {
  const std::uint64_t h = id_hash(wanted);
  auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::make_pair(h, std::uint32_t{0}));
  for (; it != by_id_.end() && it->first == h; ++it) {
    if (id(it->second) == wanted) return it->second;
  }
  return std::nullopt;
}

}  // namespace db_client
