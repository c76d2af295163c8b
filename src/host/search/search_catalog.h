// host/search/search_catalog.h
//
// The host's global search: applications publish entries (a key, a search
// text and a result that leads to an action), the catalog normalises and
// indexes them, and the command palette or the automation endpoint asks for
// ranked pages of results.
//
// The index is an immutable snapshot: replace_all builds a new one outside
// the catalog's lock and swaps it in, so queries from any thread run against
// one consistent content without blocking a refresh for long. Every method of
// SearchCatalog is safe to call from any thread. The text functions
// (normalize_search_text, index_tokens, index_grams) and the default target
// format are in search_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/search/search_text.h"

namespace vumo_ui {

// What a search shows and where it leads.
struct SearchResult {
  std::string source;  // the provider's name, e.g. "Database"
  std::string title;
  std::string subtitle;
  std::string target;  // an action target (see encode_action_target)

  // The address of the target under the default decoder (decode_action_target).
  [[nodiscard]] std::optional<vumo_actions::ActionAddress> action_address() const;
  // The address of the target under `decoder`.
  [[nodiscard]] std::optional<vumo_actions::ActionAddress> action_address(
      const SearchTargetDecoder& decoder) const;
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct SearchEntry {
  std::string key;          // unique in a catalog; equals the address's resource id
  std::string search_text;  // what the query is matched against
  SearchResult result;
};

// Entries handed over one at a time, on request. A catalog filled from a
// source keeps its index and the source, not the entries: it reads every
// entry once while indexing and makes a result again only when a page shows
// it, so a large catalog is held once, in whatever compact form the source
// chooses. entry(i) must give the same entry for the same position for the
// source's whole life, and may be called from any thread that queries the
// catalog: a source is immutable once handed over.
class SearchSource {
 public:
  virtual ~SearchSource() = default;
  [[nodiscard]] virtual std::size_t size() const = 0;
  // REQUIRES: position < size().
  [[nodiscard]] virtual SearchEntry entry(std::size_t position) const = 0;
};

// ---- The catalog -----------------------------------------------------------------

class SearchCatalogError {
 public:
  enum class Kind {
    EmptyKey,
    InvalidAddress,
    KeyMismatch,
    DuplicateKey,
    TooManyEntries,  // more than 2^32 - 1
    InvalidCursor,
  };

  SearchCatalogError(Kind kind, std::string key, std::string text)
      : kind_(kind), key_(std::move(key)), text_(std::move(text)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The offending entry's key (empty for EmptyKey and cursor errors).
  [[nodiscard]] const std::string& key() const { return key_; }
  // The text a user may read, e.g. "duplicate search key: connection:…".
  [[nodiscard]] const std::string& display() const { return text_; }

 private:
  Kind kind_;
  std::string key_;
  std::string text_;
};

struct SearchPage {
  std::vector<SearchResult> results;
  // Present when more results follow; pass it back to get the next page.
  std::optional<std::string> next_cursor;
  // Number of matching entries over all pages.
  std::size_t total = 0;
};

struct SearchStats {
  std::size_t entries = 0;
  std::size_t tokens = 0;  // distinct words
  std::size_t grams = 0;   // distinct trigrams
  std::uint64_t generation = 0;
  friend bool operator==(const SearchStats&, const SearchStats&) = default;
};

class SearchCatalog {
 public:
  // `decoder` reads each result's target; the default is decode_action_target.
  // An empty decoder accepts no address.
  explicit SearchCatalog(std::string name, SearchTargetDecoder decoder = decode_action_target);
  ~SearchCatalog();
  SearchCatalog(const SearchCatalog&) = delete;
  SearchCatalog& operator=(const SearchCatalog&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }

  // Replaces the whole content. Entries are checked in order and the first
  // bad one rejects everything: an empty key (EmptyKey), a target without a
  // valid address (InvalidAddress), an address whose resource id differs
  // from the key (KeyMismatch), a key given before (DuplicateKey). On
  // rejection the previous content and generation stay; on success the
  // generation grows by one, which makes every earlier cursor stale.
  [[nodiscard]] std::expected<void, SearchCatalogError> replace_all(
      std::vector<SearchEntry> entries);
  // The same for the entries of `source`, checked the same way; the catalog
  // keeps the source until the next successful replacement.
  [[nodiscard]] std::expected<void, SearchCatalogError> replace_from(
      std::shared_ptr<const SearchSource> source);

  // Up to `limit` results for `query`, best first, starting where `cursor`
  // (from an earlier page of the same query) left off, or at the top when
  // there is no cursor. Ranking, best first: the normalised title equals the
  // normalised query; the title starts with it; every query word is the
  // start of a word of the search text (more whole-word hits first); every
  // query word starts or lies inside a word (more starts first); every query
  // word shares more than half of its trigrams with one word of the search
  // text (closer words first; trigrams scattered over several words do not
  // add up). Ties keep the order of insertion. An empty query
  // matches every entry in insertion order. A limit of 0 gives no results and
  // no next cursor. Errors (InvalidCursor): a malformed cursor, a cursor of
  // another query, a cursor from before the last replace_all.
  [[nodiscard]] std::expected<SearchPage, SearchCatalogError> query_page(
      std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const;

  [[nodiscard]] SearchStats stats() const;

  // True when `cursor` is well formed and was made by the current content.
  [[nodiscard]] bool cursor_is_current(std::string_view cursor) const;

  struct Index;  // the immutable snapshot; defined in search_catalog.cpp

 private:
  [[nodiscard]] std::shared_ptr<const Index> snapshot() const;

  // Constant after construction.
  const std::string name_;
  const SearchTargetDecoder decoder_;

  // Guarded by mutex_: only the pointer swap and copy happen under it.
  mutable std::mutex mutex_;
  std::shared_ptr<const Index> index_;
};

}  // namespace vumo_ui
