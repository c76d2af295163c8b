// host/search_catalog.cpp
//
// Normalisation, tokens and trigrams of search texts, the action-target
// format, and the catalog's inverted index. The index keeps, besides the
// entries, a sorted word list with posting lists (prefix ranges answer the
// word matches), a hash of trigram keys with posting lists (fuzzy matches)
// and the entries ordered by normalised title (exact and prefix title
// matches). Posting lists hold entry positions in ascending order, because
// entries are indexed in insertion order.
#include "host/search_catalog.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace vumo_ui {

namespace {

// ---- UTF-8 -----------------------------------------------------------------------

// Reads one code point at `i`; on an invalid sequence yields U+FFFD and
// advances one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Bytes are read as unsigned so the comparisons against 0x80 and above work whatever the
  // signedness of char.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // len stays 0 for lone continuation bytes 0x80…0xBF and for 0xC0, 0xC1 and 0xF5 and above, none
  // of which can start a valid sequence. min is the smallest code point that needs len bytes, and
  // it is used below to refuse overlong forms.
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  // A sequence cut short by the end of s is refused as well. Advancing only one byte turns each
  // bad byte into its own U+FFFD, and fold classes U+FFFD as a separator, so invalid input splits
  // words.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Example: C3 A9 starts with cp = 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, which is below min 0x800, so it is refused as overlong. Surrogates and
  // values past U+10FFFF are refused in the same way.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Chooses the shortest encoding by range. cp is expected to be at most U+10FFFF, which covers
  // every value next_code_point and fold produce.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---- Folding -----------------------------------------------------------------------

enum class Fold { Word, Mark, Separator };

// Base letters of U+00C0…U+00FF ('*' = separator, '2' = two-letter fold).
constexpr std::string_view LATIN1_BASE =
    "aaaaaa2ceeeeiiiidnooooo*ouuuuy22"
    "aaaaaa2ceeeeiiiidnooooo*ouuuuy2y";
// Base letters of U+0100…U+017F ('2' = two-letter fold).
constexpr std::string_view LATIN_EXT_A =
    "aaaaaa"
    "cccccccc"
    "dddd"
    "eeeeeeeeee"
    "gggggggg"
    "hhhh"
    "iiiiiiiiii"
    "22"
    "jj"
    "kkk"
    "llllllllll"
    "nnnnnnnnn"
    "oooooo"
    "22"
    "rrrrrr"
    "ssssssss"
    "tttttt"
    "uuuuuuuuuuuu"
    "ww"
    "yyy"
    "zzzzzz"
    "s";
// These checks keep the c - 0xC0 and c - 0x100 indexes in fold within the two tables if an entry
// is ever added or removed.
static_assert(LATIN1_BASE.size() == 64);
static_assert(LATIN_EXT_A.size() == 128);

std::string_view two_letter_fold(char32_t c) {
  switch (c) {
    case 0xC6:
    case 0xE6:
      return "ae";
    case 0xDE:
    case 0xFE:
      return "th";
    case 0xDF:
    case 0x1E9E:
      return "ss";
    case 0x132:
    case 0x133:
      return "ij";
    case 0x152:
    case 0x153:
      return "oe";
    default:
      return {};
  }
}

// Folds accented vowels and final sigma to plain small letters, then shifts capitals U+0391…U+03A9
// (except U+03A2) up 0x20. Example: U+0386 → U+03B1, U+0395 → U+03B5.
char32_t fold_greek(char32_t c) {
  switch (c) {
    case 0x386:
    case 0x3AC:
      return 0x3B1;  // α
    case 0x388:
    case 0x3AD:
      return 0x3B5;  // ε
    case 0x389:
    case 0x3AE:
      return 0x3B7;  // η
    case 0x38A:
    case 0x3AF:
    case 0x390:
    case 0x3AA:
    case 0x3CA:
      return 0x3B9;  // ι
    case 0x38C:
    case 0x3CC:
      return 0x3BF;  // ο
    case 0x38E:
    case 0x3CD:
    case 0x3B0:
    case 0x3AB:
    case 0x3CB:
      return 0x3C5;  // υ
    case 0x38F:
    case 0x3CE:
      return 0x3C9;  // ω
    case 0x3C2:
      return 0x3C3;  // final sigma
    default:
      break;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  return c;
}

// Block U+0400…U+040F moves up 0x50 and U+0410…U+042F up 0x20. In the paired ranges, even capitals
// step up one, and in U+04C1…U+04CE odd capitals do, e.g. U+04C3 → U+04C4.
char32_t lower_cyrillic(char32_t c) {
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  const bool even_upper =
      (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F);
  if (even_upper && c % 2 == 0) return c + 1;
  if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1) return c + 1;
  return c;
}

// Folds one code point into `out` (at most two code points) and classifies it.
Fold fold(char32_t c, char32_t out[2], int& n) {
  // n starts at 0 so Mark and Separator report no output; the word and pair lambdas append to out
  // and always return Fold::Word.
  n = 0;
  const auto word = [&](char32_t a) {
    out[n++] = a;
    return Fold::Word;
  };
  const auto pair = [&](std::string_view two) {
    out[n++] = static_cast<unsigned char>(two[0]);
    out[n++] = static_cast<unsigned char>(two[1]);
    return Fold::Word;
  };
  // Only ASCII letters and digits are word characters; spaces, punctuation and controls separate.
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return word(c + 0x20);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return word(c);
    return Fold::Separator;
  }
  if (c < 0xC0) {
    switch (c) {
      case 0xAA:
        return word('a');
      case 0xBA:
        return word('o');
      case 0xB5:
        return word(0x3BC);  // micro sign → μ
      case 0xB2:
        return word('2');
      case 0xB3:
        return word('3');
      case 0xB9:
        return word('1');
      case 0xAD:
        return Fold::Mark;  // soft hyphen
      default:
        return Fold::Separator;
    }
  }
  if (c < 0x100) {
    // Example: U+00E9 is index 0x29, whose entry is 'e'; U+00DF is index 0x1F, marked '2', and
    // folds to "ss".
    const char base = LATIN1_BASE[c - 0xC0];
    if (base == '*') return Fold::Separator;
    if (base == '2') return pair(two_letter_fold(c));
    return word(static_cast<unsigned char>(base));
  }
  if (c < 0x180) {
    // No '*' appears in this table, so the whole block U+0100…U+017F folds to letters. U+0153 is
    // index 0x53, marked '2', and gives "oe".
    const char base = LATIN_EXT_A[c - 0x100];
    if (base == '2') return pair(two_letter_fold(c));
    return word(static_cast<unsigned char>(base));
  }
  if (c >= 0x218 && c <= 0x21B) return word(c < 0x21A ? 's' : 't');  // Romanian comma below
  if (c >= 0x2B0 && c <= 0x36F) return Fold::Mark;  // modifier letters, combining marks
  if (c >= 0x370 && c <= 0x3FF) {
    if (c == 0x37E || c == 0x387 || c == 0x375 || c == 0x384 || c == 0x385) {
      return Fold::Separator;
    }
    return word(fold_greek(c));
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c == 0x482) return Fold::Separator;
    if (c >= 0x483 && c <= 0x489) return Fold::Mark;
    return word(lower_cyrillic(c));
  }
  if (c >= 0x531 && c <= 0x556) return word(c + 0x30);  // Armenian
  if ((c >= 0x55A && c <= 0x55F) || c == 0x589 || c == 0x58A) return Fold::Separator;
  if ((c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) ||
      (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE01EF)) {
    return Fold::Mark;
  }
  if (c >= 0x1E00 && c <= 0x1EFF) {
    if (c == 0x1E9E) return pair(two_letter_fold(c));
    // Even code points are capitals whose small form is one above, except in U+1E96…U+1E9F, which
    // pass through unchanged.
    if ((c <= 0x1E95 || c >= 0x1EA0) && c % 2 == 0) return word(c + 1);
    return word(c);
  }
  if (c >= 0x2000 && c <= 0x206F) {
    // Invisible format characters vanish without ending a word; the rest of this block (spaces,
    // dashes, quotes) separates.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c >= 0x2060) {
      return Fold::Mark;  // invisible format characters
    }
    return Fold::Separator;
  }
  if ((c >= 0x20A0 && c <= 0x20CF) || (c >= 0x2190 && c <= 0x2BFF) ||
      (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3000 && c <= 0x303F && (c < 0x3005 || c > 0x3007)) ||
      (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE6F) ||
      (c >= 0xFF5F && c <= 0xFF65) || (c >= 0xFFF0 && c <= 0xFFFF) ||
      (c >= 0x1F000 && c <= 0x1FAFF)) {
    return Fold::Separator;
  }
  // Shifting by 0xFEE0 reaches the ASCII twin (U+FF41 → 'a'), so full-width text folds exactly
  // like ASCII.
  if (c >= 0xFF01 && c <= 0xFF5E) return fold(c - 0xFEE0, out, n);  // full-width ASCII
  // Unlisted code points, such as letters of other scripts, are kept unchanged as word characters.
  return word(c);
}

