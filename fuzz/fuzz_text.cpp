// libFuzzer target: texts typed or pasted by the user or read from another
// participant, through the pure functions that read them. The first byte
// picks the check, the rest is the text:
//   0  search text: normalisation, words and trigrams
//   1  code points: the UTF-8 reader and the folding of single code points
//   2  action targets: encode → decode, and decode → encode → decode
//   3  the destructive-statement decision
// Any bytes must pass without a crash or a sanitizer report, and each check
// asserts what the functions promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/search/search_text.h"
#include "session/guards.h"

namespace {

using namespace vumo_ui;
using namespace vumo_ui::search_text_detail;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    std::abort();
  }
}

bool is_scalar(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Strict UTF-8 check, written apart from the reader under test: shortest
// forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || !is_scalar(cp)) return false;
    i += len;
  }
  return true;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    words.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// ---- 0: search text --------------------------------------------------------------

void check_search_text(std::string_view text) {
  const std::string normal = normalize_search_text(text);
  check(valid_utf8(normal), "normalised text is not valid UTF-8");
  check(normal.empty() || (normal.front() != ' ' && normal.back() != ' '),
        "normalised text is not trimmed");
  check(normal.find("  ") == std::string::npos, "normalised text has a run of spaces");
  for (char c : normal) check(!(c >= 'A' && c <= 'Z'), "normalised text has an upper-case letter");
  check(normalize_search_text(normal) == normal, "normalising is not idempotent");

  // The words are the distinct words of the normalised text, in order.
  const std::vector<std::string> tokens = index_tokens(text);
  std::vector<std::string> expected;
  for (std::string& w : split_spaces(normal)) {
    check(!w.empty(), "normalised text has an empty word");
    bool seen = false;
    for (const auto& e : expected) seen = seen || e == w;
    if (!seen) expected.push_back(std::move(w));
  }
  check(tokens == expected, "index_tokens differs from the words of the normalised text");
  check(index_tokens(normal) == tokens, "index_tokens changes after normalising");

  // Trigrams: three code points each, distinct, valid UTF-8; a text and its
  // normalised form have the same ones.
  const std::vector<std::string> grams = index_grams(text);
  check(grams.size() <= code_point_count(normal), "more trigrams than code points");
  for (std::size_t k = 0; k < grams.size(); ++k) {
    check(valid_utf8(grams[k]), "trigram is not valid UTF-8");
    check(code_point_count(grams[k]) == 3, "trigram without three code points");
    for (std::size_t j = 0; j < k; ++j) check(grams[j] != grams[k], "repeated trigram");
  }
  check(index_grams(normal) == grams, "index_grams changes after normalising");
  check(grams.empty() == tokens.empty(), "words without trigrams or trigrams without words");
}

// ---- 1: code points ----------------------------------------------------------------

void check_code_points(std::string_view bytes) {
  // The reader, over the whole text.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t before = i;
    const char32_t cp = next_code_point(bytes, i);
    check(i > before, "next_code_point did not advance");
    check(i <= bytes.size(), "next_code_point went past the end");
    check(i - before <= 4, "next_code_point read more than four bytes");
    check(is_scalar(cp), "next_code_point gave a non-scalar value");
    const std::string_view read = bytes.substr(before, i - before);
    // A maximal invalid subpart (one to three bytes) reads as one U+FFFD.
    if (cp == 0xFFFD && read != "\xEF\xBF\xBD") {
      check(read.size() <= 3, "an invalid subpart longer than three bytes");
      continue;
    }
    std::string again;
    append_utf8(again, cp);
    check(again == read, "the code point read does not encode to the bytes it came from");
  }

  // The folding, on code points taken four bytes at a time.
  for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
    const char32_t c =
        (static_cast<char32_t>(static_cast<unsigned char>(bytes[k])) |
         static_cast<char32_t>(static_cast<unsigned char>(bytes[k + 1])) << 8 |
         static_cast<char32_t>(static_cast<unsigned char>(bytes[k + 2])) << 16 |
         static_cast<char32_t>(static_cast<unsigned char>(bytes[k + 3]) & 0x1F) << 24) %
        0x110000;
    if (!is_scalar(c)) continue;
    char32_t out[2] = {0, 0};
    const int n = fold_code_point(c, out);
    check(n >= -1 && n <= 2, "fold_code_point returned a count out of range");
    // What folding writes is folded already: each code point of it folds to
    // itself (this is what makes normalising idempotent).
    for (int m = 0; m < n; ++m) {
      check(is_scalar(out[m]), "fold_code_point wrote a non-scalar value");
      char32_t again[2] = {0, 0};
      check(fold_code_point(out[m], again) == 1 && again[0] == out[m],
            "a folded code point does not fold to itself");
    }
  }
}

