// host/search/search_catalog.cpp
//
// The catalog's inverted index. The entries stay with their source, which
// makes a result again when a page shows it; the index keeps a sorted word
// list with posting lists (prefix ranges answer the word matches), a hash of
// trigram keys with posting lists (near misses) and the entries ordered by
// normalised title (exact and prefix title matches), titles interned since
// many entries share one ("id", "name"). Posting lists hold entry positions
// in ascending order, because entries are indexed in insertion order.
#include "host/search/search_catalog.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace vumo_ui {

using namespace search_text_detail;

namespace {

// Words of an already normalised text.
template <class F>
void for_each_word(std::string_view normalized, F&& on_word) {
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) on_word(normalized.substr(start, end - start));
    start = end + 1;
  }
}

constexpr char32_t PAD = U' ';

std::uint64_t gram_key(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << 42) | (std::uint64_t{b} << 21) | std::uint64_t{c};
}

// Appends the gram keys of one word (two pads in front).
void word_gram_keys(std::u32string_view word, std::vector<std::uint64_t>& keys) {
  char32_t a = PAD;
  char32_t b = PAD;
  for (char32_t c : word) {
    keys.push_back(gram_key(a, b, c));
    a = b;
    b = c;
  }
}

std::u32string decode_all(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

// ---- Cursors ------------------------------------------------------------------------

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

struct Cursor {
  std::uint64_t generation = 0;
  std::size_t offset = 0;
  std::uint64_t query_hash = 0;
};

// "s1.{generation}.{offset}.{query hash in hex}"
std::string format_cursor(const Cursor& c) {
  char hash[17];
  auto end = std::to_chars(hash, hash + 16, c.query_hash, 16).ptr;
  return "s1." + std::to_string(c.generation) + "." + std::to_string(c.offset) + "." +
         std::string(hash, end);
}

std::optional<Cursor> parse_cursor(std::string_view text) {
  if (!text.starts_with("s1.")) return std::nullopt;
  text.remove_prefix(3);
  Cursor c;
  const auto field = [&](auto& value, int base, bool last) {
    const std::size_t dot = text.find('.');
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
    if (ec != std::errc() || ptr != part.data() + part.size()) return false;
    text.remove_prefix(last ? text.size() : dot + 1);
    return true;
  };
  if (!field(c.generation, 10, false) || !field(c.offset, 10, false) ||
      !field(c.query_hash, 16, true)) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

std::optional<vumo_actions::ActionAddress> SearchResult::action_address() const {
  return decode_action_target(target);
}

std::optional<vumo_actions::ActionAddress> SearchResult::action_address(
    const SearchTargetDecoder& decoder) const {
  return decoder ? decoder(target) : std::nullopt;
}

// ---- The index ------------------------------------------------------------------------

struct SearchCatalog::Index {
  std::uint64_t generation = 0;
  std::shared_ptr<const SearchSource> source;   // the entries, made on request
  std::size_t count = 0;                        // source->size() when indexed
  std::vector<std::uint32_t> title_ids;         // per entry: its normalised title in title_texts
  std::vector<std::string> title_texts;         // distinct normalised titles
  std::vector<std::uint32_t> by_title;          // entry positions ordered by (title, position)
  std::vector<std::string> words;               // distinct, sorted
  std::vector<std::uint32_t> word_gram_counts;  // distinct trigrams of words[i]
  std::vector<std::uint32_t>
      word_starts;  // postings of words[i]: word_postings[starts[i], starts[i+1])
  std::vector<std::uint32_t> word_postings;
  // Trigram key → range of gram_postings holding the ranks of the words
  // that contain it, ascending.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> grams;
  std::vector<std::uint32_t> gram_postings;

  [[nodiscard]] const std::string& title(std::uint32_t e) const {
    return title_texts[title_ids[e]];
  }
};

namespace {

// Flattens (id, item) pairs into posting lists ordered by id; pairs arrive in
// item order, so each list stays ascending.
void to_postings(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::size_t ids,
                 std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& postings) {
  starts.assign(ids + 1, 0);
  for (const auto& [id, item] : pairs) ++starts[id + 1];
  for (std::size_t i = 1; i <= ids; ++i) starts[i] += starts[i - 1];
  postings.resize(pairs.size());
  std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
  for (const auto& [id, item] : pairs) postings[fill[id]++] = item;
}

// An entry list as a source, for callers that hand over whole entries.
class VectorSource final : public SearchSource {
 public:
  explicit VectorSource(std::vector<SearchEntry> entries) : entries_(std::move(entries)) {}
  [[nodiscard]] std::size_t size() const override { return entries_.size(); }
  [[nodiscard]] SearchEntry entry(std::size_t position) const override {
    return entries_[position];
  }

 private:
  std::vector<SearchEntry> entries_;
};

// Checks every entry in order (the first bad one rejects the content) and
// indexes it in the same pass, so each entry is made once.
std::expected<std::shared_ptr<SearchCatalog::Index>, SearchCatalogError> build_index(
    std::shared_ptr<const SearchSource> source, const SearchTargetDecoder& decoder) {
  using Kind = SearchCatalogError::Kind;
  const std::size_t size = source->size();
  if (size > UINT32_MAX) {
    return std::unexpected(SearchCatalogError(Kind::TooManyEntries, "", "too many search entries"));
  }
  auto index = std::make_shared<SearchCatalog::Index>();
  const auto count = static_cast<std::uint32_t>(size);
  index->title_ids.reserve(count);

  // Keys are remembered by hash; a repeated hash compares the keys themselves.
  std::unordered_multimap<std::uint64_t, std::uint32_t> key_hashes;
  key_hashes.reserve(count);
  std::unordered_map<std::string, std::uint32_t> title_ids;

  std::unordered_map<std::string, std::uint32_t> word_ids;
  std::vector<std::string> word_texts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> word_pairs;
  word_pairs.reserve(std::size_t{count} * 6);

  std::vector<std::uint32_t> entry_words;
  for (std::uint32_t e = 0; e < count; ++e) {
    const SearchEntry entry = source->entry(e);
    if (entry.key.empty()) {
      return std::unexpected(SearchCatalogError(Kind::EmptyKey, "", "empty search key"));
    }
    const auto address = entry.result.action_address(decoder);
    if (!address) {
      return std::unexpected(SearchCatalogError(
          Kind::InvalidAddress, entry.key, "invalid action address for search key: " + entry.key));
    }
    if (address->resource_id != entry.key) {
      return std::unexpected(SearchCatalogError(
          Kind::KeyMismatch, entry.key,
          "search key " + entry.key + " does not match its address " + address->resource_id));
    }
    const std::uint64_t key_hash = fnv1a(entry.key);
    for (auto [it, last] = key_hashes.equal_range(key_hash); it != last; ++it) {
      if (source->entry(it->second).key == entry.key) {
        return std::unexpected(SearchCatalogError(Kind::DuplicateKey, entry.key,
                                                  "duplicate search key: " + entry.key));
      }
    }
    key_hashes.emplace(key_hash, e);

    auto [title, fresh_title] =
        title_ids.try_emplace(normalize_search_text(entry.result.title), index->title_texts.size());
    if (fresh_title) index->title_texts.push_back(title->first);
    index->title_ids.push_back(title->second);

    entry_words.clear();
    for_each_folded_word(entry.search_text, [&](std::u32string_view word) {
      std::string text;
      for (char32_t c : word) append_utf8(text, c);
      auto [it, fresh] = word_ids.try_emplace(std::move(text), word_texts.size());
      if (fresh) word_texts.push_back(it->first);
      entry_words.push_back(it->second);
    });
    std::sort(entry_words.begin(), entry_words.end());
    entry_words.erase(std::unique(entry_words.begin(), entry_words.end()), entry_words.end());
    for (std::uint32_t w : entry_words) word_pairs.emplace_back(w, e);
  }
  key_hashes = {};
  title_ids = {};
  word_ids = {};

  // Words: renumber in sorted order so prefix matches are contiguous ranges.
  std::vector<std::uint32_t> order(word_texts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return word_texts[a] < word_texts[b]; });
  std::vector<std::uint32_t> rank(order.size());
  index->words.reserve(order.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    index->words.push_back(std::move(word_texts[order[r]]));
  }
  for (auto& pair : word_pairs) pair.first = rank[pair.first];
  to_postings(word_pairs, index->words.size(), index->word_starts, index->word_postings);

  // Trigrams of each distinct word, in word order.
  std::unordered_map<std::uint64_t, std::uint32_t> gram_ids;
  std::vector<std::uint64_t> gram_texts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gram_pairs;
  std::vector<std::uint64_t> keys;
  index->word_gram_counts.reserve(index->words.size());
  for (std::uint32_t w = 0; w < index->words.size(); ++w) {
    keys.clear();
    word_gram_keys(decode_all(index->words[w]), keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    index->word_gram_counts.push_back(static_cast<std::uint32_t>(keys.size()));
    for (std::uint64_t g : keys) {
      auto [it, fresh] = gram_ids.try_emplace(g, gram_texts.size());
      if (fresh) gram_texts.push_back(g);
      gram_pairs.emplace_back(it->second, w);
    }
  }
  std::vector<std::uint32_t> gram_starts;
  to_postings(gram_pairs, gram_texts.size(), gram_starts, index->gram_postings);
  index->grams.reserve(gram_texts.size());
  for (std::uint32_t g = 0; g < gram_texts.size(); ++g) {
    index->grams.emplace(gram_texts[g], std::make_pair(gram_starts[g], gram_starts[g + 1]));
  }

  index->by_title.resize(count);
  for (std::uint32_t e = 0; e < count; ++e) index->by_title[e] = e;
  // Equal titles keep entry order: the entry number breaks the tie.
  std::sort(index->by_title.begin(), index->by_title.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int by_text = index->title(a).compare(index->title(b));
    return by_text < 0 || (by_text == 0 && a < b);
  });
  index->count = count;
  index->source = std::move(source);
  return index;
}

// Ranking tiers, best first.
enum Tier : std::uint64_t {
  NO_MATCH = 0,
  LOOSE = 2,         // every query word shares over half its trigrams with one word
  INSIDE = 3,        // every query word lies inside a word (or starts one)
  WORD_PREFIX = 4,   // every query word starts a word
  TITLE_PREFIX = 5,  // the title starts with the query
  TITLE_EXACT = 6,   // the title is the query
};

// How one query word matched one indexed word.
enum Level : std::uint8_t { NONE = 0, SHARES_GRAMS = 1, CONTAINS = 2, STARTS = 3 };

// Appends one sort key per matching entry to `order`: tier first, then the
// tier's score (higher first), then insertion order. Returns their number.
std::size_t rank_matches(const SearchCatalog::Index& index, const std::string& normalized,
                         std::vector<std::uint64_t>& order) {
  const std::size_t count = index.count;
  std::vector<std::uint8_t> title_tier(count, NO_MATCH);
  std::vector<std::uint32_t> touched;
  std::vector<std::uint8_t> seen(count, 0);
  const auto touch = [&](std::uint32_t e) {
    if (!seen[e]) {
      seen[e] = 1;
      touched.push_back(e);
    }
  };

  // Titles equal to or starting with the query.
  auto it =
      std::lower_bound(index.by_title.begin(), index.by_title.end(), normalized,
                       [&](std::uint32_t e, const std::string& q) { return index.title(e) < q; });
  for (; it != index.by_title.end() && index.title(*it).starts_with(normalized); ++it) {
    touch(*it);
    title_tier[*it] = index.title(*it).size() == normalized.size() ? TITLE_EXACT : TITLE_PREFIX;
  }

  std::vector<std::string_view> query_words;
  for_each_word(normalized, [&](std::string_view w) {
    if (std::find(query_words.begin(), query_words.end(), w) == query_words.end()) {
      query_words.push_back(w);
    }
  });

  // Per entry: query words matched so far (all of them, in turn), the
  // weakest level among them, and the scores of each tier.
  std::vector<std::uint32_t> matched(count, 0);
  std::vector<std::uint8_t> weakest(count, STARTS);
  std::vector<std::uint32_t> exact_hits(count, 0);
  std::vector<std::uint32_t> prefix_hits(count, 0);
  std::vector<std::uint32_t> similarity(count, 0);
  // Per entry, the best match of the current query word.
  std::vector<std::uint8_t> best_level(count, NONE);
  std::vector<std::uint8_t> best_exact(count, 0);
  std::vector<std::uint32_t> best_similarity(count, 0);
  std::vector<std::uint32_t> round;

  // Per indexed word, for the current query word.
  std::vector<std::uint32_t> gram_hits(index.words.size(), 0);
  std::vector<std::uint8_t> word_level(index.words.size(), NONE);
  std::vector<std::uint32_t> word_similarity(index.words.size(), 0);
  std::vector<std::uint32_t> words_touched;
  std::vector<std::uint64_t> keys;

  for (std::uint32_t q = 0; q < query_words.size(); ++q) {
    const std::string_view word = query_words[q];
    words_touched.clear();
    const auto touch_word = [&](std::uint32_t w) {
      if (word_level[w] == NONE && gram_hits[w] == 0) words_touched.push_back(w);
    };
    // Words that start with the query word: a contiguous range.
    auto w = std::lower_bound(index.words.begin(), index.words.end(), word);
    for (; w != index.words.end() && w->starts_with(word); ++w) {
      const auto id = static_cast<std::uint32_t>(w - index.words.begin());
      touch_word(id);
      word_level[id] = STARTS;
    }
    // Words sharing trigrams with it; a word holding every inner trigram may
    // contain it.
    keys.clear();
    word_gram_keys(decode_all(word), keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (std::uint64_t key : keys) {
      const auto found = index.grams.find(key);
      if (found == index.grams.end()) continue;
      for (std::uint32_t p = found->second.first; p < found->second.second; ++p) {
        const std::uint32_t id = index.gram_postings[p];
        touch_word(id);
        ++gram_hits[id];
      }
    }
    const std::size_t inner = keys.size() > 2 ? keys.size() - 2 : keys.size();
    for (std::uint32_t id : words_touched) {
      if (word_level[id] == STARTS) continue;
      const std::uint32_t hits = gram_hits[id];
      if (word.size() >= 3 && hits >= inner && index.words[id].find(word) != std::string::npos) {
        word_level[id] = CONTAINS;
      } else if (hits * 2 > keys.size()) {
        word_level[id] = SHARES_GRAMS;
        word_similarity[id] =
            static_cast<std::uint32_t>(200 * hits / (keys.size() + index.word_gram_counts[id]));
      }
    }

    // Entries of the matching words keep their best match of this word.
    round.clear();
    for (std::uint32_t id : words_touched) {
      const std::uint8_t level = word_level[id];
      if (level != NONE) {
        const bool exact = level == STARTS && index.words[id].size() == word.size();
        for (std::uint32_t p = index.word_starts[id]; p < index.word_starts[id + 1]; ++p) {
          const std::uint32_t e = index.word_postings[p];
          if (matched[e] != q) continue;
          if (best_level[e] == NONE) round.push_back(e);
          best_level[e] = std::max(best_level[e], level);
          best_exact[e] |= exact ? 1 : 0;
          best_similarity[e] = std::max(best_similarity[e], word_similarity[id]);
        }
      }
      gram_hits[id] = 0;
      word_level[id] = NONE;
      word_similarity[id] = 0;
    }
    for (std::uint32_t e : round) {
      ++matched[e];
      weakest[e] = std::min(weakest[e], best_level[e]);
      exact_hits[e] += best_exact[e];
      prefix_hits[e] += best_level[e] == STARTS ? 1 : 0;
      similarity[e] += best_level[e] >= CONTAINS ? 100 : best_similarity[e];
      best_level[e] = NONE;
      best_exact[e] = 0;
      best_similarity[e] = 0;
      if (q == 0) touch(e);
    }
  }

  constexpr std::uint64_t SCORE_MAX = (std::uint64_t{1} << 29) - 1;
  order.reserve(touched.size());
  for (std::uint32_t e : touched) {
    std::uint64_t tier = title_tier[e];
    std::uint64_t score = 0;
    if (tier == NO_MATCH && !query_words.empty() && matched[e] == query_words.size()) {
      switch (weakest[e]) {
        case STARTS:
          tier = WORD_PREFIX;
          score = exact_hits[e];
          break;
        case CONTAINS:
          tier = INSIDE;
          score = prefix_hits[e];
          break;
        default:
          tier = LOOSE;
          score = similarity[e];
          break;
      }
    }
    if (tier == NO_MATCH) continue;
    order.push_back(((7 - tier) << 61) | ((SCORE_MAX - std::min(score, SCORE_MAX)) << 32) | e);
  }
  return order.size();
}

}  // namespace

// ---- The catalog ------------------------------------------------------------------------

SearchCatalog::SearchCatalog(std::string name, SearchTargetDecoder decoder)
    : name_(std::move(name)),
      decoder_(std::move(decoder)),
      index_(std::make_shared<const Index>()) {}

SearchCatalog::~SearchCatalog() = default;

std::shared_ptr<const SearchCatalog::Index> SearchCatalog::snapshot() const {
  std::lock_guard lock(mutex_);
  return index_;
}

std::expected<void, SearchCatalogError> SearchCatalog::replace_all(
    std::vector<SearchEntry> entries) {
  return replace_from(std::make_shared<const VectorSource>(std::move(entries)));
}

std::expected<void, SearchCatalogError> SearchCatalog::replace_from(
    std::shared_ptr<const SearchSource> source) {
  // Built outside the lock; the generation is taken at the swap, so
  // concurrent replacements still count up one by one.
  auto index = build_index(std::move(source), decoder_);
  if (!index) return std::unexpected(std::move(index.error()));
  std::lock_guard lock(mutex_);
  (*index)->generation = index_->generation + 1;
  index_ = std::move(*index);
  return {};
}

SearchStats SearchCatalog::stats() const {
  const auto index = snapshot();
  return SearchStats{index->count, index->words.size(), index->grams.size(), index->generation};
}

bool SearchCatalog::cursor_is_current(std::string_view cursor) const {
  const auto parsed = parse_cursor(cursor);
  return parsed && parsed->generation == snapshot()->generation;
}

std::expected<SearchPage, SearchCatalogError> SearchCatalog::query_page(
    std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const {
  using Kind = SearchCatalogError::Kind;
  const auto index = snapshot();
  const std::string normalized = normalize_search_text(query);
  const std::uint64_t query_hash = fnv1a(normalized);

  std::size_t offset = 0;
  if (cursor) {
    const auto parsed = parse_cursor(*cursor);
    if (!parsed) {
      return std::unexpected(SearchCatalogError(Kind::InvalidCursor, "", "invalid search cursor"));
    }
    if (parsed->generation != index->generation) {
      return std::unexpected(
          SearchCatalogError(Kind::InvalidCursor, "", "search cursor is no longer current"));
    }
    if (parsed->query_hash != query_hash) {
      return std::unexpected(
          SearchCatalogError(Kind::InvalidCursor, "", "search cursor belongs to another query"));
    }
    offset = parsed->offset;
  }

  const std::size_t count = index->count;
  const std::size_t end_wanted = limit > SIZE_MAX - offset ? SIZE_MAX : offset + limit;
  SearchPage page;
  std::vector<std::uint64_t> order_scratch;

  if (normalized.empty()) {
    page.total = count;
    for (std::size_t e = offset; e < std::min(count, end_wanted); ++e) {
      page.results.push_back(index->source->entry(e).result);
    }
  } else {
    page.total = rank_matches(*index, normalized, order_scratch);
    const std::size_t sorted = std::min(order_scratch.size(), end_wanted);
    std::partial_sort(order_scratch.begin(),
                      order_scratch.begin() + static_cast<std::ptrdiff_t>(sorted),
                      order_scratch.end());
    for (std::size_t i = offset; i < sorted; ++i) {
      page.results.push_back(index->source->entry(order_scratch[i] & 0xFFFFFFFFu).result);
    }
  }

  const std::size_t next = offset + page.results.size();
  if (limit > 0 && next < page.total) {
    page.next_cursor = format_cursor(Cursor{index->generation, next, query_hash});
  }
  return page;
}

}  // namespace vumo_ui