// Calls `on_word(code points)` for every word of `text` after folding.
template <class F>
void for_each_folded_word(std::string_view text, F&& on_word) {
  // current gathers folded code points. A Mark adds nothing and does not end the word, so "co",
  // soft hyphen, "op" gives one word "coop". Only a Separator or the end of text flushes it, and
  // an empty word is never reported.
  std::u32string current;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t out[2];
    int n = 0;
    const Fold kind = fold(next_code_point(text, i), out, n);
    if (kind == Fold::Word) {
      current.append(out, out + n);
    } else if (kind == Fold::Separator && !current.empty()) {
      on_word(std::u32string_view(current));
      current.clear();
    }
  }
  if (!current.empty()) on_word(std::u32string_view(current));
}

// Words of an already normalised text.
template <class F>
void for_each_word(std::string_view normalized, F&& on_word) {
  // Splits on single spaces, the only separator normalize_search_text writes. An empty piece is
  // skipped rather than reported.
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) on_word(normalized.substr(start, end - start));
    start = end + 1;
  }
}

constexpr char32_t PAD = U' ';

// Each code point fits in 21 bits, since U+10FFFF is below 2^21, so the three fields never overlap
// and two grams share a key only when all three code points match. Example: "  a" keys as (0x20 <<
// 42) | (0x20 << 21) | 0x61.
std::uint64_t gram_key(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << 42) | (std::uint64_t{b} << 21) | std::uint64_t{c};
}

