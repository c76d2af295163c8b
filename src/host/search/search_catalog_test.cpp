// Tests of the search texts, the action-target format and the catalog.
#include "host/search/search_catalog.h"

#include "host/actions/action_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vumo_ui {
namespace {

// Builds a valid entry: the target encodes the key itself as the resource id, so replace_all's
// KeyMismatch check passes, and the subtitle "sub " + key keeps results with equal titles
// distinguishable.
SearchEntry entry(std::string key, std::string title, std::string search_text,
                  std::string verb = "run") {
  SearchResult result{"Test", std::move(title), "sub " + key, encode_action_target(key, verb)};
  return SearchEntry{std::move(key), std::move(search_text), std::move(result)};
}

// Keeps only the titles, in page order, so expectations compare ranking order rather than whole
// results.
std::vector<std::string> titles(const SearchPage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.results) out.push_back(r.title);
  return out;
}

// Each case checks three things: the normalised form, that normalising it again changes nothing,
// and the word list, which drops repeats ("id ID Id" gives one "id").
TEST(SearchText, NormalizeTokensAndGrams) {
  struct Case {
    std::string input;
    std::string normalized;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"main tracks album_id INTEGER",
       "main tracks album id integer",
       {"main", "tracks", "album", "id", "integer"}},
      {"  --Hello,   World!! ", "hello world", {"hello", "world"}},
      {"Café Crème", "cafe creme", {"cafe", "creme"}},
      {"Straße ÆON Œuvre", "strasse aeon oeuvre", {"strasse", "aeon", "oeuvre"}},
      {"Łódź Žižkov ĳssel", "lodz zizkov ijssel", {"lodz", "zizkov", "ijssel"}},
      {"e\u0301te\u0301", "ete", {"ete"}},  // decomposed accents are dropped
      {"ΆΛΦΑ Σοφός", "αλφα σοφοσ", {"αλφα", "σοφοσ"}},
      {"МОСКВА Ёлка", "москва ёлка", {"москва", "ёлка"}},
      {"Query 12 · 3 rows — 4 ms…",
       "query 12 3 rows 4 ms",
       {"query", "12", "3", "rows", "4", "ms"}},
      {"ＡＢＣ１", "abc1", {"abc1"}},
      {"a\x01\xff"
       "b",
       "a b",
       {"a", "b"}},  // control and invalid bytes separate words
      {"日本語 テスト", "日本語 テスト", {"日本語", "テスト"}},
      {"id ID Id", "id id id", {"id"}},
      {"", "", {}},
      {" ,.;- ", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_search_text(c.input), c.normalized);
    // Normalisation must be idempotent, since queries and search texts are both normalised and
    // must meet in the same form.
    EXPECT_EQ(normalize_search_text(c.normalized), c.normalized);
    EXPECT_EQ(index_tokens(c.input), c.tokens);
  }

  // Each word is padded with two leading spaces and cut into every three-character window, with no
  // trailing padding: "album" gives five grams, "id" two, and the underscore splits the words.
  EXPECT_EQ(index_grams("Album_ID"),
            (std::vector<std::string>{"  a", " al", "alb", "lbu", "bum", "  i", " id"}));
  EXPECT_EQ(index_grams("x"), (std::vector<std::string>{"  x"}));
  // Repeated words add no repeated grams: both "aa" give the same two.
  EXPECT_EQ(index_grams("aa aa"), (std::vector<std::string>{"  a", " aa"}));
  EXPECT_EQ(index_grams("Éé"), (std::vector<std::string>{"  e", " ee"}));
  EXPECT_EQ(index_grams("αβγ"), (std::vector<std::string>{"  α", " αβ", "αβγ"}));
  // Punctuation alone yields no word, hence no grams.
  EXPECT_TRUE(index_grams("!!").empty());
}

