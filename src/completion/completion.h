// completion/completion.h
//
// Completion of SQL from the loaded catalog: keywords and functions of the
// engine's dialect, schemas, tables and views, and columns (after "alias."
// or "table.", resolving the aliases of the statement at the caret),
// ranked by what fits the position: relations after FROM, JOIN, INTO,
// UPDATE; the columns of the statement's relations after SELECT, WHERE, ON,
// SET, BY, …; keywords where a clause may begin.
//
// A CompletionIndex is built once per catalog (it copies the names it
// needs, so the catalog may change afterwards) and answers each keystroke
// from sorted name lists without scanning the catalog. Immutable after
// construction: safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/connection_config.h"
#include "engines/value.h"

namespace db_client {

struct CompletionItem {
  enum class Kind { Keyword, Function, Schema, Table, View, Column };
  Kind kind = Kind::Keyword;
  std::string label;   // what the list shows
  std::string insert;  // what replaces the typed prefix (quoted when the name needs it)
  std::string detail;  // "table", "main.albums · INTEGER", …
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

struct Completions {
  // The typed prefix [from, caret) that an accepted item replaces.
  std::size_t from = 0;
  std::vector<CompletionItem> items;  // best first
};

class CompletionIndex {
 public:
  CompletionIndex() = default;
  CompletionIndex(const Catalog& catalog, EngineKind engine);

  // What may be typed at byte offset `caret` of `text`. `explicit_request`
  // (Ctrl+Space) completes also without a typed prefix; otherwise nothing is
  // offered until two characters are typed or right after a '.'. Nothing
  // inside strings, comments and quoted names. At most `limit` items.
  [[nodiscard]] Completions complete(std::string_view text, std::size_t caret,
                                     bool explicit_request, std::size_t limit = 50) const;

  [[nodiscard]] EngineKind engine() const { return engine_; }
  [[nodiscard]] std::size_t relation_count() const { return relations_.size(); }

 private:
  struct RelationEntry {
    std::string name;
    std::string lower;
    std::uint32_t schema = 0;
    bool is_view = false;
    std::vector<std::string> columns;
    std::vector<std::string> column_types;
  };
  struct Word {
    std::string lower;  // sorted key
    std::string text;   // as shown
    CompletionItem::Kind kind;
  };

  // Relations named `name` (case-insensitively), optionally in `schema`.
  [[nodiscard]] std::vector<std::uint32_t> relations_named(std::string_view name,
                                                           std::string_view schema) const;
  [[nodiscard]] std::string relation_insert(const RelationEntry& relation) const;
  [[nodiscard]] bool is_keyword(std::string_view lower_word) const;
  [[nodiscard]] std::string name_insert(std::string_view name) const;

  EngineKind engine_ = EngineKind::SQLite;
  std::vector<std::string> schemas_;
  std::uint32_t default_schema_ = 0;
  std::vector<RelationEntry> relations_;
  std::vector<std::uint32_t> by_name_;  // relations ordered by lower-case name
  std::unordered_multimap<std::string, std::uint32_t> lookup_;  // lower-case name → relation
  std::vector<Word> words_;  // keywords and functions of the dialect, sorted by lower
};

}  // namespace db_client