// ---- 2: action targets -------------------------------------------------------------

void check_action_target(std::string_view bytes) {
  // Any two strings: the first byte of the rest gives the resource id's length.
  if (!bytes.empty()) {
    const std::string_view rest = bytes.substr(1);
    const std::size_t cut =
        std::min<std::size_t>(static_cast<unsigned char>(bytes[0]), rest.size());
    const std::string_view resource = rest.substr(0, cut);
    const std::string_view verb = rest.substr(cut);
    const std::string target = encode_action_target(resource, verb);
    const std::optional<vumo_actions::ActionAddress> back = decode_action_target(target);
    if (resource.empty() || verb.empty()) {
      check(!back.has_value(), "an empty resource or verb id decoded");
    } else {
      check(back.has_value(), "an encoded target does not decode");
      check(back->resource_id == resource && back->verb_id == verb,
            "encode → decode changed the address");
    }
  }
  // Any text taken as a target: what decodes, encodes to a target that
  // decodes to the same address.
  const std::optional<vumo_actions::ActionAddress> address = decode_action_target(bytes);
  if (address) {
    check(!address->resource_id.empty() && !address->verb_id.empty(), "decoded an empty id");
    const std::string target = encode_action_target(address->resource_id, address->verb_id);
    const std::optional<vumo_actions::ActionAddress> again = decode_action_target(target);
    check(again.has_value() && *again == *address, "decode → encode → decode changed the address");
    check(encode_action_target(again->resource_id, again->verb_id) == target,
          "the encoding of a decoded address is not a fixed point");
  }
}

// ---- 3: destructive statements -----------------------------------------------------

std::string ascii_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_destructive(std::string_view sql) {
  const bool verdict = db_client::is_destructive(sql);
  const std::string text(sql);
  // White space around the text, and comments in front of it, change nothing.
  check(db_client::is_destructive(" \t\n" + text) == verdict,
        "leading white space changed the verdict");
  check(db_client::is_destructive(text + "\r\n ") == verdict,
        "trailing white space changed the verdict");
  check(db_client::is_destructive("-- note; DROP\n" + text) == verdict,
        "a leading line comment changed the verdict");
  check(db_client::is_destructive("/* DELETE; */" + text) == verdict,
        "a leading block comment changed the verdict");
  // Case does not matter: quotes and comment markers are not letters.
  check(db_client::is_destructive(ascii_case(sql, true)) == verdict,
        "upper-casing changed the verdict");
  check(db_client::is_destructive(ascii_case(sql, false)) == verdict,
        "lower-casing changed the verdict");
  // A destructive word in front always wins.
  check(db_client::is_destructive("DROP " + text), "a text starting with DROP is not destructive");
  // A text judged harmless holds one statement with words, outside literals
  // and comments, none of them destructive: the stripped copy says the same.
  // (Only without "#", which the MySQL reading takes for a comment: the
  // plain copy may keep one that a literal used to end.)
  if (!verdict) {
    const std::string stripped = db_client::strip_literals_and_comments(sql);
    if (stripped.find('#') == std::string::npos) {
      check(!db_client::is_destructive(stripped),
            "the stripped copy of a harmless text is destructive");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      check_search_text(rest);
      break;
    case 1:
      check_code_points(rest);
      break;
    case 2:
      check_action_target(rest);
      break;
    default:
      check_destructive(rest);
      break;
  }
  return 0;
}