TEST(SearchText, ActionTargets) {
  const std::string target = encode_action_target("relation/c1/my schema/a%b", "browse");
  // The action framework's own target format.
  EXPECT_EQ(target, vumo_actions::search_target({"relation/c1/my schema/a%b", "browse"}));
  const auto address = decode_action_target(target);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, (vumo_actions::ActionAddress{"relation/c1/my schema/a%b", "browse"}));
  // Bytes that would break the framing survive a round trip.
  const auto tricky =
      decode_action_target(encode_action_target("a\x1f"
                                                "b\x01",
                                                "v w"));
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->resource_id,
            "a\x1f"
            "b\x01");
  EXPECT_EQ(tricky->verb_id, "v w");

  const std::string prefix =
      "\x01"
      "action\x1f";
  // Each string is a malformed target that the decoder must refuse rather than guess at; the
  // stream operator names the failing one.
  for (const std::string& bad :
       {std::string("action\x1f") + "a/b", prefix + "a", prefix + "/b", prefix + "a/",
        prefix + "a/b/c", prefix + "a%2/b", prefix + "a%zz/b", prefix + "a\x1f/b",
        std::string("\x01other\x1f") + "a/b"}) {
    EXPECT_FALSE(decode_action_target(bad)) << bad;
  }
  SearchResult result{"S", "t", "s", target};
  EXPECT_EQ(result.action_address(), address);
  // This decoder ignores its input, which shows that action_address(decoder) uses the decoder it
  // is given, not the default.
  const SearchTargetDecoder fixed = [](std::string_view) {
    return std::optional<vumo_actions::ActionAddress>(vumo_actions::ActionAddress{"x", "y"});
  };
  EXPECT_EQ(result.action_address(fixed), (vumo_actions::ActionAddress{"x", "y"}));
}

TEST(SearchCatalog, ReplaceAllRejectionsKeepPreviousContent) {
  SearchCatalog catalog("Database");
  ASSERT_TRUE(catalog.replace_all({entry("connection:1", "Local", "Local in-memory"),
                                   entry("saved-query:2", "Top albums", "Top albums")}));
  // Taken after the first successful replace (generation 1), so each rejection below can be
  // compared against it.
  const SearchStats before = catalog.stats();
  EXPECT_EQ(before.entries, 2u);
  EXPECT_EQ(before.generation, 1u);

  // Two entries built to fail: one target that the decoder cannot read (InvalidAddress), and one
  // whose address names "other" while its key is "k" (KeyMismatch).
  SearchEntry no_address = entry("k", "t", "t");
  no_address.result.target = "https://example.org";
  SearchEntry mismatch = entry("k", "t", "t");
  mismatch.result.target = encode_action_target("other", "run");

  using Kind = SearchCatalogError::Kind;
  struct Case {
    std::string name;
    std::vector<SearchEntry> entries;
    Kind kind;
    std::string text;
  };
  // The first entry of this case is valid, yet the whole list is refused: one bad entry rejects
  // everything.
  const std::vector<Case> cases = {
      {"empty key",
       {entry("a", "A", "a"), entry("", "B", "b")},
       Kind::EmptyKey,
       "empty search key"},
      {"invalid address",
       {no_address},
       Kind::InvalidAddress,
       "invalid action address for search key: k"},
      {"mismatch", {mismatch}, Kind::KeyMismatch, "search key k does not match its address other"},
      {"duplicate",
       {entry("saved-query:9", "One", "one"), entry("x", "X", "x"),
        entry("saved-query:9", "Two", "two")},
       Kind::DuplicateKey,
       "duplicate search key: saved-query:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = catalog.replace_all(c.entries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().display(), c.text);
    // Neither the entry count nor the generation moves on rejection.
    EXPECT_EQ(catalog.stats(), before);
    // The old content still answers queries after the rejection.
    const auto page = catalog.query_page("top albums", std::nullopt, 10);
    ASSERT_TRUE(page);
    EXPECT_EQ(titles(*page), std::vector<std::string>{"Top albums"});
  }

  // The catalog's own decoder decides what a valid address is.
  SearchCatalog custom(
      "Custom", [](std::string_view target) -> std::optional<vumo_actions::ActionAddress> {
        // Only "go:" targets decode, and the rest becomes the resource id, so "go:page" maps to
        // resource id "page", matching the key.
        if (target.starts_with("go:"))
          return vumo_actions::ActionAddress{std::string(target.substr(3)), "open"};
        return std::nullopt;
      });
  SearchEntry go{"page", "page", SearchResult{"S", "Page", "", "go:page"}};
  EXPECT_TRUE(custom.replace_all({go}));
  // The helper's default-format target is refused by this decoder, so the catalog keeps its single
  // earlier entry.
  EXPECT_FALSE(custom.replace_all({entry("page", "Page", "page")}));
  EXPECT_EQ(custom.stats().entries, 1u);
}

TEST(SearchCatalog, RankingExactThenPrefixThenWordsThenFuzzy) {
  SearchCatalog catalog("Database");
  ASSERT_TRUE(catalog.replace_all({
      entry("1", "my album notes", "notes my album"),  // word match, not a title prefix
      entry("2", "albmu", "albmu"),                    // near miss only
      entry("3", "albums_archive", "main albums_archive Table"),
      entry("4", "Album", "main album Table"),  // exact title (case folded)
      entry("5", "unrelated", "tracks name TEXT"),
      entry("6", "album_id", "main tracks album_id INTEGER"),
      entry("7", "xyz", "albumen"),  // word prefix, no exact word
  }));
  // Trace for "album": entry 4's title equals it; 3 and 6 have titles starting with it (tied, so
  // insertion order); 1 has "album" as a whole word, ahead of 7's "albumen", which only starts
  // with it; 2 ("albmu") shares "  a", " al", "alb", three of five grams; 5 is absent.
  const auto page = catalog.query_page("ALBUM", std::nullopt, 20);
  ASSERT_TRUE(page);
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"Album", "albums_archive", "album_id",
                                                     "my album notes", "xyz", "albmu"}));
  EXPECT_EQ(page->total, 6u);
  EXPECT_FALSE(page->next_cursor);

  // Several words: all must start words of the entry; order of words is free.
  const auto two = catalog.query_page("trac alb", std::nullopt, 20);
  ASSERT_TRUE(two);
  EXPECT_EQ(titles(*two), std::vector<std::string>{"album_id"});

  // An empty query lists everything in insertion order.
  const auto all = catalog.query_page("  ", std::nullopt, 3);
  ASSERT_TRUE(all);
  EXPECT_EQ(titles(*all), (std::vector<std::string>{"my album notes", "albmu", "albums_archive"}));
  EXPECT_EQ(all->total, 7u);

  // No word contains "qqqq" and no word shares enough of its grams, so nothing matches.
  const auto none = catalog.query_page("qqqq", std::nullopt, 20);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->results.empty());
  EXPECT_EQ(none->total, 0u);
}

