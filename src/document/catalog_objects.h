// document/catalog_objects.h
//
// The open catalog's schemas, relations and columns as the search and the
// action resources see them, held once and compactly. A database of 10 000
// tables has some 40 000 of them; as whole resources (each with its verbs
// and their encoded payloads) and whole search entries they cost tens of
// megabytes, so here every name is interned, each object is one small
// record, and its resource, id and search entry are made when asked for.
// Immutable once built: safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/value.h"
#include "host/actions/action_resource.h"
#include "host/search/search_catalog.h"

namespace db_client {

class CatalogObjects {
 public:
  // No objects: no open catalog.
  CatalogObjects() = default;
  // The objects of `catalog` in publishing order: each schema, then each of
  // its relations followed by that relation's columns.
  CatalogObjects(const Catalog& catalog, std::string connection_id, std::string database_label);

  [[nodiscard]] std::size_t size() const { return objects_.size(); }
  // REQUIRES: i < size() for the three below.
  [[nodiscard]] std::string id(std::size_t i) const;
  [[nodiscard]] vumo_actions::Resource resource(std::size_t i) const;
  [[nodiscard]] vumo_ui::SearchEntry search_entry(std::size_t i) const;
  // The position of the object whose resource id is `id`; none when no
  // object has it.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const;

 private:
  enum class Kind : std::uint8_t { Schema, Table, View, Column };
  struct Object {
    Kind kind;
    std::uint32_t schema;  // names_ positions; unused ones are 0
    std::uint32_t relation;
    std::uint32_t column;
    std::uint32_t type;
  };

  // Constant after construction.
  std::string connection_id_;
  std::string database_label_;
  std::vector<std::string> names_;  // each distinct name or column type once
  std::vector<Object> objects_;
  // (hash of the resource id, position), sorted: find() checks the id of
  // each candidate, so a collision costs a comparison, never a wrong answer.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_id_;
};

}  // namespace db_client
