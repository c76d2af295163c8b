// host/search/search_text.cpp
//
// Folding of search texts code point by code point with small tables (no
// locale is involved, so every machine folds alike), their words and
// trigrams, and the default action-target format.
#include "host/search/search_text.h"

#include "base/utf8.h"
#include "host/actions/action_resource.h"

#include <algorithm>

namespace vumo_ui {

using namespace search_text_detail;

namespace {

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
// The asserts tie each table to the size of its block, so fold's lookups at c - 0xC0 and c - 0x100
// stay inside the table whenever an entry is edited.
static_assert(LATIN1_BASE.size() == 64);
static_assert(LATIN_EXT_A.size() == 128);

// Returns the two ASCII letters for the code points that the tables mark '2', and for U+1E9E. For
// anything else it returns an empty view, so pair must only be handed code points listed here,
// since it reads two[0] and two[1].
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

// Maps accented Greek vowels, capital and small, to the plain small vowel, and maps final sigma to
// the medial form so a word folds alike at its end. Capitals U+0391…U+03A9, skipping U+03A2, then
// move up 0x20, e.g. U+0391 → U+03B1. Small letters and other code points come back unchanged.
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

// Lower-cases by block layout: U+0400…U+040F move up 0x50 and U+0410…U+042F move up 0x20 (U+0410 →
// U+0430). In the paired ranges the capital sits on the even code point with its small form right
// after it (U+0460 → U+0461), while in U+04C1…U+04CE the capital is the odd one (U+04C1 → U+04C2).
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
  // n is reset first so a Mark or Separator result reports zero code points written. word and pair
  // write through out, advance n and return Fold::Word.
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
  // Within ASCII only letters and digits belong to words; spaces, punctuation and control
  // characters all end a word.
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return word(c + 0x20);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return word(c);
    return Fold::Separator;
  }
  // In U+0080…U+00BF only the ordinal indicators, the micro sign and the superscript digits become
  // word characters, and the soft hyphen vanishes. Every other code point there is a separator.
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
    // Worked case: U+00C9 gives index 9, whose entry is 'e'. U+00C6 gives index 6, which is marked
    // '2', and folds to "ae" through two_letter_fold.
    const char base = LATIN1_BASE[c - 0xC0];
    if (base == '*') return Fold::Separator;
    if (base == '2') return pair(two_letter_fold(c));
    return word(static_cast<unsigned char>(base));
  }
  if (c < 0x180) {
    // This table has no '*' entries, so every code point of U+0100…U+017F folds to letters. U+0132
    // lands on index 50, which is marked '2', and becomes "ij".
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
    // In this block capitals sit on even code points with the small form one above (U+1E00 →
    // U+1E01). U+1E96…U+1E9F are left as they are.
    if ((c <= 0x1E95 || c >= 0x1EA0) && c % 2 == 0) return word(c + 1);
    return word(c);
  }
  if (c >= 0x2000 && c <= 0x206F) {
    // These are Marks rather than Separators, so invisible format characters inside a word do not
    // split it.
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
  // Subtracting 0xFEE0 lands on the ASCII twin, e.g. U+FF21 → U+0041. The recursive call then
  // lower-cases it, or returns Separator for full-width punctuation.
  if (c >= 0xFF01 && c <= 0xFF5E) return fold(c - 0xFEE0, out, n);  // full-width ASCII
  // Any code point not matched above, such as a letter of another script, is kept unchanged as a
  // word character.
  return word(c);
}

}  // namespace

namespace search_text_detail {

char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Delegates to base::utf8_decode_at. length is what moves i forward, so the caller's loop ends
  // once i reaches s.size().
  const auto [c, length] = base::utf8_decode_at(s, i);
  i += length;
  return c;
}

void append_utf8(std::string& out, char32_t cp) {
  base::utf8_append(out, cp);
}

// Turns the classification into the header's integer contract: a positive count for a word
// character, 0 for a Mark so the current word goes on, and -1 for a Separator so
// for_each_folded_word closes the word.
int fold_code_point(char32_t c, char32_t out[2]) {
  int n = 0;
  switch (fold(c, out, n)) {
    case Fold::Word:
      return n;
    case Fold::Mark:
      return 0;
    case Fold::Separator:
      break;
  }
  return -1;
}

}  // namespace search_text_detail

// ---- Public text functions ---------------------------------------------------------

std::string encode_action_target(std::string_view resource_id, std::string_view verb_id) {
  // The address holds copies of both ids; vumo_actions::search_target produces the string form.
  return vumo_actions::search_target(
      vumo_actions::ActionAddress{std::string(resource_id), std::string(verb_id)});
}

std::optional<vumo_actions::ActionAddress> decode_action_target(std::string_view target) {
  auto address = vumo_actions::parse_search_target(target);
  // A target that parses but names an empty resource or verb id is refused here as well, so
  // callers never get an address with an empty part.
  if (!address || address->resource_id.empty() || address->verb_id.empty()) return std::nullopt;
  return address;
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Words arrive already folded and non-empty, so one space between them and none at either end
  // gives the trimmed, single-spaced form. Input without word characters yields an empty string.
  for_each_folded_word(text, [&](std::u32string_view word) {
    if (!out.empty()) out.push_back(' ');
    for (char32_t c : word) append_utf8(out, c);
  });
  return out;
}

std::vector<std::string> index_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_folded_word(text, [&](std::u32string_view word) {
    std::string w;
    for (char32_t c : word) append_utf8(w, c);
    // The linear find keeps only the first appearance of each word, so the vector keeps the order
    // in which words first occur.
    if (std::find(tokens.begin(), tokens.end(), w) == tokens.end()) tokens.push_back(std::move(w));
  });
  return tokens;
}

std::vector<std::string> index_grams(std::string_view text) {
  std::vector<std::string> grams;
  for_each_folded_word(text, [&](std::u32string_view word) {
    // Two spaces pad the start of each word. fold never emits a space, so padded grams cannot
    // collide with grams from inside a word.
    char32_t a = U' ';
    char32_t b = U' ';
    for (char32_t c : word) {
      std::string gram;
      append_utf8(gram, a);
      append_utf8(gram, b);
      append_utf8(gram, c);
      // Example: "aaaa" yields "  a", " aa" and "aaa" once each; its fourth gram repeats "aaa" and
      // is dropped here.
      if (std::find(grams.begin(), grams.end(), gram) == grams.end()) {
        grams.push_back(std::move(gram));
      }
      a = b;
      b = c;
    }
  });
  return grams;
}

}  // namespace vumo_ui