// A word found whole or inside a word outranks trigrams that only loosely
// resemble it, and trigrams spread over several words never add up to a match.
TEST(SearchCatalog, LooseTrigramsRankBelowWordsAndInnerMatches) {
  SearchCatalog catalog("Database");
  ASSERT_TRUE(catalog.replace_all({
      entry("1", "image_path", "main images image_path TEXT"),  // "age" + "pa": scattered
      entry("2", "images", "main images Table"),
      entry("3", "homepage", "main sites homepage TEXT"),  // "page" inside a word
      entry("4", "pages", "main pages Table"),
      entry("5", "pagr", "main pagr Table"),  // a near miss of one word
      entry("6", "Export results as CSV", "Export results as CSV save file"),
  }));
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // For "page", "pages" is a word start, "homepage" an inner match, and "pagr" shares 3 of 4
  // grams; "image_path" only has "age" and " pa" in separate words, which do not add up. "imgae"
  // shares 2 of 5 grams with "images", which is not more than half.
  const std::vector<Case> cases = {
      {"page", {"pages", "homepage", "pagr"}},
      {"csv", {"Export results as CSV"}},
      {"export", {"Export results as CSV"}},
      {"save csv", {"Export results as CSV"}},
      {"imgae", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto page = catalog.query_page(c.query, std::nullopt, 20);
    ASSERT_TRUE(page);
    EXPECT_EQ(titles(*page), c.titles);
  }
}

TEST(SearchCatalog, CursorsPagesAndLimits) {
  SearchCatalog catalog("Database");
  std::vector<SearchEntry> entries;
  // All seven entries contain "tracks" and rank equally, so pages must follow insertion order.
  for (int i = 0; i < 7; ++i) {
    entries.push_back(entry("column/" + std::to_string(i), "col" + std::to_string(i),
                            "main tracks col" + std::to_string(i)));
  }
  ASSERT_TRUE(catalog.replace_all(entries));

  // Walk the pages: every result once, in order.
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  int pages = 0;
  // With 7 results and a limit of 3, pages hold 3, 3 and 1; the cap of 10 stops the loop if a
  // cursor never ends.
  do {
    const auto page = catalog.query_page("tracks", cursor, 3);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 7u);
    for (const auto& t : titles(*page)) seen.push_back(t);
    cursor = page->next_cursor;
    if (cursor) {
      EXPECT_TRUE(catalog.cursor_is_current(*cursor));
    }
    ++pages;
  } while (cursor && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"col0", "col1", "col2", "col3", "col4", "col5", "col6"}));

  // Limits: 0 gives nothing and no cursor; a huge limit gives everything.
  const auto zero = catalog.query_page("tracks", std::nullopt, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->results.empty());
  EXPECT_EQ(zero->total, 7u);
  EXPECT_FALSE(zero->next_cursor);
  // SIZE_MAX must not overflow when combined with the page's starting position.
  const auto huge = catalog.query_page("tracks", std::nullopt, SIZE_MAX);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->results.size(), 7u);

  const auto first = catalog.query_page("tracks", std::nullopt, 2);
  ASSERT_TRUE(first && first->next_cursor);
  const std::string old_cursor = *first->next_cursor;
  // A cursor of another query is refused, also after a huge limit overflow check.
  const auto other = catalog.query_page("col1", old_cursor, 2);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "search cursor belongs to another query");
  // Every malformed cursor is refused both by cursor_is_current and by query_page with
  // InvalidCursor.
  for (const std::string_view bad : {"", "s1.", "s1.1.2", "s1.x.2.ff", "s1.1.2.ff.", "zz"}) {
    EXPECT_FALSE(catalog.cursor_is_current(bad)) << bad;
    const auto page = catalog.query_page("tracks", bad, 2);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), SearchCatalogError::Kind::InvalidCursor);
  }

  // A replace makes old cursors stale; a failed replace does not.
  ASSERT_FALSE(catalog.replace_all({entry("", "x", "x")}));
  EXPECT_TRUE(catalog.cursor_is_current(old_cursor));
  // Even identical content raises the generation, which is enough to make the old cursor stale.
  ASSERT_TRUE(catalog.replace_all(entries));
  EXPECT_FALSE(catalog.cursor_is_current(old_cursor));
  const auto stale = catalog.query_page("tracks", old_cursor, 2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "search cursor is no longer current");
}