// Appends the gram keys of one word (two pads in front).
void word_gram_keys(std::u32string_view word, std::vector<std::uint64_t>& keys) {
  // A word of n code points adds exactly n keys, repeats included; callers deduplicate.
  char32_t a = PAD;
  char32_t b = PAD;
  for (char32_t c : word) {
    keys.push_back(gram_key(a, b, c));
    a = b;
    b = c;
  }
}

// Turns a normalised query word back into code points, so its gram keys come out as they did for
// the folded words at build time.
std::u32string decode_all(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

// ---- Targets ------------------------------------------------------------------------

constexpr std::string_view TARGET_PREFIX =
    "\x01"
    "action\x1f";

// Bytes outside this set are percent-escaped. That includes every byte of a multi-byte UTF-8
// sequence and the U+001F separator.
bool is_plain_target_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == ':' || c == '/';
}

// Escapes with uppercase hex, e.g. "a b" → "a%20b". U+001F is always escaped, so an encoded id
// never contains the separator that encode_action_target places between the two ids.
void percent_encode(std::string_view text, std::string& out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (is_plain_target_byte(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes other than '%' pass through unchanged, and a '%' needs two hex digits after it in either
// case, or the whole decode fails. Example: "a%2" and "a%zz" give nullopt, while "a%2f" gives
// "a/".
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// ---- Cursors ------------------------------------------------------------------------

std::uint64_t fnv1a(std::string_view text) {
  // 64-bit FNV-1a over the bytes of the text. Queries that normalise alike get the same hash,
  // which is all a cursor needs to recognise its query.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// generation names the index the page came from, offset is the position of the next result in the
// ranked list, and query_hash ties the cursor to its normalised query.
struct Cursor {
  std::uint64_t generation = 0;
  std::size_t offset = 0;
  std::uint64_t query_hash = 0;
};

// "s1.{generation}.{offset}.{query hash in hex}"
std::string format_cursor(const Cursor& c) {
  // Sixteen hex digits hold any 64-bit value, so to_chars into the first 16 bytes always fits. It
  // writes lowercase digits without leading zeros.
  char hash[17];
  auto end = std::to_chars(hash, hash + 16, c.query_hash, 16).ptr;
  return "s1." + std::to_string(c.generation) + "." + std::to_string(c.offset) + "." +
         std::string(hash, end);
}

// Example: "s1.3.20.af" parses to generation 3, offset 20 and hash 0xaf.
std::optional<Cursor> parse_cursor(std::string_view text) {
  if (!text.starts_with("s1.")) return std::nullopt;
  text.remove_prefix(3);
  Cursor c;
  // Each of the first two fields must end at a dot and the last must run to the end, so "s1.3.20"
  // and "s1.3.20.af.x" both fail. from_chars must consume the whole field, which rejects empty
  // fields, signs, stray characters and values too large for the field.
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

// ---- Public text functions ---------------------------------------------------------

std::string encode_action_target(std::string_view resource_id, std::string_view verb_id) {
  // Example: resource "doc 1" and verb "open" give the prefix, then "doc%201", U+001F and "open".
  std::string out(TARGET_PREFIX);
  percent_encode(resource_id, out);
  out.push_back('\x1f');
  percent_encode(verb_id, out);
  return out;
}

std::optional<SearchAddress> decode_action_target(std::string_view target) {
  if (!target.starts_with(TARGET_PREFIX)) return std::nullopt;
  target.remove_prefix(TARGET_PREFIX.size());
  // The first U+001F after the prefix ends the resource id. A second one cannot come from
  // encode_action_target, so it is refused on the next line.
  const std::size_t sep = target.find('\x1f');
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view verb = target.substr(sep + 1);
  if (verb.find('\x1f') != std::string_view::npos) return std::nullopt;
  auto resource_id = percent_decode(target.substr(0, sep));
  auto verb_id = percent_decode(verb);
  // Ids that are empty after decoding are refused, just like bad escapes.
  if (!resource_id || !verb_id || resource_id->empty() || verb_id->empty()) return std::nullopt;
  return SearchAddress{std::move(*resource_id), std::move(*verb_id)};
}

std::optional<SearchAddress> SearchResult::action_address() const {
  // Uses this file's default target format, not the catalog's decoder.
  return decode_action_target(target);
}

std::optional<SearchAddress> SearchResult::action_address(
    const SearchTargetDecoder& decoder) const {
  // An empty decoder yields nullopt, so a catalog built without one rejects every entry in
  // replace_all with InvalidAddress.
  return decoder ? decoder(target) : std::nullopt;
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Folded words are non-empty and joined by single spaces, so the result has no leading, trailing
  // or doubled spaces.
  for_each_folded_word(text, [&](std::u32string_view word) {
    if (!out.empty()) out.push_back(' ');
    for (char32_t c : word) append_utf8(out, c);
  });
  return out;
}

std::vector<std::string> index_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  // Words are cut from the normalised string, giving the same words as for_each_folded_word in
  // first-appearance order.
  const std::string normalized = normalize_search_text(text);
  for_each_word(normalized, [&](std::string_view w) {
    if (std::find(tokens.begin(), tokens.end(), w) == tokens.end()) tokens.emplace_back(w);
  });
  return tokens;
}

std::vector<std::string> index_grams(std::string_view text) {
  std::vector<std::string> grams;
  // seen holds the gram keys parallel to grams, so duplicates are found by comparing integers
  // instead of strings.
  std::vector<std::uint64_t> seen;
  for_each_folded_word(text, [&](std::u32string_view word) {
    char32_t a = PAD;
    char32_t b = PAD;
    for (char32_t c : word) {
      const std::uint64_t key = gram_key(a, b, c);
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        seen.push_back(key);
        std::string gram;
        append_utf8(gram, a);
        append_utf8(gram, b);
        append_utf8(gram, c);
        grams.push_back(std::move(gram));
      }
      a = b;
      b = c;
    }
  });
  return grams;
}

// ---- The index ------------------------------------------------------------------------

struct SearchCatalog::Index {
  // 0 for the empty index the constructor installs; replace_all gives each new index one more than
  // the index it replaces.
  std::uint64_t generation = 0;
  std::vector<SearchEntry> entries;
  std::vector<std::string> titles;      // normalised, per entry
  std::vector<std::uint32_t> by_title;  // entry positions ordered by (title, position)
  // Sorted so that all words sharing a prefix form one contiguous range, found with lower_bound.
  std::vector<std::string> words;       // distinct, sorted
  std::vector<std::uint32_t>
      word_starts;  // postings of words[i]: word_postings[starts[i], starts[i+1])
  std::vector<std::uint32_t> word_postings;
  // Maps a gram key to the half-open range of gram_postings that lists the entries containing that
  // gram.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> grams;
  std::vector<std::uint32_t> gram_postings;
};

namespace {

// Flattens (id, entry) pairs into posting lists ordered by id; pairs arrive in
// entry order, so each list stays ascending.
void to_postings(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::size_t ids,
                 std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& postings) {
  // Counting sort. Example: pairs (1,0), (0,0), (1,2) with ids = 2 count to starts [0,1,2], which
  // sum up to [0,1,3]. fill then places the entries, giving postings [0,0,2]: word 0 → [0], word 1
  // → [0,2].
  starts.assign(ids + 1, 0);
  for (const auto& [id, entry] : pairs) ++starts[id + 1];
  for (std::size_t i = 1; i <= ids; ++i) starts[i] += starts[i - 1];
  postings.resize(pairs.size());
  std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
  for (const auto& [id, entry] : pairs) postings[fill[id]++] = entry;
}

// Ids for words and grams are given out in order of first sight, and each entry adds every
// distinct id once as an (id, entry) pair. Afterwards the words are renumbered in sorted order,
// and both pair lists become posting lists.
std::shared_ptr<SearchCatalog::Index> build_index(std::vector<SearchEntry> entries) {
  auto index = std::make_shared<SearchCatalog::Index>();
  const auto count = static_cast<std::uint32_t>(entries.size());
  index->titles.reserve(count);

  // word_ids finds the id of a text already seen; word_texts keeps the texts by id so they can be
  // sorted later.
  std::unordered_map<std::string, std::uint32_t> word_ids;
  std::vector<std::string> word_texts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> word_pairs;
  std::unordered_map<std::uint64_t, std::uint32_t> gram_ids;
  std::vector<std::uint64_t> gram_texts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gram_pairs;
  // The reservations are only estimates; further pairs simply grow the vectors.
  word_pairs.reserve(std::size_t{count} * 6);
  gram_pairs.reserve(std::size_t{count} * 32);

  std::vector<std::uint32_t> entry_words;
  std::vector<std::uint64_t> entry_grams;
  for (std::uint32_t e = 0; e < count; ++e) {
    // Titles are normalised from result.title, separately from search_text, so title matches do
    // not depend on the title's words appearing in the search text.
    index->titles.push_back(normalize_search_text(entries[e].result.title));
    entry_words.clear();
    entry_grams.clear();
    for_each_folded_word(entries[e].search_text, [&](std::u32string_view word) {
      std::string text;
      for (char32_t c : word) append_utf8(text, c);
      // try_emplace hands out the next id only for an unseen word; fresh says whether to record
      // its text.
      auto [it, fresh] = word_ids.try_emplace(std::move(text), word_texts.size());
      if (fresh) word_texts.push_back(it->first);
      entry_words.push_back(it->second);
      word_gram_keys(word, entry_grams);
    });
    // Deduplicating per entry puts each entry at most once in any posting list, so query-time
    // counts measure distinct words and grams.
    std::sort(entry_words.begin(), entry_words.end());
    entry_words.erase(std::unique(entry_words.begin(), entry_words.end()), entry_words.end());
    for (std::uint32_t w : entry_words) word_pairs.emplace_back(w, e);
    std::sort(entry_grams.begin(), entry_grams.end());
    entry_grams.erase(std::unique(entry_grams.begin(), entry_grams.end()), entry_grams.end());
    for (std::uint64_t g : entry_grams) {
      // Gram ids stay in first-sight order; only index->grams ties them back to their keys.
      auto [it, fresh] = gram_ids.try_emplace(g, gram_texts.size());
      if (fresh) gram_texts.push_back(g);
      gram_pairs.emplace_back(it->second, e);
    }
  }

  // Words: renumber in sorted order so prefix matches are contiguous ranges.
  std::vector<std::uint32_t> order(word_texts.size());
  // order lists the word ids by their text; rank, built below, is its inverse, giving each old id
  // its sorted position.
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return word_texts[a] < word_texts[b]; });
  std::vector<std::uint32_t> rank(order.size());
  index->words.reserve(order.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    index->words.push_back(std::move(word_texts[order[r]]));
  }
  // Rewriting ids keeps the pairs in entry order, so to_postings still yields ascending lists.
  for (auto& pair : word_pairs) pair.first = rank[pair.first];
  to_postings(word_pairs, index->words.size(), index->word_starts, index->word_postings);

  std::vector<std::uint32_t> gram_starts;
  to_postings(gram_pairs, gram_texts.size(), gram_starts, index->gram_postings);
  index->grams.reserve(gram_texts.size());
  for (std::uint32_t g = 0; g < gram_texts.size(); ++g) {
    index->grams.emplace(gram_texts[g], std::make_pair(gram_starts[g], gram_starts[g + 1]));
  }

  index->by_title.resize(count);
  for (std::uint32_t e = 0; e < count; ++e) index->by_title[e] = e;
  // Sorting by title puts all titles sharing a prefix into one contiguous run. stable_sort breaks
  // ties by entry position.
  std::stable_sort(
      index->by_title.begin(), index->by_title.end(),
      [&](std::uint32_t a, std::uint32_t b) { return index->titles[a] < index->titles[b]; });
  // Entries are moved in last, after their titles and search texts have been read.
  index->entries = std::move(entries);
  return index;
}

}  // namespace

// ---- The catalog ------------------------------------------------------------------------

SearchCatalog::SearchCatalog(std::string name, SearchTargetDecoder decoder)
    : name_(std::move(name)),
      decoder_(std::move(decoder)),
      index_(std::make_shared<const Index>()) {}

SearchCatalog::~SearchCatalog() = default;

std::shared_ptr<const SearchCatalog::Index> SearchCatalog::snapshot() const {
  // The pointer is copied under the lock, so the caller holds its own reference and the index
  // stays alive even if replace_all swaps in another.
  std::lock_guard lock(mutex_);
  return index_;
}

// Every entry is checked before anything is built. The first failure returns its error and leaves
// the current index in place.
std::expected<void, SearchCatalogError> SearchCatalog::replace_all(
    std::vector<SearchEntry> entries) {
  using Kind = SearchCatalogError::Kind;
  // keys holds views into the entries' own key strings, and it is cleared before the entries are
  // moved into build_index.
  std::unordered_set<std::string_view> keys;
  keys.reserve(entries.size());
  for (const SearchEntry& entry : entries) {
    if (entry.key.empty()) {
      return std::unexpected(SearchCatalogError(Kind::EmptyKey, "", "empty search key"));
    }
    // The entry's target is decoded with the catalog's decoder, and the resulting resource id must
    // equal the entry's key.
    const auto address = entry.result.action_address(decoder_);
    if (!address) {
      return std::unexpected(SearchCatalogError(
          Kind::InvalidAddress, entry.key, "invalid action address for search key: " + entry.key));
    }
    if (address->resource_id != entry.key) {
      return std::unexpected(SearchCatalogError(
          Kind::KeyMismatch, entry.key,
          "search key " + entry.key + " does not match its address " + address->resource_id));
    }
    if (!keys.insert(entry.key).second) {
      return std::unexpected(
          SearchCatalogError(Kind::DuplicateKey, entry.key, "duplicate search key: " + entry.key));
    }
  }
  // Entry positions are stored as 32-bit values in posting lists and in the low half of
  // query_page's sort keys.
  if (entries.size() > UINT32_MAX) {
    return std::unexpected(SearchCatalogError(Kind::TooManyEntries, "", "too many search entries"));
  }
  keys.clear();
  // Built outside the lock; the generation is taken at the swap, so
  // concurrent replacements still count up one by one.
  auto index = build_index(std::move(entries));
  std::lock_guard lock(mutex_);
  // Example: two replacements racing from generation 5 end up as 6 and 7, and whichever takes the
  // lock last stays current.
  index->generation = index_->generation + 1;
  index_ = std::move(index);
  return {};
}

SearchStats SearchCatalog::stats() const {
  // All four numbers come from one snapshot, so they describe the same index even if a replacement
  // happens during the call.
  const auto index = snapshot();
  return SearchStats{index->entries.size(), index->words.size(), index->grams.size(),
                     index->generation};
}

bool SearchCatalog::cursor_is_current(std::string_view cursor) const {
  const auto parsed = parse_cursor(cursor);
  // A malformed cursor is simply not current. Any replace_all since the cursor was made moves the
  // generation on, so the cursor is no longer current.
  return parsed && parsed->generation == snapshot()->generation;
}

std::expected<SearchPage, SearchCatalogError> SearchCatalog::query_page(
    std::string_view query, std::optional<std::string_view> cursor, std::size_t limit) const {
  using Kind = SearchCatalogError::Kind;
  // The whole query works on one snapshot, so a concurrent replace_all cannot change a page
  // halfway through.
  const auto index = snapshot();
  const std::string normalized = normalize_search_text(query);
  // Hashing the normalised text lets a cursor serve any query that normalises alike, e.g. "Foo"
  // and " foo ".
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
    // The offset counts results already delivered, measured in the same ranking, which stays
    // stable as long as the generation and query match.
    offset = parsed->offset;
  }

  const std::size_t count = index->entries.size();
  // Saturates so that a very large limit cannot overflow offset + limit.
  const std::size_t end_wanted = limit > SIZE_MAX - offset ? SIZE_MAX : offset + limit;
  SearchPage page;

  if (normalized.empty()) {
    page.total = count;
    // With no words in the query every entry matches, in insertion order; an offset at or past
    // count gives an empty page.
    for (std::size_t e = offset; e < std::min(count, end_wanted); ++e) {
      page.results.push_back(index->entries[e].result);
    }
  } else {
    // Per-entry scratch: title tier (0 = none), word hits with the stamp of
    // the last query word counted, trigram overlap.
    std::vector<std::uint8_t> seen(count, 0);
    // tier is 4 for a title equal to the query and 3 for a title that starts with it; 0 leaves the
    // entry to the word and trigram stages.
    std::vector<std::uint8_t> tier(count, 0);
    std::vector<std::uint32_t> word_hits(count, 0);
    std::vector<std::uint32_t> exact_hits(count, 0);
    std::vector<std::uint32_t> stamp(count, 0);
    std::vector<std::uint32_t> overlap(count, 0);
    std::vector<std::uint32_t> touched;
    // touch records each entry once, so ranking later visits only the entries some stage reached.
    const auto touch = [&](std::uint32_t e) {
      if (!seen[e]) {
        seen[e] = 1;
        touched.push_back(e);
      }
    };

    // Titles equal to or starting with the query.
    auto it = std::lower_bound(
        index->by_title.begin(), index->by_title.end(), normalized,
        [&](std::uint32_t e, const std::string& q) { return index->titles[e] < q; });
    // Example: for "new", the titles "new", "new file" and "newt" sit together in by_title. The
    // loop starts at the first and stops at the first title that does not start with "new"; only
    // "new" gets tier 4.
    for (; it != index->by_title.end() && index->titles[*it].starts_with(normalized); ++it) {
      touch(*it);
      tier[*it] = index->titles[*it].size() == normalized.size() ? 4 : 3;
    }

    // Every query word must start some word of the entry.
    std::vector<std::string_view> query_words;
    // Duplicate query words are dropped, so "a a" asks the same as "a", and query_words.size()
    // counts distinct words.
    for_each_word(normalized, [&](std::string_view w) {
      if (std::find(query_words.begin(), query_words.end(), w) == query_words.end()) {
        query_words.push_back(w);
      }
    });
    for (std::uint32_t q = 0; q < query_words.size(); ++q) {
      const std::string_view word = query_words[q];
      // The exact word, when present, sorts first in its prefix range.
      auto w = std::lower_bound(index->words.begin(), index->words.end(), word);
      // Every index word that has the query word as a prefix lies in this contiguous run of the
      // sorted list.
      for (; w != index->words.end() && w->starts_with(word); ++w) {
        const bool exact = w->size() == word.size();
        const auto id = static_cast<std::size_t>(w - index->words.begin());
        for (std::uint32_t p = index->word_starts[id]; p < index->word_starts[id + 1]; ++p) {
          const std::uint32_t e = index->word_postings[p];
          // stamp[e] == q + 1 means e was already counted for this query word through another
          // index word, so each query word adds at most one to word_hits. Stamps start at 0, hence
          // the q + 1.
          if (stamp[e] == q + 1) continue;
          touch(e);
          stamp[e] = q + 1;
          ++word_hits[e];
          // The exact word comes first in the range, so an entry holding both "cat" and "cats"
          // gets its exact credit for "cat" before the stamp blocks "cats".
          if (exact) ++exact_hits[e];
        }
      }
    }

    // Near misses: every query word shares at least half of its trigrams
    // with the entry's text.
    std::vector<std::uint32_t> gram_stamp(count, 0);
    std::vector<std::uint32_t> gram_hits(count, 0);
    std::vector<std::uint32_t> fuzzy_words(count, 0);
    std::vector<std::uint32_t> word_touched;
    std::vector<std::uint64_t> keys;
    for (std::uint32_t q = 0; q < query_words.size(); ++q) {
      keys.clear();
      word_gram_keys(decode_all(query_words[q]), keys);
      std::sort(keys.begin(), keys.end());
      // Keys are deduplicated so a word like "aaaa" counts its repeated gram once against the half
      // threshold.
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      word_touched.clear();
      for (std::uint64_t key : keys) {
        const auto found = index->grams.find(key);
        if (found == index->grams.end()) continue;
        for (std::uint32_t p = found->second.first; p < found->second.second; ++p) {
          const std::uint32_t e = index->gram_postings[p];
          // The first time an entry turns up for word q, its gram_hits is reset, so gram_hits
          // counts only this word's grams while overlap adds up across all query words.
          if (gram_stamp[e] != q + 1) {
            gram_stamp[e] = q + 1;
            gram_hits[e] = 0;
            word_touched.push_back(e);
          }
          ++gram_hits[e];
          ++overlap[e];
        }
      }
      for (std::uint32_t e : word_touched) {
        // Example: "tets" has four distinct keys, and an entry sharing two of them passes because
        // 2 * 2 >= 4. The fuzzy_words[e] == q test lets an entry advance only if it passed every
        // earlier word, so it reaches query_words.size() only when every word passed.
        if (gram_hits[e] * 2 >= keys.size() && fuzzy_words[e] == q) {
          ++fuzzy_words[e];
          touch(e);
        }
      }
    }

    // Sort keys: tier first, then the tier's own score, then insertion order.
    constexpr std::uint64_t SCORE_MAX = (std::uint64_t{1} << 29) - 1;
    std::vector<std::uint64_t> order;
    order.reserve(touched.size());
    for (std::uint32_t e : touched) {
      std::uint64_t t = tier[e];
      std::uint64_t score = 0;
      // Tier 2 (each query word starts some entry word, scored by exact matches) and tier 1 (each
      // query word fuzzy-matches, scored by total trigram overlap) apply only without a title
      // match. Entries reached by only some of the query words are dropped.
      if (t == 0 && word_hits[e] == query_words.size()) {
        t = 2;
        score = exact_hits[e];
      } else if (t == 0 && fuzzy_words[e] == query_words.size()) {
        t = 1;
        score = overlap[e];
      }
      if (t == 0) continue;
      // Bits 61–63 hold 7 - t, bits 32–60 hold SCORE_MAX minus the score, and the low 32 bits hold
      // the entry position. Ascending order thus ranks higher tiers, then higher scores, then
      // earlier entries first. Example: tier 2 with 2 exact hits at entry 9 gives (5 << 61) |
      // ((SCORE_MAX - 2) << 32) | 9.
      order.push_back(((7 - t) << 61) | ((SCORE_MAX - std::min(score, SCORE_MAX)) << 32) | e);
    }
    page.total = order.size();
    // Only the first end_wanted keys need to be in order, so partial_sort sorts just those;
    // page.total still counts every match.
    const std::size_t sorted = std::min(order.size(), end_wanted);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sorted),
                      order.end());
    for (std::size_t i = offset; i < sorted; ++i) {
      // The mask recovers the entry position from the low 32 bits of the key.
      page.results.push_back(index->entries[order[i] & 0xFFFFFFFFu].result);
    }
  }

  const std::size_t next = offset + page.results.size();
  // Example: with 25 matches, offset 0 and limit 10, next is 10 and a cursor is returned. A page
  // that reaches the end gets no cursor, and neither does a request with limit 0.
  if (limit > 0 && next < page.total) {
    page.next_cursor = format_cursor(Cursor{index->generation, next, query_hash});
  }
  return page;
}

}  // namespace vumo_ui