TEST(SearchCatalog, StatsCountDistinctWordsAndGrams) {
  SearchCatalog catalog("Database");
  // A new catalog is empty at generation 0 and can already be queried.
  EXPECT_EQ(catalog.stats(), (SearchStats{0, 0, 0, 0}));
  const auto empty = catalog.query_page("anything", std::nullopt, 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->results.empty());
  // "ab ab" counts one word; the grams of "ab" ("  a", " ab") are a subset of those of "abc",
  // giving three distinct grams.
  ASSERT_TRUE(catalog.replace_all({entry("a", "ab", "ab ab"), entry("b", "abc", "abc")}));
  // Words ab, abc; grams "  a", " ab", "abc".
  EXPECT_EQ(catalog.stats(), (SearchStats{2, 2, 3, 1}));
  // Replacing with nothing succeeds and still raises the generation, to 2.
  ASSERT_TRUE(catalog.replace_all({}));
  EXPECT_EQ(catalog.stats(), (SearchStats{0, 0, 0, 2}));
}

TEST(SearchCatalog, QueriesDuringReplaceSeeOneWholeContent) {
  SearchCatalog catalog("Database");
  std::vector<SearchEntry> small{entry("a", "alpha", "alpha")};
  std::vector<SearchEntry> big;
  // Two hundred entries with the same text, so a query sees either 1 or 200 matches, nothing in
  // between.
  for (int i = 0; i < 200; ++i)
    big.push_back(entry(std::string("k").append(std::to_string(i)), "alpha", "alpha"));
  ASSERT_TRUE(catalog.replace_all(small));
  std::thread writer([&] {
    // Fifty swaps, starting with the big set since i % 2 is 0 on the first pass.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(catalog.replace_all(i % 2 ? small : big));
  });
  for (int i = 0; i < 200; ++i) {
    const auto page = catalog.query_page("alpha", std::nullopt, 500);
    ASSERT_TRUE(page);
    // Each query runs against one snapshot, so the total is always one of the two sizes, and the
    // limit of 500 returns all of it.
    EXPECT_TRUE(page->total == 1 || page->total == 200) << page->total;
    EXPECT_EQ(page->results.size(), page->total);
  }
  writer.join();
  // One initial replace plus fifty in the writer gives generation 51.
  EXPECT_EQ(catalog.stats().generation, 51u);
}

}  // namespace
}  // namespace vumo_ui
